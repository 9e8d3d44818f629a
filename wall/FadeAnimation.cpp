#include "wall/FadeAnimation.h"

#include <cmath>

namespace signwall {

FadeAnimation::FadeAnimation(Card& card, AnimationClock& clock) : card_(card), clock_(clock) {}

FadeAnimation::~FadeAnimation()
{
    clock_.remove(this);
}

void FadeAnimation::start()
{
    if (!card_.visible)
        return;
    if (std::fabs(double(duration_)) < instantDuration) {
        // Completes at once. A tile at rest has duration 0, so its first fade-out relocates it
        // right here, inside the intake tick. The callback may start this animation again; nothing
        // below it touches the run, so that new run goes on undisturbed.
        clock_.remove(this);
        running_ = false;
        delayLeft_ = 0.0;
        t_ = reverse_ ? 0.0 : double(duration_);
        setOpacity(reverse_ ? startValue : stopValue);
        if (onFinish_)
            onFinish_();
        return;
    }
    running_ = true;
    delayLeft_ = delay;
    t_ = reverse_ ? double(duration_) : 0.0;
    clock_.add(this);
}

void FadeAnimation::stop()
{
    clock_.remove(this);
    running_ = false;
    delayLeft_ = 0.0;
}

void FadeAnimation::step(double seconds)
{
    const double duration = duration_;
    if (delayLeft_ > 0.0) {
        delayLeft_ -= seconds;
        if (delayLeft_ > 0.0)
            return;
        // The delay is over: whatever the opacity was, a fade-out shows the card fully and a
        // fade-in hides it before moving. The part of this step past the delay is dropped.
        delayLeft_ = 0.0;
        t_ = reverse_ ? duration : 0.0;
        setOpacity(t_ / duration);
        return;
    }
    // Each direction ends only at its own bound, so a step of no length (two ticks on one clock
    // reading) cannot end a fade-in at 0 or a fade-out at 1. A negative duration ends at once.
    bool ended = false;
    if (reverse_) {
        t_ -= seconds;
        if (t_ <= 0.0) {
            t_ = 0.0;
            ended = true;
        }
    } else {
        t_ += seconds;
        if (t_ >= duration) {
            t_ = duration;
            ended = true;
        }
    }
    // t / duration is exactly 0 or exactly 1 at the end.
    setOpacity(t_ / duration);
    if (ended)
        finish();
}

void FadeAnimation::finish()
{
    // Off the clock first, so the callback can start a new run of this animation.
    clock_.remove(this);
    running_ = false;
    if (onFinish_)
        onFinish_();
}

void FadeAnimation::setOpacity(double opacity)
{
    if (card_.opacity == opacity)
        return;
    card_.opacity = opacity;
    if (onOpacityChanged_)
        onOpacityChanged_();
}

} // namespace signwall
