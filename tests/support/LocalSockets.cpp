#include "support/LocalSockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <stdexcept>

namespace signwall::test {

namespace {

#ifdef _WIN32
using Length = int;
constexpr int noSigPipe = 0; // Windows has no SIGPIPE: a send to a closed peer fails
int lastError()
{
    return WSAGetLastError();
}
bool interrupted()
{
    return false;
}
bool blocked()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
Socket newSocket()
{
    // Winsock starts once, on the first call. A failed start is remembered too: later calls then
    // return noSocket without another try.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return noSocket;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return noSocket;
    // A program the test starts must not hold the test's ports open.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return Socket(s);
}
#else
using Length = socklen_t;
// Makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which would end the
// test process.
constexpr int noSigPipe = MSG_NOSIGNAL;
int lastError()
{
    return errno;
}
bool interrupted()
{
    return errno == EINTR;
}
bool blocked()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
Socket newSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
#endif

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    return address;
}

} // namespace

Socket listenLocally(int port, int backlog, int& boundPort, bool reuse)
{
    const Socket s = newSocket();
    if (s == noSocket)
        throw std::runtime_error("cannot make a socket");
        // On Windows SO_REUSEADDR would let a second listener take a port in use: only Linux asks.
#ifndef _WIN32
    const int yes = 1;
    if (reuse)
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#else
    (void)reuse;
#endif
    sockaddr_in address = loopback(port);
    // Goes in as the room in `address` and comes back from getsockname() as the length used.
    Length length = sizeof address;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(s, backlog) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        System::closeDescriptor(s);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    // getsockname() has overwritten `address`, so a request for port 0 yields the number the
    // system picked, turned back from network byte order.
    boundPort = ntohs(address.sin_port);
    return s;
}

Socket connectLocally(int port, const char* from, int* error)
{
    const Socket s = newSocket();
    const sockaddr_in address = loopback(port);
    sockaddr_in local = loopback(0);
    bool ok = s != noSocket
              && (!from
                  || (::inet_pton(AF_INET, from, &local.sin_addr) == 1
                      && ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0))
              && ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Read before the socket is closed, since closing may overwrite the error number.
    if (error)
        *error = ok ? 0 : lastError();
    if (ok)
        return s;
    System::closeDescriptor(s);
    return noSocket;
}

Socket acceptConnection(Socket listener)
{
#ifdef _WIN32
    const SOCKET s = ::accept(SOCKET(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return noSocket;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return Socket(s);
#else
    // An accepted socket does not take over the listener's close-on-exec flag, so it is asked for
    // again here.
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

long receiveSome(Socket socket, char* data, std::size_t size)
{
    for (;;) {
        const long got = long(::recv(socket, data, int(size), 0));
        if (got < 0 && interrupted())
            continue;
        return got < 0 ? -1 : got;
    }
}

bool sendAll(Socket socket, const char* data, std::size_t size)
{
    while (size > 0) {
        const long sent = long(::send(socket, data, int(size), noSigPipe));
        if (sent < 0 && interrupted())
            continue;
        // A send may take only part: of 10 bytes with 4 taken, the next round starts 4 further on
        // with 6 left.
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

bool setNonBlocking(Socket socket)
{
#ifdef _WIN32
    u_long nonBlocking = 1;
    return ::ioctlsocket(SOCKET(socket), FIONBIO, &nonBlocking) == 0;
#else
    const int flags = ::fcntl(socket, F_GETFL);
    // The flags already set are kept; writing O_NONBLOCK alone would clear the others.
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

long receiveNow(Socket socket, char* data, std::size_t size, bool peek)
{
    for (;;) {
        const long got = long(::recv(socket, data, int(size), peek ? MSG_PEEK : 0));
        if (got >= 0)
            return got;
        if (interrupted())
            continue;
        // wouldWait is neither 0 nor -1, so a caller can tell "nothing yet" from a closed peer and
        // from an error.
        return blocked() ? wouldWait : -1;
    }
}

long sendNow(Socket socket, const char* data, std::size_t size)
{
    for (;;) {
        const long sent = long(::send(socket, data, int(size), noSigPipe));
        if (sent >= 0)
            return sent;
        if (interrupted())
            continue;
        return blocked() ? wouldWait : -1;
    }
}

} // namespace signwall::test
