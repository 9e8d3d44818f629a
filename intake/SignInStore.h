#pragma once

#include "intake/SignInSettings.h"
#include "intake/SignInSource.h"
#include "intake/SignInStoreSession.h"

#include <chrono>
#include <memory>
#include <string>

namespace signwall {

class StopSignal;

// The poller's own connection to the sign-in database (MariaDB Connector/C). Opened on demand by
// the first read and kept open from one pass to the next; closed when the connection breaks or a
// request is abandoned, and opened again by the next read. Opening is bounded by loginLimit(),
// every request by CmdExecTimeout (see QueryWatchdog); the stop request abandons any wait at once.
// Used by one thread only.
class SignInStore final : public SignInSource, private SignInStoreSession {
public:
    // The one statement the wall sends. The event id is always a bound parameter.
    static constexpr const char* query =
        "SELECT openid, name, pic FROM qd_detail WHERE qdid = ? ORDER BY qdrq";

    using SignInStoreSession::wireCharacterSet;

    // The longest a connection attempt may take: TCP connect, the server's greeting, the login
    // and the choice of character set together. LoginTimeout's default is over four hours, and a
    // server (or a firewall in front of one) that accepts the connection and never greets would
    // hold the poller that long.
    static constexpr std::chrono::milliseconds longestLogin{30'000};

    // `loginBound` takes the place of longestLogin (tests make it short).
    SignInStore(SignInSettings settings, std::shared_ptr<const StopSignal> stop,
                std::chrono::milliseconds loginBound = longestLogin);
    ~SignInStore() override;
    SignInStore(const SignInStore&) = delete;
    SignInStore& operator=(const SignInStore&) = delete;

    // Throws SignInStoreError.
    std::vector<SignInRow> readSignIns(const QString& eventId) override;

    using MariaDbSession::connectionId;
    using MariaDbSession::isOpen;
    using MariaDbSession::loginLimit;

private:
    void prepare();
    // Whether the event id can match any row at all (then its rows are ready to fetch).
    bool execute(const QByteArray& eventId);
    std::vector<SignInRow> fetchRows();
};

} // namespace signwall
