// The sign-in page's embedded store where the file alone is concerned: its first start, a file
// that is no sign-in file, a folder it may not write in, another program's lock, a full disk.
// Each failure stores nothing, answers within CmdExecTimeout, and the store works again once the
// cause is gone.
#include "JoinStores.h"

#include "intake/SqliteSignInStore.h"
#include "intake/StopSignal.h"
#include "join/JoinStoreError.h"
#include "join/SignInToken.h"
#include "join/SqliteJoinStore.h"
#include "support/ReadOnlyFolder.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"

#include <QFile>

#include <chrono>
#include <future>
#include <thread>

namespace signwall {
namespace {

using Kind = JoinStoreError::Kind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::fakeJpeg;
using test::joinErrorOf;

const QString event = QStringLiteral("活动1");

SignInSettings fileSettings(const QString& file, int limitMs = 10'000)
{
    SignInSettings settings;
    settings.file = file;
    settings.cmdExecTimeoutMs = limitMs;
    settings.join.publicUrl = QStringLiteral("http://192.168.1.20:8080");
    settings.join.events = QStringList{event};
    return settings;
}

std::unique_ptr<SqliteJoinStore> storeOf(const SignInSettings& settings)
{
    return std::make_unique<SqliteJoinStore>(settings, std::make_shared<StopSignal>());
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the wall reads of the event from the file.
size_t wallCount(const SignInSettings& settings)
{
    return SqliteSignInStore(settings, std::make_shared<StopSignal>()).readSignIns(event).size();
}

QString checkOf(const QString& file)
{
    SqliteDatabase database(file, SqliteDatabase::Access::ReadOnly, std::make_shared<StopSignal>());
    const auto rows = database.query("PRAGMA integrity_check", {}, 10s);
    return rows.empty() || !rows[0][0] ? QString() : QString::fromUtf8(*rows[0][0]);
}

// The first start makes the file and its tables, in write-ahead-log mode; the next finds them and
// makes nothing. The wall reads what the page writes.
TEST(SqliteJoinStoreTest, TheFirstStartMakesTheFileAndItsTables)
{
    test::TempFolder folder;
    const SignInSettings settings = fileSettings(folder.path() + QStringLiteral("signins.db"));
    const auto store = storeOf(settings);
    EXPECT_EQ(store->prepare(), (QStringList{QStringLiteral("created ") + settings.file,
                                             QStringLiteral("created qd_detail"),
                                             QStringLiteral("created signwall_avatar")}));
    EXPECT_EQ(storeOf(settings)->prepare(), QStringList());
    store->signIn(event, SignInToken::make(), QStringLiteral("张三"), fakeJpeg());
    EXPECT_EQ(wallCount(settings), 1u);

    SqliteDatabase look(settings.file, SqliteDatabase::Access::ReadOnly,
                        std::make_shared<StopSignal>());
    EXPECT_EQ(look.query("PRAGMA journal_mode", {}, 10s)[0][0], QByteArray("wal"));
}

// A file that is not a sign-in file, named in File= by mistake, is refused as it is and left
// byte for byte as it was.
TEST(SqliteJoinStoreTest, AFileThatIsNoSignInFileIsRefusedAndLeftAlone)
{
    const struct {
        const char* what;
        QString sql; // made with SQLite; empty: the bytes below
        QByteArray bytes;
    } cases[] = {
        {"a text file", {}, "[database]\nServer=db.example.org\n"},
        {"a photo", {}, fakeJpeg()},
        {"another program's database", QStringLiteral("CREATE TABLE notes (id, text)"), {}},
        {"a qd_detail without the columns", QStringLiteral("CREATE TABLE qd_detail (who, at)"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder;
        const QString path = folder.path() + QStringLiteral("signins.db");
        if (c.sql.isEmpty()) {
            folder.write(QStringLiteral("signins.db"), c.bytes);
        } else {
            SqliteDatabase other(path, SqliteDatabase::Access::ReadWriteCreate,
                                 std::make_shared<StopSignal>());
            other.execute(c.sql.toUtf8().constData(), 10s);
        }
        const QByteArray before = contentOf(path);
        const auto store = storeOf(fileSettings(path));
        const auto error = joinErrorOf([&] { store->prepare(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::Refused);
        EXPECT_TRUE(QString::fromUtf8(error->what()).contains(path)) << error->what();
        const auto signIn = joinErrorOf(
            [&] { store->signIn(event, SignInToken::make(), QStringLiteral("x"), fakeJpeg()); });
        ASSERT_TRUE(signIn);
        EXPECT_EQ(signIn->kind(), Kind::Refused) << signIn->what();
        EXPECT_EQ(contentOf(path), before);
    }
}

// A folder the page may not write in: no file can be made there, nor the log of one that is
// there. Refused with the file's name, and once the folder is writable the same store signs in.
TEST(SqliteJoinStoreTest, AReadOnlyFolderIsRefusedUntilItIsWritable)
{
    test::TempFolder folder;
    const SignInSettings settings = fileSettings(folder.path() + QStringLiteral("signins.db"));
    const SignInSettings newFile = fileSettings(folder.path() + QStringLiteral("new.db"));
    storeOf(settings)->prepare(); // closed again: its log folded back and removed
    const auto store = storeOf(settings);
    {
        test::ReadOnlyFolder readOnly(folder.path());
        if (!readOnly.active())
            GTEST_SKIP() << "the folder cannot be made read-only here";
        const auto made = joinErrorOf([&] { storeOf(newFile)->prepare(); });
        ASSERT_TRUE(made);
        EXPECT_EQ(made->kind(), Kind::Refused);
        EXPECT_TRUE(QString::fromUtf8(made->what()).contains(newFile.file)) << made->what();
        EXPECT_FALSE(QFile::exists(newFile.file));

        const auto error = joinErrorOf(
            [&] { store->signIn(event, SignInToken::make(), QStringLiteral("x"), fakeJpeg()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::Refused) << error->what();
    }
    store->signIn(event, SignInToken::make(), QStringLiteral("y"), fakeJpeg());
    EXPECT_EQ(wallCount(settings), 1u);
}

// Another program holds the file locked: a sign-in waits no longer than CmdExecTimeout, is Busy
// (the phone is told to try again) and stores nothing; once the lock goes, the same store signs
// in. A writer that holds the lock for a moment is waited for.
TEST(SqliteJoinStoreTest, ALockedFileIsBusyWithinTheLimit)
{
    test::SignInFile file;
    SignInSettings settings = fileSettings(file.path(), 400);
    file.exec(QStringLiteral("BEGIN IMMEDIATE"));
    auto waiting = std::async(std::launch::async, [&] {
        return storeOf(fileSettings(file.path()))
            ->signIn(event, SignInToken::make(), QStringLiteral("等一下"), fakeJpeg());
    });
    std::this_thread::sleep_for(200ms);
    file.exec(QStringLiteral("COMMIT"));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiting.get().alreadySignedIn);

    // No other connection may have the file open while the lock is taken.
    file.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
    file.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    file.exec(QStringLiteral("INSERT INTO qd_detail (qdid, qdrq) VALUES ('X', '0')"));
    file.exec(QStringLiteral("COMMIT")); // the exclusive lock stays until the connection closes
    const auto store = storeOf(settings);
    const QString token = SignInToken::make();
    const auto start = Clock::now();
    const auto error =
        joinErrorOf([&] { store->signIn(event, token, QStringLiteral("锁住"), fakeJpeg()); });
    const auto waited = Clock::now() - start;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Busy) << error->what();
    EXPECT_GE(waited, 350ms);
    EXPECT_LT(waited, 5s);
    const auto reading = joinErrorOf([&] { store->signInOf(event, token); });
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->kind(), Kind::Busy);

    file.close();
    EXPECT_FALSE(store->signIn(event, token, QStringLiteral("锁住"), fakeJpeg()).alreadySignedIn);
    EXPECT_EQ(wallCount(settings), 2u);
}

// The disk fills while phones sign in: a sign-in that finds no room is Busy and leaves nothing;
// every sign-in the store acknowledged is there, the file is whole, and once there is room again
// the same store signs in.
TEST(SqliteJoinStoreTest, AFullDiskIsBusyAndLosesNothingAcknowledged)
{
    const test::SmallDisk disk(2048);
    if (!disk.ok())
        GTEST_SKIP() << "no small file system of the test's own here (needs root, not on Windows)";
    const SignInSettings settings = fileSettings(disk.path() + QStringLiteral("signins.db"));
    const auto store = storeOf(settings);
    store->prepare();
    const QByteArray photo = fakeJpeg('p') + QByteArray(40'000, 'q');
    size_t acknowledged = 0;
    const auto signIn = [&](int i) {
        store->signIn(event, SignInToken::make(), QStringLiteral("来宾%1").arg(i), photo);
        ++acknowledged;
    };
    for (int i = 0; i < 3; ++i)
        signIn(i);
    ASSERT_TRUE(disk.fill());
    int busy = 0;
    for (int i = 3; i < 13; ++i) {
        const auto error = joinErrorOf([&] { signIn(i); });
        if (error) {
            EXPECT_EQ(error->kind(), Kind::Busy) << error->what();
            ++busy;
        }
    }
    EXPECT_GT(busy, 0);
    EXPECT_EQ(wallCount(settings), acknowledged);

    disk.giveBack();
    signIn(100);
    EXPECT_EQ(wallCount(settings), acknowledged);
    EXPECT_EQ(checkOf(settings.file), QStringLiteral("ok"));
}

} // namespace
} // namespace signwall
