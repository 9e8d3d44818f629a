#include "app/EndToEndFixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

using test::WallProcess;

// The real wall with AllowHide=yes under a private X server with a window manager, reading a
// private MariaDB and downloading avatars from a local HTTP server. The operator right-clicks a
// card with the real mouse (xdotool) and picks the menu's first item with the keyboard.
class HideEndToEndTest : public test::EndToEndFixture {
protected:
    HideEndToEndTest() : EndToEndFixture("1280x800x24") {}

    // Pixels of an avatar's colour, at any opacity worth seeing: red for Anna, blue for her
    // sign-in under another letter case, green for Ben.
    static bool isRed(QRgb p)
    {
        return qRed(p) >= 60 && 3 * qGreen(p) < qRed(p) && 3 * qBlue(p) < qRed(p);
    }
    static bool isBlue(QRgb p)
    {
        return qBlue(p) >= 60 && 3 * qRed(p) < qBlue(p) && 2 * qGreen(p) < qBlue(p);
    }
    static bool isAvatarGreen(QRgb p)
    {
        // 0x20b040; the shadow (0x00fa9a) has no red and much more blue.
        return qGreen(p) >= 100 && qRed(p) >= 16 && qBlue(p) < qGreen(p) / 2 + 10
               && qRed(p) < qGreen(p) / 2;
    }
    int count(const QImage& shot, bool (*colour)(QRgb)) const
    {
        int n = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                n += colour(shot.pixel(x, y));
        return n;
    }
    // The middle of a fully shown red avatar: strong red all around the point.
    static std::optional<QPoint> redCard(const QImage& shot)
    {
        for (int y = 10; y < shot.height() - 10; y += 4)
            for (int x = 10; x < shot.width() - 10; x += 4) {
                bool red = true;
                for (int dy = -8; dy <= 8 && red; dy += 4)
                    for (int dx = -8; dx <= 8 && red; dx += 4) {
                        const QRgb p = shot.pixel(x + dx, y + dy);
                        red = qRed(p) > 180 && qGreen(p) < 70 && qBlue(p) < 70;
                    }
                if (red)
                    return QPoint(x, y);
            }
        return std::nullopt;
    }

    // A point of the client area with only the black wall around it: beside every card.
    static std::optional<QPoint> besideTheCards(const QImage& shot, const QRect& client)
    {
        for (int y = client.top() + 20; y < client.bottom() - 20; y += 10)
            for (int x = client.left() + 20; x < client.right() - 20; x += 10) {
                bool black = true;
                for (int dy = -20; dy <= 20 && black; dy += 4)
                    for (int dx = -20; dx <= 20 && black; dx += 4)
                        black = (shot.pixel(x + dx, y + dy) & 0xFFFFFF) == 0;
                if (black)
                    return QPoint(x, y);
            }
        return std::nullopt;
    }

    // Over `ms`, no screenshot shows `colour`; and the last shows Ben.
    void expectNeverShown(int ms, bool (*colour)(QRgb), const char* name)
    {
        QElapsedTimer timer;
        timer.start();
        QImage shot;
        while (timer.elapsed() < ms) {
            shot = screenshot("hide-e2e-after.png");
            ASSERT_EQ(count(shot, colour), 0)
                << name << " is on the wall after " << timer.elapsed() << " ms";
            QThread::msleep(500);
        }
        EXPECT_GT(count(shot, &isAvatarGreen), 100);
    }

