/*
 * Checks, by reading pixels of rendered images, how a WallScene puts background and tiles
 * together, and whether the region returned by each change is enough to repaint. A tile starts as
 * a TileLook, is built into a TileSprite for one scale, turn and device pixel ratio, and is placed
 * in the scene under an index; renderFull then gives the image to probe. Scene indices count from
 * 0 while tile numbers count from 1, so tile 1 sits at index 0. The randomised suite keeps one
 * image up to date through reported regions alone and compares it with full repaints; the last
 * test saves pictures to look at.
 */
#include "RenderTestSupport.h"

#include "wall/NameLabel.h"
#include "wall/WallScene.h"

#include <QDir>

#include <gtest/gtest.h>

#include <random>

namespace signwall::test {
namespace {

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF2040E0;
constexpr QRgb kYellow = 0xFFF0D020;

// The fill is needed because a new QImage holds undefined pixels. The small default size is enough
// for a background, which the scene stretches over the window.
QImage solid(QRgb rgb, QSize size = QSize(8, 8))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(rgb);
    return image;
}

class WallSceneTest : public testing::Test {
protected:
    // `tile` counts from 1 and only selects the numbers that depend on it: shadow 0.9 for tile 1
    // and 0.4 otherwise, inset 0.5 from tile 12 on. The colour in hex is part of the file name, so
    // two avatars in one test do not share a file. The picture is decoded for the same scale and
    // ratio as the sprite; change the scale afterwards and the two no longer match.
    TileLook look(QRgb avatar, int tile, double scale = 1.3, int turn = 0,
                  const QString& name = QString())
    {
        TileLook look;
        look.name = name;
        look.scale = scale;
        look.picture =
            decodedAvatar(solidPicture(folder, QString("avatar-%1.jpg").arg(avatar, 0, 16), avatar),
                          scale, scene.devicePixelRatio());
        look.turn = turn;
        look.shadowOpacity = tile == 1 ? 0.9 : 0.4;
        look.fillInset = tile >= 12 ? 0.5 : 0.0;
        return look;
    }
    // Builds the sprite at the ratio the scene has now, so a later resize to another ratio leaves
    // it as it was. The opacity is set on each call, because placing a sprite does not state one.
    void show(int index, const TileLook& look, QPointF position, qreal opacity = 1)
    {
        scene.place(index, TileSprite::build(look, scene.devicePixelRatio()), position);
        scene.setOpacity(index, opacity);
    }

