/*
 * Chooses in a single pass: likelyAddress() skips adapters it may not use, takes the first private
 * address of each remaining one and keeps the best so far by comesBefore(). isStillThere() tests a
 * later reading and shares only the filter on `up`. No state is kept between calls.
 */
#include "base/NetworkChoice.h"

#include <algorithm>

namespace signwall::NetworkChoice {

namespace {

int rankOf(System::NetworkAdapter::Kind kind)
{
    switch (kind) {
    case System::NetworkAdapter::Kind::WiFi:
        return 0;
    case System::NetworkAdapter::Kind::Ethernet:
        return 1;
    case System::NetworkAdapter::Kind::Other:
        break;
    }
    return 2;
}

// Whether `a` comes before `b` among the adapters with a private address.
bool comesBefore(const System::NetworkAdapter& a, const System::NetworkAdapter& b)
{
    if (rankOf(a.kind) != rankOf(b.kind))
        return rankOf(a.kind) < rankOf(b.kind);
    // compare() gives 0 for equal display names, which leaves the system name to decide.
    if (const int order = a.displayName.compare(b.displayName))
        return order < 0;
    return a.name < b.name;
}

} // namespace

bool isPrivateIpv4(const System::IpAddress& address)
{
    // Must come first: an IPv6 address whose first byte is 10 would otherwise pass as 10/8.
    if (address.v6)
        return false;
    const unsigned char first = address.bytes[0];
    const unsigned char second = address.bytes[1];
    return first == 10 || (first == 172 && second >= 16 && second <= 31)
           || (first == 192 && second == 168);
}

std::optional<Choice> likelyAddress(const std::vector<System::NetworkAdapter>& adapters)
{
    std::optional<Choice> best;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const System::NetworkAdapter& adapter = adapters[i];
        if (!adapter.up || adapter.isLoopback || adapter.isVirtual)
            continue;
        const auto address =
            std::find_if(adapter.addresses.begin(), adapter.addresses.end(), isPrivateIpv4);
        if (address == adapter.addresses.end())
            continue;
        // The index refers to this `adapters` list only; on a full tie the earlier adapter stays.
        if (!best || comesBefore(adapter, adapters[best->adapter]))
            best = Choice{i, *address};
    }
    return best;
}

bool isStillThere(const System::IpAddress& chosen,
                  const std::vector<System::NetworkAdapter>& adapters)
{
    return std::any_of(adapters.begin(), adapters.end(), [&](const System::NetworkAdapter& a) {
        return a.up
               && std::find(a.addresses.begin(), a.addresses.end(), chosen) != a.addresses.end();
    });
}

} // namespace signwall::NetworkChoice
