#pragma once

namespace signwall {

// Something the animation clock steps while it is in progress: a fade animation's run.
class ClockRun {
public:
    // Moves the run on by `seconds`, the real time since the clock's previous tick. The run may
    // end itself here, hand runs to the clock or take them off, its own included.
    virtual void step(double seconds) = 0;

protected:
    ~ClockRun() = default;
};

} // namespace signwall
