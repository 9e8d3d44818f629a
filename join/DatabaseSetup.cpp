#include "join/DatabaseSetup.h"

#include "intake/JoinGrantProbes.h"
#include "join/JoinConnection.h"
#include "join/JoinStore.h"
#include "join/JoinStoreError.h"

#include <mysqld_error.h>

namespace signwall::DatabaseSetup {

namespace {

using Kind = JoinStoreError::Kind;
using Grant = JoinConnection::Grant;

// The avatars, one per event and phone. utf8mb4_bin: a token and an event id match only as they
// are, byte for byte. The second key serves GET /a/<openid>.jpg.
constexpr const char* createAvatarTable =
    "CREATE TABLE signwall_avatar ("
    "qdid VARCHAR(200) NOT NULL, "
    "openid VARCHAR(64) NOT NULL, "
    "jpeg MEDIUMBLOB NOT NULL, "
    "`time` DATETIME(6) NOT NULL, "
    "PRIMARY KEY (qdid, openid), "
    "KEY by_openid (openid, `time`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";

// The sign-ins, with the columns and types the wall reads; qdrq to the microsecond, so that the
// wall's ORDER BY qdrq keeps the order of sign-ins within one second.
constexpr const char* createSignInTable = "CREATE TABLE qd_detail ("
                                          "id INT AUTO_INCREMENT PRIMARY KEY, "
                                          "qdid VARCHAR(200), "
                                          "openid VARCHAR(64), "
                                          "name VARCHAR(255) NULL, "
                                          "pic VARCHAR(2048) NULL, "
                                          "qdrq DATETIME(6) NOT NULL, "
                                          "KEY (qdid, qdrq)"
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

} // namespace

Done run(JoinConnection& connection)
{
    connection.open();
    Done done;
    done.createdAvatarTable = create(connection, JoinStore::avatarTable, createAvatarTable);
    done.createdSignInTable = create(connection, JoinStore::signInTable, createSignInTable);

    for (const JoinGrantProbe& probe : joinGrantProbes)
        connection.query(probe.sql, {{QByteArray()}, {QByteArray()}},
                         {probe.privilege, probe.table});
    return done;
}

} // namespace signwall::DatabaseSetup
