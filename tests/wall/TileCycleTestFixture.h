#pragma once

#include "wall/TileCycle.h"

#include "CycleTestSupport.h"

#include <QSize>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace signwall::test {

// What the window would hear from the cycle, in order.
struct RecordingObserver : TileObserver {
    enum Kind { Relocated, Opacity, Visibility };
    struct Event {
        Kind kind;
        int tile;
        friend bool operator==(const Event&, const Event&) = default;
    };
    std::vector<Event> events;

    void tileRelocated(int tile) override { events.push_back({Relocated, tile}); }
    void tileOpacityChanged(int tile) override { events.push_back({Opacity, tile}); }
    void tileVisibilityChanged(int tile) override { events.push_back({Visibility, tile}); }
};

// A wall without a window: the cycle over a real picture list and picture folder, driven by a
// fake clock and scripted random draws, in a window whose outer size the test sets.
class TileCycleTest : public ::testing::Test {
protected:
    TileCycleTest()
    {
        giveNames({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        cycle.makeAllTransparent(); // as start-up does
        cycle.setObserver(&observer);
    }

    // Puts `names` into the list so they are shown in the given order, their files in the folder.
    void giveNames(const QStringList& names)
    {
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            folder.add(*it + QStringLiteral(".jpg"));
            list.insertAtCursor(*it);
        }
    }

    // Lets the animation clock tick every 10 ms for `seconds`.
    void runClock(double seconds)
    {
        for (int i = 0; i < int(seconds * 100 + 0.5); ++i) {
            time.pass(0.010);
            clock.tick();
        }
    }

    Card& card(int tile) { return cycle.tile(tile).card; }

    FakeTime time;
    AnimationClock clock{time.source()};
    PictureFolder folder{QStringLiteral("/wall/pic/")};
    PictureList list;
    ScriptedDraw draw;
    QSize outer{1035, 639};
    TileCycle cycle{list, folder, clock, draw.function(), [this] { return outer; }};
    RecordingObserver observer;
};

} // namespace signwall::test
