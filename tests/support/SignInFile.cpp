/*
 * Gives tests a store of sign-ins, on a MariaDB server or in a SQLite file, behind one interface.
 * TestSignInStore::make() picks the kind, and the two adapters forward each call to the helper
 * they own. The statements of SignInFile share one connection, opened on first use. Errors that a
 * statement throws become recorded test failures, so the test carries on after them.
 * makeFirstLayoutFile() stands apart and writes an old-layout file over a connection of its own.
 */
#include "support/SignInFile.h"

#include "intake/SqliteSchema.h"
#include "intake/StopSignal.h"

#include <gtest/gtest.h>

namespace signwall::test {

namespace {

constexpr std::chrono::milliseconds testLimit{10'000};

using Value = SqliteDatabase::Value;

// Only a null QString becomes NULL; an empty one that is not null is stored as empty text.
Value textOrNull(const QString& text)
{
    return text.isNull() ? Value::null() : Value::text(text);
}

class ServerStore final : public TestSignInStore {
public:
    SignInSettings settings() const override { return db_.settings(); }
    // The default for `openid` is declared on TestSignInStore, the type make() returns, so the
    // overrides need none.
    void addSignIn(const QString& eventId, const QString& name, const QString& pic,
                   const QString& openid) override
    {
        db_.addSignIn(eventId, name, pic, openid);
    }
    void clearSignIns() override { db_.clearSignIns(); }

private:
    mutable PrivateMariaDb db_;
};

class FileStore final : public TestSignInStore {
public:
    SignInSettings settings() const override { return file_.settings(); }
    void addSignIn(const QString& eventId, const QString& name, const QString& pic,
                   const QString& openid) override
    {
        file_.addSignIn(eventId, name, pic, openid);
    }
    void clearSignIns() override { file_.clearSignIns(); }

private:
    SignInFile file_;
};

} // namespace

// folder_ is declared before path_, so the folder exists by the time its path is read here.
SignInFile::SignInFile() : path_(folder_.path() + QStringLiteral("signins.db"))
{
    // The mode is kept in the file itself, so connections opened later find the write-ahead log
    // too.
    exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    for (const char* statement : SqliteSchema::all)
        exec(QString::fromUtf8(statement));
    exec(QStringLiteral("PRAGMA user_version = %1").arg(SqliteSchema::currentLayout));
}

SignInSettings SignInFile::settings() const
{
    SignInSettings settings;
    settings.file = path_;
    settings.cmdExecTimeoutMs = 10'000;
    return settings;
}

void SignInFile::exec(const QString& sql)
{
    value(sql);
}

QString SignInFile::value(const QString& sql)
{
    // After close() the next statement opens the file again, and creates an empty one, without
    // tables, if the test has removed it.
    if (!database_)
        database_ = std::make_unique<SqliteDatabase>(path_, SqliteDatabase::Access::ReadWriteCreate,
                                                     std::make_shared<StopSignal>());
    // Held in a local so that the pointer from constData() stays valid during the query.
    const QByteArray text = sql.toUtf8();
    try {
        const auto rows = database_->query(text.constData(), {}, testLimit);
        // No row, a NULL in the first column and a failed statement all give a null QString.
        if (!rows.empty() && !rows[0].empty() && rows[0][0])
            return QString::fromUtf8(*rows[0][0]);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what() << " in " << sql.toStdString();
    }
    return QString();
}

void SignInFile::addSignIn(const QString& eventId, const QString& name, const QString& pic,
                           const QString& openid)
{
    // Never reset, not even by clearSignIns(), so later rows keep later times.
    ++rowsAdded_;
    // The insert below uses database_ directly, so a trivial query makes value() open it first.
    if (!database_)
        value(QStringLiteral("SELECT 1"));
    try {
        // The count becomes a time modifier: the third row binds "3", giving '3 seconds' and the
        // time 09:00:03.000.
        database_->query("INSERT INTO qd_detail (qdid, openid, name, pic, qdrq, qdkey) VALUES "
                         "(?, ?, ?, ?, strftime('%Y-%m-%d %H:%M:%f', '2024-05-01 09:00:00', ? || "
                         "' seconds'), ?)",
                         {Value::text(eventId), Value::text(openid), textOrNull(name),
                          textOrNull(pic), Value::text(QString::number(rowsAdded_)),
                          Value::text(SqliteSchema::eventKey(eventId))},
                         testLimit);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
}

void SignInFile::clearSignIns()
{
    exec(QStringLiteral("DELETE FROM qd_detail"));
}

void SignInFile::close()
{
    database_.reset();
}

void makeFirstLayoutFile(const QString& path, int rows, const QStringList& events)
{
    // The first release's statements, as its signwall-join ran them.
    const char* const statements[] = {
        "PRAGMA journal_mode = WAL",
        "CREATE TABLE IF NOT EXISTS qd_detail (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "qdid TEXT COLLATE signwall_ci, openid TEXT, name TEXT, pic TEXT, qdrq TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS qd_detail_by_event ON qd_detail (qdid, qdrq)",
        "CREATE INDEX IF NOT EXISTS qd_detail_by_phone ON qd_detail (qdid, openid)",
        "CREATE TABLE IF NOT EXISTS signwall_avatar (qdid TEXT NOT NULL, openid TEXT NOT NULL, "
        "name_key TEXT NULL, jpeg BLOB NOT NULL, time TEXT NOT NULL, PRIMARY KEY (qdid, openid), "
        "UNIQUE (qdid, name_key))",
        "CREATE INDEX IF NOT EXISTS signwall_avatar_by_openid ON signwall_avatar (openid, time)",
    };
    SqliteDatabase database(path, SqliteDatabase::Access::ReadWriteCreate,
                            std::make_shared<StopSignal>());
    try {
        for (const char* statement : statements)
            database.execute(statement, testLimit);
        // One transaction spares a commit for each row; the journal mode had to be set before it,
        // as SQLite cannot change to WAL inside one.
        database.execute("BEGIN", testLimit);
        // Two extra rows make up for the two deleted below: with `rows` 3, ids 1 to 5 are
        // inserted, 2 to 4 stay, and the next id is 6. `events` must not be empty, because its
        // size is the divisor.
        for (int i = 0; i < rows + 2; ++i) {
            const QString openid = QStringLiteral("o%1").arg(i);
            database.query("INSERT INTO qd_detail (qdid, openid, name, pic, qdrq) VALUES (?, ?, ?, "
                           "?, strftime('%Y-%m-%d %H:%M:%f', '2024-05-01 09:00:00', ? || "
                           "' seconds'))",
                           {Value::text(events[i % events.size()]), Value::text(openid),
                            Value::text(QStringLiteral("来宾%1").arg(i)),
                            Value::text(QStringLiteral("http://h/a/%1.jpg").arg(openid)),
                            Value::text(QString::number(i / 1000.0, 'f', 3))},
                           testLimit);
        }
        // Id 1 is the first row inserted only when `path` names a new file.
        database.execute("DELETE FROM qd_detail WHERE id = 1", testLimit);
        database.execute("DELETE FROM qd_detail WHERE id = (SELECT max(id) FROM qd_detail)",
                         testLimit);
        database.execute("COMMIT", testLimit);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "cannot make the first layout's file: " << error.what();
    }
}

std::unique_ptr<TestSignInStore> TestSignInStore::make(Kind kind)
{
    if (kind == Kind::Server)
        return std::make_unique<ServerStore>();
    return std::make_unique<FileStore>();
}

const char* nameOf(TestSignInStore::Kind kind)
{
    return kind == TestSignInStore::Kind::Server ? "server" : "file";
}

} // namespace signwall::test
