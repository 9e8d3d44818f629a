#include "wall/FadeAnimation.h"

#include "CycleTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace signwall {
namespace {

class FadeAnimationTest : public ::testing::Test {
protected:
    FadeAnimationTest()
    {
        fade.setOnFinish([this] {
            Finish f{card.opacity, fade.running(), onClock()};
            finishes.push_back(f);
            if (onFinish)
                onFinish();
        });
        fade.setOnOpacityChanged([this] { ++opacityChanges; });
    }

    // The animation is the only run this clock ever gets.
    bool onClock() const { return clock.runCount() == 1; }

    void advance(double seconds)
    {
        time.pass(seconds);
        clock.tick();
    }

    struct Finish {
        double opacity;
        bool running;
        bool onClock;
    };

    test::FakeTime time;
    AnimationClock clock{time.source()};
    Card card;
    FadeAnimation fade{card, clock};
    std::vector<Finish> finishes;
    std::function<void()> onFinish;
    int opacityChanges = 0;
};

TEST_F(FadeAnimationTest, StartingOnAHiddenCardDoesNothing)
{
    for (const float duration : {0.0f, 2.0f}) {
        for (const bool reverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "duration " << duration << " reverse " << reverse);
            card.visible = false;
            card.opacity = 0.5;
            fade.setDuration(duration);
            fade.setReverse(reverse);
            fade.start();
            EXPECT_EQ(card.opacity, 0.5);
            EXPECT_TRUE(finishes.empty());
            EXPECT_FALSE(fade.running());
            EXPECT_FALSE(onClock());
            EXPECT_FALSE(clock.isTicking());
        }
    }
}

TEST_F(FadeAnimationTest, DurationBelowAMillisecondCompletesInsideTheStart)
{
    struct Case {
        float duration;
        bool reverse;
        double end;
    };
    const Case cases[] = {
        {0.0f, true, 0.0},      {0.0f, false, 1.0},    {0.0009f, true, 0.0},
        {-0.0009f, false, 1.0}, {-0.0009f, true, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration << " reverse " << c.reverse);
        finishes.clear();
        card.opacity = 0.5;
        fade.setDuration(c.duration);
        fade.setReverse(c.reverse);
        fade.start();
        ASSERT_EQ(finishes.size(), 1u); // inside start(): nothing has ticked
        EXPECT_EQ(finishes[0].opacity, c.end);
        EXPECT_FALSE(finishes[0].running);
        EXPECT_FALSE(finishes[0].onClock);
        EXPECT_FALSE(fade.running());
        EXPECT_FALSE(clock.isTicking());
    }

    // A millisecond is a run of its own, waiting for the clock.
    finishes.clear();
    card.opacity = 0.5;
    fade.setDuration(0.001f);
    fade.start();
    EXPECT_TRUE(finishes.empty());
    EXPECT_EQ(card.opacity, 0.5);
    EXPECT_TRUE(fade.running());
}

TEST_F(FadeAnimationTest, RunStartedByTheCallbackOfAnInstantRunIsNotDisturbed)
{
    // A tile at rest: its fade-out completes inside the start and its callback starts the
    // fade-in with the new duration.
    card.opacity = 0.0;
    fade.setReverse(true);
    onFinish = [this] {
        onFinish = nullptr;
        fade.setDuration(3.0f);
        fade.setReverse(false);
        fade.start();
    };
    fade.start();

    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_TRUE(fade.running());
    EXPECT_TRUE(onClock());
    EXPECT_EQ(fade.delayLeft(), FadeAnimation::delay);
    EXPECT_EQ(fade.time(), 0.0);
    EXPECT_EQ(card.opacity, 0.0);

    advance(0.25);
    EXPECT_EQ(card.opacity, 0.0);
    advance(1.5);
    EXPECT_DOUBLE_EQ(card.opacity, 0.5);
    advance(1.5);
    ASSERT_EQ(finishes.size(), 2u);
    EXPECT_EQ(finishes[1].opacity, 1.0);
}

TEST_F(FadeAnimationTest, DelayHoldsThePresentOpacityThenTheRunMovesLinearlyToAnExactEnd)
{
    struct Case {
        bool reverse;
        double before; // the opacity the card has when the run starts
        double afterDelay, after05, after15, end;
    };
    const Case cases[] = {
        {true, 0.3, 1.0, 0.75, 0.25, 0.0},  // a fade-out always starts from 1
        {false, 0.8, 0.0, 0.25, 0.75, 1.0}, // a fade-in always starts from 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reverse ? "fade-out" : "fade-in");
        finishes.clear();
        card.opacity = c.before;
        fade.setDuration(2.0f);
        fade.setReverse(c.reverse);
        fade.start();
        EXPECT_EQ(card.opacity, c.before);

        advance(0.125);
        advance(0.0625); // 0.1875 of the 0.2 s delay
        EXPECT_EQ(card.opacity, c.before);
        EXPECT_NEAR(fade.delayLeft(), 0.0125, 1e-12);

        advance(0.0625); // the delay runs out; the 0.05 s past it is not counted
        EXPECT_EQ(card.opacity, c.afterDelay);
        EXPECT_EQ(fade.delayLeft(), 0.0);
        advance(0.5);
        EXPECT_EQ(card.opacity, c.after05);
        advance(1.0);
        EXPECT_EQ(card.opacity, c.after15);
        EXPECT_TRUE(finishes.empty());

        advance(1.0); // overshoots the duration by half a second
        EXPECT_EQ(card.opacity, c.end);
        ASSERT_EQ(finishes.size(), 1u);
        EXPECT_EQ(finishes[0].opacity, c.end);
        EXPECT_FALSE(finishes[0].running);
        EXPECT_FALSE(finishes[0].onClock);
        EXPECT_FALSE(clock.isTicking());

        advance(1.0);
        EXPECT_EQ(finishes.size(), 1u);
    }
}

