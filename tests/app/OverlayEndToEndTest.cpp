#include "base/JoinCode.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"
#include "support/WallProcess.h"
#include "support/XvfbDisplay.h"
#include "wall/WallOverlay.h"

#include <QFile>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace signwall {
namespace {

using test::WallProcess;

const QString kEvent = QStringLiteral("gala-2025");
const QString kUrl = QStringLiteral("https://example.org/signin?event=gala-2025");

// The real program on a full-HD screen with a window manager, reading sign-ins from a private
// MariaDB server and avatars from a local HTTP server (all on 127.0.0.1), as the room sees it:
// screenshots of the whole screen, the code read by a real QR decoder (zbarimg), the count
// compared with the names on the wall.
class OverlayEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!display.ok())
            GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(display.hasWindowManager());
        http.route("/red.jpg", test::HttpAnswer::ok(jpeg(0xd02020)));
        http.route("/green.jpg", test::HttpAnswer::ok(jpeg(0x20b040)));
        http.route("/blue.jpg", test::HttpAnswer::ok(jpeg(0x2040d0)));
        wall.environment().insert("QT_QPA_PLATFORM", "xcb");
        wall.environment().insert("DISPLAY", display.display());
    }

    void TearDown() override
    {
        // The wall prints nothing, with the overlay as without.
        wall.kill();
        EXPECT_EQ(wall.standardOutput(), QByteArray());
        EXPECT_EQ(wall.standardError(), QByteArray());
    }

    static std::string jpeg(unsigned rgb) { return test::jpegBytes(240, 240, rgb).toStdString(); }

    // signwall.ini for the private server, with `wall` as its [wall] section (none when empty).
    void writeSettings(const QString& wallSection)
    {
        const SignInSettings s = db.settings();
        QString text = QStringLiteral("[database]\nServer=%1\nPort=%2\nUser_Name=%3\nPassword=%4\n")
                           .arg(s.server)
                           .arg(s.port)
                           .arg(s.userName, s.password);
        if (!wallSection.isEmpty())
            text += QStringLiteral("[wall]\n") + wallSection;
        const QString ini = wall.folder().write("signwall.ini", text.toUtf8());
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    }

    // The client area on the screen.
    QRect clientArea()
    {
        const QString id = display.waitForWindow(QStringLiteral("^签到$"), 10000);
        const QString info = display.run("xwininfo", {"-id", id});
        auto field = [&](const QString& name) {
            const int at = info.indexOf(name);
            return info.mid(at + name.size()).section('\n', 0, 0).trimmed().toInt();
        };
        return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"),
                     field("Width:"), field("Height:"));
    }

    // The whole screen, also kept in the build folder to be looked at.
    QImage screenshot(const QString& name)
    {
        const QString png = qEnvironmentVariable("SIGNWALL_BINARY_DIR") + "/" + name;
        display.screenshot(png);
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }

    // What zbarimg reads from the screenshot `name`; its exit code is 4 when it finds no code.
    QString zbarimg(const QString& name, int* exitCode = nullptr)
    {
        return display.run(
            "zbarimg", {"--raw", "-q", qEnvironmentVariable("SIGNWALL_BINARY_DIR") + "/" + name},
            exitCode);
    }

    // Opens the menu with a right-button release and picks an item with the keyboard.
    void chooseFromMenu(const QStringList& keys)
    {
        display.run("xdotool", {"mousemove", "--sync", "600", "500"});
        display.run("xdotool", {"click", "3"});
        QThread::msleep(400);
        for (const QString& key : keys)
            display.run("xdotool", {"key", key});
    }

    // Whether every module of the code lies on the screen as `module` by `module` pixels of pure
    // black or white where the wall, at `client`'s size, places it.
    ::testing::AssertionResult codeOnScreen(const QImage& shot, QRect client, int* module)
    {
        WallOverlay expected;
        expected.configure({kUrl, QStringLiteral("扫码签到"), true}, client.size(), 1);
        *module = expected.modulePixels();
        const JoinCode& code = expected.joinCode();
        const QRect rect = expected.codeRect().translated(client.topLeft());
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const bool dark =
                    code.isDark((x - rect.left()) / *module, (y - rect.top()) / *module);
                if (shot.pixel(x, y) != (dark ? 0xFF000000 : 0xFFFFFFFF))
                    return ::testing::AssertionFailure() << "screen pixel " << x << "," << y;
            }
        return ::testing::AssertionSuccess();
    }

    // The number the count label shows: the one whose label, drawn as the wall draws it, matches
    // the screen; -1 when none does.
    int countOnScreen(const QImage& shot, QRect client)
    {
        int best = -1;
        double bestDistance = 1e9;
        for (int n = 0; n <= 12; ++n) {
            WallOverlay expected;
            expected.configure({QString(), QString(), true}, client.size(), 1);
            expected.setCount(n);
            const WallOverlay::Part& label = expected.countLabel();
            double distance = 0;
            int compared = 0;
            for (int y = 0; y < label.image.height(); ++y)
                for (int x = 0; x < label.image.width(); ++x) {
                    const QRgb drawn = label.image.pixel(x, y);
                    if (qAlpha(drawn) != 255)
                        continue; // the rounded corners, blended with what lies under them
                    const QPoint at = client.topLeft() + label.device.topLeft() + QPoint(x, y);
                    if (!shot.rect().contains(at))
                        return -1;
                    const QRgb seen = shot.pixel(at);
                    distance += std::abs(qRed(seen) - qRed(drawn))
                                + std::abs(qGreen(seen) - qGreen(drawn))
                                + std::abs(qBlue(seen) - qBlue(drawn));
                    ++compared;
                }
            distance /= std::max(compared, 1);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = n;
            }
        }
        // The wall and this test draw with the same fonts: the right label matches to the pixel,
        // another number is off by several levels on average.
        return bestDistance < 1 ? best : -1;
    }

    test::XvfbDisplay display{true, "1920x1080x24"};
    test::PrivateMariaDb db;
    test::LocalHttpServer http;
    WallProcess wall;
};

