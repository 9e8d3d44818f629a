#include "join/DatabaseSetup.h"

#include "intake/JoinGrantProbes.h"
#include "join/JoinConnection.h"
#include "join/JoinStore.h"
#include "join/JoinStoreError.h"

#include <mysqld_error.h>

#include <algorithm>
#include <map>
#include <set>

namespace signwall::DatabaseSetup {

namespace {

using Kind = JoinStoreError::Kind;
using Grant = JoinConnection::Grant;

// The avatars, one per event and phone. utf8mb4_bin: an openid, an event id and a name's key
// match only as they are, byte for byte. name_key is the name as the wall tells names apart
// (NameRule::wallKey), unique per event, so that two phones cannot both sign in as one card, even
// at the same moment; NULL claims no name. by_openid serves GET /a/<openid>.jpg.
constexpr const char* createAvatarTable =
    "CREATE TABLE signwall_avatar ("
    "qdid VARCHAR(200) NOT NULL, "
    "openid VARCHAR(64) NOT NULL, "
    "name_key VARCHAR(255) NULL, "
    "jpeg MEDIUMBLOB NOT NULL, "
    "`time` DATETIME(6) NOT NULL, "
    "PRIMARY KEY (qdid, openid), "
    "UNIQUE KEY by_name (qdid, name_key), "
    "KEY by_openid (openid, `time`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";

// The same column and key for a table an earlier signwall-join made. Its avatars claim no name:
// they were stored before names were told apart, and two of them may share one.
constexpr const char* addNameKey =
    "ALTER TABLE signwall_avatar "
    "ADD COLUMN name_key VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL "
    "AFTER openid, "
    "ADD UNIQUE KEY by_name (qdid, name_key)";

// The sign-ins, with the columns and types the wall reads; qdrq to the microsecond, so that the
// wall's ORDER BY qdrq keeps the order of sign-ins within one second. by_phone serves a phone's
// return to its page (addPhoneIndex).
constexpr const char* createSignInTable = "CREATE TABLE qd_detail ("
                                          "id INT AUTO_INCREMENT PRIMARY KEY, "
                                          "qdid VARCHAR(200), "
                                          "openid VARCHAR(64), "
                                          "name VARCHAR(255) NULL, "
                                          "pic VARCHAR(2048) NULL, "
                                          "qdrq DATETIME(6) NOT NULL, "
                                          "KEY (qdid, qdrq), "
                                          "KEY by_phone (qdid, openid)"
                                          ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

struct Table {
    bool exists = false;
    bool transactional = true;
    QString engine;
};

// The table `name` as the user can see it. information_schema shows only tables the user holds
// some grant on; a view (no engine) passes.
Table look(JoinConnection& connection, const char* name)
{
    const auto rows =
        connection.query("SELECT t.ENGINE, e.TRANSACTIONS FROM information_schema.TABLES t "
                         "LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                         "WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME = ?",
                         {{QByteArray(name)}}, {"SELECT", name});
    Table table;
    if (rows.empty())
        return table;
    table.exists = true;
    table.engine = QString::fromUtf8(rows[0][0].value_or(QByteArray()));
    table.transactional = rows[0][1].value_or("YES") != "NO";
    return table;
}

bool create(JoinConnection& connection, const char* name, const char* statement)
{
    const Table table = look(connection, name);
    if (!table.exists) {
        try {
            connection.execute(statement, {"CREATE", nullptr});
            return true;
        } catch (const JoinStoreError& error) {
            if (error.errorNumber() != ER_TABLE_EXISTS_ERROR)
                throw;
            // There, but the user holds no grant on it at all.
            throw JoinStoreError(Kind::Refused, connection.missingGrant({"SELECT, INSERT", name}),
                                 error.errorNumber());
        }
    }
    if (!table.transactional) {
        const std::string database = connection.settings().database.toStdString();
        throw JoinStoreError(Kind::Refused,
                             std::string(name) + " is a " + table.engine.toStdString()
                                 + " table, which cannot take back half a sign-in: ALTER TABLE "
                                 + database + "." + name + " ENGINE=InnoDB");
    }
    return false;
}

// Whether qd_detail has an index that starts with qdid and openid, in either order.
bool hasPhoneIndex(JoinConnection& connection)
{
    const auto rows = connection.query(
        "SELECT INDEX_NAME, COLUMN_NAME FROM information_schema.STATISTICS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND SEQ_IN_INDEX <= 2",
        {{QByteArray(JoinStore::signInTable)}}, {"SELECT", JoinStore::signInTable});
    std::map<QByteArray, std::set<QByteArray>> leading;
    for (const auto& row : rows)
        leading[row[0].value_or(QByteArray())].insert(row[1].value_or(QByteArray()).toLower());
    const std::set<QByteArray> wanted{"qdid", "openid"};
    return std::any_of(leading.begin(), leading.end(),
                       [&](const auto& index) { return index.second == wanted; });
}

// Every page a phone opens looks up its sign-in by event and token. Without an index on the two
// that is a scan of all sign-ins of the event, per request: unnoticed at a hundred guests, a
// queue of busy pages at twenty thousand. So the index is added to a qd_detail made without it
// (by another sign-in service, or an older signwall-join). CREATE INDEX needs the INDEX grant and
// ALTER TABLE the ALTER grant, which the service's user seldom holds and the service does not need:
// without either the index is left to the administrator, and the one line that says how is given
// back. InnoDB builds it while sign-ins go on.
void addPhoneIndex(JoinConnection& connection, Done& done)
{
    // A view (no engine) is left alone: the index belongs on the table under it.
    if (look(connection, JoinStore::signInTable).engine.isEmpty() || hasPhoneIndex(connection))
        return;
    const struct {
        const char* sql;
        Grant needs;
    } attempts[] = {
        {"CREATE INDEX by_phone ON qd_detail (qdid, openid)", {"INDEX", JoinStore::signInTable}},
        {"ALTER TABLE qd_detail ADD INDEX by_phone (qdid, openid)",
         {"ALTER", JoinStore::signInTable}},
    };
    for (const auto& attempt : attempts) {
        try {
            connection.execute(attempt.sql, attempt.needs);
            done.addedPhoneIndex = true;
            return;
        } catch (const JoinStoreError& error) {
            if (!MariaDbSession::lacksGrant(error.errorNumber()))
                throw;
        }
    }
    done.phoneIndexAdvice =
        QStringLiteral("qd_detail has no index on (qdid, openid), which a phone's return to its "
                       "page uses, and user %1 may not add it: as the database's administrator, "
                       "CREATE INDEX by_phone ON %2.qd_detail (qdid, openid)")
            .arg(connection.settings().userName,
                 MariaDbSession::sqlIdentifier(connection.settings().database));
}

// Gives an avatar table of an earlier signwall-join the name key that every sign-in now writes.
// Without it no phone could sign in, so a user without the ALTER grant is told the GRANT.
void addNameKeyTo(JoinConnection& connection)
{
    const auto columns = connection.query(
        "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = ? AND COLUMN_NAME = 'name_key'",
        {{QByteArray(JoinStore::avatarTable)}}, {"SELECT", JoinStore::avatarTable});
    if (!columns.empty() && columns[0][0].value_or("0") != "0")
        return;
    connection.execute(addNameKey, {"ALTER", JoinStore::avatarTable});
}

} // namespace

Done run(JoinConnection& connection)
{
    connection.open();
    Done done;
    done.createdAvatarTable = create(connection, JoinStore::avatarTable, createAvatarTable);
    if (!done.createdAvatarTable)
        addNameKeyTo(connection);
    done.createdSignInTable = create(connection, JoinStore::signInTable, createSignInTable);

    for (const JoinGrantProbe& probe : joinGrantProbes)
        connection.query(probe.sql, {{QByteArray()}, {QByteArray()}},
                         {probe.privilege, probe.table});
    addPhoneIndex(connection, done);
    return done;
}

} // namespace signwall::DatabaseSetup
