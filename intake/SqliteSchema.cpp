/*
 * Derives the compared form of an event id and reads a file's layout number.
 */
#include "intake/SqliteSchema.h"

#include "intake/SqliteDatabase.h"

namespace signwall::SqliteSchema {

QString eventKey(const QString& eventId)
{
    // The length check ends the loop for an id of spaces alone, whose key is empty; "Gala  " gives
    // "gala".
    qsizetype length = eventId.size();
    while (length > 0 && eventId[length - 1] == QLatin1Char(' '))
        --length;
    return eventId.left(length).toCaseFolded();
}

int layoutOf(SqliteDatabase& database, std::chrono::milliseconds limit)
{
    const std::vector<SqliteDatabase::Row> rows = database.query("PRAGMA user_version", {}, limit);
    if (rows.empty() || rows[0].empty() || !rows[0][0])
        return firstLayout;
    return rows[0][0]->toInt();
}

} // namespace signwall::SqliteSchema
