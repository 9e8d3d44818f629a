#pragma once

#include "base/System.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

struct pollfd;

namespace signwall {

// The poller's stop request. The display thread sets it on Quit; the poller sees it in its pauses
// (which it cuts short), in a download and in a database wait, so that Quit never waits for the
// network. Shared by a shared_ptr between the window's handle and the poller thread, so either may
// go first.
class StopSignal {
public:
    enum class Wait { Ready, TimedOut, Stopped };

    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request() noexcept;
    bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }

    // Sleeps for `pause`, or less when the stop is requested meanwhile. True when stopped.
    bool sleepFor(std::chrono::milliseconds pause) const;

    // Waits until `socket` shows one of its events, `timeout` passes or the stop is requested.
    Wait waitFor(pollfd& socket, std::chrono::milliseconds timeout) const;

    // A descriptor that turns readable once the stop is requested (System::noDescriptor if the
    // system had none to give), for waits that poll several descriptors at once.
    System::Descriptor wakeDescriptor() const noexcept { return wakeFd_; }

private:
    std::atomic<bool> requested_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    System::Descriptor wakeFd_ = System::noDescriptor;
};

} // namespace signwall
