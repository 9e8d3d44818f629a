/*
 * Lists the adapters again and again on a thread of its own and hands each list to the thread this
 * object lives in. There take() compares it with the address given to watch() and signals a loss
 * or return only when its presence flips. The mutex guards just the end flag, so watch() must be
 * called on the object's own thread.
 */
#include "console/AddressWatch.h"

#include "base/NetworkChoice.h"
#include "base/SystemNetwork.h"

#include <QMetaObject>

#include <utility>

namespace signwall {

AddressWatch::AddressWatch(Source source, std::chrono::milliseconds every, QObject* parent)
    : QObject(parent), source_(std::move(source)), every_(every)
{
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!ending_) {
            lock.unlock();
            Adapters adapters = source_();
            // Queued to the display thread; the watch outlives it, since its end joins this
            // thread first and the queued call then finds no receiver.
            QMetaObject::invokeMethod(
                this, [this, adapters = std::move(adapters)] { take(adapters); },
                Qt::QueuedConnection);
            lock.lock();
            // The predicate lets the destructor cut the pause short, even when its notice came
            // while source_() was still running.
            wake_.wait_for(lock, every_, [this] { return ending_; });
        }
    });
}

AddressWatch::~AddressWatch()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AddressWatch::watch(const System::IpAddress& chosen)
{
    chosen_ = chosen;
    watching_ = true;
    present_ = true;
}

void AddressWatch::take(const Adapters& adapters)
{
    emit listed(adapters);
    if (!watching_)
        return;
    const bool there = NetworkChoice::isStillThere(chosen_, adapters);
    if (there == present_)
        return;
    present_ = there;
    const QString address = QString::fromLatin1(System::addressText(chosen_));
    if (there)
        emit back(address);
    else
        emit lost(address);
}

} // namespace signwall
