#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

struct st_mysql;

namespace signwall {

class StopSignal;

// The stack a non-blocking call runs on while it waits. Connecting resolves the host name on it,
// which needs more than the library's default.
inline constexpr size_t nonBlockingStack = 256 * 1024;

// One call of the client library's non-blocking interface (a *_start that returned a wait status),
// carried on with its *_cont until it ends. Waiting happens here, on the caller's own thread, so a
// deadline or the stop request can end the wait at any moment without a second thread touching
// the connection.
class NonBlockingCall {
public:
    enum class State { Done, Expired, Stopped };
    using Clock = std::chrono::steady_clock;

    // `resume(events)` is the call's *_cont; `status` what its *_start returned.
    NonBlockingCall(st_mysql* mysql, std::function<int(int)> resume, int status);

    // Carries the call on until it ends (Done), `deadline` passes (Expired: the call is still
    // under way and may be driven on later) or the stop is requested (Stopped).
    State driveUntil(Clock::time_point deadline, const StopSignal& stop);

private:
    st_mysql* mysql_;
    std::function<int(int)> resume_;
    int status_;
};

} // namespace signwall
