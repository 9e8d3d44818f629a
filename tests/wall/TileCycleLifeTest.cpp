#include "TileCycleTestFixture.h"

#include <functional>

namespace signwall {
namespace {

using test::RecordingObserver;
using TileCycleLifeTest = test::TileCycleTest;

// Everything a relocation could change, to show when nothing changed.
struct TileState {
    double x, y, opacity;
    float scale, duration;
    int angle;
    bool visible, reverse, running;
    QString file, hint, label;
    std::vector<int> order;
    int cursor;
    std::size_t draws;
    friend bool operator==(const TileState&, const TileState&) = default;
};

class TileLife : public TileCycleLifeTest {
protected:
    TileState state(int n)
    {
        const Tile& t = cycle.tile(n);
        return {t.card.x,
                t.card.y,
                t.card.opacity,
                t.card.scale,
                t.fade.duration(),
                t.card.angle,
                t.card.visible,
                t.fade.reverse(),
                t.fade.running(),
                t.picture.file,
                t.picture.hint,
                t.label,
                cycle.drawingOrder(),
                list.cursor(),
                draw.asked.size()};
    }

    // Runs the clock in 10 ms ticks until `done` holds, for at most `limit` seconds.
    void runUntil(const std::function<bool()>& done, double limit = 4.0)
    {
        for (int i = 0; i < int(limit * 100) && !done(); ++i)
            runClock(0.010);
    }
    // Until tile `n`'s fade has ended without starting another.
    void runUntilRest(int n)
    {
        runUntil([this, n] { return !cycle.tile(n).fade.running(); });
    }
    // Until the next relocation has taken a name.
    void runUntilRelocated()
    {
        const int before = list.cursor();
        runUntil([this, before] { return list.cursor() != before; });
    }
};

TEST_F(TileLife, FromRestingThroughTwoChangesTakingOneNamePerChange)
{
    const int n = 7;
    const QPointF design = TileLayout::designPlace(n);

    // Resting: at its design place, transparent, shown, no picture, duration 0, no run.
    EXPECT_EQ(card(n).x, design.x());
    EXPECT_EQ(card(n).y, design.y());
    EXPECT_EQ(card(n).opacity, 0.0);
    EXPECT_TRUE(card(n).visible);
    EXPECT_EQ(cycle.tile(n).fade.duration(), 0.0f);
    EXPECT_FALSE(cycle.tile(n).fade.running());
    EXPECT_TRUE(cycle.tile(n).label.isEmpty());

    // First change: the fade-out of duration 0 completes inside the start, and the tile is
    // relocated and fading in before startFadeOut returns, without a tick of the clock.
    cycle.startFadeOut(n);
    EXPECT_EQ(cycle.tile(n).label, QStringLiteral("A"));
    EXPECT_EQ(list.cursor(), 1);
    EXPECT_NE(std::pair(card(n).x, card(n).y), std::pair(design.x(), design.y()));
    EXPECT_TRUE(card(n).visible);
    EXPECT_EQ(card(n).opacity, 0.0);
    const float firstDuration = cycle.tile(n).fade.duration();
    EXPECT_TRUE(firstDuration == 2.0f || firstDuration == 3.0f);
    EXPECT_FALSE(cycle.tile(n).fade.reverse());
    EXPECT_TRUE(cycle.tile(n).fade.running());
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(),
                         RecordingObserver::Event{RecordingObserver::Relocated, n}),
              1);

    // Fading in: 0.2 s at 0, then up to 1 over the duration; its end relocates nothing.
    runClock(0.15);
    EXPECT_EQ(card(n).opacity, 0.0);
    runClock(0.1 + firstDuration / 2.0);
    EXPECT_GT(card(n).opacity, 0.3);
    EXPECT_LT(card(n).opacity, 0.7);
    runUntilRest(n);
    EXPECT_EQ(card(n).opacity, 1.0);
    const TileState showing = state(n);
    EXPECT_EQ(showing.cursor, 1);
    EXPECT_EQ(showing.label, QStringLiteral("A"));

