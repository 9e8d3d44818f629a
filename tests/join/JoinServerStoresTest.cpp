// signwall-join over real HTTP on both stores, the server and the embedded file: what a phone sees
// of a sign-in, of a name already taken and of a store that cannot take its sign-in for a moment
// is the same whichever store the settings name.
#include "JoinHttp.h"
#include "JoinServerFixture.h"
#include "JoinStores.h"
#include "PhotoFixtures.h"

#include "intake/SignInOpenid.h"

#include <QImage>

namespace signwall {
namespace {

using test::HttpReply;
using test::joinEvent;

const QString signedInText = QStringLiteral("签到成功");
const QString busyText = QStringLiteral("服务器忙，请稍后再试");
const QString takenText = QStringLiteral("已有同名来宾签到，请在姓名后加上区分（如部门）");

QByteArray avatarPath(const QByteArray& token)
{
    return "/a/" + SignInOpenid(joinEvent, QString::fromLatin1(token)).toLatin1() + ".jpg";
}

QByteArray eventPath()
{
    return "/e/" + joinEvent.toUtf8().toPercentEncoding();
}

class JoinServerStoresTest : public test::JoinStoresFixture {
protected:
    void start(int cmdExecTimeoutMs = 10'000)
    {
        world_->publicUrl = test::joinPublicUrl;
        settings_ = world_->settings();
        settings_.join.listen = QStringLiteral("127.0.0.1:0");
        settings_.join.perAddressPerMinute = 10'000;
        settings_.cmdExecTimeoutMs = cmdExecTimeoutMs;
        service_ = std::make_unique<JoinService>(settings_, stop_);
        server_ = std::make_unique<JoinServer>(*service_, settings_);
        client_ = std::make_unique<test::JoinClient>(server_->port());
    }

    void TearDown() override
    {
        stop_->request();
        server_.reset();
        service_.reset();
    }

    const test::JoinClient& client() const { return *client_; }

    SignInSettings settings_;
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    std::unique_ptr<JoinService> service_;
    std::unique_ptr<JoinServer> server_;
    std::unique_ptr<test::JoinClient> client_;
};

TEST_P(JoinServerStoresTest, ASignInReachesTheWallAndThePhone)
{
    start();
    const HttpReply posted = client().signIn(joinEvent, "  张三 ", test::photo());
    ASSERT_EQ(posted.status, 303) << posted.error;
    const QByteArray token = posted.cookieToken();
    const std::vector<SignInRow> read = world_->wallReads(joinEvent);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, QStringLiteral("张三"));
    EXPECT_EQ(read[0].pic, test::joinPublicUrl + QString::fromLatin1(avatarPath(token)));

    const HttpReply page = client().get(eventPath(), token);
    EXPECT_TRUE(page.text().contains(signedInText));
    const HttpReply avatar = client().get(avatarPath(token));
    ASSERT_EQ(avatar.status, 200);
    EXPECT_EQ(QImage::fromData(avatar.body, "JPEG").size(), QSize(640, 640));
    const QByteArray etag = avatar.header("etag");
    EXPECT_EQ(client().get(avatarPath(token), {}, etag).status, 304);

    // The same phone again: the first sign-in stands.
    EXPECT_EQ(client().signIn(joinEvent, "李四", std::nullopt, token).status, 303);
    EXPECT_EQ(wallNames(), QStringList{QStringLiteral("张三")});
    EXPECT_EQ(client().get(avatarPath(token)).header("etag"), etag);
}

TEST_P(JoinServerStoresTest, ANameAnotherPhoneSignedInWithIsRefused)
{
    start();
    EXPECT_EQ(client().signIn(joinEvent, "ada").status, 303);
    const HttpReply second = client().signIn(joinEvent, "ADA");
    EXPECT_EQ(second.status, 409) << second.error;
    EXPECT_TRUE(second.text().contains(takenText));
    EXPECT_EQ(count("qd_detail"), 1);
    EXPECT_EQ(count("signwall_avatar"), 1);
}

// The store cannot take a sign-in (the server down, the file's write lock held past
// CmdExecTimeout): the phone is told to try again, nothing is stored, and its retry once the store
// is back signs it in.
TEST_P(JoinServerStoresTest, AStoreThatCannotTakeASignInIsBusyAndARetrySignsIn)
{
    start(500);
    const QByteArray token = client().get(eventPath()).cookieToken();
    if (!world_->hold())
        GTEST_SKIP() << "stops the server: " << test::PrivateMariaDb::sharedServer;
    const HttpReply posted = client().signIn(joinEvent, "后到", std::nullopt, token);
    EXPECT_EQ(posted.status, 503) << posted.error;
    EXPECT_TRUE(posted.text().contains(busyText));
    EXPECT_FALSE(posted.header("retry-after").isEmpty());
    world_->release();
    EXPECT_EQ(count("qd_detail"), 0);

    const HttpReply retried = client().signIn(joinEvent, "后到", std::nullopt, token);
    EXPECT_EQ(retried.status, 303) << retried.error << retried.text().toStdString();
    EXPECT_EQ(wallNames(), QStringList{QStringLiteral("后到")});
}

SIGNWALL_BOTH_JOIN_STORES(JoinServerStoresTest);

} // namespace
} // namespace signwall
