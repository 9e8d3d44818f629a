#include "wall/TileGeometry.h"

#include "TileCycleTestFixture.h"

#include <functional>
#include <memory>

namespace signwall {
namespace {

using test::RecordingObserver;
using TileCycleRelocationTest = test::TileCycleTest;

TEST_F(TileCycleRelocationTest, DrawsTurnDurationAndScaleThenPlacesTheCardAndFadesItIn)
{
    outer = QSize(1920, 1080);
    cycle.tile(3).label = QStringLiteral("old");
    bool checkedAtRelocation = false;
    struct Peek : RecordingObserver {
        std::function<void()> atRelocation;
        void tileRelocated(int tile) override
        {
            RecordingObserver::tileRelocated(tile);
            atRelocation();
        }
    } peek;
    peek.atRelocation = [&] {
        // Everything the sprite is built from is in place before the card is shown again.
        EXPECT_FALSE(card(3).visible);
        EXPECT_EQ(cycle.tile(3).label, QStringLiteral("A"));
        EXPECT_EQ(card(3).x, 1500);
        EXPECT_EQ(cycle.drawingOrder().back(), 3);
        checkedAtRelocation = true;
    };
    cycle.setObserver(&peek);

    draw.script = {7, 1, 12, 1500, 800};
    cycle.RelocateTile(3);

    EXPECT_EQ(draw.asked, (std::vector<int>{30, 2, 30, 1724, 860}));
    const Tile& tile = cycle.tile(3);
    EXPECT_EQ(tile.card.angle, -8);
    EXPECT_EQ(tile.fade.duration(), 3.0f);
    EXPECT_FALSE(tile.fade.reverse());
    EXPECT_FLOAT_EQ(tile.card.scale, 1.42f);
    EXPECT_EQ(tile.picture.hint, QStringLiteral("A"));
    EXPECT_EQ(tile.picture.file, QStringLiteral("/wall/pic/A.jpg"));
    EXPECT_EQ(tile.label, QStringLiteral("A"));
    EXPECT_EQ(list.cursor(), 1);
    EXPECT_EQ(tile.card.x, 1500);
    EXPECT_EQ(tile.card.y, 800);
    EXPECT_TRUE(tile.card.visible);
    EXPECT_EQ(tile.card.opacity, 0.0);
    EXPECT_EQ(cycle.drawingOrder().back(), 3);

    // The fade-in is on the clock.
    EXPECT_TRUE(tile.fade.running());
    EXPECT_EQ(clock.runCount(), 1);

    EXPECT_TRUE(checkedAtRelocation);
    EXPECT_EQ(peek.events, (std::vector<RecordingObserver::Event>{
                               {RecordingObserver::Visibility, 3},
                               {RecordingObserver::Relocated, 3},
                               {RecordingObserver::Visibility, 3},
                           }));

    // It waits out its delay at 0, then rises.
    runClock(FadeAnimation::delay - 0.05);
    EXPECT_EQ(tile.card.opacity, 0.0);
    runClock(0.1);
    EXPECT_GT(tile.card.opacity, 0.0);
}

TEST_F(TileCycleRelocationTest, LowestAndHighestDrawsGiveTheEndsOfEveryRange)
{
    struct Case {
        QSize outer;
        int xRange, yRange;
    };
    const Case cases[] = {
        {{1035, 639}, 839, 419},   // the window at its design size: X 0..838, Y 0..418
        {{1920, 1080}, 1724, 860}, // full screen: X 0..1723, Y 0..859
        {{197, 221}, 1, 1},        // the smallest window with a place to draw
    };
    struct End {
        const char* what;
        std::function<int(int)> pick;
        int angle;
        float duration;
        float scale;
        bool highest;
    };
    const End ends[] = {
        {"lowest", [](int) { return 0; }, -15, 2.0f, 1.30f, false},
        {"highest", [](int n) { return n - 1; }, 14, 3.0f, 1.59f, true},
    };
    for (const Case& c : cases) {
        for (const End& end : ends) {
            SCOPED_TRACE(testing::Message()
                         << c.outer.width() << "x" << c.outer.height() << " " << end.what);
            std::vector<int> asked;
            TileCycle wall(
                list, folder, clock,
                [&](int n) {
                    asked.push_back(n);
                    return end.pick(n);
                },
                [&] { return c.outer; });
            wall.tile(1).card.opacity = 0.0;
            wall.RelocateTile(1);

            const Card& moved = wall.tile(1).card;
            EXPECT_EQ(moved.angle, end.angle);
            EXPECT_EQ(wall.tile(1).fade.duration(), end.duration);
            EXPECT_FLOAT_EQ(moved.scale, end.scale);
            EXPECT_EQ(moved.x, end.highest ? c.xRange - 1 : 0);
            EXPECT_EQ(moved.y, end.highest ? c.yRange - 1 : 0);
            ASSERT_GE(asked.size(), 5u);
            EXPECT_EQ(asked[3], c.xRange);
            EXPECT_EQ(asked[4], c.yRange);
        }
    }
}

TEST_F(TileCycleRelocationTest, TooSmallWindowPutsTheCardAtZeroOnThatAxisWithoutDrawing)
{
    // The axis without room draws nothing, the other draws as usual. Every place drawn here lies
    // on tile 1, so all 16 tries run and show the draws of each.
    struct Case {
        QSize outer;
        std::vector<int> placeDraws; // the ranges asked for in one try
        double x, y;
    };
    const Case cases[] = {
        {{150, 639}, {419}, 0, 100},
        {{196, 639}, {419}, 0, 100}, // a range of exactly 0
        {{1035, 200}, {839}, 100, 0},
        {{100, 100}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outer.width() << "x" << c.outer.height());
        outer = c.outer;
        draw.asked.clear();
        draw.script = {0, 0, 0};
        for (int i = 0; i < TileCycle::placeTries; ++i) {
            for (std::size_t j = 0; j < c.placeDraws.size(); ++j)
                draw.script.push_back(100);
        }
        card(1).opacity = 0.0;
        card(1).x = 500; // somewhere the card cannot be put back to by chance
        card(1).y = 500;
        cycle.RelocateTile(1);

        EXPECT_EQ(card(1).x, c.x);
        EXPECT_EQ(card(1).y, c.y);
        std::vector<int> expected{30, 2, 30};
        for (int i = 0; i < TileCycle::placeTries; ++i)
            expected.insert(expected.end(), c.placeDraws.begin(), c.placeDraws.end());
        EXPECT_EQ(draw.asked, expected);
        EXPECT_TRUE(draw.script.empty());
        EXPECT_TRUE(card(1).visible);
        EXPECT_TRUE(cycle.tile(1).fade.running());
    }
}

TEST_F(TileCycleRelocationTest, StopsAtTheFirstFreePlaceAndKeepsTheSixteenthWhenNoneIsFree)
{
    outer = QSize(1920, 1080);
    // Tile 2's design place (160, 16) is taken; (1500, 800) is free.
    const std::pair<int, int> taken{160, 16}, free{1500, 800}, lastTaken{300, 180};
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> places;
        int tries;
        std::pair<int, int> result;
    };
    std::vector<std::pair<int, int>> fifteenTaken(15, taken);
    auto crowded = fifteenTaken;
    crowded.push_back(lastTaken);
    crowded.push_back(free); // a 17th place that must never be drawn
    auto freeLast = fifteenTaken;
    freeLast.push_back(free);
    const Case cases[] = {
        {"free at once", {free}, 1, free},
        {"free at the third try", {taken, taken, free}, 3, free},
        {"free at the sixteenth try", freeLast, 16, free},
        {"nowhere free", crowded, 16, lastTaken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        draw.asked.clear();
        draw.script = {15, 0, 0};
        for (const auto& [x, y] : c.places) {
            draw.script.push_back(x);
            draw.script.push_back(y);
        }
        card(5).opacity = 0.0;
        cycle.RelocateTile(5);

        EXPECT_EQ(draw.asked.size(), 3u + 2u * c.tries);
        EXPECT_EQ(card(5).x, c.result.first);
        EXPECT_EQ(card(5).y, c.result.second);
        // Overlapping or not, the card goes on top, is shown and fades in.
        EXPECT_EQ(cycle.drawingOrder().back(), 5);
        EXPECT_TRUE(card(5).visible);
        EXPECT_TRUE(cycle.tile(5).fade.running());
        draw.script.clear();
    }
}

TEST_F(TileCycleRelocationTest, ResizedWindowChangesTheRangesOfLaterPlacesOnly)
{
    outer = QSize(1920, 1080); // full screen
    draw.script = {0, 0, 0, 1700, 850};
    cycle.RelocateTile(1);
    ASSERT_EQ(card(1).x, 1700);

    outer = QSize(1035, 639); // back to a window
    draw.asked.clear();
    draw.script = {0, 0, 0, 838, 418};
    cycle.RelocateTile(2);
    EXPECT_EQ(draw.asked, (std::vector<int>{30, 2, 30, 839, 419}));
    EXPECT_EQ(card(2).x, 838);
    // The earlier card keeps its place, now outside the window.
    EXPECT_EQ(card(1).x, 1700);
    EXPECT_EQ(card(1).y, 850);
}

TEST_F(TileCycleRelocationTest, CardThatIsNotFullyTransparentIsLeftAlone)
{
    for (const double opacity : {1.0, 0.5, 0.001}) {
        SCOPED_TRACE(opacity);
        card(4).opacity = opacity;
        cycle.RelocateTile(4);
        EXPECT_TRUE(draw.asked.empty());
        EXPECT_EQ(list.cursor(), 0);
        EXPECT_TRUE(cycle.tile(4).label.isEmpty());
        EXPECT_TRUE(observer.events.empty());
    }
    card(4).opacity = 0.0;
    cycle.RelocateTile(4);
    EXPECT_EQ(list.cursor(), 1);
}

TEST_F(TileCycleRelocationTest, EachRelocatedCardGoesToTheTopOfTheDrawingOrder)
{
    std::vector<int> order;
    for (int n = 1; n <= 24; ++n)
        order.push_back(n);
    EXPECT_EQ(cycle.drawingOrder(), order); // card 24 on top at creation

    for (const int n : {5, 2, 24, 5}) {
        card(n).opacity = 0.0;
        cycle.RelocateTile(n);
        std::erase(order, n);
        order.push_back(n);
        EXPECT_EQ(cycle.drawingOrder(), order);
    }
}

TEST_F(TileCycleRelocationTest, StartUpMakesEveryCardTransparentInOrder)
{
    observer.events.clear();
    for (int n = 1; n <= 24; ++n)
        card(n).opacity = 1.0;
    cycle.makeAllTransparent();
    std::vector<RecordingObserver::Event> expected;
    for (int n = 1; n <= 24; ++n) {
        EXPECT_EQ(card(n).opacity, 0.0);
        EXPECT_TRUE(card(n).visible);
        expected.push_back({RecordingObserver::Opacity, n});
    }
    EXPECT_EQ(observer.events, expected);
}

TEST_F(TileCycleRelocationTest, EveryOtherCardBlocksAPlaceWhateverItsStateButNeverTheCardItself)
{
    struct Case {
        const char* what;
        std::function<void(TileCycle&)> arrange;
        int tile;
        bool overlaps;
    };
    const auto moveTo = [](TileCycle& wall, int n, double x, double y) {
        wall.tile(n).card.x = x;
        wall.tile(n).card.y = y;
    };
    const Case cases[] = {
        {"a card at its design place is not tested against itself", [](TileCycle&) {}, 1, false},
        {"touching the next card's edge is free", [&](TileCycle& w) { moveTo(w, 1, 39, 16); }, 1,
         false},
        {"a pixel further overlaps it", [&](TileCycle& w) { moveTo(w, 1, 40, 16); }, 1, true},
        {"a card never moved from its design place blocks",
         [&](TileCycle& w) { moveTo(w, 1, 700, 500); }, 1, true},
        {"a transparent, hidden card blocks",
         [&](TileCycle& w) {
             moveTo(w, 1, 700, 500);
             w.tile(24).card.opacity = 0.0;
             w.tile(24).card.visible = false;
         },
         1, true},
        {"two cards on one place both overlap", [&](TileCycle& w) { moveTo(w, 2, 24, 16); }, 2,
         true},
        {"two cards on one place both overlap, the other way",
         [&](TileCycle& w) { moveTo(w, 2, 24, 16); }, 1, true},
        {"a turned card stands clear where the unturned one would not",
         [&](TileCycle& w) {
             moveTo(w, 1, 50, 16); // unturned its right edge would be 171, into tile 2
             w.tile(1).card.angle = 14;
         },
         1, false},
        {"far outside the window is free", [&](TileCycle& w) { moveTo(w, 1, 5000, 5000); }, 1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileCycle wall(list, folder, clock, draw.function(), [this] { return outer; });
        c.arrange(wall);
        EXPECT_EQ(wall.TileOverlapsOthers(c.tile), c.overlaps);
    }

    // At creation no card overlaps another.
    for (int n = 1; n <= 24; ++n)
        EXPECT_FALSE(cycle.TileOverlapsOthers(n)) << "tile " << n;
}

} // namespace
} // namespace signwall
