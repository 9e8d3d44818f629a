#include "intake/SqliteDatabase.h"

#include "intake/SqliteSchema.h"
#include "intake/StopSignal.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace signwall {

namespace {

using Kind = SqliteError::Kind;

// How many steps of SQLite's virtual machine run between two looks at the clock and the stop
// request: some microseconds of work, so a statement ends within a moment of its limit.
constexpr int stepsBetweenLooks = 1000;
// The longest single sleep while another connection holds the lock: short, since a sign-in's
// transaction holds it for about a millisecond.
constexpr std::chrono::milliseconds longestBusySleep{10};

// qdid as the first layout's collation compares it (SqliteSchema.h): trailing spaces ignored,
// letters compared by their case folding. A total order, as an index needs: two ids compare as
// their folded texts do.
int compareEventIds(void*, int lengthA, const void* a, int lengthB, const void* b)
{
    const auto* bytesA = static_cast<const char*>(a);
    const auto* bytesB = static_cast<const char*>(b);
    while (lengthA > 0 && bytesA[lengthA - 1] == ' ')
        --lengthA;
    while (lengthB > 0 && bytesB[lengthB - 1] == ' ')
        --lengthB;
    if (lengthA == lengthB && std::equal(bytesA, bytesA + lengthA, bytesB))
        return 0;
    return QString::compare(QString::fromUtf8(bytesA, lengthA), QString::fromUtf8(bytesB, lengthB),
                            Qt::CaseInsensitive);
}

// SqliteSchema::eventKey in SQL: NULL stays NULL, anything else is read as text.
void eventKeyOf(sqlite3_context* context, int, sqlite3_value** arguments)
{
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const QByteArray key =
        SqliteSchema::eventKey(QString::fromUtf8(text, sqlite3_value_bytes(arguments[0]))).toUtf8();
    sqlite3_result_text64(context, key.constData(), sqlite3_uint64(key.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

Kind kindOf(int code, bool timedOut, bool stopped)
{
    switch (code & 0xff) {
    case SQLITE_INTERRUPT:
        return stopped ? Kind::Stopped : Kind::TimedOut;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return stopped ? Kind::Stopped : Kind::Busy;
    case SQLITE_FULL:
        return Kind::Full;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Kind::Corrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Kind::Open;
    default:
        return timedOut ? Kind::TimedOut : Kind::Statement;
    }
}

} // namespace

bool SqliteError::duplicate() const noexcept
{
    return code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}

SqliteDatabase::SqliteDatabase(QString path, Access access, std::shared_ptr<const StopSignal> stop)
    : path_(std::move(path)), access_(access), stop_(std::move(stop))
{
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

void SqliteDatabase::close() noexcept
{
    for (auto& [sql, statement] : statements_)
        sqlite3_finalize(statement);
    statements_.clear();
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SqliteDatabase::open(std::chrono::milliseconds limit)
{
    if (db_)
        return;
    if (path_.isEmpty())
        throw SqliteError(Kind::Open, SQLITE_CANTOPEN, "no file is named");
    try {
        openAs(path_.toUtf8(), false, limit);
    } catch (const SqliteError& error) {
        // A reader of a file in write-ahead-log mode needs the log's index beside it, and makes it
        // when it is missing; in a folder it may not write to, it cannot. The index is missing
        // only when no writer has the file open, and with no log beside it either, the file holds
        // every sign-in: it is read as a file that does not change.
        if (access_ != Access::ReadOnly || (error.code() & 0xff) != SQLITE_CANTOPEN
            || QFileInfo(path_ + QStringLiteral("-shm")).exists()
            || QFileInfo(path_ + QStringLiteral("-wal")).size() > 0)
            throw;
        openAs(QUrl::fromLocalFile(path_).toEncoded() + "?mode=ro&immutable=1", true, limit);
    }
}

void SqliteDatabase::openAs(const QByteArray& name, bool uri, std::chrono::milliseconds limit)
{
    deadline_ = Clock::now() + limit;
    timedOut_ = false;
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (access_) {
    case Access::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Access::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Access::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    if (uri)
        flags |= SQLITE_OPEN_URI;
    // UTF-8 on both systems: SQLite turns it into Windows' wide path itself.
    const int opened = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
    if (opened != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
        close();
        throw SqliteError(Kind::Open, opened, "cannot open the file: " + message);
    }
    sqlite3_create_collation_v2(db_, SqliteSchema::legacyEventCollation, SQLITE_UTF8, nullptr,
                                compareEventIds, nullptr);
    sqlite3_create_function_v2(db_, SqliteSchema::eventKeyFunction, 1,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                               eventKeyOf, nullptr, nullptr, nullptr);
    sqlite3_busy_handler(db_, &SqliteDatabase::onBusy, this);
    sqlite3_progress_handler(db_, stepsBetweenLooks, &SqliteDatabase::onProgress, this);
    try {
        // A file that is no database shows only when it is first read: read it now, so that an
        // open store is one that works.
        query("SELECT count(*) FROM sqlite_schema", {}, limit);
        if (access_ == Access::ReadOnly)
            execute("PRAGMA query_only = 1", limit);
    } catch (...) {
        close();
        throw;
    }
}

std::vector<SqliteDatabase::Row> SqliteDatabase::query(const char* sql,
                                                       const std::vector<Value>& parameters,
                                                       std::chrono::milliseconds limit)
{
    open(limit);
    deadline_ = Clock::now() + limit;
    timedOut_ = false;
    sqlite3_stmt* statement = prepared(sql);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    int index = 1;
    for (const Value& value : parameters) {
        int bound = SQLITE_OK;
        switch (value.type) {
        case Value::Type::Text:
            bound = sqlite3_bind_text64(statement, index, value.bytes.constData(),
                                        sqlite3_uint64(value.bytes.size()), SQLITE_TRANSIENT,
                                        SQLITE_UTF8);
            break;
        case Value::Type::Blob:
            bound = sqlite3_bind_blob64(statement, index, value.bytes.constData(),
                                        sqlite3_uint64(value.bytes.size()), SQLITE_TRANSIENT);
            break;
        case Value::Type::Null:
            bound = sqlite3_bind_null(statement, index);
            break;
        }
        if (bound != SQLITE_OK)
            fail(bound, "cannot bind a value");
        ++index;
    }

    std::vector<Row> rows;
    for (;;) {
        const int stepped = sqlite3_step(statement);
        if (stepped == SQLITE_DONE)
            break;
        if (stepped != SQLITE_ROW) {
            sqlite3_reset(statement);
            fail(stepped, "the statement failed");
        }
        const int columns = sqlite3_column_count(statement);
        Row row(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            if (sqlite3_column_type(statement, i) == SQLITE_NULL)
                continue;
            const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, i));
            row[size_t(i)] = QByteArray(data, sqlite3_column_bytes(statement, i));
        }
        rows.push_back(std::move(row));
    }
    // A statement left unreset would hold its read of the file, and the log could not be folded
    // back into it.
    sqlite3_reset(statement);
    return rows;
}

bool SqliteDatabase::inTransaction() const noexcept
{
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

void SqliteDatabase::execute(const char* sql, std::chrono::milliseconds limit)
{
    query(sql, {}, limit);
}

sqlite3_stmt* SqliteDatabase::prepared(const char* sql)
{
    const auto found = statements_.find(sql);
    if (found != statements_.end())
        return found->second;
    sqlite3_stmt* statement = nullptr;
    const int made =
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (made != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        fail(made == SQLITE_OK ? SQLITE_MISUSE : made, "cannot prepare the statement");
    }
    statements_.emplace(sql, statement);
    return statement;
}

void SqliteDatabase::fail(int code, const char* what)
{
    const bool stopped = stop_ && stop_->requested();
    const std::string message = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "") + " ("
                                + sqlite3_errstr(code) + ")";
    throw SqliteError(kindOf(code, timedOut_, stopped), code, message);
}

int SqliteDatabase::onProgress(void* self)
{
    auto* database = static_cast<SqliteDatabase*>(self);
    if (database->stop_ && database->stop_->requested())
        return 1;
    if (Clock::now() >= database->deadline_) {
        database->timedOut_ = true;
        return 1;
    }
    return 0;
}

int SqliteDatabase::onBusy(void* self, int count)
{
    auto* database = static_cast<SqliteDatabase*>(self);
    if (database->stop_ && database->stop_->requested())
        return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(database->deadline_ - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
        database->timedOut_ = true;
        return 0;
    }
    // 1, 2, 4, 8, then 10 ms: a lock held for a moment costs a moment.
    const auto sleep =
        std::min({std::chrono::milliseconds(1 << std::min(count, 4)), longestBusySleep, left});
    if (database->stop_)
        return database->stop_->sleepFor(sleep) ? 0 : 1;
    std::this_thread::sleep_for(sleep);
    return 1;
}

} // namespace signwall
