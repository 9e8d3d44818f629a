#include "intake/SignInPoller.h"

#include "intake/CurlFetcher.h"
#include "intake/CurlTls.h"
#include "intake/PollSignIns.h"
#include "intake/SignInSources.h"
#include "intake/SignInStore.h"
#include "intake/StopSignal.h"

#include <mysql.h>

#include <mutex>
#include <thread>

namespace signwall {

SignInPoller::SignInPoller(PollerConfig config)
    : config_(std::move(config)), stop_(std::make_shared<StopSignal>())
{
}

SignInPoller::~SignInPoller() = default;

std::shared_ptr<SignInPoller> SignInPoller::start(PollerConfig config)
{
    // The client libraries' process-wide set-up is not safe to race with their first use on
    // another thread, so it is done here, on the starting thread.
    static std::once_flag libraries;
    std::call_once(libraries, [] {
        CurlTls::initialiseLibrary();
        mysql_library_init(0, nullptr, nullptr);
    });
    CurlFetcher::initialiseLibrary();

    std::shared_ptr<SignInPoller> poller(new SignInPoller(std::move(config)));
    std::thread([self = poller] { self->run(); }).detach();
    return poller;
}

void SignInPoller::run()
{
    try {
        const std::unique_ptr<SignInSource> source =
            openSignInSource(config_.settings, stop_, SignInStore::longestLogin);
        CurlFetcher fetcher(config_.fetchLimits, config_.settings.caFile, stop_);
        PollSignIns(config_, *stop_, *source, fetcher);
    } catch (...) {
        // Nothing leaves the poller thread; there is no one to tell.
    }
    {
        std::lock_guard lock(mutex_);
        finished_.store(true, std::memory_order_release);
    }
    finishedChanged_.notify_all();
}

void SignInPoller::requestStop() noexcept
{
    stop_->request();
}

bool SignInPoller::waitUntilFinished(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, timeout, [this] { return finished(); });
}

} // namespace signwall
