#include "intake/SignInOpenid.h"
#include "join/PhotoFixtures.h"
#include "support/BrowserSignIn.h"
#include "support/JoinProcess.h"
#include "support/PrivateMariaDb.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <ostream>

namespace signwall {
namespace {

using test::BrowserSignIn;

const QString event = QStringLiteral("活动1");

// The camera's photo the tests choose: the four quadrants at 3000x2000, with a grain that keeps
// it from compressing away, as a phone's JPEG (some MB).
QByteArray cameraPhoto()
{
    QImage image = test::quadrants(QSize(3000, 2000));
    QRandomGenerator grain(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int d = int(grain.bounded(41)) - 20;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255),
                           std::clamp(qBlue(p) + d, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// The bytes of the form's "photo" part in what the browser sent.
QByteArray photoPart(const QByteArray& sent)
{
    const qsizetype field = sent.indexOf("name=\"photo\"");
    if (field < 0)
        return {};
    const qsizetype start = sent.indexOf("\r\n\r\n", field);
    const qsizetype end = sent.indexOf("\r\n--", start + 4);
    if (start < 0 || end < 0)
        return {};
    return sent.mid(start + 4, end - start - 4);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// signwall-join serving event 活动1 from a private MariaDB prepared as an installation has it
// (its user wall_join, `signwall-join --init-db`), and the page in headless Chromium.
class JoinBrowserFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = BrowserSignIn::missing(); !missing.isEmpty())
            GTEST_SKIP() << "no browser to drive: " << missing.toStdString();
        db_.createJoinUser();
        join_.writeSettings(db_.settings(), QLatin1String(test::PrivateMariaDb::joinUser),
                            QLatin1String(test::PrivateMariaDb::joinPassword), {event});
        ASSERT_EQ(join_.initDb(), 0) << join_.standardError().toStdString();
        ASSERT_TRUE(join_.start()) << join_.standardError().toStdString();
        photo_ = files_.write(QStringLiteral("IMG_0001.jpg"), cameraPhoto());
    }

    // Signs in with the script's `arguments`; false (with the reason) when the browser could not
    // be driven to the end.
    ::testing::AssertionResult signIn(const QStringList& arguments)
    {
        browser_.start(join_.pageUrl(event),
                       arguments + QStringList{"--upload-file", files_.path() + "sent.bin"});
        if (!browser_.finish())
            return ::testing::AssertionFailure()
                   << text(browser_.result(), "failure").toStdString() << "\n"
                   << browser_.errors().toStdString();
        return ::testing::AssertionSuccess();
    }

    const QJsonObject& result() const { return browser_.result(); }
    QJsonObject after() const { return result().value("after").toObject(); }
    QByteArray sent() const { return readFile(files_.path() + "sent.bin"); }

    int rows() { return db_.value("SELECT COUNT(*) FROM wx_tavrin.qd_detail").toInt(); }
    QString column(const QString& name)
    {
        return db_.value(QStringLiteral("SELECT %1 FROM wx_tavrin.qd_detail WHERE qdid = '%2'")
                             .arg(name, event));
    }
    QImage avatarOf(const QString& openid)
    {
        return QImage::fromData(QByteArray::fromHex(
            db_.value(QStringLiteral("SELECT HEX(jpeg) FROM wx_tavrin.signwall_avatar WHERE "
                                     "openid = '%1'")
                          .arg(openid))
                .toLatin1()));
    }

    static QString shot(const QString& name)
    {
        return qEnvironmentVariable("SIGNWALL_BINARY_DIR") + QLatin1Char('/') + name;
    }

    test::PrivateMariaDb db_;
    test::JoinProcess join_;
    test::TempFolder files_;
    BrowserSignIn browser_;
    QString photo_;
};

// A sign-in with a camera's photo, with the page's script and without it.
struct SignInCase {
    const char* label;
    bool scripts;
    // With scripts on, a phone: 390x844, touch, a phone's user agent. Scripts off, a small
    // desktop window: under phone emulation a click that posts a form never returns.
    bool phone;
    const char* formShot;
    const char* doneShot;
};

void PrintTo(const SignInCase& c, std::ostream* out)
{
    *out << c.label;
}

class JoinBrowserTest : public JoinBrowserFixture,
                        public ::testing::WithParamInterface<SignInCase> {};

TEST_P(JoinBrowserTest, APhoneSignsInWithAPhotoAndComesBackToItsCard)
{
    const SignInCase& c = GetParam();
    const QString name = QStringLiteral("王小明");
    QStringList arguments = {"--scripts",      c.scripts ? "on" : "off",
                             "--name",         name,
                             "--photo",        photo_,
                             "--reload",       "--form-shot",
                             shot(c.formShot), "--done-shot",
                             shot(c.doneShot)};
    if (c.phone)
        arguments << "--phone";
    ASSERT_TRUE(signIn(arguments));

    // The form, in the wall's language.
    EXPECT_EQ(text(result(), "title"), QStringLiteral("签到"));
    EXPECT_EQ(result().value("labels").toVariant().toStringList(),
              QStringList({QStringLiteral("姓名"), QStringLiteral("头像")}));
    EXPECT_EQ(text(result(), "button"), QStringLiteral("签到"));
    EXPECT_TRUE(result().value("progressExists").toBool());
    if (c.phone) {
        EXPECT_EQ(result().value("viewportWidth").toInt(), 390);
        EXPECT_GT(result().value("touch").toInt(), 0);
    }

    // The phone's page after the sign-in: the success and the card with its avatar.
    EXPECT_EQ(text(after(), "done"), QStringLiteral("签到成功"))
        << text(after(), "error").toStdString();
    EXPECT_EQ(text(after(), "cardName"), name);
    EXPECT_TRUE(after().value("cardImageLoaded").toBool());

    // What went over the wire: with the script, the photo shrunk on the phone to 1600 px on its
    // longer side, a fraction of the camera's file; without it, the file as it is.
    const QByteArray original = readFile(photo_);
    const QByteArray uploaded = photoPart(sent());
    const QImage sentPicture = QImage::fromData(uploaded);
    ASSERT_FALSE(sentPicture.isNull()) << sent().left(400).toStdString();
    const double bytesSent = result().value("bytesSent").toDouble();
    RecordProperty("photo_bytes", int(original.size()));
    RecordProperty("bytes_sent", int(bytesSent));
    if (c.scripts) {
        EXPECT_TRUE(result().value("previewShown").toBool());
        EXPECT_EQ(sentPicture.size(), QSize(1600, 1067));
        EXPECT_LT(bytesSent, original.size() / 3.0);
    } else {
        EXPECT_EQ(uploaded, original);
        EXPECT_GT(bytesSent, double(original.size()));
    }

    // The row the wall reads and the avatar it downloads, made from the photo: the centred
    // square of the quadrants, upright.
    ASSERT_EQ(rows(), 1);
    const QString openid = column("openid");
    EXPECT_EQ(column("name"), name);
    EXPECT_EQ(column("pic"),
              QStringLiteral("http://127.0.0.1:%1/a/%2.jpg").arg(join_.port()).arg(openid));
    const QImage avatar = avatarOf(openid);
    ASSERT_EQ(avatar.size(), QSize(640, 640));
    const QPoint samples[4] = {{160, 160}, {480, 160}, {160, 480}, {480, 480}};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(test::near(avatar.pixelColor(samples[i]), test::quadrantColours[i], 60))
            << i << ": " << avatar.pixelColor(samples[i]).name().toStdString();

    // The phone's cookie holds its sign-in: reloading shows the card again, not the form.
    const QJsonObject reloaded = result().value("reloaded").toObject();
    // The row and the avatar's address hold the event's openid of the cookie, never the cookie.
    const QString cookie = result().value("cookies").toObject().value("signwall_join").toString();
    EXPECT_EQ(SignInOpenid(event, cookie), openid);
    EXPECT_EQ(text(reloaded, "done"), QStringLiteral("签到成功"));
    EXPECT_EQ(text(reloaded, "cardName"), name);
    EXPECT_TRUE(reloaded.value("cardImageLoaded").toBool());
    EXPECT_FALSE(reloaded.value("form").toBool());
    EXPECT_EQ(rows(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Page, JoinBrowserTest,
    ::testing::Values(SignInCase{"ScriptsOnPhone", true, true, "join-page-phone.png",
                                 "join-page-signed-in.png"},
                      SignInCase{"ScriptsOff", false, false, "join-page-noscript.png",
                                 "join-page-noscript-signed-in.png"}),
    [](const auto& info) { return std::string(info.param.label); });

// What a phone that types a name the service refuses, or picks a file that is no picture, sees:
// the reason on the page, over the form it can correct; nothing is stored.
struct RefusalCase {
    const char* label;
    bool scripts;
    const char* name;
    bool picture; // the camera's photo, or a note saved as a .jpg
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.label;
}

class JoinBrowserRefusalTest : public JoinBrowserFixture,
                               public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(JoinBrowserRefusalTest, TheReasonIsOnThePageAndNothingIsStored)
{
    const RefusalCase& c = GetParam();
    const QString name = QString::fromUtf8(c.name);
    const QString file =
        c.picture ? photo_ : files_.write("photo.jpg", "会议笔记：下午两点开始。\n");
    const QString label = QString::fromLatin1(c.label);
    QStringList arguments = {"--scripts",   c.scripts ? "on" : "off",
                             "--name",      name,
                             "--photo",     file,
                             "--expect",    "error",
                             "--done-shot", shot("join-page-refused-" + label + ".png")};
    if (c.scripts)
        arguments << "--phone";
    ASSERT_TRUE(signIn(arguments));

    EXPECT_EQ(text(after(), "error"), QString::fromUtf8(c.message));
    EXPECT_TRUE(text(after(), "done").isEmpty());
    EXPECT_TRUE(after().value("form").toBool());
    // The script shows the photo it will send once it has loaded: a file that is no picture
    // shows nothing, not a broken picture.
    if (c.scripts && !c.picture) {
        EXPECT_FALSE(after().value("previewShown").toBool());
    }
    // The form is corrected, not filled in again.
    if (!c.picture) {
        EXPECT_EQ(text(after(), "typedName"), name);
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(db_.value("SELECT COUNT(*) FROM wx_tavrin.signwall_avatar").toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Page, JoinBrowserRefusalTest,
    ::testing::Values(
        RefusalCase{"BlankNameScriptsOn", true, "   ", true, "请填写姓名 (1–32 字)"},
        RefusalCase{"BlankNameScriptsOff", false, "   ", true, "请填写姓名 (1–32 字)"},
        RefusalCase{"NotAPictureScriptsOn", true, "李雷", false, "照片无法读取，请换一张"},
        RefusalCase{"NotAPictureScriptsOff", false, "李雷", false, "照片无法读取，请换一张"}),
    [](const auto& info) { return std::string(info.param.label); });

// An empty name never leaves the phone: the browser holds the form back (the field is
// required) and says so itself.
TEST_F(JoinBrowserFixture, AnEmptyNameIsNotSent)
{
    ASSERT_TRUE(signIn({"--scripts", "on", "--phone", "--photo", photo_, "--expect", "nothing"}));
    EXPECT_TRUE(result().value("nameMissing").toBool());
    EXPECT_EQ(result().value("bytesSent").toInt(), 0);
    EXPECT_TRUE(after().value("form").toBool());
    EXPECT_EQ(rows(), 0);
}

} // namespace
} // namespace signwall
