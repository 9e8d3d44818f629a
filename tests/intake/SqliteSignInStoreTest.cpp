// The wall's read of the embedded store when the file is not as signwall-join leaves it: missing,
// no database, cut short, without the sign-in table, locked by another program. Each read fails
// on its own, within its time limit, and the next read finds the file as it is then.
#include "intake/SqliteSignInStore.h"

#include "intake/SignInStoreError.h"
#include "intake/SqliteDatabase.h"
#include "intake/StopSignal.h"
#include "support/ReadOnlyFolder.h"
#include "support/SignInFile.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace signwall {
namespace {

using Kind = SignInStoreError::Kind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::optional<Kind> failureOf(SignInSource& source, const QString& eventId = QStringLiteral("E"))
{
    try {
        source.readSignIns(eventId);
    } catch (const SignInStoreError& error) {
        return error.kind();
    }
    return std::nullopt;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class SqliteSignInStoreTest : public ::testing::Test {
protected:
    SqliteSignInStoreTest()
    {
        file_.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QStringLiteral("http://h/a"));
    }

    std::unique_ptr<SqliteSignInStore> wall(SignInSettings settings)
    {
        return std::make_unique<SqliteSignInStore>(settings, stop_);
    }

    test::SignInFile file_;
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};

// The file the settings name is missing: every read fails, the wall creates nothing, and the read
// after the file appears finds its sign-ins.
TEST_F(SqliteSignInStoreTest, MissingFileFailsUntilItAppears)
{
    SignInSettings settings = file_.settings();
    settings.file = file_.folder().path() + QStringLiteral("later.db");
    const auto store = wall(settings);
    EXPECT_EQ(failureOf(*store), Kind::Connect);
    EXPECT_EQ(failureOf(*store), Kind::Connect);
    EXPECT_FALSE(QFile::exists(settings.file));

    file_.close();
    ASSERT_TRUE(QFile::copy(file_.path(), settings.file));
    EXPECT_EQ(store->readSignIns(QStringLiteral("E")).size(), 1u);
}

// Files that are no sign-in store fail the read; once the real file is back, the next read works.
TEST_F(SqliteSignInStoreTest, DamagedFilesFailEachReadAndTheRepairedFileIsRead)
{
    file_.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    file_.close();
    const QByteArray whole = contentOf(file_.path());
    ASSERT_GT(whole.size(), 4096);
    const struct {
        const char* what;
        QByteArray bytes;
        Kind kind;
    } cases[] = {
        {"a text file", QByteArray("[database]\nServer=db\n"), Kind::Connect},
        {"an empty file", QByteArray(), Kind::Statement}, // a database with no table at all
        {"cut after its first page", whole.left(4096), Kind::Connect},
        {"cut inside its header", whole.left(60), Kind::Connect},
        {"its pages overwritten", whole.left(4096) + QByteArray(whole.size() - 4096, '\x5a'),
         Kind::Connect},
    };
    for (const auto& c : cases) {
        const auto store = wall(file_.settings());
        writeFile(file_.path(), c.bytes);
        const std::optional<Kind> failure = failureOf(*store);
        EXPECT_TRUE(failure.has_value()) << c.what;
        EXPECT_EQ(contentOf(file_.path()), c.bytes) << c.what << ": the wall wrote to it";
        writeFile(file_.path(), whole);
        EXPECT_EQ(store->readSignIns(QStringLiteral("E")).size(), 1u) << c.what;
    }
}

TEST_F(SqliteSignInStoreTest, FileWithoutTheSignInTableFails)
{
    file_.exec(QStringLiteral("DROP TABLE qd_detail"));
    EXPECT_EQ(failureOf(*wall(file_.settings())), Kind::Statement);
}

// Another program holds the file locked: the read waits no longer than CmdExecTimeout, Quit ends
// the wait at once, and once the lock goes the next read works.
TEST_F(SqliteSignInStoreTest, LockedFileIsWaitedForWithinItsLimit)
{
    file_.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
    file_.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    file_.exec(QStringLiteral("INSERT INTO qd_detail (qdid, qdrq) VALUES ('X', '0')"));
    file_.exec(QStringLiteral("COMMIT")); // the exclusive lock stays until the connection closes

    SignInSettings settings = file_.settings();
    settings.cmdExecTimeoutMs = 400;
    const auto store = wall(settings);
    const auto start = Clock::now();
    EXPECT_EQ(failureOf(*store), Kind::TimedOut);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 350ms);
    EXPECT_LT(waited, 5s);