    TempFolder folder;
    WallScene scene{QSize(400, 300), 1};
};

TEST_F(WallSceneTest, BackgroundIsBlackWithoutPictureAndStretchedOverTheWindowWithOne)
{
    QImage empty = renderFull(scene);
    for (const QPoint p : {QPoint(0, 0), QPoint(399, 299), QPoint(200, 150)})
        EXPECT_EQ(empty.pixel(p), kBlack);

    // Left half red, right half blue: stretched, each half covers half the window whatever its
    // size, corners included.
    QImage halves(2, 1, QImage::Format_RGB32);
    halves.setPixel(0, 0, kRed);
    halves.setPixel(1, 0, kBlue);
    EXPECT_EQ(scene.setBackground(halves), QRegion(0, 0, 400, 300));
    // The background is set once, before the loop, so each resize must stretch the same picture
    // anew. The probes at a quarter and three quarters of the width keep away from the middle,
    // where scaling may mix red and blue.
    for (const QSize size : {QSize(400, 300), QSize(1019, 600), QSize(300, 700)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        scene.resize(size, 1);
        const QImage image = renderFull(scene);
        const int w = size.width(), h = size.height();
        EXPECT_TRUE(near(image.pixel(0, 0), kRed, 2));
        EXPECT_TRUE(near(image.pixel(0, h - 1), kRed, 2));
        EXPECT_TRUE(near(image.pixel(w / 4, h / 2), kRed, 2));
        EXPECT_TRUE(near(image.pixel(w - 1, 0), kBlue, 2));
        EXPECT_TRUE(near(image.pixel(3 * w / 4, h - 1), kBlue, 2));
    }
    scene.setBackground(QImage());
    EXPECT_EQ(renderFull(scene).pixel(5, 5), kBlack);
}

TEST_F(WallSceneTest, CardsAreWhiteWithGreenShadowStrongerOnTileOne)
{
    // Unturned at scale 1.3: the card spans 157.3 by 188.5 from its position.
    show(0, look(kBlue, 1), {20, 20});
    show(1, look(kBlue, 2), {210, 20});
    const QImage image = renderFull(scene);
    // Offsets are window pixels from the card's corner; divided by 1.3 they give places on the
    // unscaled card. 78 becomes 60, the middle of the picture, and 180 becomes about 138, in the
    // label strip. 165 is past the card's 157.3 plus 6 of shadow, so it must be black.
    for (const int x : {20, 210}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(image.pixel(x + 78, 20 + 180), kWhite) << "label area";
        EXPECT_EQ(image.pixel(x + 3, 20 + 90), kWhite) << "left padding";
        EXPECT_TRUE(near(image.pixel(x + 78, 20 + 78), kBlue, 12)) << "picture";
        EXPECT_EQ(image.pixel(x - 8, 100), kBlack) << "the shadow reaches 6 at most";
        EXPECT_EQ(image.pixel(x + 165, 100), kBlack) << "the shadow reaches 6 at most";
    }
    // Just past the right and the bottom edge, where the shifted shadow shows.
    struct Probe {
        const char* where;
        QPoint offset;
    };
    // The first two probes lie just outside the 157.3 by 188.5 card. The third, (156, 187), is
    // inside that rectangle and still has to show shadow, not white, so it also checks that the
    // card's corner is cut away.
    for (const Probe probe : {Probe{"right", {158, 100}}, Probe{"bottom", {80, 189}},
                              Probe{"lower-right corner", {156, 187}}}) {
        SCOPED_TRACE(probe.where);
        const QRgb strong = image.pixel(QPoint(20, 20) + probe.offset);
        const QRgb weak = image.pixel(QPoint(210, 20) + probe.offset);
        for (const QRgb shadow : {strong, weak}) {
            EXPECT_EQ(qRed(shadow), 0) << rgbText(shadow).toStdString();
            EXPECT_GT(qGreen(shadow), 12) << rgbText(shadow).toStdString();
            // Over black, blending scales each channel by the same alpha. Blue to green therefore
            // stays at 154 to 250 however faint the shadow is, and one check serves both
            // strengths.
            EXPECT_NEAR(qBlue(shadow), qGreen(shadow) * 0x9A / 0xFA, 3);
        }
        // The opacities 0.9 and 0.4 give a ratio of 2.25, which the bounds 1.8 and 2.5 enclose
        // with room for rounding.
        EXPECT_GT(qGreen(strong), 1.8 * qGreen(weak));
        EXPECT_LT(qGreen(strong), 2.5 * qGreen(weak));
    }
}

// The opacity fades the whole tile as one: at 0.5 the picture is half picture, half background,
// with nothing of the white card under it showing through.
TEST_F(WallSceneTest, OpacityBlendsTheWholeTileAsOne)
{
    scene.setBackground(solid(kRed));
    show(0, look(kBlue, 1), {20, 20}, 0.5);
    const QImage image = renderFull(scene);
    // Half of 0x20, 0x40, 0xE0 and half of pure red give about 0x90, 0x20, 0x70. Had card and
    // picture been faded one after the other, white would leak in and green would come out near
    // 0x60.
    EXPECT_TRUE(near(image.pixel(98, 98), qRgb(0x90, 0x20, 0x70), 4))
        << rgbText(image.pixel(98, 98)).toStdString();
    EXPECT_TRUE(near(image.pixel(98, 200), qRgb(0xFF, 0x80, 0x80), 4))
        << rgbText(image.pixel(98, 200)).toStdString();
}

TEST_F(WallSceneTest, TransparentOrHiddenTileLeavesTheBackgroundUntouched)
{
    scene.setBackground(solid(kRed));
    const QImage bare = renderFull(scene);
    show(3, look(kBlue, 4, 1.59, -15), {20, 20}, 0);
    EXPECT_EQ(renderFull(scene), bare);
    // The sprite was placed while fully transparent, so this shows that it was kept and that
    // leaving opacity 0 reports an area to repaint.
    EXPECT_FALSE(scene.setOpacity(3, 1).isEmpty());
    EXPECT_NE(renderFull(scene), bare);
    scene.setVisible(3, false);
    EXPECT_EQ(renderFull(scene), bare);
}

TEST_F(WallSceneTest, LastTileIsOnTopUntilAnotherIsRaised)
{
    show(4, look(kBlue, 5), {50, 50});
    show(20, look(kYellow, 21), {90, 70});
    // This point is inside both cards, 90 by 70 from the first one's corner and 50 by 50 from the
    // second's, and on the picture of each, so its colour tells which tile was drawn last.
    const QPoint overlap(140, 120);
    EXPECT_TRUE(near(renderFull(scene).pixel(overlap), kYellow, 12));
    EXPECT_FALSE(scene.raise(4).isEmpty());
    EXPECT_EQ(scene.drawingOrder().back(), 4);
    EXPECT_TRUE(near(renderFull(scene).pixel(overlap), kBlue, 12));
    EXPECT_TRUE(scene.raise(4).isEmpty()) << "already on top: nothing to repaint";
}

TEST_F(WallSceneTest, UndecodableAvatarStillShowsCardPlaceholderAndName)
{
    scene.setBackground(solid(kRed));
    TileLook broken = look(kBlue, 2, 1.3, 0, QStringLiteral("Anna Lee"));
    broken.picture =
        decodedAvatar(folder.write("failed-download.jpg"), broken.scale, scene.devicePixelRatio());
    show(1, broken, {20, 20});
    const QImage image = renderFull(scene);
    EXPECT_EQ(image.pixel(23, 110), kWhite) << "card";
    // A grey strictly between 180 and 250 can be neither the white card nor the red background, so
    // it must come from the placeholder.
    const QRgb placeholder = image.pixel(30, 30);
    EXPECT_TRUE(qRed(placeholder) == qGreen(placeholder) && qRed(placeholder) > 180
                && qRed(placeholder) < 250)
        << rgbText(placeholder).toStdString();
    // Counts text pixels in the label strip only, rows 152 to 181 of the card. The threshold asks
    // for a visible name without depending on the font's exact shapes.
    int ink = 0;
    for (int y = 20 + 152; y < 20 + 182; ++y)
        for (int x = 27; x < 170; ++x)
            ink += isTextInk(image.pixel(x, y));
    EXPECT_GT(ink, 20);
}

TEST_F(WallSceneTest, ChangesReportOnlyTheAreaTheyTouch)
{
    const TileLook tile = look(kBlue, 2, 1.4, 5);
    scene.place(1, TileSprite::build(tile, 1), {30, 40});
    // Both positions keep the turned tile within the 400 by 300 window, so the expected regions
    // can be whole rectangles, with nothing cut off at an edge.
    const QRect bounds = scene.sprite(1).boundsAt({30, 40});
    EXPECT_EQ(scene.setOpacity(1, 0.3), QRegion(bounds));
    EXPECT_TRUE(scene.setOpacity(1, 0.3).isEmpty()) << "unchanged";
    EXPECT_EQ(scene.setPosition(1, {200, 40}),
              QRegion(bounds).united(scene.sprite(1).boundsAt({200, 40})));
    scene.setVisible(1, false);
    EXPECT_TRUE(scene.setOpacity(1, 0.8).isEmpty()) << "a hidden tile shows no change";
    // The move reports nothing, yet it must be remembered: the check after the tile is shown again
    // relies on it being far outside.
    EXPECT_TRUE(scene.setPosition(1, {1000, 1000}).isEmpty());
    scene.setVisible(1, true);
    // 0.2 differs from both opacities set before, so the empty region comes from the tile's place
    // and not from an unchanged value.
    EXPECT_TRUE(scene.setOpacity(1, 0.2).isEmpty()) << "outside the window";
    EXPECT_EQ(scene.resize(QSize(500, 300), 1), QRegion(0, 0, 500, 300));
}

// After the window moves to a screen with another ratio, a tile keeps its place and look until its
// next relocation rebuilds its sprite at the new ratio.
TEST_F(WallSceneTest, SpriteBuiltForAnotherRatioIsDrawnInPlace)
{
    const TileLook tile = look(kBlue, 3, 1.5, -9);
    show(2, tile, {60, 40});
    EXPECT_EQ(scene.resize(QSize(400, 300), 2), QRegion(0, 0, 400, 300));
    const QImage image = renderFull(scene);
    for (const QPointF local : {QPointF(60.5, 60.5), QPointF(10, 108)}) {
        // windowPixel works in window coordinates, while the image now has two device pixels for
        // each of them, hence the doubling. The second point is near a corner of the picture,
        // where a wrong size or turn would show sooner than at the middle.
        const QPoint at = windowPixel(tile, {60, 40}, local) * 2;
        EXPECT_TRUE(near(image.pixel(at), kBlue, 12)) << rgbText(image.pixel(at)).toStdString();
    }
    const QPoint label = windowPixel(tile, {60, 40}, {60.5, 130}) * 2;
    EXPECT_EQ(image.pixel(label), kWhite);
    EXPECT_EQ(image.pixel(5, 5), kBlack);
}

// The strong check of the dirty regions: after any sequence of changes, repainting only what each
// change reported gives exactly the picture of a full repaint.
class WallSceneDirty : public testing::TestWithParam<qreal> {
protected:
    TempFolder folder;
};

TEST_P(WallSceneDirty, PaintingOnlyDirtyRegionsMatchesAFullRepaint)
{
    const qreal dpr = GetParam();
    WallScene scene(QSize(360, 260), dpr);
    // The fixed seed makes a failing step come back on the next run. Adding or reordering a pick
    // shifts every later choice, and another standard library may draw other numbers from the same
    // seed.
    std::mt19937 random(20240611);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const QRgb colours[] = {kBlue, kYellow, 0xFF30A050, 0xFFA03090};
    std::vector<TileSprite> sprites;
    // Six looks vary scale from 1.30 to 1.59 and turn from -15 to 14; the last one's picture comes
    // from empty.jpg. Any tile may get any of them, so shadow and inset here do not follow the
    // tile number.
    for (int i = 0; i < 6; ++i) {
        TileLook look;
        look.name = QStringLiteral("小明 %1").arg(i);
        look.scale = 1.3 + pick(0, 29) / 100.0;
        look.picture =
            decodedAvatar(i == 5 ? folder.write("empty.jpg")
                                 : solidPicture(folder, QString("p%1.jpg").arg(i), colours[i % 4]),
                          look.scale, dpr);
        look.turn = pick(-15, 14);
        look.shadowOpacity = i == 0 ? 0.9 : 0.4;
        look.fillInset = i % 2 ? 0.5 : 0.0;
        sprites.push_back(TileSprite::build(look, dpr));
    }
    QImage halves(2, 2, QImage::Format_RGB32);
    halves.fill(kRed);
    halves.setPixel(1, 1, kBlue);

    // The only full repaint this image gets. A region reported too small leaves old pixels in it,
    // which stay until a later change happens to cover them.
    QImage screen = renderFull(scene);
    for (int step = 0; step < 300; ++step) {
        const int index = pick(0, tileCount - 1);
        QRegion dirty;
        switch (pick(0, 9)) {
        case 0:
        case 1:
            dirty =
                scene.place(index, sprites[pick(0, 5)], QPointF(pick(-150, 330), pick(-150, 230)));
            break;
        case 2:
            dirty = scene.setPosition(index, QPointF(pick(-100, 300), pick(-100, 200)));
            break;
        case 3:
        case 4:
        case 5:
            // One time in five the tile turns fully transparent, so steps into and out of
            // invisibility come up often.
            dirty = scene.setOpacity(index, pick(0, 4) == 0 ? 0.0 : pick(1, 100) / 100.0);
            break;
        case 6:
            dirty = scene.setVisible(index, pick(0, 2) != 0);
            break;
        case 7:
        case 8:
            dirty = scene.raise(index);
            break;
        default:
            dirty = scene.setBackground(pick(0, 1) ? halves : QImage());
            break;
        }
        QPainter painter(&screen);
        scene.paint(painter, dirty);
        // The painter would otherwise live until the end of the loop body, still active on the
        // image while it is compared.
        painter.end();
        // Compares after steps 9, 19 and so on up to 299, so the fault may lie in any of the ten
        // steps before the one named.
        if (step % 10 == 9) {
            ASSERT_EQ(screen, renderFull(scene)) << "after step " << step;
        }
    }
}

// At 1.5 an odd window coordinate falls between device pixels, 35 becoming 52.5 for instance, so a
// region's edge must be rounded without leaving a seam. The whole ratios do not reach that case.
INSTANTIATE_TEST_SUITE_P(Ratios, WallSceneDirty, testing::Values(1.0, 1.5, 2.0));

// A picture of a small wall for a person to look at: background, a Chinese name with an emoji,
// tile 1's stronger shadow, a placeholder, a long name, a half-faded tile.
TEST(WallSceneScreenshot, SavesAPictureOfASmallWall)
{
    NameLabel::warmUpFonts();
    TempFolder folder;
    for (const qreal dpr : {1.0, 2.0}) {
        WallScene scene(QSize(760, 420), dpr);
        QImage sky(4, 3, QImage::Format_RGB32);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                sky.setPixel(x, y, qRgb(30 + 20 * x, 40 + 30 * y, 90 + 25 * y));
        scene.setBackground(sky);
        struct Shown {
            QString picture;
            QString name;
            double scale;
            int turn;
            // Counts from 1; the loop below subtracts 1 for the scene and derives shadow and inset
            // from it, as the fixture's look does.
            int tile;
            QPointF position;
            qreal opacity;
        };
        const Shown shown[] = {
            {solidPicture(folder, "a.jpg", 0xFF4A90D9),
             QStringLiteral("小明\U0001F600"),
             1.45,
             -8,
             1,
             {20, 30},
             1},
            {folder.write("empty.jpg"), QStringLiteral("Anna Lee"), 1.3, 0, 2, {230, 40}, 1},
            {solidPicture(folder, "b.jpg", 0xFFE0A030),
             QStringLiteral("Maximilian Alexander Montgomery-Fitzgerald"),
             1.59,
             12,
             13,
             {420, 20},
             1},
            {solidPicture(folder, "c.jpg", 0xFF40B070),
             QStringLiteral("王芳"),
             1.3,
             5,
             20,
             {590, 150},
             0.5},
        };
        for (int i = 0; i < 4; ++i) {
            TileLook look;
            look.name = shown[i].name;
            look.scale = shown[i].scale;
            look.picture = decodedAvatar(shown[i].picture, look.scale, dpr);
            look.turn = shown[i].turn;
            look.shadowOpacity = shown[i].tile == 1 ? 0.9 : 0.4;
            look.fillInset = shown[i].tile >= 12 ? 0.5 : 0.0;
            scene.place(shown[i].tile - 1, TileSprite::build(look, dpr), shown[i].position);
            scene.setOpacity(shown[i].tile - 1, shown[i].opacity);
        }
        // Falls back to the temporary folder when the variable is not set. The ratio is part of
        // the name, so the two passes write @1x and @2x side by side; the test itself only fails
        // if saving does.
        const QString file = QDir(qEnvironmentVariable("SIGNWALL_BINARY_DIR", QDir::tempPath()))
                                 .filePath(QString("wall_render_scene@%1x.png").arg(dpr));
        EXPECT_TRUE(renderFull(scene).save(file)) << file.toStdString();
    }
}

} // namespace
} // namespace signwall::test
