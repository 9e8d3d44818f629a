#pragma once

#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"
#include "support/WallProcess.h"
#include "support/XvfbDisplay.h"

#include <QFile>
#include <QImage>
#include <QRect>
#include <QThread>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Readable failures for places on the screen.
inline void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.x() << ',' << rect.y() << ' ' << rect.width() << 'x' << rect.height();
}

namespace signwall::test {

// The real program, as at an event: under a private X server with a window manager, reading a
// private MariaDB server and downloading avatars from a local HTTP server (all on 127.0.0.1).
// The server has red, green and blue avatars at /red.jpg, /green.jpg and /blue.jpg; a test adds
// the sign-ins, writes the settings and starts the wall.
class EndToEndFixture : public ::testing::Test {
protected:
    // `screen` as Xvfb takes it: "1280x800x24".
    explicit EndToEndFixture(const QString& screen) : display(true, screen) {}

    void SetUp() override
    {
        if (!display.ok())
            GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(display.hasWindowManager());
        http.route("/red.jpg", HttpAnswer::ok(jpeg(0xd02020)));
        http.route("/green.jpg", HttpAnswer::ok(jpeg(0x20b040)));
        http.route("/blue.jpg", HttpAnswer::ok(jpeg(0x2040d0)));
        wall.environment().insert("QT_QPA_PLATFORM", "xcb");
        wall.environment().insert("DISPLAY", display.display());
    }

    static std::string jpeg(unsigned rgb) { return jpegBytes(240, 240, rgb).toStdString(); }

    // signwall.ini for the private server, followed by `more` (further [database] keys, or other
    // sections). Only its owner may read it, or the wall would not use its password.
    void writeSettings(const QString& more = QString())
    {
        const SignInSettings s = db.settings();
        const QString text =
            QStringLiteral("[database]\nServer=%1\nPort=%2\nUser_Name=%3\nPassword=%4\n")
                .arg(s.server)
                .arg(s.port)
                .arg(s.userName, s.password)
            + more;
        const QString ini = wall.folder().write("signwall.ini", text.toUtf8());
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    }

    // The wall's client area on the screen, once its window is there.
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

    // The whole screen, also kept in the build folder to be looked at after a failure.
    QImage screenshot(const QString& name)
    {
        display.screenshot(screenshotPath(name));
        return QImage(screenshotPath(name)).convertToFormat(QImage::Format_RGB32);
    }
    static QString screenshotPath(const QString& name)
    {
        return qEnvironmentVariable("SIGNWALL_BINARY_DIR") + "/" + name;
    }

    // Pure white pixels of `shot` in `area`: the cards' fill, where the wall has painted them.
    static int whitePixels(const QImage& shot, QRect area)
    {
        area &= shot.rect();
        int white = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                white += shot.pixel(x, y) == 0xFFFFFFFF;
        return white;
    }

    // Opens the operator's menu with a right-button release at `screenPoint` and picks an item
    // with the keyboard: Down moves to the first item, Up to the last. The keys go once the menu
    // is on the screen (a window of its own, named after the program): on a busy machine it may
    // take longer than any fixed pause, and keys sent before it went to the wall.
    void chooseFromMenu(QPoint screenPoint, const QStringList& keys)
    {
        display.run("xdotool", {"mousemove", "--sync", QString::number(screenPoint.x()),
                                QString::number(screenPoint.y())});
        display.run("xdotool", {"click", "3"});
        display.waitForWindow(QStringLiteral("^signwall$"), 10000);
        QThread::msleep(100);
        for (const QString& key : keys)
            display.run("xdotool", {"key", key});
    }

    XvfbDisplay display;
    PrivateMariaDb db;
    LocalHttpServer http;
    WallProcess wall;
};

} // namespace signwall::test