    settings.cmdExecTimeoutMs = 60'000;
    const auto patient = wall(settings);
    auto read = std::async(std::launch::async, [&] { return failureOf(*patient); });
    std::this_thread::sleep_for(200ms);
    const auto stopped = Clock::now();
    stop_->request();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(read.get(), Kind::Stopped);
    EXPECT_LT(Clock::now() - stopped, 2s);

    file_.close();
    stop_ = std::make_shared<StopSignal>();
    EXPECT_EQ(wall(file_.settings())->readSignIns(QStringLiteral("E")).size(), 1u);
}

// The wall only reads: the store's file is the same, byte for byte, after its reads, also while
// the page writes.
TEST_F(SqliteSignInStoreTest, ReadsNeverChangeTheFile)
{
    file_.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const QByteArray before =
        QCryptographicHash::hash(contentOf(file_.path()), QCryptographicHash::Sha256);
    const auto store = wall(file_.settings());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store->readSignIns(QStringLiteral("E")).size(), 1u);
    EXPECT_EQ(QCryptographicHash::hash(contentOf(file_.path()), QCryptographicHash::Sha256),
              before);
}

// The page stopped (its log folded back and removed) and the folder read-only: the wall still
// reads the sign-ins.
TEST_F(SqliteSignInStoreTest, ReadsInAReadOnlyFolder)
{
    file_.close(); // the last connection folds the log back into the file and removes it
    ASSERT_FALSE(QFile::exists(file_.path() + QStringLiteral("-wal")));
    test::ReadOnlyFolder readOnly(file_.folder().path());
    if (!readOnly.active())
        GTEST_SKIP() << "the folder cannot be made read-only here";
    EXPECT_EQ(wall(file_.settings())->readSignIns(QStringLiteral("E")).size(), 1u);
}

// The wall reads all through a burst of sign-ins written on another connection, as the page
// writes them: no read fails, none misses a row that an earlier read had, each sees the sign-ins
// in the order they were written, and the read after the burst has every one.
TEST_F(SqliteSignInStoreTest, ReadsThroughABurstOfSignIns)
{
    constexpr int burst = 400;
    std::atomic<bool> done{false};
    std::thread page([&] {
        SqliteDatabase writer(file_.path(), SqliteDatabase::Access::ReadWriteCreate,
                              std::make_shared<StopSignal>());
        writer.execute("PRAGMA synchronous = FULL", 10s);
        for (int i = 0; i < burst; ++i)
            writer.query("INSERT INTO qd_detail (qdid, openid, name, pic, qdrq, qdkey) VALUES "
                         "('E', ?, ?, 'http://h/p', strftime('%Y-%m-%d %H:%M:%f', "
                         "'2025-01-01', ? || ' seconds'), 'e')",
                         {SqliteDatabase::Value::text(QStringLiteral("p%1").arg(i)),
                          SqliteDatabase::Value::text(QStringLiteral("burst %1").arg(i)),
                          SqliteDatabase::Value::text(QString::number(i))},
                         10s);
        done = true;
    });
    const auto store = wall(file_.settings());
    std::size_t seen = 0;
    int reads = 0;
    bool lastRead = false;
    while (!lastRead) {
        lastRead = done.load();
        std::vector<SignInRow> rows;
        try {
            rows = store->readSignIns(QStringLiteral("E"));
        } catch (const SignInStoreError& error) {
            ADD_FAILURE() << "read " << reads << " failed: " << error.what();
            break;
        }
        ++reads;
        ASSERT_GE(rows.size(), seen) << "a read lost rows";
        seen = rows.size();
        for (std::size_t i = 1; i < rows.size(); ++i)
            ASSERT_EQ(rows[i].name, QStringLiteral("burst %1").arg(i - 1)) << "read " << reads;
    }
    page.join();
    EXPECT_EQ(seen, std::size_t(burst) + 1); // the fixture's own sign-in, then the burst
    EXPECT_GT(reads, 1);
}

} // namespace
} // namespace signwall
