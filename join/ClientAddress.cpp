/*
 * Brings addresses from sockets and from text into one comparable form and picks the key a request
 * is limited by. fromSocket() and fromText() both end in fromAddress(), so the comparison in
 * contains() sees one form however the address came in. clientKey() consults the forwarded hops
 * only after the peer itself has been found among the proxies.
 */
#include "join/ClientAddress.h"

#include "base/SystemNetwork.h"

#include <algorithm>
#include <cstring>

namespace signwall {

namespace {

constexpr unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

} // namespace

ClientAddress ClientAddress::fromAddress(const System::IpAddress& address)
{
    ClientAddress result;
    const auto* bytes = address.bytes.data();
    if (!address.v6) {
        // The twelve bytes left over stay zero from the initializer, which the defaulted
        // operator== needs: it compares all sixteen.
        std::memcpy(result.bytes_.data(), bytes, 4);
        return result;
    }
    if (std::equal(std::begin(mappedPrefix), std::end(mappedPrefix), bytes)) {
        std::memcpy(result.bytes_.data(), bytes + 12, 4);
        return result;
    }
    result.v6_ = true;
    std::memcpy(result.bytes_.data(), bytes, 16);
    return result;
}

std::optional<ClientAddress> ClientAddress::fromSocket(const sockaddr* address)
{
    const std::optional<System::IpAddress> ip = System::addressOf(address);
    if (!ip)
        return std::nullopt;
    return fromAddress(*ip);
}

std::optional<ClientAddress> ClientAddress::fromText(QByteArray text)
{
    text = text.trimmed();
    if (text.startsWith('[') && text.endsWith(']'))
        text = text.mid(1, text.size() - 2);
    std::optional<System::IpAddress> ip = System::parseIpv4(text);
    if (!ip)
        ip = System::parseIpv6(text);
    if (!ip)
        return std::nullopt;
    return fromAddress(*ip);
}

QByteArray ClientAddress::limitKey() const
{
    System::IpAddress key;
    key.v6 = v6_;
    // For IPv6 only the first eight bytes enter the key, so 2001:db8:1:2::5 and 2001:db8:1:2::9
    // count as one client.
    std::memcpy(key.bytes.data(), bytes_.data(), v6_ ? 8 : 4);
    return v6_ ? System::addressText(key) + "/64" : System::addressText(key);
}

TrustedProxies::TrustedProxies(const QStringList& addresses)
{
    for (const QString& text : addresses)
        if (const std::optional<ClientAddress> address = ClientAddress::fromText(text.toLatin1()))
            proxies_.push_back(*address);
}

bool TrustedProxies::contains(const ClientAddress& address) const
{
    return std::find(proxies_.begin(), proxies_.end(), address) != proxies_.end();
}

QByteArray TrustedProxies::clientKey(const ClientAddress& peer,
                                     const QList<QByteArray>& forwardedFor) const
{
    if (!contains(peer))
        return peer.limitKey();
    QList<QByteArray> hops;
    for (const QByteArray& header : forwardedFor)
        hops += header.split(',');
    for (auto hop = hops.crbegin(); hop != hops.crend(); ++hop) {
        const std::optional<ClientAddress> address = ClientAddress::fromText(*hop);
        // A hop that is no address was written by someone we cannot believe: the request counts
        // against the proxy, as it would without the header.
        if (!address)
            return peer.limitKey();
        if (!contains(*address))
            return address->limitKey();
    }
    // Reached without any header, or when every hop is itself a trusted proxy.
    return peer.limitKey();
}

} // namespace signwall
