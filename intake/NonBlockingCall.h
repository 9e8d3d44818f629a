#pragma once

#include <chrono>
#include <functional>

struct st_mysql;

namespace signwall {

class StopSignal;
struct SignInSettings;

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

// Logs `mysql` in to the server of `settings` as its user, with `database` as the default
// database (null: none), carried on as a NonBlockingCall until it ends, `deadline` passes or the
// stop is requested. It makes `mysql` non-blocking, as every later *_start on it needs; the caller
// sets the library's own time-outs first. `connected` tells, once the call is Done, whether the
// server took the login (mysql_error() says why not). Expired or Stopped: the attempt is still
// under way, and the caller cuts the connection.
NonBlockingCall::State connectUntil(st_mysql* mysql, const SignInSettings& settings,
                                    const char* database,
                                    NonBlockingCall::Clock::time_point deadline,
                                    const StopSignal& stop, bool& connected);

} // namespace signwall
