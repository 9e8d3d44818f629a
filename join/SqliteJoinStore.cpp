#include "join/SqliteJoinStore.h"

#include "intake/SignInOpenid.h"
#include "intake/SignInSettings.h"
#include "intake/SqliteSchema.h"
#include "join/JoinStoreError.h"
#include "join/NameRule.h"
#include "join/SignInToken.h"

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
    : rules_(settings),
      database_(settings.file, SqliteDatabase::Access::ReadWriteCreate, std::move(stop)),
      limit_(settings.cmdExecTimeoutMs)
{
}

// A failure other than a wait closes the connection: the next request opens the file as it is
// then (repaired, with room again), rather than go on with a connection in a state of its own.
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

// IMMEDIATE takes the file's write lock at the start, waiting for it within the limit: the reads
// that decide what to write see every sign-in committed before, and no other writer comes between.
template <typename Work> auto SqliteJoinStore::inTransaction(Work&& work) -> decltype(work())
{
    execute("BEGIN IMMEDIATE");
    try {
        auto result = work();
        execute("COMMIT");
        return result;
    } catch (...) {
        rollBack();
        throw;
    }
}

void SqliteJoinStore::rollBack() noexcept
{
    try {
        execute("ROLLBACK");
    } catch (...) {
        // SQLite took the transaction back itself (a full disk, an interrupted statement), or
        // the connection is of no more use: either way a new one starts clean.
        database_.close();
    }
}

void SqliteJoinStore::open()
{
    if (database_.isOpen())
        return;
    database_.open(limit_);
    try {
        // Before anything is written to it: a file of another program, named in File= by mistake,
        // is left as it is.
        const std::vector<QByteArray> names = tables();
        const auto has = [&](const char* table) {
            return std::find(names.begin(), names.end(), QByteArray(table)) != names.end();
        };
        const std::string file = database_.path().toStdString();
        if (!names.empty() && !has(signInTable))
            throw JoinStoreError(Kind::Refused,
                                 file
                                     + " holds another program's tables and no qd_detail: File= "
                                       "in [database] must name the sign-in file, or a file "
                                       "that does not exist yet");
        try {
            if (has(signInTable))
                query("SELECT qdid, openid, name, pic, qdrq FROM qd_detail LIMIT 0");
            if (has(avatarTable))
                query("SELECT qdid, openid, name_key, jpeg, time FROM signwall_avatar LIMIT 0");
        } catch (const SqliteError& error) {
            if (error.kind() != SqliteError::Kind::Statement)
                throw;
            throw JoinStoreError(Kind::Refused,
                                 file
                                     + " has tables of a sign-in file's names without their "
                                       "columns: "
                                     + error.what());
        }
        // The wall reads while the page writes: with a write-ahead log neither waits for the
        // other. FULL syncs the log at every commit, so an acknowledged sign-in survives a power
        // cut; the log's own setting, NORMAL, would keep only the file whole.
        const std::vector<Row> mode = query("PRAGMA journal_mode = WAL");
        if (mode.empty() || !mode[0][0] || mode[0][0]->toLower() != "wal")
            throw JoinStoreError(Kind::Refused, "cannot keep a write-ahead log beside " + file);
        execute("PRAGMA synchronous = FULL");
    } catch (...) {
        database_.close();
        throw;
    }
}

std::vector<SqliteDatabase::Row> SqliteJoinStore::query(const char* sql,
                                                        const std::vector<Value>& parameters)
{
    // Never on a connection that SqliteDatabase would open by itself, without the log and the
    // syncing that open() sets: one that a failure closed is opened here again the same way.
    open();
    return database_.query(sql, parameters, limit_);
}

JoinStore::SignIn SqliteJoinStore::signIn(const QString& eventId, const QString& token,
                                          const QString& name, const QByteArray& avatarJpeg)
{
    rules_.check(eventId, token, name, avatarJpeg);
    const SignIn fresh = rules_.fresh(eventId, token, name);
    const QByteArray event = eventId.toUtf8();
    const QByteArray id = fresh.openid.toLatin1();
    return guarded([&] {
        open();
        return inTransaction([&]() -> SignIn {
            const bool own = !query("SELECT 1 FROM signwall_avatar WHERE qdid = ? AND openid = ?",
                                    {text(event), text(id)})
                                  .empty();
            if (own) {
                if (std::optional<SignIn> first = firstSignIn(event, id))
                    return *first;
            }
            const QByteArray now = utcNow();
            claim(event, id, NameRule::wallKey(name), own, avatarJpeg, now);
            query("INSERT INTO qd_detail (qdid, openid, name, pic, qdrq) VALUES (?, ?, ?, ?, ?)",
                  {text(event), text(id), Value::text(name), Value::text(fresh.pic), text(now)});
            return fresh;
        });
    });
}

