#pragma once

#include "intake/PollerConfig.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace signwall {

class StopSignal;

// The poller thread. start() copies the configuration, opens nothing yet and runs PollSignIns on
// a thread of its own with its own database connection and downloader. The thread is detached:
// it owns everything it touches through shared pointers, so the window may drop its handle and
// end the process without waiting for it.
//
//   auto poller = SignInPoller::start(config); // once, at the end of start-up
//   poller->requestStop();                     // on Quit; returns at once
class SignInPoller {
public:
    static std::shared_ptr<SignInPoller> start(PollerConfig config);

    ~SignInPoller();
    SignInPoller(const SignInPoller&) = delete;
    SignInPoller& operator=(const SignInPoller&) = delete;

    // Ends the poller within a moment: its pauses, a download under way and a database wait are
    // all cut short. Never blocks; harmless after the poller has ended.
    void requestStop() noexcept;

    // Whether the thread's body has returned.
    bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }
    // Waits at most `timeout` for the body to return; true if it did.
    bool waitUntilFinished(std::chrono::milliseconds timeout) const;

private:
    explicit SignInPoller(PollerConfig config);
    void run();

    const PollerConfig config_;
    const std::shared_ptr<StopSignal> stop_;
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable finishedChanged_;
};

} // namespace signwall
