#pragma once

#include <QStringList>

#include <cstdint>
#include <mutex>

namespace signwall {

// Who the poller's last complete read of the event's sign-ins names: the picture name of every
// row, in the read's order (the same name as often as it signed in). The wall takes its pictures in
// one by one, a tick at a time, so after a restart its picture list lags far behind the event; the
// draw takes its pool from here instead, so that it never starts with half the room missing.
//
// The poller thread publishes, the display thread takes a snapshot; the list is handed over by
// value (a QStringList shares its data, so neither side copies names under the lock).
class SignInRoster {
public:
    struct Snapshot {
        QStringList names;
        std::uint64_t reads = 0; // complete reads so far; 0: none yet, the list means nothing
    };

    void publish(QStringList names)
    {
        const std::lock_guard lock(mutex_);
        snapshot_.names = std::move(names);
        ++snapshot_.reads;
    }

    Snapshot snapshot() const
    {
        const std::lock_guard lock(mutex_);
        return snapshot_;
    }

private:
    mutable std::mutex mutex_;
    Snapshot snapshot_;
};

} // namespace signwall