// The avatar's row claims the sign-in, as on the server: its primary key (qdid, openid) the
// phone's one sign-in to the event, its unique (qdid, name_key) the card on the wall. Inside the
// IMMEDIATE transaction nobody else writes, so what is read here stays so until the commit. A
// claim gives way when its sign-in is gone from qd_detail or renamed there.
void SqliteJoinStore::claim(const QByteArray& eventId, const QByteArray& openid,
                            const QString& nameKey, bool own, const QByteArray& avatarJpeg,
                            const QByteArray& now)
{
    const QByteArray key = nameKey.toUtf8();
    const std::vector<Row> holders =
        query("SELECT openid FROM signwall_avatar WHERE qdid = ? AND name_key = ?",
              {text(eventId), text(key)});
    const QByteArray holder = holders.empty() ? QByteArray() : holders[0][0].value_or(QByteArray());
    if (!holder.isEmpty() && holder != openid) {
        if (holdsName(eventId, holder, nameKey))
            throw JoinStoreError(Kind::NameTaken,
                                 "another phone signed in to the event under this name");
        query("UPDATE signwall_avatar SET name_key = NULL WHERE qdid = ? AND openid = ?",
              {text(eventId), text(holder)});
    }
    if (own) {
        // Its row of qd_detail is gone (an operator cleared the event's sign-ins): the phone
        // signs in anew, with the name and photo it sent now.
        query("UPDATE signwall_avatar SET name_key = ?, jpeg = ?, time = ? "
              "WHERE qdid = ? AND openid = ?",
              {text(key), Value::blob(avatarJpeg), text(now), text(eventId), text(openid)});
        return;
    }
    query("INSERT INTO signwall_avatar (qdid, openid, name_key, jpeg, time) "
          "VALUES (?, ?, ?, ?, ?)",
          {text(eventId), text(openid), text(key), Value::blob(avatarJpeg), text(now)});
}

// Whether the sign-in `openid` made at `eventId` still stands on the wall under the name key.
bool SqliteJoinStore::holdsName(const QByteArray& eventId, const QByteArray& openid,
                                const QString& nameKey)
{
    const std::vector<Row> rows = query("SELECT name FROM qd_detail WHERE qdid = ? AND openid = ?",
                                        {text(eventId), text(openid)});
    return std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
        return row[0] && NameRule::wallKey(QString::fromUtf8(*row[0])) == nameKey;
    });
}

std::optional<JoinStore::SignIn> SqliteJoinStore::firstSignIn(const QByteArray& eventId,
                                                              const QByteArray& openid)
{
    const std::vector<Row> rows =
        query("SELECT name, pic FROM qd_detail WHERE qdid = ? AND openid = ? "
              "ORDER BY qdrq LIMIT 1",
              {text(eventId), text(openid)});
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
        open();
        return firstSignIn(eventId.toUtf8(), SignInOpenid(eventId, token).toLatin1());
    });
}

std::optional<JoinStore::Avatar> SqliteJoinStore::avatar(const QString& openid)
{
    // An openid has a token's form: nothing else is ever stored under one.
    if (!SignInToken::isWellFormed(openid))
        return std::nullopt;
    return guarded([&]() -> std::optional<Avatar> {
        open();
        const std::vector<Row> rows = query("SELECT jpeg FROM signwall_avatar WHERE openid = ? "
                                            "ORDER BY time DESC LIMIT 1",
                                            {text(openid.toLatin1())});
        if (rows.empty() || !rows[0][0])
            return std::nullopt;
        return SignInRules::avatarOf(*rows[0][0]);
    });
}

std::vector<QByteArray> SqliteJoinStore::tables()
{
    std::vector<QByteArray> names;
    for (const Row& row : query("SELECT name FROM sqlite_schema WHERE type = 'table' "
                                "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"))
        names.push_back(row[0].value_or(QByteArray()));
    return names;
}

QStringList SqliteJoinStore::prepare()
{
    const QString path = database_.path();
    const bool existed = QFileInfo::exists(path);
    return guarded([&] {
        open();
        const std::vector<QByteArray> before = tables();
        inTransaction([&] {
            for (const char* statement : SqliteSchema::all)
                execute(statement);
            return 0;
        });
        QStringList lines;
        if (!existed)
            lines << QStringLiteral("created %1").arg(path);
        for (const char* table : {signInTable, avatarTable})
            if (std::find(before.begin(), before.end(), QByteArray(table)) == before.end())
                lines << QStringLiteral("created %1").arg(QLatin1String(table));
        return lines;
    });
}

} // namespace signwall
