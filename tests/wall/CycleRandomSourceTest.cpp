#include "wall/RandomSource.h"
#include "wall/TileCycle.h"

#include <QSize>

#include <gtest/gtest.h>

#include <set>

namespace signwall {
namespace {

TEST(CycleRandomSourceTest, DrawsCoverExactlyZeroToNMinusOne)
{
    RandomSource::seedFromClock();
    for (const int n : {1, 2, 30, 839}) {
        SCOPED_TRACE(n);
        std::set<int> seen;
        for (int i = 0; i < 40 * n; ++i) {
            const int value = RandomSource::draw(n);
            ASSERT_GE(value, 0);
            ASSERT_LT(value, n);
            seen.insert(value);
        }
        EXPECT_EQ(int(seen.size()), n);
    }
    EXPECT_EQ(RandomSource::draw(0), 0);
}

TEST(CycleRandomSourceTest, TheWallsOwnGeneratorKeepsTurnsScalesDurationsAndPlacesInRange)
{
    AnimationClock clock;
    PictureFolder folder(QStringLiteral("/wall/pic/"));
    PictureList list;
    folder.add(QStringLiteral("A.jpg"));
    list.insertAtCursor(QStringLiteral("A"));
    TileCycle cycle(list, folder, clock, RandomSource::drawFunction(),
                    [] { return QSize(1035, 639); });

    std::set<int> angles;
    std::set<float> scales, durations;
    for (int i = 0; i < 3000; ++i) {
        Card& card = cycle.tile(1).card;
        card.opacity = 0.0;
        cycle.RelocateTile(1);
        angles.insert(card.angle);
        scales.insert(card.scale);
        durations.insert(cycle.tile(1).fade.duration());
        ASSERT_GE(card.x, 0);
        ASSERT_LE(card.x, 838);
        ASSERT_GE(card.y, 0);
        ASSERT_LE(card.y, 418);
    }
    EXPECT_EQ(*angles.begin(), -15);
    EXPECT_EQ(*angles.rbegin(), 14);
    EXPECT_EQ(angles.size(), 30u);
    EXPECT_FLOAT_EQ(*scales.begin(), 1.30f);
    EXPECT_FLOAT_EQ(*scales.rbegin(), 1.59f);
    EXPECT_EQ(scales.size(), 30u);
    EXPECT_EQ(durations, (std::set<float>{2.0f, 3.0f}));
}

} // namespace
} // namespace signwall
