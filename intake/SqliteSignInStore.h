#pragma once

#include "intake/SignInSettings.h"
#include "intake/SignInSource.h"
#include "intake/SqliteDatabase.h"

#include <memory>

namespace signwall {

class StopSignal;

// The poller's read of the embedded store, File= in [database]: the file opened read-only (the
// wall never writes to it, nor creates it), the wall's one query with the event id bound, in the
// form the file's layout asks (SqliteSchema.h): both layouts are read. The read is bounded as the
// server's is: a read that cannot finish within CmdExecTimeout, a lock held by the writer included,
// is abandoned, and the stop request ends it at once. After any failure the file is closed and the
// next read opens it again, so a file that was missing, replaced or repaired meanwhile is read as
// it is now. Used by one thread only.
class SqliteSignInStore final : public SignInSource {
public:
    SqliteSignInStore(const SignInSettings& settings, std::shared_ptr<const StopSignal> stop);

    // Throws SignInStoreError: Connect (no file, no database, no sign-in table), TimedOut
    // (CmdExecTimeout, a lock included), Stopped, Statement (anything else).
    std::vector<SignInRow> readSignIns(const QString& eventId) override;

private:
    SqliteDatabase database_;
    std::chrono::milliseconds limit_;
};

} // namespace signwall
