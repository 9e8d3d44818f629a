#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace signwall {

// How a program that the console started ended, as the console saw it.
struct ProgramEnd {
    enum class Kind {
        Exited,        // it returned from main, with `code`
        Crashed,       // a signal or an unhandled fault ended it
        FailedToStart, // it could not be started at all (missing, not executable)
    };
    Kind kind = Kind::Exited;
    int code = 0;
    // The last line it printed, when it printed any: the page names its reason there (the port
    // taken, the file refused).
    QString lastLine;
};

// The console's keeping of one of the two programs it runs for the evening: the sign-in page
// (`signwall-join`) or the wall (`signwall`). While the event runs, the page is started again
// whenever it ends; the wall whenever it ends other than by its own "退出" (exit code 0), since a
// wall that crashed leaves the desktop on the projector. Restarts come at once the first time,
// then after 1, 2, 4, 8, 16 and at most 30 seconds while they keep failing, so that a program
// that cannot start (a port taken, a file refused) is not started in a loop; a run of a minute or
// more counts as healthy and the next restart comes at once again. The organiser's "结束" stops
// both and none is started again. Pure rules, on a clock the caller passes.
class Supervision {
public:
    using Clock = std::chrono::steady_clock;
    enum class Program { Page, Wall };
    enum class State {
        Stopped,    // not started, or stopped by the organiser
        Running,    // started, and not ended since
        Restarting, // ended by itself, to be started again at restartAt()
        Quit,       // the wall ended by its own "退出": left so
    };

    // The longest pause before a restart, and how long a run must last to be healthy.
    static constexpr std::chrono::seconds longestPause{30};
    static constexpr std::chrono::seconds healthyRun{60};

    explicit Supervision(Program program) : program_(program) {}

    // The console started the program (the organiser's "开始", or a restart that came due).
    void started(Clock::time_point now);
    // The program ended without the console asking: what happens next is state() and
    // restartAt().
    void ended(const ProgramEnd& end, Clock::time_point now);
    // The organiser's "结束" (or the console closing): nothing is started again.
    void stopped();

    State state() const { return state_; }
    // When the program is to be started again (state Restarting).
    std::optional<Clock::time_point> restartAt() const { return restartAt_; }
    // Whether a restart is due at `now`.
    bool restartDue(Clock::time_point now) const
    {
        return state_ == State::Restarting && restartAt_ && now >= *restartAt_;
    }
    // How often it was started again since the organiser's "开始".
    int restarts() const { return restarts_; }
    // How it ended last, for the organiser: what it said and why it is started again or not.
    const std::optional<ProgramEnd>& lastEnd() const { return lastEnd_; }

    // The program's state in the organiser's words, e.g. "运行中", "已退出（墙上的“退出”）",
    // "3 秒后重新启动：端口已被占用".
    QString describe(Clock::time_point now) const;

private:
    Program program_;
    State state_ = State::Stopped;
    std::optional<Clock::time_point> startedAt_;
    std::optional<Clock::time_point> restartAt_;
    std::optional<ProgramEnd> lastEnd_;
    int failuresInARow_ = 0;
    int restarts_ = 0;
};

} // namespace signwall
