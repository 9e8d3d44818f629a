#include "intake/StopSignal.h"

#include "base/System.h"
#include "base/SystemPoll.h"

#include <algorithm>

namespace signwall {

namespace {

// Without a wake descriptor a wait looks at the flag this often instead.
constexpr std::chrono::milliseconds fallbackSlice{50};

} // namespace

StopSignal::StopSignal() : wakeFd_(System::openWakeDescriptor()) {}

StopSignal::~StopSignal()
{
    System::closeDescriptor(wakeFd_);
}

void StopSignal::request() noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (requested_.exchange(true, std::memory_order_acq_rel))
            return;
    }
    changed_.notify_all();
    System::signalWake(wakeFd_);
}

bool StopSignal::sleepFor(std::chrono::milliseconds pause) const
{
    if (pause <= std::chrono::milliseconds::zero())
        return requested();
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, pause, [this] { return requested(); });
}

StopSignal::Wait StopSignal::waitFor(pollfd& socket, std::chrono::milliseconds timeout) const
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
    for (;;) {
        if (requested())
            return Wait::Stopped;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 && timeout > std::chrono::milliseconds::zero())
            return Wait::TimedOut;
        pollfd fds[2] = {socket, {wakeFd_, POLLIN, 0}};
        const bool wakeable = wakeFd_ != System::noDescriptor;
        const unsigned count = wakeable ? 2 : 1;
        const long slice = wakeable ? left : std::min<long>(left, fallbackSlice.count());
        const int ready = System::pollOnce(fds, count, static_cast<int>(std::max<long>(slice, 0)));
        if (ready < 0)
            return Wait::TimedOut;
        if (count == 2 && fds[1].revents != 0)
            return Wait::Stopped;
        if (fds[0].revents != 0) {
            socket.revents = fds[0].revents;
            return Wait::Ready;
        }
        if (timeout <= std::chrono::milliseconds::zero())
            return Wait::TimedOut;
    }
}

} // namespace signwall
