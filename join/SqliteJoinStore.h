#pragma once

#include "intake/SqliteDatabase.h"
#include "join/JoinStore.h"
#include "join/SignInRules.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace signwall {

class SqliteGroupCommit;
class StopSignal;

// The embedded sign-in store (File= in [database]): one SQLite file beside the programs, which
// signwall-join creates with its tables on its first start, and which the wall reads while the
// page writes. The same tables and rules as on the server (MariaDbJoinStore): a sign-in is all
// or nothing, and sees every claim made before it. The sign-ins of all the stores of a service go
// in through one group commit (SqliteGroupCommit): those that arrive together are committed
// together, each in a savepoint of its own. The file keeps a write-ahead log and syncs every
// commit (synchronous=FULL): a sign-in the phone was told of is on the disk, whatever a power cut
// or a kill does to the program. Reads (a phone's own sign-in, an avatar) go on the store's own
// connection and never wait for a commit. Every wait is bounded by CmdExecTimeout: a file locked
// by another program past it is Busy, as is a full disk (nothing was stored; once space returns,
// the next sign-in goes in). Times are UTC to the microsecond (SqliteSchema.h).
class SqliteJoinStore final : public JoinStore {
public:
    // `settings`: [database]'s File= and CmdExecTimeout, [join]'s PublicUrl and Events.
    SqliteJoinStore(const SignInSettings& settings, std::shared_ptr<const StopSignal> stop);

    SignIn signIn(const QString& eventId, const QString& token, const QString& name,
                  const QByteArray& avatarJpeg) override;
    std::optional<SignIn> signInOf(const QString& eventId, const QString& token) override;
    std::optional<Avatar> avatar(const QString& openid) override;
    // Creates the file and its tables where they are missing, and brings a file of the first
    // layout up to date (SqliteFile). Like every request, refuses a file that holds another
    // program's tables, or tables of these names without their columns, and leaves it as it is.
    QStringList prepare() override;

private:
    using Row = SqliteDatabase::Row;
    using Value = SqliteDatabase::Value;
    std::vector<Row> query(SqliteDatabase& database, const char* sql,
                           const std::vector<Value>& parameters = {});
    template <typename Work> auto guarded(Work&& work) -> decltype(work());
    void claim(SqliteDatabase& database, const QByteArray& eventId, const QByteArray& eventKey,
               const QByteArray& openid, const QString& nameKey, bool own,
               const QByteArray& avatarJpeg, const QByteArray& now);
    bool holdsName(SqliteDatabase& database, const QByteArray& eventKey, const QByteArray& openid,
                   const QString& nameKey);
    std::optional<SignIn> firstSignIn(SqliteDatabase& database, const QByteArray& eventKey,
                                      const QByteArray& openid);

    SignInRules rules_;
    SqliteDatabase database_; // the reads'
    std::chrono::milliseconds limit_;
    std::shared_ptr<SqliteGroupCommit> writes_;
};

} // namespace signwall
