#pragma once

#include "wall/AnimationClock.h"
#include "wall/Card.h"
#include "wall/ClockRun.h"

#include <functional>

namespace signwall {

// A tile's fade animation (`fltnmtn1` to `fltnmtn24`): it takes its card's opacity from the start
// value 0 to the stop value 1 (fade-in) or, with the reverse flag set, from 1 to 0 (fade-out),
// linearly over the duration, after a delay of 0.2 s. Every run ends with one call of the finish
// callback, after the run has left the clock, with the opacity at exactly 0 or 1; the tile cycle
// relies on that exact value to tell a fade-out from a fade-in.
class FadeAnimation : private ClockRun {
public:
    static constexpr double startValue = 0.0;
    static constexpr double stopValue = 1.0;
    static constexpr double delay = 0.2; // seconds before each run moves
    // A duration below this (in absolute value) completes a run inside start().
    static constexpr double instantDuration = 0.001;

    // The clock must outlive the animation.
    FadeAnimation(Card& card, AnimationClock& clock);
    ~FadeAnimation();
    FadeAnimation(const FadeAnimation&) = delete;
    FadeAnimation& operator=(const FadeAnimation&) = delete;

    float duration() const { return duration_; }
    void setDuration(float seconds) { duration_ = seconds; }
    bool reverse() const { return reverse_; }
    // Set during a run past its delay, it turns the run round where it stands: the time counts
    // the other way from its present value, with no delay and no jump (the tile cycle relies on
    // this to take a half faded-in card off).
    void setReverse(bool reverse) { reverse_ = reverse; }

    // Runs at the end of every run. It may start this animation again.
    void setOnFinish(std::function<void()> onFinish) { onFinish_ = std::move(onFinish); }
    // Runs each time the animation changes the card's opacity (on every clock step of a run, so
    // it must be cheap).
    void setOnOpacityChanged(std::function<void()> onChanged)
    {
        onOpacityChanged_ = std::move(onChanged);
    }

    // Starts a run from the start or stop value, never from the card's present opacity:
    // - a hidden card: nothing at all happens;
    // - a duration below 0.001 s: the opacity goes straight to the run's end value and the finish
    //   callback runs, both inside this call;
    // - otherwise the run waits out the delay on the clock, holding the present opacity, then
    //   jumps to its first value and moves linearly to its end value.
    // A run already in progress starts over, without a finish callback for the part already run.
    void start();

    // Ends a run where it stands, with no finish callback; the opacity stays as it is.
    void stop();

    bool running() const { return running_; }
    double delayLeft() const { return delayLeft_; } // seconds of delay still to wait
    double time() const { return t_; }              // the run's time, 0 .. duration

private:
    void step(double seconds) override;
    void setOpacity(double opacity);
    void finish();

    Card& card_;
    AnimationClock& clock_;
    float duration_ = 0.0f;
    bool reverse_ = false;
    bool running_ = false;
    double delayLeft_ = 0.0;
    double t_ = 0.0;
    std::function<void()> onFinish_;
    std::function<void()> onOpacityChanged_;
};

} // namespace signwall