// The address comes back from a screenshot of the window as it opens (1019 by 600) and in full
// screen on the 1920 by 1080 screen, where each module is at least 4 pixels, while tiles play.
TEST_F(OverlayEndToEndTest, QrDecoderReadsTheAddressInTheWindowAndInFullScreen)
{
    writeSettings(QStringLiteral("JoinUrl=%1\nShowCount=yes\n").arg(kUrl));
    db.addSignIn(kEvent, QStringLiteral("张三"), http.url("/red.jpg"));
    db.addSignIn(kEvent, QStringLiteral("Tom"), http.url("/green.jpg"));
    wall.start({WallProcess::launchCode(), kEvent});
    ASSERT_TRUE(test::waitUntil(30000, [&] { return wall.folder().exists("pic/Tom.jpg"); }));

    const QRect window = clientArea();
    EXPECT_EQ(window.size(), QSize(1019, 600));
    EXPECT_TRUE(test::waitUntil(15000, [&] {
        screenshot("overlay-window.png");
        return zbarimg("overlay-window.png") == kUrl;
    })) << zbarimg("overlay-window.png").toStdString();

    chooseFromMenu({"Down", "Return"}); // 全屏显示
    ASSERT_TRUE(test::waitUntil(5000, [&] { return clientArea() == QRect(0, 0, 1920, 1080); }));
    int module = 0;
    EXPECT_TRUE(test::waitUntil(10000, [&] {
        return codeOnScreen(screenshot("overlay-fullscreen.png"), clientArea(), &module);
    })) << codeOnScreen(screenshot("overlay-fullscreen.png"), clientArea(), &module).message();
    EXPECT_GE(module, 4);
    EXPECT_EQ(zbarimg("overlay-fullscreen.png"), kUrl);
}

// Without the settings there is no code to find, and no count.
TEST_F(OverlayEndToEndTest, WithoutTheSettingsNoCodeIsFound)
{
    writeSettings(QString());
    db.addSignIn(kEvent, QStringLiteral("张三"), http.url("/red.jpg"));
    db.addSignIn(kEvent, QStringLiteral("Tom"), http.url("/green.jpg"));
    wall.start({WallProcess::launchCode(), kEvent});
    ASSERT_TRUE(test::waitUntil(30000, [&] { return wall.folder().exists("pic/Tom.jpg"); }));
    const QRect window = clientArea();
    // Two tiles faded in: the wall is painted.
    ASSERT_TRUE(test::waitUntil(15000, [&] {
        const QImage shot = screenshot("overlay-none.png");
        int white = 0;
        for (int y = window.top(); y <= window.bottom(); ++y)
            for (int x = window.left(); x <= window.right(); ++x)
                white += shot.pixel(x, y) == 0xFFFFFFFF;
        return white > 2 * 8000;
    }));
    int exitCode = -1;
    EXPECT_EQ(zbarimg("overlay-none.png", &exitCode), QString());
    EXPECT_EQ(exitCode, 4) << "zbarimg: 4 is no code found";
    EXPECT_EQ(countOnScreen(screenshot("overlay-none.png"), window), -1);
}

// The count is the number of names on the wall: an attendee whose rows are read again and again
// (signed in twice, or in another letter case) counts once; a new one counts at once.
TEST_F(OverlayEndToEndTest, CountMatchesTheNamesOnTheWallDuplicatesIncluded)
{
    writeSettings(QStringLiteral("ShowCount=yes\n"));
    db.addSignIn(kEvent, QStringLiteral("张三"), http.url("/red.jpg"));
    db.addSignIn(kEvent, QStringLiteral("Tom"), http.url("/green.jpg"));
    db.addSignIn(kEvent, QStringLiteral("张三"), http.url("/blue.jpg"), QStringLiteral("o2"));
    db.addSignIn(kEvent, QStringLiteral("TOM"), http.url("/blue.jpg"), QStringLiteral("o3"));
    wall.start({WallProcess::launchCode(), kEvent});
    const QRect window = clientArea();

    // Both duplicates' rows have been read (their avatar downloaded: every pass reads every row)
    // and two ticks have come since, which take in or drop what the poller staged.
    ASSERT_TRUE(test::waitUntil(30000, [&] {
        int duplicates = 0;
        for (const std::string& request : http.requests())
            duplicates += request.find("GET /blue.jpg") != std::string::npos;
        return duplicates >= 2 && wall.folder().exists("pic/张三.jpg")
               && wall.folder().exists("pic/Tom.jpg");
    }));
    QThread::msleep(4500);
    const QStringList names = wall.folder().entries("pic");
    EXPECT_EQ(names.size(), 2) << names.join(',').toStdString();
    EXPECT_EQ(countOnScreen(screenshot("overlay-count.png"), window), int(names.size()));

    db.addSignIn(kEvent, QStringLiteral("小明"), http.url("/green.jpg"), QStringLiteral("o4"));
    ASSERT_TRUE(test::waitUntil(30000, [&] { return wall.folder().exists("pic/小明.jpg"); }));
    EXPECT_TRUE(test::waitUntil(5000, [&] {
        return countOnScreen(screenshot("overlay-count.png"), window) == 3;
    })) << countOnScreen(screenshot("overlay-count.png"), window);
    EXPECT_EQ(wall.folder().entries("pic").size(), 3) << "the names on the wall";
}

} // namespace
} // namespace signwall
