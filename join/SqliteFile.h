#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace signwall {

class SqliteDatabase;

// signwall-join's use of the embedded store's file, for each of its connections.
namespace SqliteFile {

// Opens `database` (unless it is open) as the page writes it: a file of another program, named in
// File= by mistake, is refused and left as it is; the file keeps a write-ahead log and syncs every
// commit; a file of the first layout is brought up to the current one (SqliteSchema.h), in one
// transaction, so that a kill in the middle leaves it as it was and the next open does it again.
// How many sign-ins it brought up to date, when it did. Throws SqliteError, or JoinStoreError
// (Refused) with what the operator must do.
std::optional<qint64> open(SqliteDatabase& database, std::chrono::milliseconds limit);

// Opens `database` anew and creates the tables and indexes that are missing, in one transaction,
// and marks the layout. What it did, a line each, for the operator; `existed` whether the file
// was there before.
QStringList createTables(SqliteDatabase& database, std::chrono::milliseconds limit, bool existed);

} // namespace SqliteFile
} // namespace signwall
