#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace signwall {

class StopSignal;

// A failed call on the embedded store. `code` is SQLite's extended result code (SQLITE_BUSY, ...);
// messages come from SQLite and name no value that was bound.
class SqliteError : public std::runtime_error {
public:
    enum class Kind {
        Open,      // the file is missing, unreadable, or no database at all
        Busy,      // another connection held a lock past the call's time limit
        TimedOut,  // the statement ran past the call's time limit and was interrupted
        Stopped,   // the stop request ended the call
        Full,      // the disk (or the file system's quota) is full
        Corrupt,   // the file is damaged or cut short
        Statement, // anything else: a missing table, a constraint, a read-only file
    };
    SqliteError(Kind kind, int code, const std::string& message)
        : std::runtime_error(message), kind_(kind), code_(code)
    {
    }
    Kind kind() const noexcept { return kind_; }
    int code() const noexcept { return code_; }
    // A UNIQUE or PRIMARY KEY constraint refused the row.
    bool duplicate() const noexcept;

private:
    Kind kind_;
    int code_;
};

// One connection to the embedded sign-in store, a SQLite file. Opened on demand and kept; closed
// by close() (a caller does so after a failure that may have left it unusable) and opened again by
// the next call. Every wait is bounded by the limit of the call under way: a lock held by another
// connection is waited for in short sleeps (the busy handler), a running statement is interrupted
// (the progress handler), and the stop request ends either at once. Every connection registers
// the first layout's collation of qdid and the event key's function as it opens (SqliteSchema.h).
// Used by one thread at a time.
class SqliteDatabase {
public:
    enum class Access {
        ReadOnly,        // the wall and the check: never writes, never creates the file
        ReadWrite,       // the check's removal of its test sign-in: never creates the file
        ReadWriteCreate, // signwall-join: creates the file when it is missing
    };
    // A bound parameter, or a column as read: text (UTF-8), bytes, or NULL.
    struct Value {
        enum class Type { Text, Blob, Null };
        QByteArray bytes;
        Type type = Type::Text;
        static Value text(const QString& text) { return {text.toUtf8(), Type::Text}; }
        static Value blob(const QByteArray& bytes) { return {bytes, Type::Blob}; }
        static Value null() { return {{}, Type::Null}; }
    };
    using Row = std::vector<std::optional<QByteArray>>; // a NULL column holds nothing

    SqliteDatabase(QString path, Access access, std::shared_ptr<const StopSignal> stop);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens the file unless open. `limit` bounds the wait for the file's lock. Throws SqliteError.
    void open(std::chrono::milliseconds limit);
    bool isOpen() const noexcept { return db_ != nullptr; }
    void close() noexcept;

    // Runs `sql` (one statement, kept prepared for the connection's life) with `parameters` bound
    // in order, within `limit`; its rows, none for a statement without a result. Throws
    // SqliteError.
    std::vector<Row> query(const char* sql, const std::vector<Value>& parameters,
                           std::chrono::milliseconds limit);
    // Runs fixed statements without parameters or rows (BEGIN, COMMIT, PRAGMA, CREATE TABLE).
    void execute(const char* sql, std::chrono::milliseconds limit);
    // Whether a transaction is open: SQLite takes one back by itself after some failures (a full
    // disk, an interrupted write), and what was done in it with it.
    bool inTransaction() const noexcept;

    const QString& path() const noexcept { return path_; }
    Access access() const noexcept { return access_; }

private:
    using Clock = std::chrono::steady_clock;
    void openAs(const QByteArray& name, bool uri, std::chrono::milliseconds limit);
    static int onProgress(void* self);
    static int onBusy(void* self, int count);
    [[noreturn]] void fail(int code, const char* what);
    sqlite3_stmt* prepared(const char* sql);

    QString path_;
    Access access_;
    std::shared_ptr<const StopSignal> stop_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    Clock::time_point deadline_{};
    bool timedOut_ = false; // the progress or busy handler gave up on the deadline
};

} // namespace signwall
