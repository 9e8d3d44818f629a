#include "intake/NonBlockingCall.h"

#include "base/SystemPoll.h"
#include "intake/SignInSettings.h"
#include "intake/StopSignal.h"

#include <mysql.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace signwall {

namespace {

// The stack a non-blocking call runs on while it waits. Connecting resolves the host name on it,
// which needs more than the library's default.
constexpr size_t nonBlockingStack = 256 * 1024;

} // namespace

NonBlockingCall::NonBlockingCall(MYSQL* mysql, std::function<int(int)> resume, int status)
    : mysql_(mysql), resume_(std::move(resume)), status_(status)
{
}

NonBlockingCall::State NonBlockingCall::driveUntil(Clock::time_point deadline,
                                                   const StopSignal& stop)
{
    using std::chrono::milliseconds;
    while (status_ != 0) {
        if (stop.requested())
            return State::Stopped;
        const auto now = Clock::now();
        if (now >= deadline)
            return State::Expired;

        // The library's own time-out (connect, read, write) counts from the moment it asked.
        milliseconds wait = std::chrono::ceil<milliseconds>(deadline - now);
        const bool libraryTimeout = (status_ & MYSQL_WAIT_TIMEOUT) != 0;
        if (libraryTimeout)
            wait = std::min(wait, milliseconds(mysql_get_timeout_value_ms(mysql_)));
        wait = std::min(wait, milliseconds(INT_MAX));

        pollfd socket{};
        socket.fd = mysql_get_socket(mysql_);
        socket.events = static_cast<short>((status_ & MYSQL_WAIT_READ ? POLLIN : 0)
                                           | (status_ & MYSQL_WAIT_WRITE ? POLLOUT : 0)
                                           | (status_ & MYSQL_WAIT_EXCEPT ? POLLPRI : 0));
        int events = 0;
        switch (stop.waitFor(socket, wait)) {
        case StopSignal::Wait::Stopped:
            return State::Stopped;
        case StopSignal::Wait::TimedOut:
            if (!libraryTimeout || Clock::now() >= deadline)
                continue; // our deadline, seen at the top of the loop
            events = MYSQL_WAIT_TIMEOUT;
            break;
        case StopSignal::Wait::Ready:
            // A hang-up or an error is handed on as readiness: the library's read then fails.
            if (socket.revents & (POLLIN | POLLHUP | POLLERR))
                events |= MYSQL_WAIT_READ;
            if (socket.revents & (POLLOUT | POLLHUP | POLLERR))
                events |= MYSQL_WAIT_WRITE;
            if (socket.revents & POLLPRI)
                events |= MYSQL_WAIT_EXCEPT;
            break;
        }
        status_ = resume_(events);
    }
    return State::Done;
}

NonBlockingCall::State connectUntil(MYSQL* mysql, const SignInSettings& settings,
                                    const char* database,
                                    NonBlockingCall::Clock::time_point deadline,
                                    const StopSignal& stop, bool& connected)
{
    // TCP even for "localhost", which the library would otherwise take for its local socket: the
    // settings name a server and a port.
    const unsigned tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(mysql, MYSQL_OPT_NONBLOCK, &nonBlockingStack);
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &tcp);

    const QByteArray host = settings.server.toUtf8();
    const QByteArray user = settings.userName.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    MYSQL* result = nullptr;
    NonBlockingCall connect(
        mysql, [&](int events) { return mysql_real_connect_cont(&result, mysql, events); },
        mysql_real_connect_start(&result, mysql, host.constData(), user.constData(),
                                 password.constData(), database, unsigned(settings.port), nullptr,
                                 0));
    const NonBlockingCall::State state = connect.driveUntil(deadline, stop);
    connected = state == NonBlockingCall::State::Done && result != nullptr;
    return state;
}

} // namespace signwall
