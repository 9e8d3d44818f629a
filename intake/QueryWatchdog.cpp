#include "intake/QueryWatchdog.h"

#include "intake/StopSignal.h"

#include <mysql.h>

#include <string>

namespace signwall {

QueryWatchdog::QueryWatchdog(const SignInSettings& settings, const StopSignal& stop)
    : settings_(settings), stop_(stop)
{
}

QueryWatchdog::Outcome QueryWatchdog::run(MYSQL* mysql, const std::function<int()>& start,
                                          const std::function<int(int)>& resume)
{
    using Clock = NonBlockingCall::Clock;
    NonBlockingCall call(mysql, resume, start());
    const auto limit = std::chrono::milliseconds(settings_.cmdExecTimeoutMs);
    switch (call.driveUntil(Clock::now() + limit, stop_)) {
    case NonBlockingCall::State::Done:
        return Outcome::Finished;
    case NonBlockingCall::State::Stopped:
        return Outcome::Stopped;
    case NonBlockingCall::State::Expired:
        break;
    }

    if (!killQuery(mysql_thread_id(mysql)))
        return stop_.requested() ? Outcome::Stopped : Outcome::Dropped;
    switch (call.driveUntil(Clock::now() + killGrace, stop_)) {
    case NonBlockingCall::State::Done:
        return Outcome::TimedOut;
    case NonBlockingCall::State::Stopped:
        return Outcome::Stopped;
    case NonBlockingCall::State::Expired:
        break;
    }
    return Outcome::Dropped;
}

bool QueryWatchdog::killQuery(unsigned long threadId)
{
    using Clock = NonBlockingCall::Clock;
    const auto deadline = Clock::now() + killTimeout;
    MYSQL* killer = mysql_init(nullptr);
    if (!killer)
        return false;

    const unsigned seconds = unsigned(std::chrono::ceil<std::chrono::seconds>(killTimeout).count());
    mysql_options(killer, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_options(killer, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_options(killer, MYSQL_OPT_WRITE_TIMEOUT, &seconds);

    bool connected = false;
    const NonBlockingCall::State login =
        connectUntil(killer, settings_, nullptr, deadline, stop_, connected);
    bool killed = false;
    if (login == NonBlockingCall::State::Done && connected) {
        const std::string statement = "KILL QUERY " + std::to_string(threadId);
        int result = 1;
        NonBlockingCall kill(
            killer, [&](int events) { return mysql_real_query_cont(&result, killer, events); },
            mysql_real_query_start(&result, killer, statement.data(), statement.size()));
        killed = kill.driveUntil(deadline, stop_) == NonBlockingCall::State::Done && result == 0;
    }
    // A second connection in an unknown state is cut first, so that closing it never waits for
    // the server.
    if (!killed)
        mariadb_cancel(killer);
    mysql_close(killer);
    return killed;
}

} // namespace signwall
