/*
 * Keeps a record of each open connection and decides which newcomers get in and which connections
 * are cut. admit() only checks the limits, and may cut one connection to make room; the counts
 * rise in started() and fall again in closed(), while the phase calls in between tell the sweep
 * which deadline applies. The library's threads and the sweep thread share the records under
 * mutex_.
 */
#include "join/ConnectionGuard.h"

namespace signwall {

namespace {

using namespace std::chrono_literals;

// A newcomer never pushes out a connection younger than this: a burst of phones arriving at once
// must not cut each other off before their heads are in.
constexpr auto youngest = 1s;

} // namespace

ConnectionGuard::ConnectionGuard(Limits limits, TrustedProxies proxies, Cut cut)
    : limits_(limits), proxies_(std::move(proxies)), cut_(std::move(cut)),
      sweeper_([this] { sweepEverySecond(); })
{
}

ConnectionGuard::~ConnectionGuard()
{
    {
        // Set under the mutex, so that the sweep thread cannot miss the wake-up between testing
        // the flag and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    sweeper_.join();
}

void ConnectionGuard::sweepEverySecond()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, 1s, [this] { return stopping_; });
        if (stopping_)
            return;
        // sweep() takes the same mutex, which is not recursive.
        lock.unlock();
        sweep(Clock::now());
        lock.lock();
    }
}

bool ConnectionGuard::admit(const ClientAddress& peer)
{
    const bool trusted = proxies_.contains(peer);
    std::lock_guard lock(mutex_);
    if (!trusted && perAddress_.value(peer.limitKey()) >= limits_.maxPerAddress)
        return false;
    return open_ < limits_.maxConnections || makeRoom(Clock::now());
}

bool ConnectionGuard::makeRoom(Clock::time_point now)
{
    Peer* oldest = nullptr;
    for (const auto& [key, peer] : peers_) {
        if (peer->cut || peer->phase != Peer::Phase::Head || now - peer->since < youngest)
            continue;
        if (!oldest || peer->since < oldest->since)
            oldest = peer.get();
    }
    if (!oldest)
        return false;
    // The slot is free from here on, though the record stays until closed(), which therefore
    // lowers open_ only for a peer that was not cut. The count per address falls only there.
    oldest->cut = true;
    --open_;
    // Runs with mutex_ held, so the callback must not call back into the guard.
    cut_(oldest->socket);
    return true;
}

ConnectionGuard::Peer* ConnectionGuard::started(const ClientAddress& peer, qintptr socket)
{
    auto record = std::make_unique<Peer>();
    record->socket = socket;
    record->key = peer.limitKey();
    record->since = Clock::now();
    Peer* result = record.get();
    std::lock_guard lock(mutex_);
    peers_.emplace(result, std::move(record));
    ++perAddress_[result->key];
    ++open_;
    return result;
}

void ConnectionGuard::closed(Peer* peer)
{
    if (!peer)
        return;
    std::lock_guard lock(mutex_);
    const auto found = peers_.find(peer);
    if (found == peers_.end())
        return;
    if (!peer->cut)
        --open_;
    if (--perAddress_[peer->key] <= 0)
        perAddress_.remove(peer->key);
    peers_.erase(found);
}

void ConnectionGuard::headComplete(Peer* peer)
{
    std::lock_guard lock(mutex_);
    if (peer && peer->phase == Peer::Phase::Head)
        peer->phase = Peer::Phase::Body;
}

void ConnectionGuard::answering(Peer* peer)
{
    std::lock_guard lock(mutex_);
    if (peer)
        peer->phase = Peer::Phase::Answer;
}

void ConnectionGuard::requestDone(Peer* peer)
{
    std::lock_guard lock(mutex_);
    if (!peer)
        return;
    peer->phase = Peer::Phase::Head;
    peer->since = Clock::now();
}

void ConnectionGuard::sweep(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    for (const auto& [key, peer] : peers_) {
        if (peer->cut || peer->phase == Peer::Phase::Answer)
            continue;
        // `since` is not renewed when the head completes: with a body limit of 30 s, a head that
        // took 8 s leaves 22 s for the body.
        const auto limit = peer->phase == Peer::Phase::Head ? limits_.header : limits_.body;
        if (now - peer->since < limit)
            continue;
        peer->cut = true;
        --open_;
        cut_(peer->socket);
    }
}

} // namespace signwall
