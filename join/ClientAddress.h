#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

struct sockaddr;

namespace signwall {

namespace System {
struct IpAddress;
}

// A network address as the sign-in page's limits see it. Every limit that is kept per address
// (connections, sign-ins, page views) keys on limitKey(): an IPv4 address as it is, an IPv6
// address by its /64, since one phone or one home gets a whole /64 and picks a new address in it
// at will; an IPv4 address written in IPv6 form (::ffff:10.0.0.1) is the IPv4 address.
class ClientAddress {
public:
    static std::optional<ClientAddress> fromSocket(const sockaddr* address);
    // "192.168.1.20", "2001:db8::1", "::ffff:10.0.0.1"; surrounding blanks and brackets allowed.
    static std::optional<ClientAddress> fromText(QByteArray text);

    QByteArray limitKey() const;
    bool operator==(const ClientAddress&) const = default;

private:
    // An IPv4 address in IPv6 form becomes the IPv4 address.
    static ClientAddress fromAddress(const System::IpAddress& address);

    bool v6_ = false;
    std::array<unsigned char, 16> bytes_{};
};

// [join] TrustedProxies: the reverse proxies whose X-Forwarded-For is believed. A request from
// any other peer is that peer's, whatever it claims; from a trusted proxy it is the last hop of
// the header that is not itself a trusted proxy, since each proxy appends the address it was
// reached from and only the part our own proxies appended can be believed.
class TrustedProxies {
public:
    TrustedProxies() = default;
    // Entries that are not addresses are left out (signwall-join refuses to start with one).
    explicit TrustedProxies(const QStringList& addresses);

    bool contains(const ClientAddress& address) const;
    bool isEmpty() const { return proxies_.empty(); }

    // The limit key of the client behind `peer`. `forwardedFor`: the values of every
    // X-Forwarded-For header, in the order received. The peer's own key when it is no trusted
    // proxy, when the header is absent, or when the hop it names is not an address.
    QByteArray clientKey(const ClientAddress& peer, const QList<QByteArray>& forwardedFor) const;

private:
    std::vector<ClientAddress> proxies_;
};

} // namespace signwall
