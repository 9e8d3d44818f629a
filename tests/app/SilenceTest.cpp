// The wall writes nothing to standard output or standard error, and neither may the libraries it
// loads, some of which write to the descriptors themselves, past Qt's message handler.

#include "support/BrokenPngs.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"
#include "support/WallProcess.h"
#include "support/XvfbDisplay.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <string>

namespace signwall {
namespace {

using test::WallProcess;

// What a stream held, shortened for a failure message.
std::string head(const QByteArray& bytes)
{
    return std::to_string(bytes.size()) + " bytes: " + bytes.left(400).toStdString();
}

// fontconfig prints every font it matches to standard output when FC_DEBUG is set, and GLib its
// debug messages when G_MESSAGES_DEBUG is: a technician's environment may hold either. Under a
// real X server, through the window and the background's file dialog, which matches more fonts.
TEST(WallSilenceTest, LibrariesThatWriteToTheDescriptorsThemselvesReachNothing)
{
    test::XvfbDisplay display(true, "1280x800x24");
    if (!display.ok())
        GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(display.hasWindowManager());
    WallProcess wall;
    wall.environment().insert("QT_QPA_PLATFORM", "xcb");
    wall.environment().insert("DISPLAY", display.display());
    wall.environment().insert("FC_DEBUG", "1");
    wall.environment().insert("G_MESSAGES_DEBUG", "all");
    wall.start({WallProcess::launchCode(), "event-1"});

    // Waits with the test's event loop running, so that whatever the wall writes is read as it
    // comes: a full pipe would hold the wall up.
    const auto waitForWindow = [&](const QString& pattern, int ms) {
        QString id;
        test::waitUntil(ms, [&] {
            id = display.waitForWindow(pattern, 0);
            return !id.isEmpty();
        });
        return id;
    };
    const QString window = waitForWindow(QStringLiteral("^签到$"), 30000);
    ASSERT_FALSE(window.isEmpty()) << "no window; standard output " << head(wall.standardOutput());
    // The operator's menu opens on a right-button release; Down moves to its first item, Up to
    // its last.
    const auto chooseFromMenu = [&](const QStringList& keys) {
        display.run("xdotool", {"mousemove", "--window", window, "500", "300"});
        display.run("xdotool", {"click", "3"});
        waitForWindow(QStringLiteral("^signwall$"), 10000); // the menu, before its keys
        QThread::msleep(100);
        for (const QString& key : keys)
            display.run("xdotool", {"key", key});
    };
    chooseFromMenu({"Down", "Down", "Return"}); // 更换背景图片
    const QString dialog = waitForWindow(QStringLiteral("^Open$"), 15000);
    EXPECT_FALSE(dialog.isEmpty()) << "no file dialog";
    if (!dialog.isEmpty()) {
        display.run("xdotool", {"windowfocus", "--sync", dialog});
        display.run("xdotool", {"key", "Escape"});
        QThread::msleep(400);
    }
    chooseFromMenu({"Up", "Return"}); // 退出
    EXPECT_TRUE(wall.waitForExit(10000)) << "Quit did not end the wall";
    wall.kill();
    const QByteArray out = wall.standardOutput();
    const QByteArray err = wall.standardError();
    EXPECT_TRUE(out.isEmpty()) << head(out);
    EXPECT_TRUE(err.isEmpty()) << head(err);
}

// libpng's own error handler writes "libpng error: ..." to standard error for a PNG it gives up
// on. Every attendee with such an avatar comes onto the wall (with the placeholder), silently.
TEST(WallSilenceTest, BrokenPngAvatarsComeInSilently)
{
    test::PrivateMariaDb db;
    test::LocalHttpServer http;
    WallProcess wall;
    QStringList files;
    int n = 0;
    for (const test::BrokenPng& png : test::brokenPngs()) {
        const std::string path = "/broken-" + std::to_string(++n) + ".png";
        http.route(path, test::HttpAnswer::ok(png.bytes.toStdString(), "image/png"));
        const QString name = QStringLiteral("Guest %1").arg(n);
        db.addSignIn("event-7", name, http.url(path));
        files << QStringLiteral("pic/%1.jpg").arg(name);
    }
    const SignInSettings s = db.settings();
    const QString ini = wall.folder().write(
        "signwall.ini",
        QStringLiteral("[database]\nServer=%1\nPort=%2\nUser_Name=%3\nPassword=%4\n")
            .arg(s.server)
            .arg(s.port)
            .arg(s.userName, s.password)
            .toUtf8());
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    wall.start({WallProcess::launchCode(), "event-7"});

    ASSERT_TRUE(test::waitUntil(30000, [&] {
        for (const QString& file : files)
            if (!wall.folder().exists(file))
                return false;
        return true;
    })) << wall.folder().entries("pic").join(',').toStdString();
    // Each picture is checked as it is taken in, and shown on a tile, on the picture worker: a
    // moment for the last of them.
    QThread::msleep(2000);
    EXPECT_TRUE(wall.running());
    wall.kill();
    const QByteArray out = wall.standardOutput();
    const QByteArray err = wall.standardError();
    EXPECT_TRUE(out.isEmpty()) << head(out);
    EXPECT_TRUE(err.isEmpty()) << head(err);
}

} // namespace
} // namespace signwall
