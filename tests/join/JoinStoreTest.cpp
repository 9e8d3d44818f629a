#include "join/JoinStore.h"

#include "intake/SignInOpenid.h"
#include "intake/SignInStore.h"
#include "intake/StopSignal.h"
#include "join/DatabaseSetup.h"
#include "join/JoinStoreError.h"
#include "join/SignInToken.h"
#include "support/PrivateMariaDb.h"

#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace signwall {
namespace {

using Kind = JoinStoreError::Kind;

const QString event = QStringLiteral("活动1");
const QString publicUrl = QStringLiteral("https://join.example.org/");

// A sign-in database as an installation has it: the wall's table and user from the prepared
// server, the service's user wall_join with the grants the README asks for, and init-db run.
// Lets `parties` threads go on together once all have arrived. Not std::barrier: mingw's
// libstdc++ 12 waits on an atomic by reading it outside its mutex, and a wake-up that comes between
// is lost; under Wine a case hung there for good.
class StartLine {
public:
    explicit StartLine(int parties) : left_(parties) {}
    void arrive_and_wait()
    {
        std::unique_lock lock(mutex_);
        if (--left_ == 0)
            all_.notify_all();
        all_.wait(lock, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int left_;
};

class JoinStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        createUser(QStringLiteral("wall_join"),
                   {QStringLiteral("SELECT, INSERT, UPDATE, CREATE ON wx_tavrin.*")});
        DatabaseSetup::run(store().connection());
    }

    void createUser(const QString& user, const QStringList& grants)
    {
        db_.exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY 'join-pass-1'").arg(user));
        for (const QString& grant : grants)
            db_.exec(QStringLiteral("GRANT %1 TO '%2'@'%'").arg(grant, user));
    }

    SignInSettings settings(const QString& user = QStringLiteral("wall_join")) const
    {
        SignInSettings s = db_.settings();
        s.join.userName = user;
        s.join.password = QStringLiteral("join-pass-1");
        s.join.publicUrl = publicUrl;
        s.join.events = QStringList{event, QStringLiteral("活动2")};
        return s;
    }

    JoinStore& store()
    {
        if (!store_)
            store_.emplace(settings(), stop_);
        return *store_;
    }

    // The event's sign-ins as the wall's poller reads them, with the wall's own user and query.
    std::vector<SignInRow> wallReads(const QString& eventId = event)
    {
        SignInStore wall(db_.settings(), stop_);
        return wall.readSignIns(eventId);
    }

    int count(const QString& table)
    {
        return db_.value(QStringLiteral("SELECT COUNT(*) FROM wx_tavrin.%1").arg(table)).toInt();
    }

    static QByteArray photo(char fill = 'a') { return "\xFF\xD8\xFF" + QByteArray(3000, fill); }

    test::PrivateMariaDb db_;
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    std::optional<JoinStore> store_;
};

std::optional<JoinStoreError> errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const JoinStoreError& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(JoinStoreTest, ASignInIsStoredWholeAndTheWallReadsIt)
{
    const QString token = SignInToken::make();
    const JoinStore::SignIn stored =
        store().signIn(event, token, QStringLiteral("张三"), photo('x'));
    EXPECT_FALSE(stored.alreadySignedIn);
    EXPECT_EQ(stored.name, QStringLiteral("张三"));
    // Under the event's openid of the token, never the token.
    EXPECT_EQ(stored.openid, SignInOpenid(event, token));
    EXPECT_NE(stored.openid, token);
    EXPECT_EQ(stored.pic, QStringLiteral("https://join.example.org/a/%1.jpg").arg(stored.openid));

    // The two programs meet only in the database: the wall's query finds the row.
    const std::vector<SignInRow> rows = wallReads();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].openid, stored.openid);
    EXPECT_EQ(rows[0].name, QStringLiteral("张三"));
    EXPECT_EQ(rows[0].pic, stored.pic);

    // The avatar, byte for byte, under the openid, with an ETag of its bytes.
    const std::optional<JoinStore::Avatar> avatar = store().avatar(stored.openid);
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->jpeg, photo('x'));
    EXPECT_EQ(avatar->etag.size(), 34);
    EXPECT_TRUE(avatar->etag.startsWith('"') && avatar->etag.endsWith('"'));
    EXPECT_EQ(store().avatar(stored.openid)->etag, avatar->etag);
    EXPECT_FALSE(store().avatar(token));
    EXPECT_FALSE(store().avatar(SignInToken::make()));

    const JoinStore::SignIn other =
        store().signIn(event, SignInToken::make(), QStringLiteral("李四"), photo('y'));
    EXPECT_NE(store().avatar(other.openid)->etag, avatar->etag);
}