    QString hiddenFile() { return wall.folder().path() + "hidden.txt"; }
    QByteArray hiddenText()
    {
        QFile file(hiddenFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(HideEndToEndTest, HiddenNameLeavesTheWallAndStaysOffAfterARestart)
{
    writeSettings(QStringLiteral("[wall]\nAllowHide=yes\nShowCount=yes\n"));
    db.addSignIn("event-7", QStringLiteral("Anna"), http.url("/red.jpg"));
    db.addSignIn("event-7", QStringLiteral("Ben"), http.url("/green.jpg"));
    wall.start({WallProcess::launchCode(), "event-7"});
    const QRect client = clientArea();

    // Beside the cards the first item is still 全屏显示.
    std::optional<QPoint> red;
    ASSERT_TRUE(test::waitUntil(
        40000, [&] { return (red = redCard(screenshot("hide-e2e-before.png"))).has_value(); }));
    const std::optional<QPoint> beside = besideTheCards(screenshot("hide-e2e-before.png"), client);
    ASSERT_TRUE(beside);
    chooseFromMenu(*beside, {"Down", "Return"});
    EXPECT_TRUE(test::waitUntil(5000, [&] { return clientArea() == QRect(0, 0, 1280, 800); }));
    chooseFromMenu({1277, 797}, {"Down", "Return"});
    ASSERT_TRUE(test::waitUntil(5000, [&] { return clientArea() == client; }));
    EXPECT_FALSE(QFile::exists(hiddenFile()));

    // On Anna's card the first item hides her: off the wall within one fade (its delay and the
    // longest fade-out, 3.2 s), whatever tiles showed her.
    ASSERT_TRUE(test::waitUntil(
        20000, [&] { return (red = redCard(screenshot("hide-e2e-before.png"))).has_value(); }));
    chooseFromMenu(*red, {"Down", "Return"});
    QElapsedTimer sinceHide;
    sinceHide.start();
    ASSERT_TRUE(test::waitUntil(5000, [&] { return hiddenText() == "Anna\n"; }))
        << hiddenText().toStdString();
    EXPECT_TRUE(test::waitUntil(
        4500, [&] { return count(screenshot("hide-e2e-fading.png"), &isRed) == 0; }))
        << "still red " << sinceHide.elapsed() << " ms after the hide";

    // She signs in again in another letter case with another photo; the poller passes over both
    // rows several times (each pass some 3 s) and neither comes back.
    db.addSignIn("event-7", QStringLiteral("ANNA"), http.url("/blue.jpg"));
    expectNeverShown(12000, &isRed, "Anna");
    expectNeverShown(1, &isBlue, "ANNA");
    EXPECT_EQ(wall.folder().entries("pic"), (QStringList{"Anna.jpg", "Ben.jpg"}));

    // Quit and start again: pic/ is emptied, hidden.txt read back.
    chooseFromMenu(client.center(), {"Up", "Return"});
    ASSERT_TRUE(wall.waitForExit(10000));
    wall.start({WallProcess::launchCode(), "event-7"});
    ASSERT_TRUE(test::waitUntil(30000, [&] { return wall.folder().exists("pic/Ben.jpg"); }));
    expectNeverShown(10000, &isRed, "Anna");
    expectNeverShown(1, &isBlue, "ANNA");
    EXPECT_EQ(wall.folder().entries("pic"), QStringList{"Ben.jpg"});
    EXPECT_EQ(hiddenText(), "Anna\n");
    chooseFromMenu(clientArea().center(), {"Up", "Return"});
    ASSERT_TRUE(wall.waitForExit(10000));
    EXPECT_EQ(wall.exitCode(), 0);
    EXPECT_EQ(wall.standardOutput(), QByteArray());
    EXPECT_EQ(wall.standardError(), QByteArray());
}

// Without the setting a card's menu is the usual one: its first item is 全屏显示.
TEST_F(HideEndToEndTest, WithoutTheSettingACardsFirstItemIsFullScreen)
{
    writeSettings();
    db.addSignIn("event-7", QStringLiteral("Anna"), http.url("/red.jpg"));
    wall.start({WallProcess::launchCode(), "event-7"});
    const QRect client = clientArea();
    std::optional<QPoint> red;
    ASSERT_TRUE(test::waitUntil(
        40000, [&] { return (red = redCard(screenshot("hide-e2e-off.png"))).has_value(); }));
    chooseFromMenu(*red, {"Down", "Return"});
    EXPECT_TRUE(test::waitUntil(5000, [&] { return clientArea() == QRect(0, 0, 1280, 800); }));
    EXPECT_FALSE(QFile::exists(hiddenFile()));
    chooseFromMenu({640, 400}, {"Up", "Return"});
    ASSERT_TRUE(wall.waitForExit(10000));
    EXPECT_EQ(client.size(), QSize(1019, 600));
}

// With AllowHide=yes a hidden.txt the wall cannot read stops the start with the error box, and
// the wall ends with exit code 1 (the box's words are tested in the window's own tests).
TEST_F(HideEndToEndTest, UnreadableHiddenNamesFailTheStart)
{
    writeSettings(QStringLiteral("[wall]\nAllowHide=yes\n"));
    QDir().mkpath(hiddenFile());
    wall.start({WallProcess::launchCode(), "event-7"});
    const QString box = display.waitForWindow("^Application Error$", 40000);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(display.waitForWindow(QStringLiteral("^签到$"), 1).isEmpty());
    for (int press = 0; press < 5 && wall.running(); ++press) {
        display.run("xdotool", {"windowfocus", "--sync", box});
        display.run("xdotool", {"key", "Return"});
        wall.waitForExit(2000);
    }
    ASSERT_FALSE(wall.running());
    EXPECT_EQ(wall.exitCode(), 1);
    EXPECT_EQ(wall.standardError(), QByteArray());
}

} // namespace
} // namespace signwall
