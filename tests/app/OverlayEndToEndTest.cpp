#include "app/EndToEndFixture.h"
#include "base/JoinCode.h"
#include "wall/WallOverlay.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace signwall {
namespace {

using test::WallProcess;

const QString kEvent = QStringLiteral("gala-2025");
const QString kUrl = QStringLiteral("https://example.org/signin?event=gala-2025");

// The wall on a full-HD screen, as the room sees it: screenshots of the whole screen, the code
// read by a real QR decoder (zbarimg), the count compared with the names on the wall.
class OverlayEndToEndTest : public test::EndToEndFixture {
protected:
    OverlayEndToEndTest() : EndToEndFixture("1920x1080x24") {}

    void TearDown() override
    {
        // The wall prints nothing, with the overlay as without.
        wall.kill();
        EXPECT_EQ(wall.standardOutput(), QByteArray());
        EXPECT_EQ(wall.standardError(), QByteArray());
    }

    // What zbarimg reads from the screenshot `name`; its exit code is 4 when it finds no code.
    QString zbarimg(const QString& name, int* exitCode = nullptr)
    {
        return display.run("zbarimg", {"--raw", "-q", screenshotPath(name)}, exitCode);
    }

    void chooseFromMenu(const QStringList& keys)
    {
        EndToEndFixture::chooseFromMenu({600, 500}, keys);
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

    // The number the count shows in the window at its first size (600 pixels high), judged
    // without the overlay's code: "已签到 N 人" is drawn here with plain QPainter for every N up to
    // 12, as the room should see it (dark grey, 20 pixels, demi-bold, in the wall's font), its
    // right end 30 pixels in from the client area's right edge and its top 22 below the top (the
    // label's 16-pixel margin and its padding), and compared with the screen there, a pixel or
    // two either way. -1 when no number matches.
    static int countOnScreen(const QImage& shot, QRect client)
    {
        QFont font = QGuiApplication::font();
        font.setPixelSize(20);
        font.setWeight(QFont::DemiBold);
        font.setStyle(QFont::StyleNormal);
        const QFontMetrics metrics(font);
        int best = -1;
        double bestDistance = 1e9;
        for (int n = 0; n <= 12; ++n) {
            const QString text = QStringLiteral("已签到 %1 人").arg(n);
            QImage reference(metrics.horizontalAdvance(text), metrics.height(),
                             QImage::Format_RGB32);
            reference.fill(Qt::white);
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(font);
            painter.setPen(QColor(0x33, 0x33, 0x33));
            painter.drawText(reference.rect(), Qt::AlignCenter, text);
            painter.end();

            const QPoint at(client.right() + 1 - 30 - reference.width(), client.top() + 22);
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const double distance = inkDistance(shot, reference, at + QPoint(dx, dy));
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        best = n;
                    }
                }
        }
        // The same text in the same font matches to the level; the nearest other number (8 for
        // 3, whose digits share most of their strokes) is more than 15 levels off.
        return bestDistance < 5 ? best : -1;
    }

    // How far `shot` at `at` is from `reference`: the sum of the colour differences over the
    // pixels where either is darker than white, divided by their number. Only the ink counts,
    // so a wrong digit among the white around the text is not averaged away.
    static double inkDistance(const QImage& shot, const QImage& reference, QPoint at)
    {
        if (!shot.rect().contains(QRect(at, reference.size())))
            return 1e9;
        const auto ink = [](QRgb c) { return qRed(c) < 250 || qGreen(c) < 250 || qBlue(c) < 250; };
        long long sum = 0;
        int inked = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x) {
                const QRgb drawn = reference.pixel(x, y);
                const QRgb seen = shot.pixel(at + QPoint(x, y));
                if (!ink(drawn) && !ink(seen))
                    continue;
                sum += std::abs(qRed(seen) - qRed(drawn)) + std::abs(qGreen(seen) - qGreen(drawn))
                       + std::abs(qBlue(seen) - qBlue(drawn));
                ++inked;
            }
        return inked == 0 ? 1e9 : double(sum) / inked;
    }
};

// The address comes back from a screenshot of the window as it opens (1019 by 600) and in full
// screen on the 1920 by 1080 screen, where each module is at least 4 pixels, while tiles play.
TEST_F(OverlayEndToEndTest, QrDecoderReadsTheAddressInTheWindowAndInFullScreen)
{
    writeSettings(QStringLiteral("[wall]\nJoinUrl=%1\nShowCount=yes\n").arg(kUrl));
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
    writeSettings();
    db.addSignIn(kEvent, QStringLiteral("张三"), http.url("/red.jpg"));
    db.addSignIn(kEvent, QStringLiteral("Tom"), http.url("/green.jpg"));
    wall.start({WallProcess::launchCode(), kEvent});
    ASSERT_TRUE(test::waitUntil(30000, [&] { return wall.folder().exists("pic/Tom.jpg"); }));
    const QRect window = clientArea();
    // Two tiles faded in: the wall is painted.
    ASSERT_TRUE(test::waitUntil(
        15000, [&] { return whitePixels(screenshot("overlay-none.png"), window) > 2 * 8000; }));
    int exitCode = -1;
    EXPECT_EQ(zbarimg("overlay-none.png", &exitCode), QString());
    EXPECT_EQ(exitCode, 4) << "zbarimg: 4 is no code found";
    EXPECT_EQ(countOnScreen(screenshot("overlay-none.png"), window), -1);
}

// The count is the number of names on the wall: an attendee whose rows are read again and again
// (signed in twice, or in another letter case) counts once; a new one counts at once.
TEST_F(OverlayEndToEndTest, CountMatchesTheNamesOnTheWallDuplicatesIncluded)
{
    writeSettings(QStringLiteral("[wall]\nShowCount=yes\n"));
    db.addSignIn(kEvent, QStringLiteral("张三"), http.url("/red.jpg"));
    db.addSignIn(kEvent, QStringLiteral("Tom"), http.url("/green.jpg"));
    db.addSignIn(kEvent, QStringLiteral("张三"), http.url("/blue.jpg"), QStringLiteral("o2"));
    db.addSignIn(kEvent, QStringLiteral("TOM"), http.url("/blue.jpg"), QStringLiteral("o3"));
    wall.start({WallProcess::launchCode(), kEvent});
    const QRect window = clientArea();

    // Both duplicates' rows have been read (their avatar downloaded: every pass reads every row),
    ASSERT_TRUE(test::waitUntil(30000, [&] {
        int duplicates = 0;
        for (const std::string& request : http.requests())
            duplicates += request.find("GET /blue.jpg") != std::string::npos;
        return duplicates >= 2 && wall.folder().exists("pic/张三.jpg")
               && wall.folder().exists("pic/Tom.jpg");
    }));
    // and a tick has dealt with what they staged: TOM.jpg, which only the last row writes (after
    // the other duplicate's 张三.jpg), has been seen in the staging folder and taken away, into
    // pic/ or to nothing. A tick missed between two looks comes round again with the next pass.
    bool staged = false;
    ASSERT_TRUE(test::waitUntil(30000,
                                [&] {
                                    const bool there = wall.folder().exists("qdtmp/TOM.jpg");
                                    staged = staged || there;
                                    return staged && !there;
                                }))
        << "TOM.jpg " << (staged ? "stays staged" : "never staged");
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
