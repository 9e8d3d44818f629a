#include "intake/StopSignal.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace signwall {

namespace {

// Without a wake descriptor a wait looks at the flag this often instead.
constexpr std::chrono::milliseconds fallbackSlice{50};

} // namespace

StopSignal::StopSignal() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal()
{
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void StopSignal::request() noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (requested_.exchange(true, std::memory_order_acq_rel))
            return;
    }
    changed_.notify_all();
    if (wakeFd_ >= 0) {
        // Never read back: the descriptor stays readable for every later wait.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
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
        const nfds_t count = wakeFd_ >= 0 ? 2 : 1;
        const long slice = wakeFd_ >= 0 ? left : std::min<long>(left, fallbackSlice.count());
        const int ready = ::poll(fds, count, static_cast<int>(std::max<long>(slice, 0)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::TimedOut;
        }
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
