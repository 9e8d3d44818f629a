#include "wall/TileGeometry.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

Card card(double x, double y, float scale = 1.0f, int angle = 0)
{
    Card c;
    c.x = x;
    c.y = y;
    c.scale = scale;
    c.angle = angle;
    return c;
}

TEST(TileGeometryTest, UnturnedCardsSpanTheirScaledSizeFromTheirPosition)
{
    EXPECT_EQ(absoluteRect(card(24, 16)), (AbsoluteRect{24, 16, 145, 161}));
    EXPECT_EQ(absoluteRect(card(100, 50, 1.5f)), (AbsoluteRect{100, 50, 281.5, 267.5}));
}

TEST(TileGeometryTest, TurnedCardGivesTheCarriedCornersNotTheBoundingBox)
{
    // Turned 10 degrees clockwise about its centre (60.5, 72.5): the corner (0, 0) moves right and
    // up, (121, 145) left and down, so the rectangle is narrower and taller than the card; the
    // bounding box of the turned card would be wider as well as taller.
    const AbsoluteRect clockwise = absoluteRect(card(0, 0, 1.0f, 10));
    EXPECT_NEAR(clockwise.left, 13.5086, 1e-3);
    EXPECT_NEAR(clockwise.right, 107.4914, 1e-3);
    EXPECT_NEAR(clockwise.top, -9.4043, 1e-3);
    EXPECT_NEAR(clockwise.bottom, 154.4043, 1e-3);

    const AbsoluteRect anticlockwise = absoluteRect(card(0, 0, 1.0f, -10));
    EXPECT_NEAR(anticlockwise.left, -11.6704, 1e-3);
    EXPECT_NEAR(anticlockwise.right, 132.6704, 1e-3);
    EXPECT_NEAR(anticlockwise.top, 11.6072, 1e-3);
    EXPECT_NEAR(anticlockwise.bottom, 133.3928, 1e-3);

    // The scale is about the top-left corner, the turn about the scaled centre (100 + 1.3 * 60.5,
    // 50 + 1.3 * 72.5).
    const AbsoluteRect scaledTurned = absoluteRect(card(100, 50, 1.3f, 14));
    EXPECT_NEAR((scaledTurned.left + scaledTurned.right) / 2, 178.65, 1e-4);
    EXPECT_NEAR((scaledTurned.top + scaledTurned.bottom) / 2, 144.25, 1e-4);
    EXPECT_NEAR(scaledTurned.right - scaledTurned.left, 1.3 * 82.3271, 1e-3);
}

struct OverlapCase {
    const char* what;
    Card a;
    Card b;
    bool overlap;
};

TEST(TileGeometryTest, OverlapNeedsAllFourStrictComparisons)
{
    const OverlapCase cases[] = {
        {"same place", card(0, 0), card(0, 0), true},
        {"half a pixel into the right neighbour", card(0, 0), card(120.5, 0), true},
        {"touching along the right edge", card(0, 0), card(121, 0), false},
        {"touching along the bottom edge", card(0, 0), card(0, 145), false},
        {"touching at a corner", card(0, 0), card(121, 145), false},
        {"touching along the left edge", card(121, 0), card(0, 0), false},
        {"apart on one axis only", card(0, 0), card(50, 300), false},
        {"scaled card reaching into its neighbour", card(0, 0, 1.5f), card(181, 0), true},
        {"scaled card touching its neighbour", card(0, 0, 1.5f), card(181.5, 0), false},
        // 108 lies inside the unturned card (0..121) but past the clockwise-turned rectangle.
        {"clockwise turn narrows the rectangle", card(0, 0, 1.0f, 10), card(108, 0), false},
        // 125 lies past the unturned card but inside the anticlockwise-turned rectangle.
        {"anticlockwise turn widens the rectangle", card(0, 0, 1.0f, -10), card(125, 0), true},
        {"clockwise turn makes the rectangle taller", card(0, 0, 1.0f, 10), card(0, 146), true},
        // A quarter turn carries (0, 0) to the right of (121, 145): left 133 > right -12. Taken
        // as it stands it misses the card at (0, 0); sorted, it would overlap it.
        {"edges are not sorted", card(0, 0, 1.0f, 90), card(0, 0), false},
        {"edges are not sorted, other order", card(0, 0), card(0, 0, 1.0f, 90), false},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TilesOverlap(c.a, c.b), c.overlap);
    }
}

} // namespace
} // namespace signwall
