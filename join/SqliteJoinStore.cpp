#include "join/SqliteJoinStore.h"

#include "intake/SignInOpenid.h"
#include "intake/SignInSettings.h"
#include "intake/SqliteSchema.h"
#include "join/JoinStoreError.h"
#include "join/NameRule.h"
#include "join/SignInToken.h"
#include "join/SqliteFile.h"
#include "join/SqliteGroupCommit.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace signwall {

namespace {

using Kind = JoinStoreError::Kind;
using Value = SqliteDatabase::Value;

Value text(const QByteArray& utf8)
{
    return {utf8, Value::Type::Text};
}

// The time of a sign-in as qd_detail and signwall_avatar keep it: UTC to the microsecond, as
// text that sorts in time order.
QByteArray utcNow()
{
    using namespace std::chrono;
    const qint64 micro =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const QDateTime second = QDateTime::fromMSecsSinceEpoch(micro / 1000, Qt::UTC);
    return second.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1() + '.'
           + QByteArray::number(micro % 1'000'000).rightJustified(6, '0');
}

JoinStoreError joinError(const SqliteError& error, const QString& path)
{
    const std::string file = path.toStdString();
    switch (error.kind()) {
    case SqliteError::Kind::Busy:
    case SqliteError::Kind::TimedOut:
        return {Kind::Busy, file + " was locked or busy past CmdExecTimeout: " + error.what()};
    case SqliteError::Kind::Full:
        // Nothing of the sign-in was kept; once there is room again the phone's next try goes in.
        return {Kind::Busy, "the disk of " + file + " is full: " + error.what()};
    case SqliteError::Kind::Stopped:
        return {Kind::Stopped, error.what()};
    case SqliteError::Kind::Open:
        return {Kind::Refused, "cannot open or create the sign-in file " + file
                                   + " (signwall-join writes it and creates its log beside it, "
                                     "so it needs to write in its folder): "
                                   + error.what()};
    case SqliteError::Kind::Corrupt:
        return {Kind::Refused, file + " is not a sign-in file, or is damaged: " + error.what()};
    case SqliteError::Kind::Statement:
        break;
    }
    return {Kind::Refused, "the sign-in file " + file + " refused: " + error.what()};
}

} // namespace

SqliteJoinStore::SqliteJoinStore(const SignInSettings& settings,
                                 std::shared_ptr<const StopSignal> stop)
    : rules_(settings), database_(settings.file, SqliteDatabase::Access::ReadWriteCreate, stop),
      limit_(settings.cmdExecTimeoutMs),
      writes_(SqliteGroupCommit::shared(settings.file, limit_, std::move(stop)))
{
}

// A failure other than a wait closes the store's connection: the next request opens the file as
// it is then (repaired, with room again), rather than go on with a connection in a state of its
// own. The writes' connection is the group commit's, which does the same for itself.
template <typename Work> auto SqliteJoinStore::guarded(Work&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const SqliteError& error) {
        const SqliteError::Kind kind = error.kind();
        if (kind != SqliteError::Kind::Busy && kind != SqliteError::Kind::TimedOut)
            database_.close();
        throw joinError(error, database_.path());
    }
}

std::vector<SqliteDatabase::Row> SqliteJoinStore::query(SqliteDatabase& database, const char* sql,
                                                        const std::vector<Value>& parameters)
{
    // Never on a connection that SqliteDatabase would open by itself, without the log and the
    // syncing that SqliteFile::open sets: one that a failure closed is opened here again the
    // same way.
    SqliteFile::open(database, limit_);
    return database.query(sql, parameters, limit_);
}

JoinStore::SignIn SqliteJoinStore::signIn(const QString& eventId, const QString& token,
                                          const QString& name, const QByteArray& avatarJpeg)
{
    rules_.check(eventId, token, name, avatarJpeg);
    const SignIn fresh = rules_.fresh(eventId, token, name);
    const QByteArray event = eventId.toUtf8();
    const QByteArray key = SqliteSchema::eventKey(eventId).toUtf8();
    const QByteArray id = fresh.openid.toLatin1();
    SignIn done = fresh;
    // Inside the group's transaction nobody else writes: what is read here stays so until the
    // commit, and every sign-in committed before, or earlier in the same commit, is seen.
    const SqliteGroupCommit::Write write = [&](SqliteDatabase& database) {
        const bool own =
            !query(database, "SELECT 1 FROM signwall_avatar WHERE qdid = ? AND openid = ?",
                   {text(event), text(id)})
                 .empty();
        if (own) {
            if (std::optional<SignIn> first = firstSignIn(database, key, id)) {
                done = *first;
                return;
            }
        }
        const QByteArray now = utcNow();
        claim(database, event, key, id, NameRule::wallKey(name), own, avatarJpeg, now);
        query(database,
              "INSERT INTO qd_detail (qdid, openid, name, pic, qdrq, qdkey) "
              "VALUES (?, ?, ?, ?, ?, ?)",
              {text(event), text(id), Value::text(name), Value::text(fresh.pic), text(now),
               text(key)});
    };
    try {
        writes_->run(write);
    } catch (const SqliteError& error) {
        throw joinError(error, database_.path());
    }
    return done;
}

