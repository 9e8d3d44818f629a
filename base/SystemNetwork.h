#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>

struct sockaddr;

namespace signwall {

// What signwall-join, a network service, asks of the operating system beyond System.h: the
// addresses of its peers and the one it listens on, its memory allocator, and the operator's
// request to stop. SystemNetworkPosix.cpp and SystemNetworkWindows.cpp hold the calls; the service
// above them is the same on both systems.
namespace System {

// An IP address by its bytes in network order: the first 4 for IPv4, all 16 for IPv6.
struct IpAddress {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
};

// The address written in `text`, exactly as glibc's inet_pton() reads it on both systems:
// parseIpv4 takes dotted decimal alone ("192.168.1.20"; no leading zeros, no fewer parts),
// parseIpv6 the IPv6 forms ("2001:db8::1", "::ffff:10.0.0.1") and no scope ("%eth0") or port.
// nullopt for anything else, an empty text and one holding a NUL byte included.
std::optional<IpAddress> parseIpv4(const QByteArray& text);
std::optional<IpAddress> parseIpv6(const QByteArray& text);

// The address of an IPv4 or IPv6 socket address (a sockaddr_in or sockaddr_in6); nullopt for
// none and for any other family.
std::optional<IpAddress> addressOf(const sockaddr* address);

// The address as text: dotted decimal, or IPv6 in its shortest form ("2001:db8:0:1::").
QByteArray addressText(const IpAddress& address);

// A socket address to listen on, for a library that takes a sockaddr: `address` and `port`.
class SocketAddress {
public:
    SocketAddress(const IpAddress& address, quint16 port);
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(storage_); }
    bool isV6() const { return v6_; }

private:
    alignas(8) unsigned char storage_[128]; // a sockaddr_storage: 128 bytes on both systems
    bool v6_ = false;
};

// Lets the memory allocator keep at most `arenas` pools for a program whose threads free what
// others allocated (glibc's M_ARENA_MAX); nothing where the allocator keeps no such pools.
void limitAllocatorArenas(int arenas) noexcept;

// The operator's request to stop the service: SIGINT, SIGTERM or SIGHUP on Linux; on Windows
// Ctrl+C, Ctrl+Break, the console window closed, the user logging off or the computer shutting
// down. Call blockStopSignals() first thing in main(), while the program has one thread: every
// thread started later leaves the request to waitForStopRequest(), and a peer that hangs up
// (SIGPIPE) never ends the program. waitForStopRequest() returns once the request came; the
// program then stops and returns from main(). On Windows the system ends the process as soon as
// the handler of a closed window returns, so the handler waits for main() to return, which ends
// the process, up to the time the system gives it.
void blockStopSignals();
void waitForStopRequest();

// Asks the program `pid` to stop as the operator's Ctrl+C would (SIGINT); whether the request was
// sent. Windows has no such request for a program without a console of the caller's own: false.
bool interruptProcess(qint64 pid);

} // namespace System
} // namespace signwall
