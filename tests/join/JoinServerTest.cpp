// signwall-join over real HTTP: a phone's sign-in from the form to the row the wall reads and the
// avatar the wall downloads, and what a phone is told when a sign-in cannot be taken.

#include "JoinServerFixture.h"
#include "PhotoFixtures.h"

#include "intake/SignInOpenid.h"
#include "join/AvatarMaker.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

#include <QImage>

#include <QDir>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cstdlib>
#include <thread>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequest;
using test::joinEvent;
using test::joinPublicUrl;

const QString signedInText = QStringLiteral("签到成功");
const QString unknownText = QStringLiteral("没有这个活动");
const QString busyText = QStringLiteral("服务器忙，请稍后再试");
const QString tooLargeText = QStringLiteral("照片太大");
const QString unreadableText = QStringLiteral("照片无法读取，请换一张");
const QString nameText = QStringLiteral("请填写姓名 (1–32 字)");
const QString takenText = QStringLiteral("已有同名来宾签到，请在姓名后加上区分（如部门）");

using test::near;
using test::photo;

// The attributes of a Set-Cookie value after its name=value, as written.
QSet<QByteArray> cookieAttributes(const QByteArray& setCookie)
{
    QSet<QByteArray> attributes;
    const QList<QByteArray> parts = setCookie.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i)
        attributes << parts[i].trimmed();
    return attributes;
}

// The openid under which the phone holding `token` is signed in to `event`.
QString openidOf(const QByteArray& token, const QString& event = joinEvent)
{
    return SignInOpenid(event, QString::fromLatin1(token));
}

// The address of that sign-in's avatar on the service.
QByteArray avatarPath(const QByteArray& token, const QString& event = joinEvent)
{
    return "/a/" + openidOf(token, event).toLatin1() + ".jpg";
}

class JoinServerTest : public test::JoinServerFixture {
protected:
    // The avatar the wall downloads for the phone holding `token`, decoded; checks what the wall
    // relies on.
    QImage avatarOf(const QByteArray& token)
    {
        const HttpReply served = client().get(avatarPath(token));
        EXPECT_EQ(served.status, 200) << served.error;
        EXPECT_EQ(served.header("content-type"), "image/jpeg");
        return QImage::fromData(served.body, "JPEG");
    }

    QByteArray signIn(const QByteArray& name, const std::optional<QByteArray>& picture)
    {
        const HttpReply posted = client().signIn(joinEvent, name, picture);
        EXPECT_EQ(posted.status, 303) << posted.error << posted.text().toStdString();
        return posted.cookieToken();
    }
};

TEST_F(JoinServerTest, ASignInReachesTheWallAndThePhone)
{
    start();
    const HttpReply posted = client().signIn(joinEvent, "  张三 ", photo());
    ASSERT_EQ(posted.status, 303) << posted.error;
    EXPECT_EQ(posted.header("location"), path(joinEvent));
    const QByteArray token = posted.cookieToken();
    ASSERT_EQ(token.size(), 32) << posted.header("set-cookie").toStdString();
    const QSet<QByteArray> attributes = cookieAttributes(posted.header("set-cookie"));
    for (const char* expected : {"Max-Age=86400", "Path=/", "HttpOnly", "SameSite=Lax"})
        EXPECT_TRUE(attributes.contains(expected)) << expected;
    EXPECT_FALSE(attributes.contains("Secure")); // plain HTTP: a Secure cookie never comes back

    // The row as the wall reads it, with the wall's own user and query.
    const std::vector<SignInRow> read = wallReads();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].openid, openidOf(token));
    EXPECT_EQ(read[0].name, QStringLiteral("张三"));
    EXPECT_EQ(read[0].pic, joinPublicUrl + QString::fromLatin1(avatarPath(token)));

    // The phone, coming back with its cookie, sees its sign-in.
    const HttpReply page = client().get(path(joinEvent), token);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.text().contains(signedInText));
    EXPECT_TRUE(page.text().contains(QStringLiteral("<figcaption>张三</figcaption>")));
    EXPECT_TRUE(page.body.contains(avatarPath(token)));

    // The avatar as the wall downloads it: whole, with its length and an ETag.
    const HttpReply avatar = client().get(avatarPath(token));
    ASSERT_EQ(avatar.status, 200);
    EXPECT_EQ(avatar.header("content-type"), "image/jpeg");
    EXPECT_EQ(avatar.header("content-length"), QByteArray::number(avatar.body.size()));
    const QByteArray etag = avatar.header("etag");
    ASSERT_FALSE(etag.isEmpty());
    EXPECT_EQ(QImage::fromData(avatar.body, "JPEG").size(), QSize(640, 640));
    const HttpReply unchanged = client().get(avatarPath(token), {}, etag);
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_TRUE(unchanged.body.isEmpty());
    EXPECT_EQ(unchanged.header("etag"), etag);
    EXPECT_EQ(client().get(avatarPath(token), {}, "\"another\"").status, 200);

    // The same phone again, with another name and photo: the first sign-in stands.
    const HttpReply again =
        client().signIn(joinEvent, "李四", test::jpegBytes(64, 64, 0x00ff00), token);
    EXPECT_EQ(again.status, 303) << again.error;
    EXPECT_EQ(again.cookieToken(), token);
    ASSERT_EQ(wallReads().size(), 1u);
    EXPECT_EQ(wallReads()[0].name, QStringLiteral("张三"));
    EXPECT_EQ(client().get(avatarPath(token)).header("etag"), etag);
    EXPECT_TRUE(client()
                    .get(path(joinEvent), token)
                    .text()
                    .contains(QStringLiteral("<figcaption>张三</figcaption>")));
}

