// The Linux calls of signwall-join's system layer (base/SystemNetwork.h).
#include "base/SystemNetwork.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>

namespace signwall::System {

namespace {

static_assert(sizeof(sockaddr_storage) <= 128 && alignof(sockaddr_storage) <= 8);

// Longer text is no address; it is refused before it is copied.
constexpr qsizetype longestAddressText = INET6_ADDRSTRLEN;

std::optional<IpAddress> parse(int family, const QByteArray& text)
{
    if (text.isEmpty() || text.size() > longestAddressText || text.contains('\0'))
        return std::nullopt;
    IpAddress result;
    result.v6 = family == AF_INET6;
    if (inet_pton(family, text.constData(), result.bytes.data()) != 1)
        return std::nullopt;
    return result;
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

std::optional<IpAddress> parseIpv4(const QByteArray& text)
{
    return parse(AF_INET, text);
}

std::optional<IpAddress> parseIpv6(const QByteArray& text)
{
    return parse(AF_INET6, text);
}

void limitAllocatorArenas(int arenas) noexcept
{
#ifdef M_ARENA_MAX // glibc's; another C library keeps no arenas to limit
    mallopt(M_ARENA_MAX, arenas);
#else
    (void)arenas;
#endif
}

void blockStopSignals()
{
    // Blocked here, so that every thread started later inherits them blocked and sigwait() below
    // takes them, on the thread that waits for them.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void waitForStopRequest()
{
    const sigset_t set = stopSignals();
    int which = 0;
    sigwait(&set, &which);
}

bool interruptProcess(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGINT) == 0;
}

} // namespace signwall::System