TEST_F(FadeAnimationTest, TenMillisecondTicksGiveOpacityProportionalToTimeAndOneFinish)
{
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "fade-out" : "fade-in");
        finishes.clear();
        fade.setDuration(3.0f);
        fade.setReverse(reverse);
        fade.start();
        double sinceDelay = -FadeAnimation::delay;
        bool delayOver = false;
        for (int i = 0; i < 400 && finishes.empty(); ++i) {
            advance(0.010);
            sinceDelay += 0.010;
            if (!delayOver && fade.delayLeft() == 0.0) {
                delayOver = true;
                sinceDelay = 0.0;
            }
            if (delayOver && finishes.empty()) {
                const double progress = sinceDelay / 3.0;
                EXPECT_NEAR(card.opacity, reverse ? 1.0 - progress : progress, 1e-9);
            }
        }
        ASSERT_EQ(finishes.size(), 1u);
        EXPECT_EQ(card.opacity, reverse ? 0.0 : 1.0);
    }
}

TEST_F(FadeAnimationTest, StartingWhileARunIsInProgressStartsItOverWithoutACallback)
{
    fade.setDuration(2.0f);
    fade.setReverse(true);
    card.opacity = 1.0;
    fade.start();
    advance(0.25);
    advance(0.5);
    ASSERT_EQ(card.opacity, 0.75);

    fade.start();
    EXPECT_TRUE(finishes.empty());
    EXPECT_TRUE(fade.running());
    EXPECT_EQ(fade.delayLeft(), FadeAnimation::delay);
    EXPECT_EQ(fade.time(), 2.0);
    EXPECT_EQ(card.opacity, 0.75); // held through the new delay

    advance(0.125);
    fade.start(); // again, inside the delay
    advance(0.125);
    EXPECT_EQ(card.opacity, 0.75);
    advance(0.125);
    EXPECT_EQ(card.opacity, 1.0);
    advance(2.0);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(card.opacity, 0.0);
}

TEST_F(FadeAnimationTest, CallbackCanStartTheNextRunBecauseTheEndedRunHasLeftTheClock)
{
    fade.setDuration(2.0f);
    card.opacity = 0.0;
    onFinish = [this] {
        onFinish = nullptr;
        fade.setReverse(true);
        fade.start();
    };
    fade.start();
    advance(0.25);
    advance(2.0);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_TRUE(fade.running());
    EXPECT_TRUE(onClock());
    EXPECT_EQ(fade.delayLeft(), FadeAnimation::delay);
    EXPECT_EQ(card.opacity, 1.0);

    advance(0.25);
    advance(2.0);
    ASSERT_EQ(finishes.size(), 2u);
    EXPECT_EQ(card.opacity, 0.0);
}

TEST_F(FadeAnimationTest, StepOfNoLengthDoesNotEndARun)
{
    // Two ticks on one clock reading: a fade-in still at 0 must not count as ended there.
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "fade-out" : "fade-in");
        fade.setDuration(2.0f);
        fade.setReverse(reverse);
        fade.start();
        advance(0.25);
        advance(0.0);
        EXPECT_TRUE(fade.running());
        EXPECT_TRUE(finishes.empty());
        advance(2.0);
        ASSERT_EQ(finishes.size(), 1u);
        finishes.clear();
    }
}

TEST_F(FadeAnimationTest, OpacityChangesAreReportedOnlyWhenTheValueChanges)
{
    card.opacity = 1.0;
    fade.setDuration(2.0f);
    fade.setReverse(true);
    fade.start();
    advance(0.125);
    advance(0.125); // the delay ends and sets 1, which the card already has
    EXPECT_EQ(opacityChanges, 0);
    advance(0.5);
    EXPECT_EQ(opacityChanges, 1);
    advance(2.0);
    EXPECT_EQ(opacityChanges, 2);
}

TEST_F(FadeAnimationTest, DestroyedAnimationLeavesTheClock)
{
    Card other;
    auto doomed = std::make_unique<FadeAnimation>(other, clock);
    doomed->setDuration(2.0f);
    doomed->start();
    EXPECT_EQ(clock.runCount(), 1);
    doomed.reset();
    EXPECT_EQ(clock.runCount(), 0);
    EXPECT_FALSE(clock.isTicking());
    advance(0.5);
}

} // namespace
} // namespace signwall
