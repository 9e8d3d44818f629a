#include "wall/AnimationClock.h"

#include "CycleTestSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace signwall {
namespace {

// A run that records the steps it gets and can act on the clock from inside a step.
struct RecordingRun : ClockRun {
    std::vector<double> steps;
    std::function<void()> onStep;

    void step(double seconds) override
    {
        steps.push_back(seconds);
        if (onStep)
            onStep();
    }
};

class AnimationClockTest : public ::testing::Test {
protected:
    // Moves the fake time on and lets the clock tick once.
    void tickAfter(double seconds)
    {
        time.pass(seconds);
        clock.tick();
    }

    test::FakeTime time;
    AnimationClock clock{time.source()};
};

TEST_F(AnimationClockTest, StepsEveryRunByTheRealTimeSinceThePreviousTick)
{
    RecordingRun a, b;
    clock.add(&a);
    time.pass(0.004);
    clock.add(&b); // already ticking: the first step of b covers the time since the last tick
    tickAfter(0.003);
    tickAfter(0.025); // a late tick catches up
    tickAfter(0.010);

    ASSERT_EQ(a.steps.size(), 3u);
    EXPECT_NEAR(a.steps[0], 0.007, 1e-12);
    EXPECT_NEAR(a.steps[1], 0.025, 1e-12);
    EXPECT_NEAR(a.steps[2], 0.010, 1e-12);
    EXPECT_EQ(b.steps, a.steps);
}

TEST_F(AnimationClockTest, TimerRunsOnlyWhileARunIsInProgressAndIdleTimeIsNotCounted)
{
    RecordingRun run;
    EXPECT_FALSE(clock.isTicking());
    clock.add(&run);
    EXPECT_TRUE(clock.isTicking());
    tickAfter(0.010);
    clock.remove(&run);
    EXPECT_FALSE(clock.isTicking());

    time.pass(5.0); // the wall at rest
    clock.add(&run);
    EXPECT_TRUE(clock.isTicking());
    tickAfter(0.010);
    ASSERT_EQ(run.steps.size(), 2u);
    EXPECT_NEAR(run.steps[1], 0.010, 1e-12);
}

TEST_F(AnimationClockTest, RunsTakenOffDuringATickAreNotSteppedAnyMore)
{
    RecordingRun first, second, third;
    first.onStep = [&] { clock.remove(&second); };
    clock.add(&first);
    clock.add(&second);
    clock.add(&third);
    tickAfter(0.010);
    EXPECT_EQ(first.steps.size(), 1u);
    EXPECT_TRUE(second.steps.empty());
    EXPECT_EQ(third.steps.size(), 1u);
}

TEST_F(AnimationClockTest, RunsDestroyedDuringATickAreNeverTouched)
{
    RecordingRun first;
    auto doomed = std::make_unique<RecordingRun>();
    first.onStep = [&] {
        clock.remove(doomed.get());
        doomed.reset();
    };
    clock.add(&first);
    clock.add(doomed.get());
    tickAfter(0.010); // under the address sanitizer a touch of the freed run fails here
    EXPECT_EQ(first.steps.size(), 1u);
}

TEST_F(AnimationClockTest, RunsHandedOverDuringATickWaitForTheNextTick)
{
    RecordingRun first, added, restarted;
    first.onStep = [&] {
        clock.add(&added);
        clock.remove(&restarted); // a run that ends ...
        clock.add(&restarted);    // ... and whose callback starts it again
    };
    clock.add(&first);
    clock.add(&restarted);
    tickAfter(0.010);
    EXPECT_TRUE(added.steps.empty());
    EXPECT_TRUE(restarted.steps.empty());

    first.onStep = nullptr;
    tickAfter(0.020);
    EXPECT_EQ(added.steps, std::vector<double>{0.020});
    EXPECT_EQ(restarted.steps, std::vector<double>{0.020});
}

TEST_F(AnimationClockTest, HandingOverARunOnTheClockAgainCountsAsANewRun)
{
    RecordingRun first, second;
    first.onStep = [&] { clock.add(&second); }; // a restart while in progress
    clock.add(&first);
    clock.add(&second);
    tickAfter(0.010);
    EXPECT_TRUE(second.steps.empty());
    EXPECT_EQ(clock.runCount(), 2);
}

TEST_F(AnimationClockTest, LastRunEndingInsideATickStopsTheTimerAndARestartResumesIt)
{
    RecordingRun run;
    run.onStep = [&] {
        clock.remove(&run);
        EXPECT_FALSE(clock.isTicking());
        clock.add(&run);
    };
    clock.add(&run);
    tickAfter(0.010);
    EXPECT_TRUE(clock.isTicking());
    EXPECT_TRUE(clock.contains(&run));
}

TEST(AnimationClockTimerTest, TimerStepsRunsFromTheEventLoopUntilTheyEnd)
{
    AnimationClock clock; // the steady clock and the real timer
    struct Countdown : ClockRun {
        AnimationClock* clock = nullptr;
        double left = 0.05;
        int steps = 0;
        void step(double seconds) override
        {
            ++steps;
            left -= seconds;
            if (left <= 0)
                clock->remove(this);
        }
    } run;
    run.clock = &clock;
    clock.add(&run);

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!clock.contains(&run))
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // a guard, not a measure of speed
    loop.exec();

    EXPECT_FALSE(clock.contains(&run));
    EXPECT_LE(run.left, 0.0);
    EXPECT_GE(run.steps, 1);
    EXPECT_FALSE(clock.isTicking());
}

} // namespace
} // namespace signwall