// The form hands a new phone its token first, so that a second tap or a second tab signs in one
// phone: the sign-in is stored under the cookie the form set.
// The event's name ([join] EventName=) is the title of every page the phone sees, escaped as
// everything else; without one the title is "签到".
TEST_F(JoinServerTest, TheEventsNameIsThePagesTitle)
{
    settings().join.eventName = QStringLiteral("公司年会 <2027> & \"晚宴\"");
    start();
    const QString escaped = QStringLiteral("公司年会 &lt;2027&gt; &amp; &quot;晚宴&quot;");
    const HttpReply form = client().get(path(joinEvent));
    EXPECT_EQ(form.status, 200);
    EXPECT_TRUE(form.text().contains(QStringLiteral("<title>%1</title>").arg(escaped)))
        << form.text().toStdString();
    EXPECT_TRUE(form.text().contains(QStringLiteral("<h1>%1</h1>").arg(escaped)));
    const HttpReply posted = client().signIn(joinEvent, "张三", photo());
    ASSERT_EQ(posted.status, 303) << posted.error;
    const HttpReply done = client().get(path(joinEvent), posted.cookieToken());
    EXPECT_TRUE(done.text().contains(QStringLiteral("<h1>%1</h1>").arg(escaped)));
    EXPECT_TRUE(
        client().get("/e/nowhere").text().contains(QStringLiteral("<h1>%1</h1>").arg(escaped)));

    stopServer();
    settings().join.eventName.clear();
    start();
    EXPECT_TRUE(client().get(path(joinEvent)).text().contains(QStringLiteral("<h1>签到</h1>")));
}

TEST_F(JoinServerTest, TheFormsCookieIsTheTokenSignedIn)
{
    start();
    const HttpReply form = client().get(path(joinEvent));
    ASSERT_EQ(form.status, 200);
    EXPECT_FALSE(form.text().contains(signedInText));
    EXPECT_TRUE(form.body.contains("enctype=\"multipart/form-data\""));
    const QByteArray token = form.cookieToken();
    ASSERT_EQ(token.size(), 32);
    // Until it signs in, the phone with that cookie still gets the form.
    EXPECT_FALSE(client().get(path(joinEvent), token).text().contains(signedInText));

    EXPECT_EQ(client().signIn(joinEvent, "王五", photo(), token).status, 303);
    ASSERT_EQ(wallReads().size(), 1u);
    EXPECT_EQ(wallReads()[0].openid, openidOf(token));
    // Signed in to one event, not to the other.
    EXPECT_FALSE(client().get(path(test::otherEvent), token).text().contains(signedInText));
}

