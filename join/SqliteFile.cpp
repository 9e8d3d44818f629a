#include "join/SqliteFile.h"

#include "intake/SqliteDatabase.h"
#include "intake/SqliteSchema.h"
#include "join/JoinStore.h"
#include "join/JoinStoreError.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace signwall::SqliteFile {

namespace {

using Kind = JoinStoreError::Kind;
using Row = SqliteDatabase::Row;

std::vector<QByteArray> tablesOf(SqliteDatabase& database, std::chrono::milliseconds limit)
{
    std::vector<QByteArray> names;
    for (const Row& row : database.query("SELECT name FROM sqlite_schema WHERE type = 'table' "
                                         "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                                         {}, limit))
        names.push_back(row[0].value_or(QByteArray()));
    return names;
}

bool holds(const std::vector<QByteArray>& names, const char* table)
{
    return std::find(names.begin(), names.end(), QByteArray(table)) != names.end();
}

void setLayout(SqliteDatabase& database, std::chrono::milliseconds limit)
{
    static_assert(SqliteSchema::currentLayout == 1, "the statement below names the layout");
    database.execute("PRAGMA user_version = 1", limit);
}

template <typename Work>
void inTransaction(SqliteDatabase& database, std::chrono::milliseconds limit, Work&& work)
{
    database.execute("BEGIN IMMEDIATE", limit);
    try {
        work();
        database.execute("COMMIT", limit);
    } catch (...) {
        try {
            if (database.inTransaction())
                database.execute("ROLLBACK", limit);
        } catch (...) {
            // The connection is of no more use: a new one starts clean, and SQLite takes back
            // what was not committed.
            database.close();
        }
        throw;
    }
}

// The first layout's qd_detail copied into the current one, with each row's event key: the same
// ids (and the same next id), the same rows in the same order. The indexes of the old table go
// with it and are made anew on the new one. How many sign-ins it copied; nothing when another
// connection had done it meanwhile.
std::optional<qint64> bringUpToDate(SqliteDatabase& database, std::chrono::milliseconds limit)
{
    std::optional<qint64> copied;
    inTransaction(database, limit, [&] {
        // Again under the write lock: another connection may have done it meanwhile.
        if (SqliteSchema::layoutOf(database, limit) >= SqliteSchema::currentLayout
            || !holds(tablesOf(database, limit), JoinStore::signInTable))
            return;
        database.execute("DROP INDEX IF EXISTS qd_detail_by_event", limit);
        database.execute("DROP INDEX IF EXISTS qd_detail_by_phone", limit);
        database.execute("ALTER TABLE qd_detail RENAME TO signwall_qd_detail_old", limit);
        database.execute(SqliteSchema::createSignInTable, limit);
        database.execute("INSERT INTO qd_detail (id, qdid, openid, name, pic, qdrq, qdkey) "
                         "SELECT id, qdid, openid, name, pic, qdrq, signwall_event_key(qdid) "
                         "FROM signwall_qd_detail_old ORDER BY id",
                         limit);
        // AUTOINCREMENT's next id is the old table's, so that an id is never given twice.
        database.execute("DELETE FROM sqlite_sequence WHERE name = 'qd_detail'", limit);
        database.execute("UPDATE sqlite_sequence SET name = 'qd_detail' "
                         "WHERE name = 'signwall_qd_detail_old'",
                         limit);
        database.execute("DROP TABLE signwall_qd_detail_old", limit);
        for (const char* statement : SqliteSchema::all)
            database.execute(statement, limit);
        setLayout(database, limit);
        const std::vector<Row> count = database.query("SELECT count(*) FROM qd_detail", {}, limit);
        copied = count.empty() ? 0 : count[0][0].value_or("0").toLongLong();
    });
    return copied;
}

} // namespace

std::optional<qint64> open(SqliteDatabase& database, std::chrono::milliseconds limit)
{
    if (database.isOpen())
        return std::nullopt;
    database.open(limit);
    try {
        // Before anything is written to it: a file of another program, named in File= by mistake,
        // is left as it is.
        const std::vector<QByteArray> names = tablesOf(database, limit);
        const std::string file = database.path().toStdString();
        if (!names.empty() && !holds(names, JoinStore::signInTable))
            throw JoinStoreError(Kind::Refused,
                                 file
                                     + " holds another program's tables and no qd_detail: File= "
                                       "in [database] must name the sign-in file, or a file "
                                       "that does not exist yet");
        try {
            if (holds(names, JoinStore::signInTable))
                database.query("SELECT qdid, openid, name, pic, qdrq FROM qd_detail LIMIT 0", {},
                               limit);
            if (holds(names, JoinStore::avatarTable))
                database.query("SELECT qdid, openid, name_key, jpeg, time FROM signwall_avatar "
                               "LIMIT 0",
                               {}, limit);
        } catch (const SqliteError& error) {
            if (error.kind() != SqliteError::Kind::Statement)
                throw;
            throw JoinStoreError(Kind::Refused,
                                 file
                                     + " has tables of a sign-in file's names without their "
                                       "columns: "
                                     + error.what());
        }
        const int layout = SqliteSchema::layoutOf(database, limit);
        if (layout > SqliteSchema::currentLayout)
            throw JoinStoreError(
                Kind::Refused, file + " was written by a newer signwall-join (layout "
                                   + std::to_string(layout) + "): start that one, or a new File=");
        // The wall reads while the page writes: with a write-ahead log neither waits for the
        // other. FULL syncs the log at every commit, so an acknowledged sign-in survives a power
        // cut; the log's own setting, NORMAL, would keep only the file whole.
        const std::vector<Row> mode = database.query("PRAGMA journal_mode = WAL", {}, limit);
        if (mode.empty() || !mode[0][0] || mode[0][0]->toLower() != "wal")
            throw JoinStoreError(Kind::Refused, "cannot keep a write-ahead log beside " + file);
        database.execute("PRAGMA synchronous = FULL", limit);
        if (layout < SqliteSchema::currentLayout && holds(names, JoinStore::signInTable))
            return bringUpToDate(database, limit);
    } catch (...) {
        database.close();
        throw;
    }
    return std::nullopt;
}

QStringList createTables(SqliteDatabase& database, std::chrono::milliseconds limit, bool existed)
{
    database.close();
    const std::optional<qint64> upgraded = open(database, limit);
    const std::vector<QByteArray> before = tablesOf(database, limit);
    inTransaction(database, limit, [&] {
        for (const char* statement : SqliteSchema::all)
            database.execute(statement, limit);
        setLayout(database, limit);
    });
    QStringList lines;
    if (!existed)
        lines << QStringLiteral("created %1").arg(database.path());
    for (const char* table : {JoinStore::signInTable, JoinStore::avatarTable})
        if (!holds(before, table))
            lines << QStringLiteral("created %1").arg(QLatin1String(table));
    if (upgraded)
        lines << QStringLiteral("brought %1 up to the current layout, with its %2 sign-ins: any "
                                "SQLite tool reads it now")
                     .arg(database.path())
                     .arg(*upgraded);
    return lines;
}

} // namespace signwall::SqliteFile
