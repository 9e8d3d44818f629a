/*
 * Checks how an address that phones can reach is chosen from a computer's network adapters, and
 * whether an address chosen earlier is still in use. Adapters are built by hand from short
 * descriptions and passed to the choice as a list, so the expected results don't depend on the
 * machine running the tests. The choice comes back as an index into that same list plus an
 * address, and is compared by name and text. One last test reads the real adapters of the
 * computer, and so expects only what a loopback and unique names can promise.
 */
#include "base/NetworkChoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>

namespace signwall {
namespace {

using Adapter = System::NetworkAdapter;
using Kind = System::NetworkAdapter::Kind;

// Tries IPv4 first, then IPv6. A text that is neither fails the expectation and yields a default
// address. The check can't be an ASSERT, which needs a function returning void.
System::IpAddress ip(const char* text)
{
    std::optional<System::IpAddress> address = System::parseIpv4(text);
    if (!address)
        address = System::parseIpv6(text);
    EXPECT_TRUE(address) << text;
    return address.value_or(System::IpAddress{});
}

// Two separate enums rather than two bools: the table rows read as words, and swapping the two
// arguments doesn't compile.
enum State { Up, Down };
enum Nature { Physical, Virtual, Loopback };

// Addresses keep the order they are given in, which matters: the row with a primary address and an
// alias relies on it.
Adapter adapter(const char* name, Kind kind, State state, Nature nature,
                std::initializer_list<const char*> addresses)
{
    Adapter a;
    a.name = QString::fromLatin1(name);
    // Both names start out equal, so rows that differ only by name hold for either. The test about
    // display names sets them apart itself.
    a.displayName = a.name;
    a.kind = kind;
    a.up = state == Up;
    // Loopback counts as virtual too, so a loopback built here carries both flags.
    a.isVirtual = nature != Physical;
    a.isLoopback = nature == Loopback;
    for (const char* address : addresses)
        a.addresses.push_back(ip(address));
    return a;
}

// The loopback as a system that did not mark it virtual would list it.
Adapter notVirtual(Adapter a)
{
    // Works on a copy and leaves isLoopback set, so the loopback flag alone has to rule the
    // adapter out.
    a.isVirtual = false;
    return a;
}

const Adapter loopback = adapter("lo", Kind::Other, Up, Loopback, {"127.0.0.1", "::1"});
const Adapter docker = adapter("docker0", Kind::Ethernet, Up, Virtual, {"172.17.0.1"});

TEST(NetworkChoice, PrivateIpv4RangesEndWhereTheyEnd)
{
    const struct {
        const char* address;
        bool isPrivate;
    } cases[] = {
        {"10.0.0.1", true},
        {"10.255.255.255", true},
        {"9.255.255.255", false},
        {"11.0.0.0", false},
        {"172.15.255.255", false},
        {"172.16.0.0", true},
        {"172.20.10.2", true},
        {"172.31.255.255", true},
        {"172.32.0.0", false},
        {"192.167.255.255", false},
        {"192.168.0.0", true},
        {"192.168.255.255", true},
        {"192.169.0.0", false},
        {"169.254.12.34", false},
        {"127.0.0.1", false},
        {"100.64.0.1", false},
        {"203.0.113.5", false},
        {"fd00::1", false},
        {"::ffff:192.168.1.5", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetworkChoice::isPrivateIpv4(ip(c.address)), c.isPrivate) << c.address;
}

TEST(NetworkChoice, LikelyAddressForPhones)
{
    const struct {
        const char* what;
        std::vector<Adapter> adapters;
        const char* adapter; // nullptr: none
        // Null exactly when adapter is null; it is read only after a choice was found.
        const char* address;
    } cases[] = {
        {"Wi-Fi beside docker0 and the loopback",
         {loopback, docker,
          adapter("wlan0", Kind::WiFi, Up, Physical, {"192.168.1.23", "fe80::1"})},
         "wlan0",
         "192.168.1.23"},
        {"only a link-local address: no DHCP answered",
         {loopback, adapter("eth0", Kind::Ethernet, Up, Physical, {"169.254.7.9"})},
         nullptr,
         nullptr},
        {"a phone's hotspot over USB, the Wi-Fi joined to nothing",
         {loopback, adapter("wlan0", Kind::WiFi, Down, Physical, {}),
          adapter("usb0", Kind::Ethernet, Up, Physical, {"172.20.10.2"})},
         "usb0",
         "172.20.10.2"},
        {"a public address only",
         {loopback, adapter("eth0", Kind::Ethernet, Up, Physical, {"203.0.113.5"})},
         nullptr,
         nullptr},
        {"private on Ethernet and on Wi-Fi: Wi-Fi, listed last",
         {adapter("eth0", Kind::Ethernet, Up, Physical, {"10.0.0.5"}),
          adapter("wlan0", Kind::WiFi, Up, Physical, {"192.168.1.23"})},
         "wlan0",
         "192.168.1.23"},
        {"Wi-Fi down with its old address: the Ethernet",
         {adapter("wlan0", Kind::WiFi, Down, Physical, {"192.168.1.23"}),
          adapter("eth0", Kind::Ethernet, Up, Physical, {"10.1.2.3"})},
         "eth0",
         "10.1.2.3"},
        {"every adapter down",
         {adapter("wlan0", Kind::WiFi, Down, Physical, {"192.168.1.23"}),
          adapter("eth0", Kind::Ethernet, Down, Physical, {"10.1.2.3"})},
         nullptr,
         nullptr},
        {"Ethernet before another kind (a mobile broadband modem)",
         {adapter("wwan0", Kind::Other, Up, Physical, {"10.64.1.2"}),
          adapter("eth0", Kind::Ethernet, Up, Physical, {"192.168.0.9"})},
         "eth0",
         "192.168.0.9"},
        {"another kind when it is the only one",
         {loopback, adapter("wwan0", Kind::Other, Up, Physical, {"10.64.1.2"})},
         "wwan0",
         "10.64.1.2"},
        {"a virtual machine's host-only adapter and a VPN only",
         {adapter("vboxnet0", Kind::Ethernet, Up, Virtual, {"192.168.56.1"}),
          adapter("tun0", Kind::Other, Up, Virtual, {"10.8.0.2"})},
         nullptr,
         nullptr},
        {"a private address put on the loopback",
         {notVirtual(adapter("lo", Kind::Other, Up, Loopback, {"127.0.0.1", "10.9.9.9"})),
          adapter("wlan0", Kind::WiFi, Up, Physical, {"203.0.113.7"})},
         nullptr,
         nullptr},
        {"a public address before the private one on one adapter",
         {adapter("eth0", Kind::Ethernet, Up, Physical, {"203.0.113.5", "192.168.0.7"})},
         "eth0",
         "192.168.0.7"},
        {"a primary address and an alias: the primary",
         {adapter("wlan0", Kind::WiFi, Up, Physical, {"192.168.1.50", "10.0.0.1"})},
         "wlan0",
         "192.168.1.50"},
        {"IPv6 unique local only",
         {adapter("wlan0", Kind::WiFi, Up, Physical, {"fd12:3456::2"})},
         nullptr,
         nullptr},
        {"two Ethernets: by name, not by the system's order",
         {adapter("eth1", Kind::Ethernet, Up, Physical, {"10.0.1.2"}),
          adapter("eth0", Kind::Ethernet, Up, Physical, {"10.0.0.2"})},
         "eth0",
         "10.0.0.2"},
        {"no adapters", {}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<NetworkChoice::Choice> choice =
            NetworkChoice::likelyAddress(c.adapters);
        // Must stop the test on a mismatch: a choice where none was expected would go on to
        // compare against null texts.
        ASSERT_EQ(choice.has_value(), c.adapter != nullptr);
        if (!choice)
            continue;
        // The index is checked before it is used on the list below.
        ASSERT_LT(choice->adapter, c.adapters.size());
        EXPECT_EQ(c.adapters[choice->adapter].name, QLatin1String(c.adapter));
        EXPECT_EQ(System::addressText(choice->address), QByteArray(c.address));
    }
}

// Windows names its adapters by GUID, in no order a person knows; the name shown decides first.
TEST(NetworkChoice, AmongEqualsTheDisplayNameDecidesWhateverTheSystemsOrder)
{
    // The system names sort the other way from the display names: "{0B7C}" comes before "{F1A2}",
    // but "Ethernet" before "Ethernet 2". Deciding by system name would therefore pick this
    // adapter and fail.
    Adapter second = adapter("{0B7C}", Kind::Ethernet, Up, Physical, {"192.168.2.10"});
    second.displayName = QStringLiteral("Ethernet 2");
    Adapter first = adapter("{F1A2}", Kind::Ethernet, Up, Physical, {"192.168.3.10"});
    first.displayName = QStringLiteral("Ethernet");
    // Both orders of the list must give the same adapter, though its index differs, so the index
    // is looked up in this round's list.
    for (const std::vector<Adapter>& adapters :
         {std::vector<Adapter>{first, second}, std::vector<Adapter>{second, first}}) {
        const std::optional<NetworkChoice::Choice> choice = NetworkChoice::likelyAddress(adapters);
        ASSERT_TRUE(choice);
        EXPECT_EQ(adapters[choice->adapter].displayName, QStringLiteral("Ethernet"));
        EXPECT_EQ(System::addressText(choice->address), "192.168.3.10");
    }
}

TEST(NetworkChoice, WhetherTheChosenAddressIsStillThere)
{
    const System::IpAddress chosen = ip("192.168.1.23");
    // What counts is the address on an adapter that is up, whichever adapter that is. Unlike in
    // the first choice, a virtual adapter is accepted here.
    const struct {
        const char* what;
        std::vector<Adapter> adapters;
        bool there;
    } cases[] = {
        {"as it was",
         {loopback, adapter("wlan0", Kind::WiFi, Up, Physical, {"192.168.1.23"})},
         true},
        {"a new lease",
         {loopback, adapter("wlan0", Kind::WiFi, Up, Physical, {"192.168.1.24"})},
         false},
        {"Wi-Fi switched to another network",
         {loopback, adapter("wlan0", Kind::WiFi, Up, Physical, {"10.20.0.7"})},
         false},
        {"its adapter down, the address still listed",
         {loopback, adapter("wlan0", Kind::WiFi, Down, Physical, {"192.168.1.23"})},
         false},
        {"the adapter gone", {loopback}, false},
        {"on another adapter now",
         {adapter("wlan0", Kind::WiFi, Up, Physical, {}),
          adapter("eth0", Kind::Ethernet, Up, Physical, {"192.168.1.23"})},
         true},
        {"on a virtual adapter the organiser chose (the laptop's own hotspot)",
         {adapter("Local Area Connection* 10", Kind::WiFi, Up, Virtual, {"192.168.1.23"})},
         true},
        {"as an IPv4-mapped IPv6 address only",
         {adapter("wlan0", Kind::WiFi, Up, Physical, {"::ffff:192.168.1.23"})},
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetworkChoice::isStillThere(chosen, c.adapters), c.there) << c.what;
}

// The real computer's adapters, read without sending anything: Linux and Wine both list the
// loopback with 127.0.0.1, and each adapter once, however many addresses it has.
TEST(NetworkAdapters, TheLoopbackIsListedUpWithItsAddress)
{
    const std::vector<Adapter> adapters = System::networkAdapters();
    const auto lo = std::find_if(adapters.begin(), adapters.end(),
                                 [](const Adapter& a) { return a.isLoopback; });
    // Ends the test when no loopback was found, since the iterator is dereferenced next.
    ASSERT_NE(lo, adapters.end());
    EXPECT_TRUE(lo->up);
    EXPECT_TRUE(lo->isVirtual);
    EXPECT_EQ(lo->kind, Kind::Other);
    EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), ip("127.0.0.1")),
              lo->addresses.end());

    std::set<QString> names;
    for (const Adapter& a : adapters) {
        EXPECT_FALSE(a.name.isEmpty());
        EXPECT_FALSE(a.displayName.isEmpty()) << a.name.toStdString();
        // insert() reports false in second when the name is already in the set, which is how an
        // adapter listed once per address would show up.
        EXPECT_TRUE(names.insert(a.name).second) << "listed twice: " << a.name.toStdString();
        // IPv4 before IPv6, as the rule and the console read them.
        EXPECT_TRUE(std::is_partitioned(a.addresses.begin(), a.addresses.end(),
                                        [](const System::IpAddress& ip) { return !ip.v6; }))
            << a.name.toStdString();
    }
}

} // namespace
} // namespace signwall
