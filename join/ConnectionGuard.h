#pragma once

#include "join/ClientAddress.h"

#include <QByteArray>
#include <QHash>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace signwall {

// What libmicrohttpd has no setting for, kept beside it from its own connection notifications:
// - deadlines: a request's head must be whole within `header` and its body within `body` of the
//   connection's start (or, on a kept-alive connection, of the end of the request before). The
//   library's idle time-out starts again with every byte, so a client that sends a byte every few
//   seconds would keep its connection for ever; a sweep once a second cuts those short.
// - connections per address, counted per limitKey() (an IPv6 /64, not one address of it);
//   trusted proxies are not limited, they carry everybody.
// - when every slot is taken, the connection that has been sending its head the longest (or has
//   sat idle between requests the longest) makes room for the newcomer: a crowd of slow clients
//   from many addresses cannot lock the phones out, and no phone sends its head slowly.
// A connection is cut by shutting its socket down: the library sees the peer gone at its next
// read and closes it on its own thread, as it does any connection. Thread-safe.
class ConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;
    using Cut = std::function<void(qintptr socket)>;

    struct Limits {
        int maxConnections = 0;
        int maxPerAddress = 0;
        std::chrono::seconds header{0};
        std::chrono::seconds body{0};
    };

    // One connection, from its start to its close: the library's socket context.
    struct Peer {
        qintptr socket = -1;
        QByteArray key;
        enum class Phase { Head, Body, Answer } phase = Phase::Head;
        Clock::time_point since;
        bool cut = false;
    };

    // `cut` shuts a socket down (System::shutdownSocket); the sweep starts at once.
    ConnectionGuard(Limits limits, TrustedProxies proxies, Cut cut);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Whether a new connection from `peer` may come in. A full server makes room by cutting the
    // longest-waiting connection that has not sent a whole head.
    bool admit(const ClientAddress& peer);
    // The library has taken the connection; the peer to keep as its socket context.
    Peer* started(const ClientAddress& peer, qintptr socket);
    void closed(Peer* peer);

    // The request's head is whole; its body (if any) is on its way.
    void headComplete(Peer* peer);
    // The request is read: what is left is ours to answer, without a deadline.
    void answering(Peer* peer);
    // The answer is sent; a kept-alive connection waits for its next head from now.
    void requestDone(Peer* peer);

    const TrustedProxies& proxies() const { return proxies_; }

    // Cuts every connection past its deadline at `now`. The sweep thread calls it every second.
    void sweep(Clock::time_point now);

private:
    void sweepEverySecond();
    bool makeRoom(Clock::time_point now);

    const Limits limits_;
    const TrustedProxies proxies_;
    const Cut cut_;

    std::mutex mutex_;
    std::unordered_map<Peer*, std::unique_ptr<Peer>> peers_;
    QHash<QByteArray, int> perAddress_;
    int open_ = 0; // not yet cut
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread sweeper_;
};

} // namespace signwall
