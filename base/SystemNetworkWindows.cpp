// The Windows calls of signwall-join's system layer (base/SystemNetwork.h).
#include "base/SystemNetwork.h"

#include <winsock2.h> // windows.h too, after it, so that the old winsock.h stays out
#include <ws2tcpip.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace signwall::System {

namespace {

static_assert(sizeof(sockaddr_storage) <= 128 && alignof(sockaddr_storage) <= 8);

// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", the longest address glibc reads; longer text is
// refused before it is looked at.
constexpr qsizetype longestAddressText = 45;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Dotted decimal as glibc reads it: four numbers of one to three digits, none above 255 and none
// with a leading zero. Windows' own reading is laxer in places, and an address must mean the same
// on both systems: a proxy's "010.0.0.1" is no address on either.
bool readDottedQuad(const char* text, qsizetype size, unsigned char* bytes)
{
    int parts = 0;
    int digits = 0;
    unsigned value = 0;
    for (qsizetype i = 0; i <= size; ++i) {
        if (i == size || text[i] == '.') {
            if (digits == 0 || parts == 4)
                return false;
            bytes[parts++] = static_cast<unsigned char>(value);
            digits = 0;
            value = 0;
            continue;
        }
        if (!isDigit(text[i]) || (digits > 0 && value == 0))
            return false;
        value = value * 10 + unsigned(text[i] - '0');
        if (value > 255)
            return false;
        ++digits;
    }
    return parts == 4;
}

// What glibc's IPv6 reading refuses and Windows' may take: any character but hex digits, colons
// and the dots of a final dotted quad (a scope such as "%4", brackets, a port), a group of more
// than four digits, a dotted quad that is not last or not strict.
bool looksLikeIpv6(const QByteArray& text)
{
    const qsizetype lastColon = text.lastIndexOf(':');
    if (lastColon < 0)
        return false;
    int groupDigits = 0;
    for (qsizetype i = 0; i <= lastColon; ++i) {
        const char c = text.at(i);
        if (c == ':') {
            groupDigits = 0;
        } else if (!isHexDigit(c) || ++groupDigits > 4) {
            return false;
        }
    }
    const qsizetype tail = text.size() - lastColon - 1;
    const char* tailText = text.constData() + lastColon + 1;
    if (text.indexOf('.', lastColon) >= 0) {
        unsigned char ignored[4];
        return readDottedQuad(tailText, tail, ignored);
    }
    if (tail > 4)
        return false;
    for (qsizetype i = 0; i < tail; ++i)
        if (!isHexDigit(tailText[i]))
            return false;
    return true;
}

struct StopRequest {
    std::mutex mutex;
    std::condition_variable came;
    bool requested = false;
};

// Never destroyed: the system may call the handler on a thread of its own while the program
// exits.
StopRequest& stopRequest()
{
    static StopRequest* const request = new StopRequest;
    return *request;
}

// Longer than the system waits for a handler of a closed console window (5 s), a log-off or a
// shut-down (up to 20 s): the system ends the process first, unless main() returns before.
constexpr DWORD closingGraceMs = 30'000;

BOOL WINAPI onConsoleEvent(DWORD event) noexcept
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    {
        StopRequest& request = stopRequest();
        std::lock_guard lock(request.mutex);
        request.requested = true;
        request.came.notify_all();
    }
    // After Ctrl+C the program goes on and stops in its own time. For the others the system ends
    // the process as soon as this returns, which would cut the stop short: this thread waits
    // instead, and ends with the process when main() returns.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(closingGraceMs);
    return TRUE;
}

} // namespace

std::optional<IpAddress> parseIpv4(const QByteArray& text)
{
    IpAddress result;
    if (text.size() > longestAddressText
        || !readDottedQuad(text.constData(), text.size(), result.bytes.data()))
        return std::nullopt;
    return result;
}

std::optional<IpAddress> parseIpv6(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > longestAddressText || !looksLikeIpv6(text))
        return std::nullopt;
    IpAddress result;
    result.v6 = true;
    if (inet_pton(AF_INET6, text.constData(), result.bytes.data()) != 1)
        return std::nullopt;
    return result;
}

void limitAllocatorArenas(int) noexcept
{
    // The C runtime's heap keeps no arena per thread.
}

void blockStopSignals()
{
    stopRequest();
    // A program started by one that ignored Ctrl+C inherits that; the operator must still be able
    // to stop this one at its console.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

void waitForStopRequest()
{
    StopRequest& request = stopRequest();
    std::unique_lock lock(request.mutex);
    request.came.wait(lock, [&request] { return request.requested; });
}

bool interruptProcess(qint64)
{
    // GenerateConsoleCtrlEvent reaches only programs that share the caller's console.
    return false;
}

} // namespace signwall::System
