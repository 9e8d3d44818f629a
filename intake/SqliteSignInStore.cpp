/*
 * Reads one event's sign-ins in a single transaction, choosing the query by the file's layout, and
 * turns the columns into text. A failed statement closes the connection and leaves as a
 * SignInStoreError, its kind chosen by kindOf.
 */
#include "intake/SqliteSignInStore.h"

#include "intake/SignInStore.h"
#include "intake/SignInStoreError.h"
#include "intake/SqliteSchema.h"

namespace signwall {

namespace {

using Kind = SignInStoreError::Kind;

Kind kindOf(const SqliteError& error)
{
    switch (error.kind()) {
    case SqliteError::Kind::Open:
    case SqliteError::Kind::Corrupt:
        return Kind::Connect;
    case SqliteError::Kind::Busy:
    case SqliteError::Kind::TimedOut:
        return Kind::TimedOut;
    case SqliteError::Kind::Stopped:
        return Kind::Stopped;
    case SqliteError::Kind::Full:
    case SqliteError::Kind::Statement:
        // Both leave the switch for the return below, which also covers a value outside the enum.
        break;
    }
    return Kind::Statement;
}

} // namespace

SqliteSignInStore::SqliteSignInStore(const SignInSettings& settings,
                                     std::shared_ptr<const StopSignal> stop)
    : database_(settings.file, SqliteDatabase::Access::ReadOnly, std::move(stop)),
      limit_(settings.cmdExecTimeoutMs)
{
}

std::vector<SignInRow> SqliteSignInStore::readSignIns(const QString& eventId)
{
    std::vector<SqliteDatabase::Row> rows;
    try {
        // The layout and the rows from one snapshot: signwall-join may bring the file up to date
        // between two statements, and the first layout's query would then compare bytes.
        database_.execute("BEGIN", limit_);
        // A layout number above the current one is read by qdkey too.
        if (SqliteSchema::layoutOf(database_, limit_) >= SqliteSchema::currentLayout)
            rows = database_.query(SqliteSchema::readEvent,
                                   {SqliteDatabase::Value::text(SqliteSchema::eventKey(eventId))},
                                   limit_);
        else
            rows =
                database_.query(SignInStore::query, {SqliteDatabase::Value::text(eventId)}, limit_);
        database_.execute("COMMIT", limit_);
    } catch (const SqliteError& error) {
        // Closing also ends a transaction left open by the failure; on a kept connection the next
        // read's BEGIN would be refused inside it.
        database_.close();
        throw SignInStoreError(kindOf(error), error.what());
    }
    std::vector<SignInRow> signIns;
    signIns.reserve(rows.size());
    // A NULL column becomes a null QString, so the row is kept.
    const auto text = [](const std::optional<QByteArray>& column) {
        return column ? QString::fromUtf8(*column) : QString();
    };
    // The indexes follow readEvent's column order, openid, name, pic; the first layout's query has
    // to return the same three.
    for (const SqliteDatabase::Row& row : rows)
        signIns.push_back(SignInRow{text(row[0]), text(row[1]), text(row[2])});
    return signIns;
}

} // namespace signwall
