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

std::optional<IpAddress> addressOf(const sockaddr* address)
{
    if (!address)
        return std::nullopt;
    IpAddress result;
    if (address->sa_family == AF_INET) {
        std::memcpy(result.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr,
                    4);
        return result;
    }
    if (address->sa_family != AF_INET6)
        return std::nullopt;
    result.v6 = true;
    std::memcpy(result.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr,
                16);
    return result;
}

QByteArray addressText(const IpAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text))
        return {};
    return QByteArray(text);
}

SocketAddress::SocketAddress(const IpAddress& address, quint16 port) : v6_(address.v6)
{
    std::memset(storage_, 0, sizeof storage_);
    if (address.v6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
        std::memcpy(storage_, &v6, sizeof v6);
    } else {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
        std::memcpy(storage_, &v4, sizeof v4);
    }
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

} // namespace signwall::System
