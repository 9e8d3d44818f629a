#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"
#include "support/WallProcess.h"
#include "support/XvfbDisplay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

namespace signwall {
namespace {

using test::WallProcess;

// The real program, as at an event: under an X server with a window manager, reading a private
// MariaDB server and downloading avatars from a local HTTP server (all on 127.0.0.1). Rows
// inserted while it runs become pictures and cards; the operator's menu switches full screen and
// quits, also while the poller hangs in a download.
class WallEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!display.ok())
            GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(display.hasWindowManager());
        http.route("/red.jpg", test::HttpAnswer::ok(jpeg(0xd02020)));
        http.route("/green.jpg", test::HttpAnswer::ok(jpeg(0x20b040)));
        http.route("/blue.jpg", test::HttpAnswer::ok(jpeg(0x2040d0)));
        http.route("/hang.jpg", test::HttpAnswer::silent());

        const SignInSettings s = db.settings();
        const QString ini = wall.folder().write(
            "signwall.ini", QStringLiteral("[database]\nServer=%1\nPort=%2\nUser_Name=%3\n"
                                           "Password=%4\nCharacterSet=utf8\n")
                                .arg(s.server)
                                .arg(s.port)
                                .arg(s.userName, s.password)
                                .toUtf8());
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
        wall.environment().insert("QT_QPA_PLATFORM", "xcb");
        wall.environment().insert("DISPLAY", display.display());
    }

    static std::string jpeg(unsigned rgb) { return test::jpegBytes(240, 240, rgb).toStdString(); }

    QString xdotool(const QStringList& arguments) { return display.run("xdotool", arguments); }

    // Opens the menu with a right-button release in the lower right of the window and picks an
    // item with the keyboard: Down moves to the first item, Up to the last.
    void chooseFromMenu(const QStringList& keys)
    {
        xdotool({"mousemove", "--sync", "980", "650"});
        xdotool({"click", "3"});
        QThread::msleep(400);
        for (const QString& key : keys)
            xdotool({"key", key});
    }

    // Geometry of the wall's window: "x,y WxH" of its client area on the screen.
    QString windowGeometry()
    {
        const QString id = display.waitForWindow(QStringLiteral("^签到$"), 5000);
        const QString info = display.run("xwininfo", {"-id", id});
        auto field = [&](const QString& name) {
            const int at = info.indexOf(name);
            return info.mid(at + name.size()).section('\n', 0, 0).trimmed();
        };
        return field("Absolute upper-left X:") + "," + field("Absolute upper-left Y:") + " "
               + field("Width:") + "x" + field("Height:");
    }

    int whitePixelsOnScreen(const QString& name)
    {
        const QString png = QString::fromLocal8Bit(qgetenv("SIGNWALL_BINARY_DIR")) + "/" + name;
        display.screenshot(png);
        const QImage shot(png);
        int white = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                white += shot.pixel(x, y) == 0xffffffff;
        return white;
    }

    test::XvfbDisplay display{true, "1280x800x24"};
    test::PrivateMariaDb db;
    test::LocalHttpServer http;
    WallProcess wall;
};

TEST_F(WallEndToEndTest, SignInsBecomeCardsAndTheMenuDrivesTheWall)
{
    db.addSignIn("event-7", QStringLiteral("张三"), http.url("/red.jpg"));
    db.addSignIn("event-7", QStringLiteral("Tom"), http.url("/green.jpg"));
    db.addSignIn("another-event", QStringLiteral("Stranger"), http.url("/blue.jpg"));
    wall.start({WallProcess::launchCode(), "event-7"});

    ASSERT_TRUE(test::waitUntil(30000, [&] {
        return wall.folder().exists("pic/张三.jpg") && wall.folder().exists("pic/Tom.jpg");
    })) << wall.folder().entries("pic").join(',').toStdString();

    // A sign-in recorded while the wall runs comes in by itself.
    db.addSignIn("event-7", QStringLiteral("小明😀"), http.url("/blue.jpg"));
    EXPECT_TRUE(test::waitUntil(30000, [&] { return wall.folder().exists("pic/小明😀.jpg"); }));
    EXPECT_FALSE(wall.folder().exists("pic/Stranger.jpg"));

    // Three tiles have faded in: white cards over the black wall.
    EXPECT_TRUE(
        test::waitUntil(15000, [&] { return whitePixelsOnScreen("e2e-wall.png") > 3 * 8000; }));

    const QString normal = windowGeometry();
    chooseFromMenu({"Down", "Return"}); // 全屏显示
    EXPECT_TRUE(test::waitUntil(5000, [&] { return windowGeometry() == "0,0 1280x800"; }))
        << windowGeometry().toStdString();
    chooseFromMenu({"Down", "Return"}); // 全屏显示 again
    EXPECT_TRUE(test::waitUntil(5000, [&] { return windowGeometry() == normal; }))
        << windowGeometry().toStdString() << " != " << normal.toStdString();

    // The poller is now held in a download that never answers; Quit does not wait for it.
    db.addSignIn("event-7", QStringLiteral("Hanging"), http.url("/hang.jpg"));
    ASSERT_TRUE(test::waitUntil(30000, [&] {
        for (const std::string& request : http.requests())
            if (request.find("GET /hang.jpg") != std::string::npos)
                return true;
        return false;
    }));
    chooseFromMenu({"Up"}); // 退出
    QElapsedTimer quitting;
    quitting.start();
    xdotool({"key", "Return"});
    ASSERT_TRUE(wall.waitForExit(10000));
    const qint64 ms = quitting.elapsed();
    RecordProperty("quit_ms", int(ms));
    EXPECT_LT(ms, 3000) << "Quit waited for the download";
    EXPECT_EQ(wall.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(wall.exitCode(), 0);
    EXPECT_EQ(wall.standardOutput(), QByteArray());
    EXPECT_EQ(wall.standardError(), QByteArray());
}

} // namespace
} // namespace signwall
