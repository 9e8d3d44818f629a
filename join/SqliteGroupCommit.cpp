/*
 * Gathers writes from many threads into shared SQLite transactions, with no thread of its own.
 * run() queues a pointer to a record on the caller's stack, and whichever caller finds no commit
 * under way takes a batch and passes it to commit(), while the rest sleep on the condition
 * variable. The mutex guards the queue and the flags but is released during the disk work, when
 * the committing flag alone keeps the connection to one thread. Errors travel back in each record
 * and are rethrown in the caller's own thread.
 */
#include "join/SqliteGroupCommit.h"

#include "intake/StopSignal.h"
#include "join/JoinStoreError.h"
#include "join/SqliteFile.h"

#include <QFileInfo>

#include <algorithm>
#include <map>
#include <utility>

namespace signwall {

SqliteGroupCommit::SqliteGroupCommit(QString path, std::chrono::milliseconds limit,
                                     std::shared_ptr<const StopSignal> stop)
    : limit_(limit),
      database_(std::move(path), SqliteDatabase::Access::ReadWriteCreate, std::move(stop))
{
}

// The map keeps weak pointers, so a group lives as long as its callers hold it. The limit counts
// only when the group is made: a later caller with another limit gets the existing group
// unchanged.
std::shared_ptr<SqliteGroupCommit> SqliteGroupCommit::shared(const QString& path,
                                                             std::chrono::milliseconds limit,
                                                             std::shared_ptr<const StopSignal> stop)
{
    using Key = std::pair<QString, const StopSignal*>;
    static std::mutex mutex;
    static std::map<Key, std::weak_ptr<SqliteGroupCommit>> made;
    const std::lock_guard lock(mutex);
    // An entry holds its stop request alive, so no other can take its address meanwhile.
    const Key key{QFileInfo(path).absoluteFilePath(), stop.get()};
    for (auto entry = made.begin(); entry != made.end();)
        entry = entry->second.expired() ? made.erase(entry) : std::next(entry);
    if (std::shared_ptr<SqliteGroupCommit> found = made[key].lock())
        return found;
    auto group = std::make_shared<SqliteGroupCommit>(path, limit, std::move(stop));
    made[key] = group;
    return group;
}

void SqliteGroupCommit::run(const Write& write)
{
    Pending mine;
    mine.write = &write;
    std::unique_lock lock(mutex_);
    queue_.push_back(&mine);
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    while (!mine.done) {
        if (!committing_) {
            // Mine is still queued: a taken write is done before its committer lets go.
            committing_ = true;
            std::deque<Pending*> batch;
            // With 100 writes queued and this thread's the 70th, the first pass takes 1 to 64; the
            // thread still holds the lock when it loops, so it commits the remaining 36 itself,
            // its own among them.
            while (!queue_.empty() && int(batch.size()) < maxBatch) {
                queue_.front()->taken = true;
                batch.push_back(queue_.front());
                queue_.pop_front();
            }
            // Callers arriving during the commit need the mutex to queue up for the next one.
            lock.unlock();
            try {
                commit(batch);
            } catch (...) {
                failAll(batch, std::current_exception());
            }
            lock.lock();
            for (Pending* pending : batch)
                pending->done = true;
            committing_ = false;
            changed_.notify_all();
            continue;
        }
        // Once taken, the record is in the committer's hands, so there is no deadline here:
        // leaving would destroy it while commit() still uses it.
        if (mine.taken) {
            changed_.wait(lock);
            continue;
        }
        // A timeout with no commit under way does not withdraw the write; the loop goes round and
        // this thread commits.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !mine.taken
            && committing_) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), &mine));
            throw SqliteError(SqliteError::Kind::Busy, 0,
                              "the sign-ins before it were not committed within CmdExecTimeout");
        }
    }
    lock.unlock();
    if (mine.error)
        std::rethrow_exception(mine.error);
}

int SqliteGroupCommit::waiting()
{
    const std::lock_guard lock(mutex_);
    return int(queue_.size());
}

void SqliteGroupCommit::failAll(std::deque<Pending*>& batch, std::exception_ptr error)
{
    // A write that failed by itself keeps its own error, even when the whole batch fails later.
    for (Pending* pending : batch)
        if (!pending->error)
            pending->error = error;
}

void SqliteGroupCommit::commit(std::deque<Pending*>& batch)
{
    try {
        SqliteFile::open(database_, limit_);
        database_.execute("BEGIN IMMEDIATE", limit_);
        for (Pending* pending : batch) {
            database_.execute("SAVEPOINT signin", limit_);
            try {
                (*pending->write)(database_);
                database_.execute("RELEASE signin", limit_);
            } catch (...) {
                pending->error = std::current_exception();
                // SQLite took the whole transaction back (a full disk, an interrupted write):
                // none of the batch was stored.
                if (!database_.inTransaction())
                    throw;
                // ROLLBACK TO undoes the write but leaves the savepoint open; RELEASE then removes
                // it, before the next write opens one of the same name.
                database_.execute("ROLLBACK TO signin", limit_);
                database_.execute("RELEASE signin", limit_);
            }
        }
        database_.execute("COMMIT", limit_);
    } catch (...) {
        failAll(batch, std::current_exception());
        // Anything but a wait leaves the connection in a state of its own: the next commit opens
        // the file as it is then (repaired, with room again).
        bool wait = false;
        // Rethrown only to learn its type: an exception other than SqliteError leaves wait false,
        // so the connection is closed.
        try {
            throw;
        } catch (const SqliteError& failure) {
            wait = failure.kind() == SqliteError::Kind::Busy
                   || failure.kind() == SqliteError::Kind::TimedOut;
        } catch (...) {
        }
        try {
            if (wait && database_.inTransaction())
                database_.execute("ROLLBACK", limit_);
        } catch (...) {
            wait = false;
        }
        if (!wait)
            database_.close();
    }
}

} // namespace signwall