// The wall shows one card per name, letter case aside: a second phone signing in as "ADA" after
// "ada" would stand there with the first one's face. It is told so, with its name kept in the
// field, and nothing is stored; the first phone signing in again gets its sign-in.
TEST_F(JoinServerTest, ANameAnotherPhoneSignedInWithIsRefused)
{
    start();
    const QByteArray first = signIn("ada", test::jpegBytes(64, 64, 0xff0000));
    const HttpReply second = client().signIn(joinEvent, "ADA", test::jpegBytes(64, 64, 0x0000ff));
    EXPECT_EQ(second.status, 409) << second.error;
    EXPECT_TRUE(second.text().contains(takenText)) << second.text().toStdString();
    EXPECT_TRUE(second.text().contains(QStringLiteral("value=\"ADA\"")));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(rows("signwall_avatar"), 1);
    // A phone the form gave a cookie to is still not signed in.
    const QByteArray secondPhone = client().get(path(joinEvent)).cookieToken();
    EXPECT_EQ(client().signIn(joinEvent, "Ada", photo(), secondPhone).status, 409);
    EXPECT_FALSE(client().get(path(joinEvent), secondPhone).text().contains(signedInText));

    const HttpReply again = client().signIn(joinEvent, "ADA", photo(), first);
    EXPECT_EQ(again.status, 303) << again.error;
    const std::vector<SignInRow> read = wallReads();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, QStringLiteral("ada"));
    EXPECT_TRUE(near(avatarOf(first).pixelColor(320, 320), QColor(0xff0000)));
    EXPECT_TRUE(client()
                    .get(path(joinEvent), first)
                    .text()
                    .contains(QStringLiteral("<figcaption>ada</figcaption>")));
}

// The cookie's token signs in as the phone, so it is never stored nor published: the rows and
// the avatar's address hold the openid of the event and the token. A phone signed in to two
// events has an avatar at each event's address, each its own photo.
TEST_F(JoinServerTest, ThePhonesTokenIsNeitherStoredNorPublished)
{
    start();
    const QByteArray token = signIn("Ada", test::jpegBytes(64, 64, 0xff0000));
    ASSERT_EQ(token.size(), 32);
    EXPECT_EQ(
        client().signIn(test::otherEvent, "Ada", test::jpegBytes(64, 64, 0x0000ff), token).status,
        303);

    const struct {
        QString event;
        QColor colour;
    } events[] = {{joinEvent, QColor(0xff0000)}, {test::otherEvent, QColor(0x0000ff)}};
    QSet<QString> pics;
    for (const auto& e : events) {
        SCOPED_TRACE(e.event.toStdString());
        const std::vector<SignInRow> read = wallReads(e.event);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_FALSE(read[0].openid.contains(QString::fromLatin1(token)));
        EXPECT_FALSE(read[0].pic.contains(QString::fromLatin1(token)));
        ASSERT_TRUE(read[0].pic.startsWith(joinPublicUrl + QStringLiteral("/a/")));
        pics << read[0].pic;
        const HttpReply served = client().get(read[0].pic.mid(joinPublicUrl.size()).toLatin1());
        ASSERT_EQ(served.status, 200);
        const QImage avatar = QImage::fromData(served.body, "JPEG");
        EXPECT_TRUE(near(avatar.pixelColor(320, 320), e.colour))
            << avatar.pixelColor(320, 320).name().toStdString();
        // The phone's own page shows the avatar at the same address, not under its token.
        const HttpReply page = client().get(path(e.event), token);
        EXPECT_TRUE(page.text().contains(signedInText));
        EXPECT_FALSE(page.body.contains(token));
    }
    EXPECT_EQ(pics.size(), 2);
    EXPECT_EQ(client().get("/a/" + token + ".jpg").status, 404);

    // No column of any row holds it.
    const QString hex = QString::fromLatin1(token);
    EXPECT_EQ(db_.value(QStringLiteral("SELECT COUNT(*) FROM wx_tavrin.qd_detail WHERE "
                                       "LOCATE('%1', CONCAT_WS('|', qdid, openid, name, pic)) > 0")
                            .arg(hex)),
              QStringLiteral("0"));
    EXPECT_EQ(db_.value(QStringLiteral("SELECT COUNT(*) FROM wx_tavrin.signwall_avatar WHERE "
                                       "LOCATE('%1', CONCAT_WS('|', qdid, openid, name_key)) > 0")
                            .arg(hex)),
              QStringLiteral("0"));
    EXPECT_EQ(rows("signwall_avatar"), 2);
}

