#pragma once

#include "intake/SqliteDatabase.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace signwall {

class StopSignal;

// The page's writes to the embedded store, committed together. Syncing a commit to the disk takes
// the most of a sign-in's time in the file, and SQLite has one writer at a time: sign-ins that
// each took the lock and synced on their own would queue behind one another in a burst. Here the
// sign-ins that arrive while one commit is being synced wait for the next, and go in together:
// one transaction, one sync. Nothing is acknowledged before its commit is on the disk.
//
// Each write runs in a savepoint of its own inside the transaction, so one that fails (a name
// already taken, a value the file refuses) is taken back alone and its neighbours go in. A
// failure that ends the transaction itself (a full disk, the lock held by another program past
// the limit, an interrupted statement, a failed sync) fails every write of it: nothing of them was
// stored, and each phone may try again.
//
// The thread of the first write to arrive while no commit is under way does the commit, for every
// write queued by then (up to maxBatch), on the one connection kept here; the others wait for it
// and then one of them does the next. A write that cannot begin within the limit is withdrawn and
// fails as Busy. One per file and stop request in a process (shared()): every store of one service
// writes through the same.
class SqliteGroupCommit {
public:
    // A write: runs statements on the connection, inside the transaction; returns by throwing
    // when it is refused.
    using Write = std::function<void(SqliteDatabase&)>;

    // At most this many writes in one commit, so that one commit stays short.
    static constexpr int maxBatch = 64;

    // `limit` bounds each statement, the wait for the file's lock, and the wait to begin.
    SqliteGroupCommit(QString path, std::chrono::milliseconds limit,
                      std::shared_ptr<const StopSignal> stop);
    SqliteGroupCommit(const SqliteGroupCommit&) = delete;
    SqliteGroupCommit& operator=(const SqliteGroupCommit&) = delete;

    // The one of `path` and `stop` in this process, made on first use.
    static std::shared_ptr<SqliteGroupCommit> shared(const QString& path,
                                                     std::chrono::milliseconds limit,
                                                     std::shared_ptr<const StopSignal> stop);

    // Runs `write` in the next commit and returns once that is on the disk. Throws what `write`
    // threw, or the SqliteError (or JoinStoreError, from opening the file) that failed its commit.
    void run(const Write& write);

    // How many writes wait for a commit to begin them.
    int waiting();

private:
    struct Pending {
        const Write* write = nullptr;
        std::exception_ptr error;
        bool taken = false;
        bool done = false;
    };

    void commit(std::deque<Pending*>& batch);
    void failAll(std::deque<Pending*>& batch, std::exception_ptr error);

    std::chrono::milliseconds limit_;
    SqliteDatabase database_; // the committing thread's alone
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending*> queue_;
    bool committing_ = false;
};

} // namespace signwall