    // Second change: fade-out over the duration drawn at the first change, from 1 to 0, at the
    // same place; only its end relocates the tile, taking the next name.
    cycle.startFadeOut(n);
    EXPECT_TRUE(cycle.tile(n).fade.reverse());
    runClock(0.3);
    EXPECT_GT(card(n).opacity, 0.9);
    runClock(firstDuration / 2.0);
    EXPECT_EQ(card(n).x, showing.x);
    EXPECT_EQ(card(n).y, showing.y);
    EXPECT_EQ(cycle.tile(n).label, QStringLiteral("A"));
    EXPECT_EQ(list.cursor(), 1);
    EXPECT_LT(card(n).opacity, 0.7);

    runUntilRelocated(); // the fade-out ends at 0 and the relocation starts the fade-in at once
    EXPECT_EQ(cycle.tile(n).label, QStringLiteral("B"));
    EXPECT_EQ(list.cursor(), 2);
    EXPECT_FALSE(cycle.tile(n).fade.reverse());
    EXPECT_TRUE(cycle.tile(n).fade.running());
    EXPECT_EQ(card(n).opacity, 0.0);
    EXPECT_EQ(cycle.drawingOrder().back(), n);

    runUntilRest(n);
    EXPECT_EQ(card(n).opacity, 1.0);
    EXPECT_EQ(list.cursor(), 2);
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(),
                         RecordingObserver::Event{RecordingObserver::Relocated, n}),
              2);
}

TEST_F(TileLife, EndOfAFadeInChangesNothing)
{
    cycle.startFadeOut(9);
    runUntilRest(9);
    // Another tile moves meanwhile, so the drawing order is not simply "9 on top".
    cycle.startFadeOut(3);
    ASSERT_EQ(card(9).opacity, 1.0);
    const TileState before = state(9);
    observer.events.clear();

    cycle.fltnmtnFinish(9);
    cycle.RelocateTile(9);
    EXPECT_EQ(state(9), before);
    EXPECT_TRUE(observer.events.empty());
}

TEST_F(TileLife, EndOfAFadeOutAlwaysRelocatesEvenWhenTheCardWasNeverShown)
{
    // A change from a tile's resting state takes exactly one name; so does every later one, with
    // the names coming round again in list order.
    const QStringList expected{"A", "B", "C", "A", "B"};
    for (int i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        cycle.startFadeOut(12);
        if (i > 0)
            runUntilRelocated(); // the fade-out
        EXPECT_EQ(cycle.tile(12).label, expected[i]);
        EXPECT_EQ(list.cursor(), i % 3 + 1);
        runUntilRest(12); // the fade-in
        EXPECT_EQ(card(12).opacity, 1.0);
    }
}

TEST_F(TileLife, OpacityChangesAreReportedForTheFadingTileOnly)
{
    cycle.startFadeOut(2);
    observer.events.clear();
    runUntilRest(2);
    ASSERT_FALSE(observer.events.empty());
    for (const RecordingObserver::Event& e : observer.events) {
        EXPECT_EQ(e.kind, RecordingObserver::Opacity);
        EXPECT_EQ(e.tile, 2);
    }
}

TEST_F(TileLife, EveryTileCanCycleAndTilesNeverStartedStayResting)
{
    // The intake tick's cursor runs over tiles 1 to 20 here; 21 to 24 stay at rest, block their
    // design places and keep taking no names.
    for (int round = 0; round < 2; ++round) {
        for (int n = 1; n <= 20; ++n) {
            cycle.startFadeOut(n);
            runClock(2.0);
        }
    }
    runClock(7.0);
    for (int n = 21; n <= 24; ++n) {
        const QPointF design = TileLayout::designPlace(n);
        EXPECT_EQ(card(n).x, design.x());
        EXPECT_EQ(card(n).y, design.y());
        EXPECT_EQ(card(n).opacity, 0.0);
        EXPECT_TRUE(cycle.tile(n).label.isEmpty());
    }
    for (int n = 1; n <= 20; ++n) {
        EXPECT_EQ(card(n).opacity, 1.0) << "tile " << n;
        EXPECT_TRUE(card(n).visible) << "tile " << n;
        EXPECT_FALSE(cycle.tile(n).fade.running()) << "tile " << n;
    }
    EXPECT_EQ(clock.runCount(), 0);
    EXPECT_FALSE(clock.isTicking());
}

} // namespace
} // namespace signwall
