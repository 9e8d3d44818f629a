#include "RenderTestSupport.h"

#include "support/QrReader.h"
#include "wall/WallOverlay.h"
#include "wall/WallScene.h"

#include <gtest/gtest.h>

namespace signwall::test {
namespace {

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlue = 0xFF2040E0;
const QString kUrl = QStringLiteral("https://example.org/signin?event=spring-gala-2025");

// A background with detail everywhere, so a pixel painted wrongly shows.
QImage stripes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) & 0xFF, (y * 5) & 0xFF, ((x + y) * 3) & 0xFF));
    return image;
}

// Whether the code's every module covers exactly `module` by `module` device pixels of one colour,
// black or white as the code says, with a white quiet zone of four modules around it.
::testing::AssertionResult drawnAsWholeModules(const QImage& image, const JoinCode& code,
                                               QRect codeRect, int module)
{
    const int quiet = JoinCode::quietModules * module;
    const QRect zone = codeRect.adjusted(-quiet, -quiet, quiet, quiet);
    if (!image.rect().contains(zone))
        return ::testing::AssertionFailure() << "the quiet zone leaves the window";
    for (int y = zone.top(); y <= zone.bottom(); ++y) {
        for (int x = zone.left(); x <= zone.right(); ++x) {
            QRgb expected = kWhite;
            if (codeRect.contains(x, y))
                expected =
                    code.isDark((x - codeRect.left()) / module, (y - codeRect.top()) / module)
                        ? kBlack
                        : kWhite;
            if (image.pixel(x, y) != expected)
                return ::testing::AssertionFailure()
                       << "device pixel (" << x << ", " << y << ") is "
                       << rgbText(image.pixel(x, y)).toStdString() << ", not "
                       << rgbText(expected).toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

class WallOverlayTest : public testing::Test {
protected:
    void showTile(WallScene& scene, int index, QRgb avatar, QPointF position)
    {
        TileLook look;
        look.name = QStringLiteral("王小明");
        look.scale = 1.4;
        look.turn = 7;
        look.picture =
            decodedAvatar(solidPicture(folder, QString("avatar-%1.png").arg(avatar, 0, 16), avatar),
                          look.scale, scene.devicePixelRatio());
        look.shadowOpacity = 0.4;
        scene.place(index, TileSprite::build(look, scene.devicePixelRatio()), position);
    }

    // A scene in play: background and tiles here and there, over the corners too.
    void fill(WallScene& scene)
    {
        scene.setBackground(stripes(QSize(320, 200)));
        const QSize size = scene.windowSize();
        showTile(scene, 0, kBlue, {20, 30});
        showTile(scene, 1, 0xFFE0A020, {size.width() - 150.0, 5});
        showTile(scene, 2, 0xFF20C040, {size.width() - 200.0, size.height() - 220.0});
    }

    TempFolder folder;
};

// With neither setting, the wall is what it was: not a pixel differs from a scene that never had
// an overlay, whatever count the window passes on, and no change asks for a repaint.
TEST_F(WallOverlayTest, WithTheSettingsOffTheSceneIsPaintedExactlyAsWithout)
{
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        WallScene without(QSize(1019, 600), dpr);
        WallScene off(QSize(1019, 600), dpr);
        fill(without);
        fill(off);
        EXPECT_TRUE(off.setOverlay({QString(), QStringLiteral("扫码签到"), false}).isEmpty());
        EXPECT_TRUE(off.setSignInCount(17).isEmpty());
        EXPECT_TRUE(off.overlay().isEmpty());
        EXPECT_EQ(renderFull(off), renderFull(without));
        off.resize(QSize(1920, 1080), dpr);
        without.resize(QSize(1920, 1080), dpr);
        EXPECT_EQ(renderFull(off), renderFull(without));
    }
}

// The code reads back, its modules are whole device pixels of pure black and white in a white
// quiet zone, and the panel sits in the bottom-right corner, about 180 wide in the design window
// and growing with its height, with modules of at least 4 pixels on a 1920 by 1080 screen.
TEST_F(WallOverlayTest, JoinPanelSitsBottomRightWithWholeModulesAtEverySizeAndRatio)
{
    const struct {
        QSize size;
        qreal dpr;
        int lowestModule;
    } cases[] = {
        {{1019, 600}, 1, JoinCode::smallestModulePixels},
        {{1019, 600}, 2, 4},
        {{1019, 600}, 1.25, JoinCode::smallestModulePixels},
        {{1280, 800}, 1, JoinCode::smallestModulePixels},
        {{1920, 1080}, 1, 4},
        {{1920, 1080}, 1.5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size.width() << "x" << c.size.height() << "@" << c.dpr);
        WallScene scene(c.size, c.dpr);
        fill(scene);
        const QRegion changed = scene.setOverlay({kUrl, QStringLiteral("扫码签到"), false});
        const WallOverlay& overlay = scene.overlay();
        ASSERT_FALSE(overlay.joinPanel().isNull());
        EXPECT_EQ(changed, QRegion(overlay.joinPanel().bounds()));

        const QRect panel = overlay.joinPanel().bounds();
        const int rightGap = c.size.width() - 1 - panel.right();
        const int bottomGap = c.size.height() - 1 - panel.bottom();
        EXPECT_GE(rightGap, 0);
        EXPECT_LE(std::abs(rightGap - bottomGap), 1) << "the same margin right and below";
        EXPECT_LT(rightGap, c.size.height() / 20);
        EXPECT_NEAR(panel.width(), 180.0 * c.size.height() / 600, 2);
        EXPECT_GT(panel.height(), panel.width()) << "the caption goes under the code";

        const int module = overlay.modulePixels();
        EXPECT_GE(module, c.lowestModule);
        const QImage image = renderFull(scene);
        EXPECT_TRUE(drawnAsWholeModules(image, overlay.joinCode(), overlay.codeRect(), module));
        EXPECT_EQ(test::readQrCodes(image), QStringList{kUrl});
    }
}

// An address as long as a line of the settings file can hold (198 bytes, "JoinUrl=" included)
// still gets modules of 4 pixels on a full-HD projector, readable from the back of a hall.
TEST_F(WallOverlayTest, LongestAddressTheSettingsCanHoldStillHasFourPixelModulesAtFullHd)
{
    const QString longest = QStringLiteral("https://example.org/signin?event=")
                                .leftJustified(198 - int(qstrlen("JoinUrl=")), QLatin1Char('x'));
    WallScene scene(QSize(1920, 1080), 1);
    scene.setOverlay({longest, QStringLiteral("扫码签到"), false});
    EXPECT_GE(scene.overlay().modulePixels(), 4);
    EXPECT_EQ(test::readQrCodes(renderFull(scene)), QStringList{longest});
}

// Tiles pass under the panel: a card over the corner changes nothing of the panel, and shows
// around it. Painting only the card's region gives the same picture as painting everything.
TEST_F(WallOverlayTest, TilesPassUnderThePanelAndTheCount)
{
    WallScene scene(QSize(1019, 600), 1);
    scene.setBackground(stripes(QSize(320, 200)));
    scene.setOverlay({kUrl, QStringLiteral("扫码签到"), true});
    scene.setSignInCount(3);
    const QImage before = renderFull(scene);

    QImage partial = before;
    TileLook look;
    look.scale = 1.6;
    look.picture = decodedAvatar(solidPicture(folder, "blue.png", kBlue), look.scale, 1);
    // One card over the panel's left part, one over the count's.
    QRegion dirty = scene.place(0, TileSprite::build(look, 1), {1019 - 230, 600 - 260});
    dirty += scene.place(1, TileSprite::build(look, 1), {1019 - 160, -20});
    {
        QPainter painter(&partial);
        scene.paint(painter, dirty);
    }
    const QImage after = renderFull(scene);
    EXPECT_EQ(partial, after);

    for (const WallOverlay::Part* part :
         {&scene.overlay().joinPanel(), &scene.overlay().countLabel()}) {
        const QRect inside = part->device.adjusted(12, 12, -12, -12);
        EXPECT_EQ(after.copy(inside), before.copy(inside)) << "the tile shows through";
        const QRect left(part->device.left() - 12, part->device.center().y(), 8, 1);
        EXPECT_NE(after.copy(left), before.copy(left)) << "the tile is not there";
    }
}

// The count says how many attendees there are; its picture is drawn again only when the number
// changes, and the region to repaint then covers the old label and the new one, so the window
// painting just that region shows the new count as a full repaint would.
TEST_F(WallOverlayTest, CountChangesOnlyItsOwnRectangle)
{
    WallScene scene(QSize(1019, 600), 1);
    fill(scene);
    scene.setOverlay({QString(), QStringLiteral("扫码签到"), true});
    const WallOverlay::Part& label = scene.overlay().countLabel();
    ASSERT_FALSE(label.isNull());
    EXPECT_TRUE(scene.overlay().joinPanel().isNull());
    EXPECT_LE(1019 - 1 - label.bounds().right(), 30) << "top right";
    EXPECT_LE(label.bounds().top(), 30) << "top right";

    const struct {
        int count;
        bool changes;
    } steps[] = {{0, false}, {9, true}, {9, false}, {10, true}, {1234, true}, {2, true}};
    QImage shown = renderFull(scene);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.count);
        const QRect old = label.bounds();
        const QImage oldImage = label.image;
        const QRegion dirty = scene.setSignInCount(step.count);
        EXPECT_EQ(!dirty.isEmpty(), step.changes);
        EXPECT_EQ(label.image.cacheKey() != oldImage.cacheKey(), step.changes)
            << "drawn again only for a new number";
        if (step.changes) {
            EXPECT_EQ(dirty, QRegion(old).united(label.bounds()));
        }
        QPainter painter(&shown);
        scene.paint(painter, dirty);
        painter.end();
        EXPECT_EQ(shown, renderFull(scene));
    }
    // The labels of different counts differ; the same count draws the same label.
    WallScene other(QSize(1019, 600), 1);
    other.setOverlay({QString(), QString(), true});
    other.setSignInCount(2);
    EXPECT_EQ(other.overlay().countLabel().image, label.image);
    other.setSignInCount(3);
    EXPECT_NE(other.overlay().countLabel().image, label.image);
}

