#pragma once

#include "wall/ClockRun.h"

#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace signwall {

// The clock that moves the fade animations along, on the display thread. Every 10 ms (as far as
// the system's timers allow) it steps each run in progress by the real time passed since its
// previous tick, so a late tick catches up instead of slowing the fade down.
//
// The timer only runs while some run is in progress: the wall spends most of its time with every
// tile at rest, and a projector PC should not wake up a hundred times a second for nothing. When a
// run is handed over to an idle clock, the time it was idle is not counted.
//
// Runs end, start and restart one another from inside a step (a tile's finish callback relocates it
// and starts its fade-in), so a tick steps the runs that were in progress when it began and are
// still the same runs: a run taken off during the tick is not stepped any more, and a run handed
// over (or over again) during the tick waits for the next one.
class AnimationClock {
public:
    // Monotonic time in nanoseconds.
    using TimeSource = std::function<qint64()>;

    static constexpr int intervalMs = 10;

    // `now` defaults to the steady clock; tests give their own.
    explicit AnimationClock(TimeSource now = {});
    AnimationClock(const AnimationClock&) = delete;
    AnimationClock& operator=(const AnimationClock&) = delete;

    // Hands a run to the clock. A run that is already on the clock counts as a new one.
    void add(ClockRun* run);
    // Takes a run off the clock; nothing happens when it is not on it.
    void remove(ClockRun* run);
    bool contains(const ClockRun* run) const;
    int runCount() const { return int(runs_.size()); }

    // Whether the timer is running, that is whether some run is in progress.
    bool isTicking() const { return timer_.isActive(); }

    // One tick: steps every run by the time passed since the previous tick (or since the clock
    // last left idle). The timer calls this; tests call it with their own time source.
    void tick();
    // Steps every run in progress by exactly `seconds`, leaving the time reading alone.
    void advance(double seconds);

private:
    struct Entry {
        ClockRun* run;
        quint64 serial; // tells a run handed over again apart from the one that was there before
    };
    bool holds(const Entry& entry) const;

    TimeSource now_;
    QTimer timer_;
    std::vector<Entry> runs_;
    quint64 nextSerial_ = 0;
    qint64 lastTick_ = 0;
};

} // namespace signwall
