// The watch on the page's address: once lost when no adapter that is up holds it, once back when
// one does again; every list handed over.
#include "console/AddressWatch.h"

#include "base/SystemNetwork.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using Adapter = System::NetworkAdapter;

Adapter wifi(const char* address, bool up = true)
{
    Adapter a;
    a.name = a.displayName = QStringLiteral("wlan0");
    a.kind = Adapter::Kind::WiFi;
    a.up = up;
    a.addresses = {*System::parseIpv4(address)};
    return a;
}

TEST(AddressWatchTest, TheChosenAddressIsLostOnceAndBackOnce)
{
    std::mutex mutex;
    AddressWatch::Adapters now = {wifi("192.168.1.20")};
    std::atomic<int> lists{0};
    AddressWatch watch(
        [&] {
            const std::lock_guard lock(mutex);
            ++lists;
            return now;
        },
        10ms);
    QStringList heard;
    QObject::connect(&watch, &AddressWatch::lost,
                     [&](const QString& a) { heard << QStringLiteral("lost ") + a; });
    QObject::connect(&watch, &AddressWatch::back,
                     [&](const QString& a) { heard << QStringLiteral("back ") + a; });
    watch.watch(*System::parseIpv4("192.168.1.20"));
    const auto waitLists = [&](int more) {
        const int until = lists + more;
        return test::waitUntil(10000, [&] { return lists >= until; });
    };
    ASSERT_TRUE(waitLists(3));
    EXPECT_TRUE(heard.isEmpty());

    const struct {
        AddressWatch::Adapters adapters;
        bool present;
    } steps[] = {
        {{wifi("192.168.1.37")}, false},        // a new lease
        {{wifi("192.168.1.37")}, false},        // said once
        {{wifi("192.168.1.20", false)}, false}, // there, on an adapter that is down
        {{wifi("192.168.1.20")}, true},         // back
        {{}, false},                            // the Wi-Fi off
    };
    for (const auto& step : steps) {
        {
            const std::lock_guard lock(mutex);
            now = step.adapters;
        }
        ASSERT_TRUE(waitLists(3));
        test::waitUntil(30, [] { return false; });
        EXPECT_EQ(watch.present(), step.present);
    }
    EXPECT_EQ(heard,
              (QStringList{QStringLiteral("lost 192.168.1.20"), QStringLiteral("back 192.168.1.20"),
                           QStringLiteral("lost 192.168.1.20")}));
}

} // namespace
} // namespace signwall
