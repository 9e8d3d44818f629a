#include "intake/NonBlockingCall.h"

#include "intake/StopSignal.h"

#include <mysql.h>
#include <poll.h>

#include <algorithm>
#include <climits>

namespace signwall {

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

} // namespace signwall
