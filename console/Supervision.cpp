#include "console/Supervision.h"

#include <algorithm>

namespace signwall {

namespace {

// The pause before the n-th restart in a row (from 0): none, then 1, 2, 4 ... seconds.
std::chrono::seconds pauseBefore(int failuresInARow)
{
    if (failuresInARow <= 0)
        return std::chrono::seconds(0);
    const int exponent = std::min(failuresInARow - 1, 5);
    return std::min(std::chrono::seconds(1 << exponent), Supervision::longestPause);
}

QString why(const ProgramEnd& end)
{
    QString text;
    switch (end.kind) {
    case ProgramEnd::Kind::Exited:
        text = QStringLiteral("已结束（退出码 %1）").arg(end.code);
        break;
    case ProgramEnd::Kind::Crashed:
        text = QStringLiteral("意外终止");
        break;
    case ProgramEnd::Kind::FailedToStart:
        text = QStringLiteral("无法启动");
        break;
    }
    if (!end.lastLine.isEmpty())
        text += QStringLiteral("：") + end.lastLine;
    return text;
}

} // namespace

void Supervision::started(Clock::time_point now)
{
    if (state_ == State::Restarting)
        ++restarts_;
    else
        restarts_ = 0;
    state_ = State::Running;
    startedAt_ = now;
    restartAt_.reset();
}

void Supervision::ended(const ProgramEnd& end, Clock::time_point now)
{
    if (state_ != State::Running)
        return; // an end the console asked for, or reported twice
    lastEnd_ = end;
    if (program_ == Program::Wall && end.kind == ProgramEnd::Kind::Exited && end.code == 0) {
        // The operator chose "退出" on the wall itself: the room sees the desktop because someone
        // wanted it so.
        state_ = State::Quit;
        restartAt_.reset();
        return;
    }
    // After a healthy run this end is the first of a new row.
    const bool healthy = startedAt_ && now - *startedAt_ >= healthyRun;
    failuresInARow_ = healthy ? 1 : failuresInARow_ + 1;
    state_ = State::Restarting;
    restartAt_ = now + pauseBefore(failuresInARow_ - 1);
}

void Supervision::stopped()
{
    state_ = State::Stopped;
    restartAt_.reset();
    failuresInARow_ = 0;
}

QString Supervision::describe(Clock::time_point now) const
{
    switch (state_) {
    case State::Stopped:
        return QStringLiteral("未运行");
    case State::Running:
        return restarts_ > 0 ? QStringLiteral("运行中（已重新启动 %1 次）").arg(restarts_)
                             : QStringLiteral("运行中");
    case State::Quit:
        return QStringLiteral("已退出（墙上的“退出”）");
    case State::Restarting: {
        const QString reason = lastEnd_ ? why(*lastEnd_) : QString();
        const auto left = restartAt_ ? std::chrono::ceil<std::chrono::seconds>(*restartAt_ - now)
                                     : std::chrono::seconds(0);
        if (left.count() <= 0)
            return QStringLiteral("正在重新启动；上次") + reason;
        return QStringLiteral("%1 秒后重新启动；上次").arg(left.count()) + reason;
    }
    }
    return {};
}

} // namespace signwall
