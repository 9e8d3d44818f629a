#pragma once

#include "base/System.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace signwall {

// Watches the address that the phones reach the page at, while the event runs: a new DHCP lease
// or the Wi-Fi switched takes it away, and the code on the wall then points nowhere. The adapters
// are listed on a thread of the watch's own (a system call that may take a while on Windows), and
// each list is handed to the display thread by value; lost() and back() come once per change.
class AddressWatch : public QObject {
    Q_OBJECT
public:
    using Adapters = std::vector<System::NetworkAdapter>;
    using Source = std::function<Adapters()>;

    // `source` lists the adapters (System::networkAdapters, or a test's); it is called on the
    // watch's thread every `every`.
    AddressWatch(Source source, std::chrono::milliseconds every, QObject* parent = nullptr);
    ~AddressWatch() override;
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // Watches `chosen` from now on; taken as there until a list says otherwise.
    void watch(const System::IpAddress& chosen);
    bool present() const { return present_; }

signals:
    // The chosen address is on no adapter that is up any more.
    void lost(const QString& address);
    // It is there again.
    void back(const QString& address);
    // Every list, for the organiser's list of addresses.
    void listed(const signwall::AddressWatch::Adapters& adapters);

private:
    void take(const Adapters& adapters);

    Source source_;
    std::chrono::milliseconds every_;
    System::IpAddress chosen_;
    bool watching_ = false;
    bool present_ = true;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace signwall