// init-db makes qd_detail where none is, with qdrq to the microsecond: sign-ins made within one
// second reach the wall in the order they were made.
TEST_F(JoinStoreTest, AMadeTableKeepsTheOrderWithinASecond)
{
    db_.exec(QStringLiteral("DROP TABLE wx_tavrin.qd_detail"));
    const DatabaseSetup::Done done = DatabaseSetup::run(store().connection());
    EXPECT_TRUE(done.createdSignInTable);
    EXPECT_FALSE(done.createdAvatarTable);
    EXPECT_EQ(db_.value(QStringLiteral(
                  "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                  "'wx_tavrin' AND TABLE_NAME = 'qd_detail' AND COLUMN_NAME = 'qdrq'")),
              QStringLiteral("datetime(6)"));
    EXPECT_EQ(db_.value(QStringLiteral("SELECT TABLE_COLLATION FROM information_schema.TABLES "
                                       "WHERE TABLE_SCHEMA = 'wx_tavrin' AND TABLE_NAME = "
                                       "'qd_detail'"))
                  .left(7),
              QStringLiteral("utf8mb4"));

    QStringList made;
    for (int i = 0; i < 12; ++i) {
        made << QStringLiteral("第%1位").arg(i);
        store().signIn(event, SignInToken::make(), made.last(), photo());
    }
    QStringList read;
    for (const SignInRow& row : wallReads())
        read << row.name;
    EXPECT_EQ(read, made);
}

// Every value is a bound parameter: whatever a name holds is stored and read back as typed.
TEST_F(JoinStoreTest, HostileNamesRoundTripByteExact)
{
    const QStringList names = {
        QStringLiteral("'); DROP TABLE qd_detail;--"),
        QStringLiteral("\" OR 1=1 --"),
        QStringLiteral("<script>alert(1)</script>"),
        QStringLiteral("back\\slash\\'quote"),
        QStringLiteral("100%_wild"),
        QStringLiteral("Zoe\u0308 👨‍👩‍👧 مریم\u200Cجان"),
        QStringLiteral("𠮷野家"),
    };
    for (const QString& name : names)
        store().signIn(event, SignInToken::make(), name, photo());

    QStringList read;
    for (const SignInRow& row : wallReads())
        read << row.name;
    EXPECT_EQ(read, names);
    for (const QString& name : names)
        EXPECT_EQ(db_.value(QStringLiteral("SELECT COUNT(*) FROM wx_tavrin.qd_detail WHERE "
                                           "HEX(name) = '%1'")
                                .arg(QString::fromLatin1(name.toUtf8().toHex().toUpper()))),
                  QStringLiteral("1"))
            << name.toStdString();
    EXPECT_EQ(count(QStringLiteral("qd_detail")), int(names.size()));
}

// A phone that signs in again (a second tap, a retry after a lost answer) gets its first sign-in
// back: one row for the wall, the first name and photo. Another event is another sign-in.
TEST_F(JoinStoreTest, ASecondSignInOfAPhoneGivesBackTheFirst)
{
    const QString token = SignInToken::make();
    const JoinStore::SignIn first =
        store().signIn(event, token, QStringLiteral("张三"), photo('1'));
    const JoinStore::SignIn again =
        store().signIn(event, token, QStringLiteral("张三丰"), photo('2'));
    EXPECT_TRUE(again.alreadySignedIn);
    EXPECT_EQ(again.name, QStringLiteral("张三"));
    EXPECT_EQ(again.pic, first.pic);
    EXPECT_EQ(again.openid, first.openid);
    EXPECT_EQ(wallReads().size(), 1u);
    EXPECT_EQ(store().avatar(first.openid)->jpeg, photo('1'));

    // Each event's sign-in has an address and an avatar of its own.
    const JoinStore::SignIn elsewhere =
        store().signIn(QStringLiteral("活动2"), token, QStringLiteral("张三丰"), photo('3'));
    EXPECT_FALSE(elsewhere.alreadySignedIn);
    EXPECT_NE(elsewhere.pic, first.pic);
    EXPECT_EQ(wallReads(QStringLiteral("活动2")).size(), 1u);
    EXPECT_EQ(store().avatar(elsewhere.openid)->jpeg, photo('3'));
    EXPECT_EQ(store().avatar(first.openid)->jpeg, photo('1'));
}

// Two requests of one phone at the same moment, on two connections: one row, never two.
TEST_F(JoinStoreTest, SimultaneousSignInsOfOnePhoneLeaveOneRow)
{
    constexpr int phones = 8;
    JoinStore a(settings(), stop_);
    JoinStore b(settings(), stop_);
    std::atomic<int> repeats{0};
    std::atomic<int> failures{0};
    for (int i = 0; i < phones; ++i) {
        const QString token = SignInToken::make();
        StartLine start(2);
        const auto signIn = [&](JoinStore& store, char fill) {
            start.arrive_and_wait();
            try {
                repeats += store.signIn(event, token, QStringLiteral("同时%1").arg(i), photo(fill))
                               .alreadySignedIn;
            } catch (const JoinStoreError&) {
                ++failures; // a deadlock the server broke is Busy: the phone tries again
            }
        };
        std::thread other([&] { signIn(b, 'b'); });
        signIn(a, 'a');
        other.join();
    }
    EXPECT_EQ(count(QStringLiteral("qd_detail")), phones);
    EXPECT_EQ(count(QStringLiteral("signwall_avatar")), phones);
    EXPECT_EQ(repeats + failures, phones);
}

// The wall shows one card per name, told apart as it tells picture names apart: a second phone
// signing in to the event under such a name is refused and nothing of it is stored, while the
// first phone signing in again gets its sign-in back. Another event is another wall.
TEST_F(JoinStoreTest, ANameAnotherPhoneSignedInWithIsRefused)
{
    const struct {
        QString first;
        QString second;
    } cases[] = {
        {QStringLiteral("ada"), QStringLiteral("ADA")},
        {QStringLiteral("Zoë Ek"), QStringLiteral("ZOË EK")},
        {QStringLiteral("A/B"), QStringLiteral("a:b")}, // one file name on the wall, "A_B"
    };
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second.toStdString());
        const QString firstPhone = SignInToken::make();
        const JoinStore::SignIn first = store().signIn(event, firstPhone, c.first, photo('1'));
        ++stored;
        const QString secondPhone = SignInToken::make();
        const auto error =
            errorOf([&] { store().signIn(event, secondPhone, c.second, photo('2')); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::NameTaken) << error->what();
        EXPECT_EQ(count(QStringLiteral("qd_detail")), stored);
        EXPECT_EQ(count(QStringLiteral("signwall_avatar")), stored);
        EXPECT_FALSE(store().signInOf(event, secondPhone));

        const JoinStore::SignIn again = store().signIn(event, firstPhone, c.second, photo('3'));
        EXPECT_TRUE(again.alreadySignedIn);
        EXPECT_EQ(again.name, c.first);
        EXPECT_EQ(again.pic, first.pic);
        EXPECT_EQ(store().avatar(first.openid)->jpeg, photo('1'));

        EXPECT_FALSE(store()
                         .signIn(QStringLiteral("活动2"), secondPhone, c.second, photo())
                         .alreadySignedIn);
        ++stored;
    }
    EXPECT_EQ(wallReads().size(), std::size(cases));
    EXPECT_EQ(wallReads(QStringLiteral("活动2")).size(), std::size(cases));
}

// Two phones posting one name at the same moment, on two connections: one of them stands on the
// wall, never both.
TEST_F(JoinStoreTest, SimultaneousSignInsOfOneNameLeaveOneRow)
{
    constexpr int rounds = 8;
    JoinStore a(settings(), stop_);
    JoinStore b(settings(), stop_);
    int stored = 0;
    for (int i = 0; i < rounds; ++i) {
        StartLine start(2);
        std::atomic<int> storedNow{0};
        std::atomic<int> taken{0};
        std::atomic<int> busy{0};
        const auto signIn = [&](JoinStore& store, const QString& name) {
            const QString token = SignInToken::make();
            start.arrive_and_wait();
            try {
                store.signIn(event, token, name, photo());
                ++storedNow;
            } catch (const JoinStoreError& error) {
                ++(error.kind() == Kind::NameTaken ? taken : busy);
            }
        };
        std::thread other([&] { signIn(b, QStringLiteral("LIN %1").arg(i)); });
        signIn(a, QStringLiteral("Lin %1").arg(i));
        other.join();
        SCOPED_TRACE(i);
        EXPECT_LE(storedNow, 1);
        if (busy == 0) // a deadlock the server broke is Busy: that phone tries again
            EXPECT_EQ(taken, 1);
        stored += storedNow;
    }
    EXPECT_GE(stored, 1);
    EXPECT_EQ(count(QStringLiteral("qd_detail")), stored);
    EXPECT_EQ(count(QStringLiteral("signwall_avatar")), stored);
}

// A name is held only as long as the sign-in that took it: once the operator clears the event's
// sign-ins, or renames one, the name is free for another phone.
TEST_F(JoinStoreTest, AClearedOrRenamedSignInLeavesItsNameFree)
{
    const QString firstPhone = SignInToken::make();
    store().signIn(event, firstPhone, QStringLiteral("ada"), photo('1'));
    db_.exec(QStringLiteral("DELETE FROM wx_tavrin.qd_detail"));

    const JoinStore::SignIn second =
        store().signIn(event, SignInToken::make(), QStringLiteral("ADA"), photo('2'));
    EXPECT_FALSE(second.alreadySignedIn);
    // The first phone's sign-in was cleared with its name: the name is the second phone's now.
    const auto error =
        errorOf([&] { store().signIn(event, firstPhone, QStringLiteral("Ada"), photo('3')); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::NameTaken);

    db_.exec(QStringLiteral("UPDATE wx_tavrin.qd_detail SET name = 'Bea' WHERE openid = '%1'")
                 .arg(second.openid));
    EXPECT_FALSE(
        store().signIn(event, firstPhone, QStringLiteral("Ada"), photo('3')).alreadySignedIn);
    QStringList names;
    for (const SignInRow& row : wallReads())
        names << row.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("Bea"), QStringLiteral("Ada")}));
}