// An empty address, one longer than a QR code holds, and a window too small for a code that
// reads give no panel at all; the count, when asked for, is shown all the same.
TEST_F(WallOverlayTest, NoPanelForAnAddressThatGivesNoReadableCode)
{
    const struct {
        const char* what;
        QString url;
        QSize size;
        JoinCode::Problem problem;
    } cases[] = {
        {"empty", QString(), {1019, 600}, JoinCode::Problem::Empty},
        {"too long", QString(3000, QLatin1Char('a')), {1019, 600}, JoinCode::Problem::TooLong},
        {"tiny window", kUrl, {200, 120}, JoinCode::Problem::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WallScene scene(c.size, 1);
        scene.setOverlay({c.url, QStringLiteral("扫码签到"), true});
        EXPECT_EQ(scene.overlay().joinCode().problem(), c.problem);
        EXPECT_TRUE(scene.overlay().joinPanel().isNull());
        EXPECT_FALSE(scene.overlay().countLabel().isNull());
        EXPECT_TRUE(test::readQrCodes(renderFull(scene)).isEmpty());
    }
}

// The caption is the panel's own text under the code, clear of the quiet zone; JoinCaption
// replaces it, and the code is drawn the same whatever the caption.
TEST_F(WallOverlayTest, CaptionGoesUnderTheCodeAndCanBeReplaced)
{
    const QString captions[] = {QStringLiteral("扫码签到"), QStringLiteral("Scan to sign in"),
                                QString()};
    QImage panels[3];
    for (int i = 0; i < 3; ++i) {
        WallScene scene(QSize(1019, 600), 1);
        scene.setOverlay({kUrl, captions[i], false});
        const WallOverlay& overlay = scene.overlay();
        const QImage image = renderFull(scene);
        const int quiet = JoinCode::quietModules * overlay.modulePixels();
        // Clear of the panel's rounded corners, whose edge blends with what lies under them.
        const QRect belowCode(
            overlay.joinPanel().device.left() + 12, overlay.codeRect().bottom() + quiet + 1,
            overlay.joinPanel().device.width() - 24,
            overlay.joinPanel().device.bottom() - overlay.codeRect().bottom() - quiet);
        int ink = 0;
        for (int y = belowCode.top(); y <= belowCode.bottom(); ++y)
            for (int x = belowCode.left(); x <= belowCode.right(); ++x)
                ink += isTextInk(image.pixel(x, y));
        EXPECT_EQ(ink > 20, !captions[i].isEmpty()) << captions[i].toStdString();
        panels[i] = image.copy(overlay.joinPanel().device);
        const QRect code = overlay.codeRect().translated(-overlay.joinPanel().device.topLeft());
        EXPECT_EQ(panels[i].copy(code), panels[0].copy(code));
    }
    EXPECT_NE(panels[0], panels[1]);
}

} // namespace
} // namespace signwall::test
