#include "join/ClientAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace signwall {

namespace {

constexpr unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

} // namespace

std::optional<ClientAddress> ClientAddress::fromSocket(const sockaddr* address)
{
    if (!address)
        return std::nullopt;
    ClientAddress result;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(result.bytes_.data(), &v4->sin_addr, 4);
        return result;
    }
    if (address->sa_family != AF_INET6)
        return std::nullopt;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v6->sin6_addr);
    if (std::equal(std::begin(mappedPrefix), std::end(mappedPrefix), bytes)) {
        std::memcpy(result.bytes_.data(), bytes + 12, 4);
        return result;
    }
    result.v6_ = true;
    std::memcpy(result.bytes_.data(), bytes, 16);
    return result;
}

std::optional<ClientAddress> ClientAddress::fromText(QByteArray text)
{
    text = text.trimmed();
    if (text.startsWith('[') && text.endsWith(']'))
        text = text.mid(1, text.size() - 2);
    if (text.isEmpty() || text.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text.constData(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return fromSocket(reinterpret_cast<const sockaddr*>(&v4));
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return fromSocket(reinterpret_cast<const sockaddr*>(&v6));
    }
    return std::nullopt;
}

QByteArray ClientAddress::limitKey() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!v6_) {
        inet_ntop(AF_INET, bytes_.data(), text, sizeof text);
        return QByteArray(text);
    }
    unsigned char prefix[16] = {};
    std::memcpy(prefix, bytes_.data(), 8);
    inet_ntop(AF_INET6, prefix, text, sizeof text);
    return QByteArray(text) + "/64";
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
    return peer.limitKey();
}

} // namespace signwall