// Without a photo (no field, or the empty file a browser sends when none was chosen) the avatar
// is made from the name: its colour, 640×640.
TEST_F(JoinServerTest, WithoutAPhotoTheAvatarIsMadeFromTheName)
{
    start();
    const struct {
        const char* what;
        QByteArray name;
        std::optional<QByteArray> picture;
    } cases[] = {
        {"no photo field", "赵六", std::nullopt},
        {"an empty file", "Ada", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray token = signIn(c.name, c.picture);
        ASSERT_EQ(token.size(), 32);
        const QImage avatar = avatarOf(token);
        ASSERT_EQ(avatar.size(), QSize(640, 640));
        const QColor expected = AvatarMaker::colourOf(QString::fromUtf8(c.name));
        EXPECT_TRUE(near(avatar.pixelColor(8, 8), expected))
            << avatar.pixelColor(8, 8).name().toStdString() << " for "
            << expected.name().toStdString();
    }
    EXPECT_EQ(rows(), 2);
}

// A form posted without its script and without a file field comes url-encoded: its escapes are
// decoded once, '+' is a blank.
TEST_F(JoinServerTest, AnUrlEncodedFormSignsIn)
{
    start();
    const QByteArray body = "name=%E5%BC%A0+%E4%B8%89%2B%2541";
    test::RawConnection connection(port());
    ASSERT_TRUE(connection.send("POST " + path(joinEvent)
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                  "application/x-www-form-urlencoded\r\nContent-Length: "
                                + QByteArray::number(body.size()) + "\r\n\r\n" + body));
    const QByteArray answer = connection.receiveAnswer(30s);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 303")) << answer.left(300).toStdString();
    ASSERT_EQ(wallReads().size(), 1u);
    EXPECT_EQ(wallReads()[0].name, QStringLiteral("张 三+%41"));
}

// A name is data: stored as typed, shown escaped, never run.
TEST_F(JoinServerTest, HostileNamesAreStoredAsTypedAndShownEscaped)
{
    start();
    const struct {
        QString name;
        QByteArray shown;
        QByteArray neverShown;
    } cases[] = {
        {QStringLiteral("'); DROP TABLE qd_detail;--"), "&#39;); DROP TABLE qd_detail;--",
         "'); DROP"},
        {QStringLiteral("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;",
         "<script>alert"},
        {QStringLiteral("\"><img src=x onerror=alert(1)>"),
         "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;", "<img src=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QByteArray token = signIn(c.name.toUtf8(), photo());
        const HttpReply page = client().get(path(joinEvent), token);
        EXPECT_TRUE(page.text().contains(signedInText));
        EXPECT_TRUE(page.body.contains(c.shown)) << page.body.toStdString();
        EXPECT_FALSE(page.body.contains(c.neverShown));
        EXPECT_FALSE(page.header("content-security-policy").isEmpty());
    }
    QStringList read;
    for (const SignInRow& row : wallReads())
        read << row.name;
    ASSERT_EQ(read.size(), 3);
    for (qsizetype i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], cases[i].name);
}

// Addresses that are not one of Events=: the event's own id spelled in another encoding, or
// bytes that are not UTF-8, are no event, for the form and for a sign-in alike.
TEST_F(JoinServerTest, AnUnknownEventIsNotFound)
{
    start();
    const struct {
        const char* what;
        QByteArray path;
        int status;
    } cases[] = {
        {"the event", "/e/%E6%B4%BB%E5%8A%A81", 200},
        {"the event in lower-case escapes", "/e/%e6%b4%bb%e5%8a%a81", 200},
        {"the event with a slash after it", "/e/%E6%B4%BB%E5%8A%A81/", 200},
        {"another event", "/e/%E6%B4%BB%E5%8A%A89", 404},
        {"part of the event's id", "/e/%E6%B4%BB%E5%8A%A8", 404},
        {"no event", "/e/", 404},
        {"the event's id in GBK", "/e/%BB%EE%B6%AF1", 404},
        {"the event's escapes escaped again", "/e/%25E6%25B4%25BB%25E5%258A%25A81", 404},
        {"an overlong UTF-8 spelling of its last digit", "/e/%E6%B4%BB%E5%8A%A8%C0%B1", 404},
        {"bytes that are no text", "/e/%FF%FE%00", 404},
        {"the id in Latin-1 escapes of its UTF-8", "/e/%C3%A6%C2%B4%C2%BB%C3%A5%C2%8A%C2%A81", 404},
        {"another path", "/x/%E6%B4%BB%E5%8A%A81", 404},
        {"an avatar that is no token", "/a/..%2F..%2Fetc%2Fpasswd.jpg", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply page = client().get(c.path);
        EXPECT_EQ(page.status, c.status) << page.error;
        EXPECT_EQ(page.text().contains(unknownText), c.status == 404);
        if (c.path.startsWith("/e/")) {
            HttpRequest post;
            post.method = "POST";
            post.path = c.path;
            post.name = "张三" + QByteArray::number(&c - cases); // one card each
            post.photo = photo();
            const HttpReply posted = client().send(post);
            EXPECT_EQ(posted.status, c.status == 404 ? 404 : 303) << posted.error;
            EXPECT_EQ(posted.text().contains(unknownText), c.status == 404);
        }
    }
    // The three spellings of the event signed in one phone each, nothing else.
    EXPECT_EQ(rows(), 3);
}

// The database down: the phone is told to try again, and its retry once the database is back
// signs it in.
TEST_F(JoinServerTest, TheDatabaseDownIsBusyAndARetrySignsIn)
{
    if (!test::PrivateMariaDb::ownsServer())
        GTEST_SKIP() << "stops the server: " << test::PrivateMariaDb::sharedServer;
    start();
    const QByteArray first = signIn("先到", photo());
    const QByteArray token = client().get(path(joinEvent)).cookieToken();
    db_.stop();

    const HttpReply posted = client().signIn(joinEvent, "后到", photo(), token);
    EXPECT_EQ(posted.status, 503) << posted.error;
    EXPECT_TRUE(posted.text().contains(busyText));
    EXPECT_FALSE(posted.header("retry-after").isEmpty());
    EXPECT_TRUE(posted.text().contains(QStringLiteral("后到"))); // kept in the field
    EXPECT_EQ(client().get(avatarPath(first)).status, 503);
    // The page of a phone that signed in shows the form meanwhile: posting it tells whether the
    // database is back.
    EXPECT_EQ(client().get(path(joinEvent), first).status, 200);

    db_.start();
    const HttpReply retried = client().signIn(joinEvent, "后到", photo(), token);
    EXPECT_EQ(retried.status, 303) << retried.error << retried.text().toStdString();
    ASSERT_EQ(wallReads().size(), 2u);
    EXPECT_EQ(wallReads()[1].openid, openidOf(token));
    EXPECT_EQ(client().get(avatarPath(first)).status, 200);
}

// The database restarted while nobody signed in: the connection the service kept from the last
// sign-in is dead, and the next phone is signed in at its first try, not told to come back.
TEST_F(JoinServerTest, AfterARestartOfTheDatabaseTheNextSignInGoesThroughAtOnce)
{
    if (!test::PrivateMariaDb::ownsServer())
        GTEST_SKIP() << "restarts the server: " << test::PrivateMariaDb::sharedServer;
    start();
    const QByteArray first = signIn("先到", photo());
    db_.stop();
    db_.start();

    const HttpReply page = client().get(path(joinEvent), first);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.text().contains(QStringLiteral("签到成功"))) << page.text().toStdString();
    EXPECT_EQ(client().get(avatarPath(first)).status, 200);
    db_.stop();
    db_.start();
    const HttpReply posted = client().signIn(joinEvent, "后到", photo());
    EXPECT_EQ(posted.status, 303) << posted.error << posted.text().toStdString();
    EXPECT_EQ(wallReads().size(), 2u);
}

// What a photo cannot be: too many bytes (however they are sent), too many pixels, not one of
// the five formats, cut off. The phone is told which, and nothing is stored.
TEST_F(JoinServerTest, APhotoTheWallCannotShowIsRefused)
{
    start();
    QByteArray huge = photo();
    huge += QByteArray((12 << 20) + 1024, 'x'); // a JPEG with 12 MiB after its end
    const QByteArray noise = test::encoded(test::noiseImage(300, 300, 7), "jpeg");
    const struct {
        const char* what;
        QByteArray picture;
        bool chunked;
        int status;
        QString says;
    } cases[] = {
        {"over 12 MiB, with its length", huge, false, 413, tooLargeText},
        {"over 12 MiB, in chunks", huge, true, 413, tooLargeText},
        {"over 100 megapixels", test::pngDeclaring(20000, 20000), false, 413, tooLargeText},
        {"a TIFF", test::encoded(test::quadrants({64, 64}), "tiff"), false, 400, unreadableText},
        {"a web page", "<!DOCTYPE html><html></html>", false, 400, unreadableText},
        {"a JPEG cut in half", noise.left(noise.size() / 2), false, 400, unreadableText},
        {"a PNG cut off", test::pngBytes(200, 200).chopped(40), false, 400, unreadableText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest post;
        post.method = "POST";
        post.path = path(joinEvent);
        post.name = "张三";
        post.photo = c.picture;
        post.chunked = c.chunked;
        const HttpReply posted = client().send(post);
        EXPECT_EQ(posted.status, c.status) << posted.error;
        EXPECT_TRUE(posted.text().contains(c.says)) << posted.text().toStdString();
        EXPECT_TRUE(posted.cookieToken().isEmpty());
        EXPECT_EQ(posted.sentHead.toLower().contains("transfer-encoding: chunked"), c.chunked);
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(rows("signwall_avatar"), 0);
}

// A body declared larger than the server reads at all is answered before it is sent.
TEST_F(JoinServerTest, ABodyDeclaredFarTooLargeIsAnsweredUnread)
{
    start();
    test::RawConnection connection(port());
    ASSERT_TRUE(connection.send("POST " + path(joinEvent)
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                  "multipart/form-data; boundary=b\r\nContent-Length: "
                                  "100000000\r\n\r\n"));
    const QByteArray answer = connection.receiveAnswer(10s);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(200).toStdString();
    EXPECT_TRUE(QString::fromUtf8(answer).contains(tooLargeText));
}

// The name rule over HTTP: refused names are told why and store nothing; the longest name taken
// is 32 characters.
TEST_F(JoinServerTest, ANameOutsideTheRuleIsRefused)
{
    start();
    const struct {
        const char* what;
        std::optional<QByteArray> name;
    } cases[] = {
        {"empty", QByteArray()},
        {"no name field", std::nullopt},
        {"blank", "   "},
        {"a full-width space", "\u3000"},
        {"33 characters", QString(33, QChar(u'名')).toUtf8()},
        {"a line break", "张\n三"},
        {"a control character", QByteArray("a\x01z")},
        {"a NUL", QByteArray("a\0z", 3)},
        {"not UTF-8", "\xD5\xC5\xC8\xFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest post;
        post.method = "POST";
        post.path = path(joinEvent);
        post.name = c.name;
        post.photo = photo();
        const HttpReply posted = client().send(post);
        EXPECT_EQ(posted.status, 400) << posted.error;
        EXPECT_TRUE(posted.text().contains(nameText)) << posted.text().toStdString();
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(rows("signwall_avatar"), 0);

    const QString longest(32, QChar(u'名'));
    signIn(longest.toUtf8(), photo());
    ASSERT_EQ(wallReads().size(), 1u);
    EXPECT_EQ(wallReads()[0].name, longest);
}

// A phone's photo carries where it was taken; the avatar the wall downloads carries nothing but
// its pixels, upright however the camera held them.
TEST_F(JoinServerTest, TheServedAvatarIsUprightAndHoldsNoExif)
{
    start();
    QByteArray located = test::encoded(test::quadrants({400, 300}), "jpeg");
    located = test::withSegment(located, 0xE1, test::exifWithGps());
    ASSERT_TRUE(located.contains(test::gpsMake));
    const QByteArray served = client().get(avatarPath(signIn("GPS", located))).body;
    ASSERT_TRUE(served.startsWith("\xFF\xD8\xFF"));
    EXPECT_FALSE(test::segmentMarkers(served).contains(0xE1));
    EXPECT_FALSE(served.contains(test::gpsMake));
    EXPECT_FALSE(served.contains(test::exifWithGps().right(48))); // the GPS position

    const QImage upright = test::quadrants({96, 64}, 16);
    for (const int orientation : {6, 3, 8}) {
        SCOPED_TRACE(orientation);
        const QByteArray turned =
            test::withSegment(test::encoded(test::storedFor(orientation, upright), "jpeg"), 0xE1,
                              test::exifOrientation(orientation));
        const QImage avatar = avatarOf(signIn("Turned " + QByteArray::number(orientation), turned));
        ASSERT_EQ(avatar.size(), QSize(640, 640));
        const QPoint samples[4] = {{160, 160}, {480, 160}, {160, 480}, {480, 480}};
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(near(avatar.pixelColor(samples[i]), test::quadrantColours[i]))
                << "quadrant " << i << " is " << avatar.pixelColor(samples[i]).name().toStdString();
    }
}

// A phone's keep-alive connection still open as the program ends: its requests go on arriving
// while the server stops, each answered or the connection closed, and the stop returns.
TEST_F(JoinServerTest, StopsWhileAKeepAliveConnectionKeepsAsking)
{
    start();
    const QByteArray token = client().get(path(joinEvent)).cookieToken();
    ASSERT_FALSE(token.isEmpty());
    // The page of a phone with a token is read from the database: a worker's job.
    const QByteArray request = "GET " + path(joinEvent) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: "
                               + JoinService::plainCookieName + "=" + token + "\r\n\r\n";
    test::RawConnection connection(port());
    ASSERT_TRUE(connection.send(request));
    const QByteArray first = connection.receiveAnswer(30s);
    ASSERT_TRUE(first.startsWith("HTTP/1.1 200")) << first.left(300).toStdString();

    std::atomic<bool> stopped = false;
    std::thread stopping([&] {
        server_.reset();
        stopped = true;
    });
    while (!stopped && connection.send(request)) {
        const QByteArray answer = connection.receiveAnswer(30s);
        if (answer.isEmpty())
            break; // closed by the stopping server
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200") || answer.startsWith("HTTP/1.1 503"))
            << answer.left(300).toStdString();
    }
    stopping.join();
    EXPECT_TRUE(connection.closedWithin(30s));
}

// The stopped server's port is closed with it: a phone is refused at once rather than left waiting
// in a queue nobody serves.
TEST_F(JoinServerTest, AfterTheStopItsPortRefusesConnections)
{
    start();
    const quint16 stoppedPort = port();
    stopServer();
    int error = 0;
    const test::Socket socket = test::connectLocally(stoppedPort, nullptr, &error);
    System::closeDescriptor(socket);
    EXPECT_EQ(socket, test::noSocket);
    EXPECT_EQ(System::connectErrorOf(error), System::ConnectError::Refused) << error;
}

// A certificate or key that cannot be read whole stops the start with a message naming it: a
// named pipe is not waited on, a file past the bound is not cut short.
TEST_F(JoinServerTest, ACertificateNotReadWholeIsRefusedByName)
{
    const test::TempFolder folder;
#ifdef _WIN32
    // No named pipe lives among Windows' files: a folder is no regular file either.
    const QString notAFile = folder.path() + QStringLiteral("/folder.pem");
    ASSERT_TRUE(QDir().mkdir(notAFile));
#else
    const QString notAFile = folder.path() + QStringLiteral("/pipe.pem");
    ASSERT_EQ(::mkfifo(notAFile.toLocal8Bit().constData(), 0600), 0);
#endif
    const QString huge = folder.write(QStringLiteral("huge.pem"), QByteArray((1 << 20) + 1, 'A'));
    const struct {
        QString file;
        const char* why;
    } cases[] = {
        {notAFile, "not a regular file"},
        {huge, "larger than 1 MiB"},
    };
    settings().join.keyFile = folder.write(QStringLiteral("join.key"), "key");
    JoinService service(settings(), stop_);
    for (const auto& [file, why] : cases) {
        settings().join.certFile = file;
        try {
            JoinServer server(service, settings());
            ADD_FAILURE() << file.toStdString() << " was taken";
        } catch (const JoinServerError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(file.toStdString()), std::string::npos) << message;
            EXPECT_NE(message.find(why), std::string::npos) << message;
        }
    }
}

// A body that ends inside a part, or a part header longer than the parser holds, is answered as a
// form that did not arrive whole, not as a name left out; nothing is stored.
TEST_F(JoinServerTest, ABodyThatIsNoWholeFormIsSaidToBeIncomplete)
{
    start();
    const QByteArray name =
        "--xyzzy\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n张三\r\n";
    const struct {
        const char* what;
        QByteArray body;
    } cases[] = {
        {"cut off inside the photo",
         name
             + "--xyzzy\r\nContent-Disposition: form-data; name=\"photo\"; "
               "filename=\"a.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"
             + photo().left(2000)},
        {"a part header past its bound",
         name + "--xyzzy\r\nContent-Disposition: form-data; name=\"photo\"; filename=\""
             + QByteArray(40'000, 'a') + ".jpg\"\r\n\r\n" + photo() + "\r\n--xyzzy--\r\n"},
    };
    for (const auto& c : cases) {
        test::RawConnection connection(port());
        ASSERT_TRUE(connection.send("POST " + path(joinEvent)
                                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                      "multipart/form-data; boundary=xyzzy\r\nContent-Length: "
                                    + QByteArray::number(c.body.size()) + "\r\n\r\n" + c.body))
            << c.what;
        const QString answer = QString::fromUtf8(connection.receiveAnswer(30s));
        EXPECT_TRUE(answer.startsWith(QStringLiteral("HTTP/1.1 400")))
            << c.what << answer.left(40).toStdString();
        EXPECT_TRUE(answer.contains(JoinService::unreadableFormText())) << c.what;
        EXPECT_FALSE(answer.contains(QStringLiteral("请填写姓名"))) << c.what;
    }
    EXPECT_EQ(rows(), 0);
}

// HTTPS with the installation's certificate and key: the same sign-in, its cookie Secure.
TEST_F(JoinServerTest, SignsInOverHttps)
{
    if (!test::tlsServersAvailable)
        GTEST_SKIP() << "signwall-join serves plain HTTP on Windows (its libmicrohttpd has no "
                        "TLS), and "
                     << test::noTlsServers;
    const test::TestCertificateAuthority authority;
    const test::TlsIdentity identity = authority.issue("IP:127.0.0.1,DNS:localhost");
    const test::TempFolder folder;
    settings().join.certFile = folder.write(QStringLiteral("join.pem"),
                                            QByteArray::fromStdString(identity.certificatePem));
    settings().join.keyFile =
        folder.write(QStringLiteral("join.key"), QByteArray::fromStdString(identity.keyPem));
    caFile_ = folder.write(QStringLiteral("ca.pem"),
                           QByteArray::fromStdString(authority.certificatePem()));
    start();
    ASSERT_TRUE(server_->isHttps());

    const HttpReply posted = client().signIn(joinEvent, "安全", photo());
    ASSERT_EQ(posted.status, 303) << posted.error;
    EXPECT_TRUE(cookieAttributes(posted.header("set-cookie")).contains("Secure"))
        << posted.header("set-cookie").toStdString();
    // Kept by browsers only from a secure page of this host: nobody on the venue's network can
    // plant a token of their choosing over plain HTTP.
    EXPECT_TRUE(posted.header("set-cookie").startsWith("__Host-signwall_join="))
        << posted.header("set-cookie").toStdString();
    EXPECT_EQ(posted.header("strict-transport-security"), "max-age=31536000");
    const QByteArray token = posted.cookieToken();
    EXPECT_TRUE(client().get(path(joinEvent), token).text().contains(signedInText));
    EXPECT_EQ(avatarOf(token).size(), QSize(640, 640));
    ASSERT_EQ(wallReads().size(), 1u);

    // Plain HTTP to the HTTPS port gets no page.
    EXPECT_NE(test::JoinClient(port()).get(path(joinEvent)).status, 200);
}

} // namespace
} // namespace signwall
