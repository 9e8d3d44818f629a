#pragma once

#include <QByteArray>
#include <QHash>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace signwall {

// At most `perMinute` sign-ins in any minute from one client address ([join]
// PerAddressPerMinute): a script that signs in hundreds of made-up people from one computer gets
// five a minute onto the wall, a person who mistypes is not held up. Thread-safe. The clock is a
// seam, for tests that move time.
class AddressRateLimit {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit AddressRateLimit(int perMinute, Clock clock = &std::chrono::steady_clock::now);

    // Counts a sign-in from `address` and says whether it may go on; one that may not is not
    // counted, so that a client that keeps trying is let in again a minute after its last
    // counted sign-in.
    bool admit(const QByteArray& address);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    void forgetOlderThan(TimePoint since);

    const int perMinute_;
    const Clock clock_;
    std::mutex mutex_;
    QHash<QByteArray, std::deque<TimePoint>> recent_;
    TimePoint lastSweep_{};
};

} // namespace signwall
