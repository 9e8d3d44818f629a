#include "join/AddressRateLimit.h"

namespace signwall {

namespace {
constexpr std::chrono::minutes window{1};
} // namespace

AddressRateLimit::AddressRateLimit(int perMinute, Clock clock)
    : perMinute_(perMinute), clock_(std::move(clock))
{
}

bool AddressRateLimit::admit(const QByteArray& address)
{
    const TimePoint now = clock_();
    const TimePoint since = now - window;
    std::lock_guard lock(mutex_);
    // Addresses seen once and never again would pile up over a long event: once a minute, those
    // with nothing left in the window go.
    if (now - lastSweep_ >= window) {
        forgetOlderThan(since);
        lastSweep_ = now;
    }
    std::deque<TimePoint>& times = recent_[address];
    while (!times.empty() && times.front() <= since)
        times.pop_front();
    if (int(times.size()) >= perMinute_)
        return false;
    times.push_back(now);
    return true;
}

void AddressRateLimit::forgetOlderThan(TimePoint since)
{
    for (auto it = recent_.begin(); it != recent_.end();) {
        if (it->empty() || it->back() <= since)
            it = recent_.erase(it);
        else
            ++it;
    }
}

} // namespace signwall
