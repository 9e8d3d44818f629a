#include "wall/AnimationClock.h"

#include <algorithm>
#include <chrono>

namespace signwall {

namespace {

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

AnimationClock::AnimationClock(TimeSource now)
    : now_(now ? std::move(now) : TimeSource(&steadyNanoseconds))
{
    timer_.setInterval(intervalMs);
    // A coarse timer may be 5 % late on every tick; the fades are stepped by real time either way,
    // but precise ticks keep them smooth.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
}

void AnimationClock::add(ClockRun* run)
{
    const auto found =
        std::find_if(runs_.begin(), runs_.end(), [run](const Entry& e) { return e.run == run; });
    if (found != runs_.end()) {
        found->serial = ++nextSerial_;
        return;
    }
    if (runs_.empty()) {
        // Leaving idle: the first step covers the time from now, not the time spent idle.
        lastTick_ = now_();
        timer_.start();
    }
    runs_.push_back({run, ++nextSerial_});
}

void AnimationClock::remove(ClockRun* run)
{
    std::erase_if(runs_, [run](const Entry& e) { return e.run == run; });
    if (runs_.empty())
        timer_.stop();
}

bool AnimationClock::contains(const ClockRun* run) const
{
    return std::any_of(runs_.begin(), runs_.end(), [run](const Entry& e) { return e.run == run; });
}

bool AnimationClock::holds(const Entry& entry) const
{
    return std::any_of(runs_.begin(), runs_.end(), [&entry](const Entry& e) {
        return e.run == entry.run && e.serial == entry.serial;
    });
}

void AnimationClock::tick()
{
    const qint64 now = now_();
    const double seconds = double(now - lastTick_) / 1e9;
    lastTick_ = now;
    advance(seconds);
}

void AnimationClock::advance(double seconds)
{
    // Steps run callbacks that change the list; the snapshot (at most 24 runs) keeps the iteration
    // safe, and holds() skips every entry that is no longer the run it was. The pointer is only
    // followed once holds() has found it on the clock, so a run destroyed meanwhile is never
    // touched.
    const std::vector<Entry> snapshot = runs_;
    for (const Entry& entry : snapshot) {
        if (holds(entry))
            entry.run->step(seconds);
    }
}

} // namespace signwall
