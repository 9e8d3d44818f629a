// signwall-join's socket addresses (base/SystemNetwork.h): the same calls on Linux and Windows,
// only their headers differ.
#include "base/SystemNetwork.h"

#ifdef _WIN32
#include <winsock2.h> // before windows.h, so that the old winsock.h stays out
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace signwall::System {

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

} // namespace signwall::System