// The service's user may write avatars but not sign-ins: the avatar written first in the
// transaction is taken back with it, and once the grant is there the phone signs in afresh.
TEST_F(JoinStoreTest, AFailureInTheMiddleLeavesNeitherRow)
{
    createUser(QStringLiteral("half_join"),
               {QStringLiteral("SELECT, INSERT, UPDATE ON wx_tavrin.signwall_avatar"),
                QStringLiteral("SELECT ON wx_tavrin.qd_detail")});
    JoinStore half(settings(QStringLiteral("half_join")), stop_);
    const QString token = SignInToken::make();
    const auto error =
        errorOf([&] { half.signIn(event, token, QStringLiteral("张三"), photo('1')); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Refused);
    EXPECT_NE(std::string(error->what())
                  .find("GRANT INSERT ON wx_tavrin.qd_detail TO "
                        "'half_join'@'%'"),
              std::string::npos)
        << error->what();
    EXPECT_EQ(count(QStringLiteral("signwall_avatar")), 0);
    EXPECT_EQ(count(QStringLiteral("qd_detail")), 0);

    db_.exec(QStringLiteral("GRANT INSERT ON wx_tavrin.qd_detail TO 'half_join'@'%'"));
    JoinStore granted(settings(QStringLiteral("half_join")), stop_);
    const JoinStore::SignIn signedIn =
        granted.signIn(event, token, QStringLiteral("张三"), photo('2'));
    EXPECT_FALSE(signedIn.alreadySignedIn);
    EXPECT_EQ(wallReads().size(), 1u);
    EXPECT_EQ(granted.avatar(signedIn.openid)->jpeg, photo('2'));
}

// An operator who clears an event's sign-ins (after a rehearsal) lets the same phones sign in
// again, with the photo they send then.
TEST_F(JoinStoreTest, ClearedSignInsMaySignInAgain)
{
    const QString token = SignInToken::make();
    store().signIn(event, token, QStringLiteral("彩排"), photo('1'));
    db_.exec(QStringLiteral("DELETE FROM wx_tavrin.qd_detail"));
    const JoinStore::SignIn again =
        store().signIn(event, token, QStringLiteral("正式"), photo('2'));
    EXPECT_FALSE(again.alreadySignedIn);
    ASSERT_EQ(wallReads().size(), 1u);
    EXPECT_EQ(wallReads()[0].name, QStringLiteral("正式"));
    EXPECT_EQ(store().avatar(again.openid)->jpeg, photo('2'));
    // The name it had before is free again.
    EXPECT_FALSE(store()
                     .signIn(event, SignInToken::make(), QStringLiteral("彩排"), photo('3'))
                     .alreadySignedIn);
    EXPECT_EQ(wallReads().size(), 2u);
}

// A table kept in the wall's old character set cannot hold every name: such a name is refused
// as it is, never stored as question marks, and nothing is left of it.
TEST_F(JoinStoreTest, ANameTheTableCannotHoldIsRefusedWhole)
{
    db_.convertSignIns(QStringLiteral("gbk"));
    const auto error = errorOf(
        [&] { store().signIn(event, SignInToken::make(), QStringLiteral("Lin 🍊"), photo()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Unstorable);
    EXPECT_EQ(count(QStringLiteral("qd_detail")), 0);
    EXPECT_EQ(count(QStringLiteral("signwall_avatar")), 0);

    store().signIn(event, SignInToken::make(), QStringLiteral("张三"), photo());
    ASSERT_EQ(wallReads().size(), 1u);
    EXPECT_EQ(wallReads()[0].name, QStringLiteral("张三"));
}

// The database down is "busy" (the phone is told to try again), distinct from a refusal; once
// the server is back, the next request of the same store succeeds.
TEST_F(JoinStoreTest, TheDatabaseDownIsBusyUntilItIsBack)
{
    if (!test::PrivateMariaDb::ownsServer())
        GTEST_SKIP() << "stops the server: " << test::PrivateMariaDb::sharedServer;
    store().signIn(event, SignInToken::make(), QStringLiteral("先到"), photo());
    db_.stop();
    const QString token = SignInToken::make();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto error =
            errorOf([&] { store().signIn(event, token, QStringLiteral("后到"), photo()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::Busy) << error->what();
    }
    const auto reading = errorOf([&] { store().avatar(token); });
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->kind(), Kind::Busy);
    EXPECT_EQ(JoinStoreError::busyText(), QStringLiteral("服务器忙，请稍后再试"));

    db_.start();
    EXPECT_FALSE(store().signIn(event, token, QStringLiteral("后到"), photo()).alreadySignedIn);
    EXPECT_EQ(wallReads().size(), 2u);
}

// A connection left idle is checked before it is trusted: after a restart of the server, the
// first sign-in goes through on a new connection instead of failing on the dead one.
TEST_F(JoinStoreTest, AnIdleConnectionIsCheckedBeforeItIsUsed)
{
    if (!test::PrivateMariaDb::ownsServer())
        GTEST_SKIP() << "restarts the server: " << test::PrivateMariaDb::sharedServer;
    store().signIn(event, SignInToken::make(), QStringLiteral("早到"), photo());
    db_.stop();
    db_.start();
    store().connection().checkAfterIdle(std::chrono::milliseconds(0));
    EXPECT_FALSE(store()
                     .signIn(event, SignInToken::make(), QStringLiteral("重启后"), photo())
                     .alreadySignedIn);
    EXPECT_EQ(wallReads().size(), 2u);
}

// A server that takes the connection and never answers holds a request no longer than the login
// bound, and counts as busy.
TEST_F(JoinStoreTest, AServerThatNeverAnswersIsBusy)
{
    test::UnansweredPort silent;
    SignInSettings s = settings();
    s.port = silent.port();
    JoinStore stalled(s, stop_, std::chrono::milliseconds(500));
    const auto error =
        errorOf([&] { stalled.signIn(event, SignInToken::make(), QStringLiteral("x"), photo()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Busy) << error->what();
}

// Whatever reaches the store unchecked is refused before the database sees it.
TEST_F(JoinStoreTest, RefusesWhatNoSignInHolds)
{
    const QString token = SignInToken::make();
    const QString name = QStringLiteral("张三");
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"another event", [&] { store().signIn(QStringLiteral("活动9"), token, name, photo()); }},
        {"not a token", [&] { store().signIn(event, QStringLiteral("o1"), name, photo()); }},
        {"an upper-case token", [&] { store().signIn(event, token.toUpper(), name, photo()); }},
        {"a name with a newline",
         [&] { store().signIn(event, token, QStringLiteral("张\n三"), photo()); }},
        {"a name not trimmed", [&] { store().signIn(event, token, name + u' ', photo()); }},
        {"no JPEG", [&] { store().signIn(event, token, name, "<html>"); }},
    };
    for (const auto& c : cases) {
        const auto error = errorOf(c.call);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->kind(), Kind::Refused) << c.what;
    }
    EXPECT_EQ(count(QStringLiteral("qd_detail")), 0);
    EXPECT_EQ(count(QStringLiteral("signwall_avatar")), 0);
    EXPECT_FALSE(store().avatar(QStringLiteral("' OR '1'='1")));

    SignInSettings noAddress = settings();
    noAddress.join.publicUrl = QStringLiteral("join.example.org");
    JoinStore unreachable(noAddress, stop_);
    const auto error = errorOf([&] { unreachable.signIn(event, token, name, photo()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Refused);
}

// A wrong password is the operator's to fix: refused, not busy.
TEST_F(JoinStoreTest, AWrongPasswordIsRefused)
{
    SignInSettings s = settings();
    s.join.password = QStringLiteral("not-the-password");
    JoinStore wrong(s, stop_);
    const auto error = errorOf([&] { wrong.avatar(SignInToken::make()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Refused);
    EXPECT_EQ(std::string(error->what()).find("not-the-password"), std::string::npos);
}

} // namespace
} // namespace signwall
