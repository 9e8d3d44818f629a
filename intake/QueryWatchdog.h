#pragma once

#include "intake/NonBlockingCall.h"
#include "intake/SignInSettings.h"

#include <chrono>
#include <functional>

struct st_mysql;

namespace signwall {

class StopSignal;

// Bounds every request of the sign-in connection by CmdExecTimeout. When the time is up it asks
// the server, over a second connection, to cancel the statement (KILL QUERY) and lets the call
// end with the server's answer: the connection stays usable. When the server does not answer
// that either, the caller must drop the connection. The stop request ends any wait at once.
class QueryWatchdog {
public:
    enum class Outcome {
        Finished, // the call ended in time; look at its own result
        TimedOut, // the call ended after the server cancelled it
        Dropped,  // the server does not answer: close the connection
        Stopped,  // the stop request came first: close the connection
    };

    // How long the cancellation may take: connecting the second connection and sending KILL,
    // then the cancelled call's own end. A server that needs longer is taken for dead.
    static constexpr std::chrono::milliseconds killTimeout{3000};
    static constexpr std::chrono::milliseconds killGrace{2000};

    QueryWatchdog(const SignInSettings& settings, const StopSignal& stop);

    // Runs the call begun by `start` (a *_start function) and carried on by `resume` (its *_cont).
    // Logging in is not a request: SignInStore bounds it by a deadline of its own.
    Outcome run(st_mysql* mysql, const std::function<int()>& start,
                const std::function<int(int)>& resume);

private:
    bool killQuery(unsigned long threadId);

    const SignInSettings& settings_;
    const StopSignal& stop_;
};

} // namespace signwall
