// The sign-in page's store on a MariaDB server, where the server alone is concerned: its grants,
// its character sets, its connection going and coming back, its login. What both stores do alike
// is in JoinStoresTest and JoinStoreRulesTest.
#include "join/MariaDbJoinStore.h"

#include "intake/SignInOpenid.h"
#include "intake/SignInStore.h"
#include "intake/StopSignal.h"
#include "join/DatabaseSetup.h"
#include "join/JoinStoreError.h"
#include "join/SignInToken.h"
#include "support/PrivateMariaDb.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace signwall {
namespace {

using Kind = JoinStoreError::Kind;

const QString event = QStringLiteral("活动1");
const QString publicUrl = QStringLiteral("https://join.example.org/");

// A sign-in database as an installation has it: the wall's table and user from the prepared
// server, the service's user wall_join with the grants the README asks for, and init-db run.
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

    MariaDbJoinStore& store()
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
    std::optional<MariaDbJoinStore> store_;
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

// The service's user may write avatars but not sign-ins: the avatar written first in the
// transaction is taken back with it, and once the grant is there the phone signs in afresh.
TEST_F(JoinStoreTest, AFailureInTheMiddleLeavesNeitherRow)
{
    createUser(QStringLiteral("half_join"),
               {QStringLiteral("SELECT, INSERT, UPDATE ON wx_tavrin.signwall_avatar"),
                QStringLiteral("SELECT ON wx_tavrin.qd_detail")});
    MariaDbJoinStore half(settings(QStringLiteral("half_join")), stop_);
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
    MariaDbJoinStore granted(settings(QStringLiteral("half_join")), stop_);
    const JoinStore::SignIn signedIn =
        granted.signIn(event, token, QStringLiteral("张三"), photo('2'));
    EXPECT_FALSE(signedIn.alreadySignedIn);
    EXPECT_EQ(wallReads().size(), 1u);
    EXPECT_EQ(granted.avatar(signedIn.openid)->jpeg, photo('2'));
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
    // The server's error numbers stay inside the store: the service goes by the kind alone.
    EXPECT_EQ(reading->errorNumber(), 0u) << reading->what();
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

// The server drops the store's connection between two requests (a restart, its idle time-out, an
// administrator's KILL): the next request finds it gone at its first statement and runs once more
// on a new one, rather than the phone being told "busy".
TEST_F(JoinStoreTest, AConnectionTheServerDroppedIsReplacedOnce)
{
    store().signIn(event, SignInToken::make(), QStringLiteral("早到"), photo());
    const QString id = db_.value(QStringLiteral(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'wall_join' LIMIT 1"));
    ASSERT_FALSE(id.isEmpty());
    db_.exec(QStringLiteral("KILL %1").arg(id));
    const QString token = SignInToken::make();
    EXPECT_FALSE(store().signIn(event, token, QStringLiteral("晚到"), photo()).alreadySignedIn);
    EXPECT_EQ(wallReads().size(), 2u);

    db_.exec(QStringLiteral("KILL %1").arg(db_.value(QStringLiteral(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'wall_join' LIMIT 1"))));
    EXPECT_EQ(store().signInOf(event, token)->name, QStringLiteral("晚到"));
}

// A server that takes the connection and never answers holds a request no longer than the login
// bound, and counts as busy.
TEST_F(JoinStoreTest, AServerThatNeverAnswersIsBusy)
{
    test::UnansweredPort silent;
    SignInSettings s = settings();
    s.port = silent.port();
    MariaDbJoinStore stalled(s, stop_, std::chrono::milliseconds(500));
    const auto error =
        errorOf([&] { stalled.signIn(event, SignInToken::make(), QStringLiteral("x"), photo()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Busy) << error->what();
}

// A wrong password is the operator's to fix: refused, not busy.
TEST_F(JoinStoreTest, AWrongPasswordIsRefused)
{
    SignInSettings s = settings();
    s.join.password = QStringLiteral("not-the-password");
    MariaDbJoinStore wrong(s, stop_);
    const auto error = errorOf([&] { wrong.avatar(SignInToken::make()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Refused);
    EXPECT_EQ(std::string(error->what()).find("not-the-password"), std::string::npos);
}

} // namespace
} // namespace signwall
