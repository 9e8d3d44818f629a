#pragma once

#include "base/System.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace signwall {

// Which of the computer's addresses phones on the venue's network most likely open the sign-in
// page at (PublicUrl), and whether the one chosen is still the computer's while the event runs.
// Pure rules on a reading of System::networkAdapters(), so that a test gives them any computer.
namespace NetworkChoice {

// An address the rule may choose: a private IPv4 address (10/8, 172.16/12, 192.168/16), which a
// venue's router, a phone's hotspot and a home network give out. A link-local 169.254 address
// (no DHCP answered), loopback, carrier-grade 100.64/10 and public addresses are not: phones on
// the venue's Wi-Fi reach the laptop at the address that network gave it.
bool isPrivateIpv4(const System::IpAddress& address);

struct Choice {
    std::size_t adapter = 0; // its place in the list given
    System::IpAddress address;
};

// The likely address: a private IPv4 address of an adapter that is up, neither loopback nor
// virtual. Wi-Fi first (the phones are on the venue's Wi-Fi), then Ethernet (a cable to the
// venue's network, or a phone's hotspot over USB), then any other. Among adapters of one kind the
// one whose display name, then system name, comes first (plain code-point order), so that the
// same computer gives the same answer whatever order the system lists its adapters in; within an
// adapter its first private IPv4 address as the system lists it (the primary one, not an alias
// added by hand). Nothing when no adapter has such an address: then phones cannot reach the page.
std::optional<Choice> likelyAddress(const std::vector<System::NetworkAdapter>& adapters);

// Whether `chosen` is still an address of an adapter that is up in a new reading `adapters`: false
// when it went (a new DHCP lease, another Wi-Fi network, the cable pulled) or its adapter went
// down. Any adapter counts, virtual or not, and another than the one it was on: the organiser may
// have chosen an address the rule would not, and phones reach the address, not the adapter.
bool isStillThere(const System::IpAddress& chosen,
                  const std::vector<System::NetworkAdapter>& adapters);

} // namespace NetworkChoice
} // namespace signwall
