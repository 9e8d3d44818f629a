#include "RenderTestSupport.h"

#include "wall/WallScene.h"

#include <gtest/gtest.h>

#include <tuple>

namespace signwall::test {
namespace {

TileLook blankLook(double scale, int turn, double fillInset = 0.0)
{
    TileLook look;
    look.scale = scale;
    look.turn = turn;
    look.fillInset = fillInset;
    look.shadowOpacity = 0.9; // the strongest shadow: the easiest to mistake for the card
    return look;
}

// A card's own shape, under its turn and scale, at any pixel ratio, is what the pointer hits:
// every pixel painted white by the card is a hit, every pixel of its shadow or of the background
// around it a miss. (Pixels on the antialiased edge may go either way.)
class TileHitByRendering : public testing::TestWithParam<std::tuple<double, int, qreal>> {};

TEST_P(TileHitByRendering, HitsExactlyThePaintedCard)
{
    const auto [scale, turn, dpr] = GetParam();
    WallScene scene(QSize(400, 400), dpr);
    const QPointF position(100, 90);
    scene.place(5, TileSprite::build(blankLook(scale, turn, 0.5), dpr), position);
    const QImage image = renderFull(scene);
    int hits = 0, misses = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            // The middle of the device pixel, in logical coordinates.
            const QPointF point = QPointF(x + 0.5, y + 0.5) / dpr;
            bool white = true, clear = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint p(x + dx, y + dy);
                    const QRgb pixel = image.rect().contains(p) ? image.pixel(p) : 0xFF000000;
                    white = white && pixel == 0xFFFFFFFF;
                    // The shadow is green, the background black: no red at all.
                    clear = clear && qRed(pixel) == 0;
                }
            if (white) {
                ++hits;
                EXPECT_EQ(scene.tileAt(point), 5) << "white at " << x << "," << y;
            } else if (clear) {
                ++misses;
                EXPECT_EQ(scene.tileAt(point), -1) << "not card at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(hits, 1000);
    EXPECT_GT(misses, 1000);
}

INSTANTIATE_TEST_SUITE_P(Looks, TileHitByRendering,
                         testing::Combine(testing::Values(1.3, 1.59), testing::Values(-15, 0, 14),
                                          testing::Values(1.0, 2.0)));

// The places a careless hit test gets wrong: the corner the rounding leaves clear, inside the
// card's rectangle, and the shadow beside the card, inside the sprite.
TEST(TileHit, TransparentCornerAndShadowAreNotTheCard)
{
    WallScene scene(QSize(400, 300), 1);
    const TileLook look = blankLook(1.5, 0);
    const QPointF position(50, 40);
    scene.place(0, TileSprite::build(look, 1), position);
    const auto at = [&](QPointF local) {
        return scene.tileAt(TileSprite::cardTransform(look.scale, look.turn).map(local) + position);
    };
    EXPECT_EQ(at({60, 70}), 0);    // the middle
    EXPECT_EQ(at({8, 8}), 0);      // inside the rounding
    EXPECT_EQ(at({1, 1}), -1);     // the clear corner
    EXPECT_EQ(at({120, 144}), -1); // the clear corner bottom right, where the shadow shows
    EXPECT_EQ(at({123, 70}), -1);  // the shadow right of the card
    EXPECT_EQ(at({60, 147}), -1);  // the shadow under the card
    ASSERT_TRUE(scene.sprite(0).boundsAt(position).contains(
        (TileSprite::cardTransform(look.scale, look.turn).map(QPointF(60, 147)) + position)
            .toPoint()));
}

// Where cards overlap, the one drawn on top is hit; a card that is hidden, or fully transparent,
// draws nothing and is hit by nothing, and the one under it is found.
TEST(TileHit, TopmostDrawnCardIsHit)
{
    WallScene scene(QSize(500, 400), 1);
    scene.place(3, TileSprite::build(blankLook(1.4, 10), 1), QPointF(100, 100));
    scene.place(7, TileSprite::build(blankLook(1.4, -10), 1), QPointF(160, 140));
    const QPointF both(230, 230);
    const QPointF onlyThree(130, 130);
    EXPECT_EQ(scene.tileAt(both), 7); // index 7 is above 3 in the first drawing order
    EXPECT_EQ(scene.tileAt(onlyThree), 3);
    scene.raise(3);
    EXPECT_EQ(scene.tileAt(both), 3);
    scene.setOpacity(3, 0.05);
    EXPECT_EQ(scene.tileAt(both), 3); // faint, but drawn
    scene.setOpacity(3, 0);
    EXPECT_EQ(scene.tileAt(both), 7);
    scene.setVisible(7, false);
    EXPECT_EQ(scene.tileAt(both), -1);
    EXPECT_EQ(scene.tileAt(QPointF(480, 20)), -1);
}

} // namespace
} // namespace signwall::test