// The avatar's row claims the sign-in, as on the server: its primary key (qdid, openid) the
// phone's one sign-in to the event, its unique (qdid, name_key) the card on the wall. A claim
// gives way when its sign-in is gone from qd_detail or renamed there.
void SqliteJoinStore::claim(SqliteDatabase& database, const QByteArray& eventId,
                            const QByteArray& eventKey, const QByteArray& openid,
                            const QString& nameKey, bool own, const QByteArray& avatarJpeg,
                            const QByteArray& now)
{
    const QByteArray key = nameKey.toUtf8();
    const std::vector<Row> holders =
        query(database, "SELECT openid FROM signwall_avatar WHERE qdid = ? AND name_key = ?",
              {text(eventId), text(key)});
    const QByteArray holder = holders.empty() ? QByteArray() : holders[0][0].value_or(QByteArray());
    if (!holder.isEmpty() && holder != openid) {
        if (holdsName(database, eventKey, holder, nameKey))
            throw JoinStoreError(Kind::NameTaken,
                                 "another phone signed in to the event under this name");
        query(database, "UPDATE signwall_avatar SET name_key = NULL WHERE qdid = ? AND openid = ?",
              {text(eventId), text(holder)});
    }
    if (own) {
        // Its row of qd_detail is gone (an operator cleared the event's sign-ins): the phone
        // signs in anew, with the name and photo it sent now.
        query(database,
              "UPDATE signwall_avatar SET name_key = ?, jpeg = ?, time = ? "
              "WHERE qdid = ? AND openid = ?",
              {text(key), Value::blob(avatarJpeg), text(now), text(eventId), text(openid)});
        return;
    }
    query(database,
          "INSERT INTO signwall_avatar (qdid, openid, name_key, jpeg, time) "
          "VALUES (?, ?, ?, ?, ?)",
          {text(eventId), text(openid), text(key), Value::blob(avatarJpeg), text(now)});
}

// Whether the sign-in `openid` made at the event still stands on the wall under the name key.
bool SqliteJoinStore::holdsName(SqliteDatabase& database, const QByteArray& eventKey,
                                const QByteArray& openid, const QString& nameKey)
{
    const std::vector<Row> rows =
        query(database, "SELECT name FROM qd_detail WHERE qdkey = ? AND openid = ?",
              {text(eventKey), text(openid)});
    return std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
        return row[0] && NameRule::wallKey(QString::fromUtf8(*row[0])) == nameKey;
    });
}

std::optional<JoinStore::SignIn> SqliteJoinStore::firstSignIn(SqliteDatabase& database,
                                                              const QByteArray& eventKey,
                                                              const QByteArray& openid)
{
    const std::vector<Row> rows =
        query(database, SqliteSchema::readPhone, {text(eventKey), text(openid)});
    if (rows.empty())
        return std::nullopt;
    return SignIn{QString::fromUtf8(rows[0][0].value_or(QByteArray())),
                  QString::fromUtf8(rows[0][1].value_or(QByteArray())), QString::fromLatin1(openid),
                  true};
}

std::optional<JoinStore::SignIn> SqliteJoinStore::signInOf(const QString& eventId,
                                                           const QString& token)
{
    if (!SignInToken::isWellFormed(token) || !rules_.isEvent(eventId))
        return std::nullopt;
    return guarded([&] {
        return firstSignIn(database_, SqliteSchema::eventKey(eventId).toUtf8(),
                           SignInOpenid(eventId, token).toLatin1());
    });
}

std::optional<JoinStore::Avatar> SqliteJoinStore::avatar(const QString& openid)
{
    // An openid has a token's form: nothing else is ever stored under one.
    if (!SignInToken::isWellFormed(openid))
        return std::nullopt;
    return guarded([&]() -> std::optional<Avatar> {
        const std::vector<Row> rows = query(database_,
                                            "SELECT jpeg FROM signwall_avatar WHERE openid = ? "
                                            "ORDER BY time DESC LIMIT 1",
                                            {text(openid.toLatin1())});
        if (rows.empty() || !rows[0][0])
            return std::nullopt;
        return SignInRules::avatarOf(*rows[0][0]);
    });
}

QStringList SqliteJoinStore::prepare()
{
    const bool existed = QFileInfo::exists(database_.path());
    return guarded([&] { return SqliteFile::createTables(database_, limit_, existed); });
}

} // namespace signwall
