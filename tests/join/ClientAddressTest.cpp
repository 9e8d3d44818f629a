// Who a request counts against: an address, an IPv6 /64, or the client a trusted proxy names; and
// the connections one of them may hold.

#include "join/ClientAddress.h"
#include "join/ConnectionGuard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace signwall {
namespace {

using namespace std::chrono_literals;

ClientAddress address(const char* text)
{
    const std::optional<ClientAddress> parsed = ClientAddress::fromText(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(ClientAddress{});
}

TEST(ClientAddressTest, OneKeyPerIpv4AddressAndPerIpv6Slash64)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20", true},
        {"192.168.1.20", "192.168.1.21", false},
        // A phone picks a new address of its /64 whenever it likes.
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:10.0.0.1", "10.0.0.1", true},
        {"[2001:db8::7]", "2001:db8::9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address(c.a).limitKey() == address(c.b).limitKey(), c.same)
            << c.a << " / " << c.b << ": " << address(c.a).limitKey().toStdString();
    // Refused alike on every system, however lax its own reading: a proxy's header means the same
    // client on Linux and on Windows.
    for (const char* text :
         {"", "example.org", "1.2.3", "127.1", "1.2.3.4:80", "1.2.3.4.", "1.2.3.256", "010.0.0.1",
          "1.2.3.04", "0x7f.0.0.1", "::1::2", "fe80::1%1", "2001:db8::1%eth0", "[2001:db8::1]:80",
          "00001::1", "::ffff:010.0.0.1", "1.2.3.4::", "unknown"})
        EXPECT_FALSE(ClientAddress::fromText(text)) << text;
    // A NUL byte would end the text where the system reads it; a header cut there is no address.
    for (const QByteArray& text : {QByteArray("1.2.3.4\0", 8), QByteArray("::1\0x", 5)})
        EXPECT_FALSE(ClientAddress::fromText(text)) << text.toStdString();
}

// The key as it is written, on every system: IPv4 as it is, the /64 in its shortest form.
TEST(ClientAddressTest, TheKeyIsWrittenInItsShortestForm)
{
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"0.0.0.0", "0.0.0.0"},
        {" 203.0.113.9 ", "203.0.113.9"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"::1", "::/64"},
        {"2001:DB8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:0db8:0000:0001:1:2:3:4", "2001:db8:0:1::/64"},
        {"0:0:0:1::5", "0:0:0:1::/64"},
        {"1:0:0:2:3:4:5:6", "1:0:0:2::/64"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4::/64"},
        {"fe80::1", "fe80::/64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address(c.address).limitKey(), QByteArray(c.key)) << c.address;
}

TEST(TrustedProxiesTest, TheClientIsTheLastHopThatIsNoTrustedProxy)
{
    const TrustedProxies proxies(QStringList{"10.0.0.2", "10.0.0.3", "not an address"});
    const struct {
        const char* peer;
        QList<QByteArray> forwardedFor;
        const char* client;
    } cases[] = {
        // From anyone else the header is somebody's claim, and ignored.
        {"203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},
        {"10.0.0.2", {}, "10.0.0.2"},
        {"10.0.0.2", {"198.51.100.1"}, "198.51.100.1"},
        // What the client wrote itself comes first; the proxy appends what it saw.
        {"10.0.0.2", {"6.6.6.6, 198.51.100.1"}, "198.51.100.1"},
        // Two proxies of ours in a row.
        {"10.0.0.2", {"198.51.100.1, 10.0.0.3"}, "198.51.100.1"},
        {"10.0.0.2", {"6.6.6.6", "198.51.100.1"}, "198.51.100.1"},
        {"10.0.0.2", {"2001:db8:5:6::1"}, "2001:db8:5:6::/64"},
        // A hop that is no address: counted against the proxy.
        {"10.0.0.2", {"198.51.100.1, unknown"}, "10.0.0.2"},
        {"10.0.0.2", {"10.0.0.3"}, "10.0.0.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxies.clientKey(address(c.peer), c.forwardedFor), c.client)
            << c.peer << " " << c.forwardedFor.join('|').toStdString();
}

// The guard with the limits of a test and a record of the sockets it cuts.
class ConnectionGuardTest : public ::testing::Test {
protected:
    ConnectionGuard::Limits limits{4, 2, 10s, 120s};

    std::unique_ptr<ConnectionGuard> guard(QStringList proxies = {})
    {
        return std::make_unique<ConnectionGuard>(limits, TrustedProxies(proxies),
                                                 [this](qintptr s) {
                                                     std::lock_guard lock(mutex_);
                                                     cut_.push_back(s);
                                                 });
    }
    std::vector<qintptr> cut()
    {
        std::lock_guard lock(mutex_);
        return cut_;
    }

private:
    std::mutex mutex_;
    std::vector<qintptr> cut_;
};

TEST_F(ConnectionGuardTest, AnIpv6Slash64HoldsMaxPerAddressConnectionsAndATrustedProxyMore)
{
    limits.maxConnections = 100;
    auto connections = guard({"10.0.0.2"});
    ASSERT_TRUE(connections->admit(address("2001:db8:0:1::1")));
    connections->started(address("2001:db8:0:1::1"), 1);
    ConnectionGuard::Peer* second = connections->started(address("2001:db8:0:1::2"), 2);
    EXPECT_FALSE(connections->admit(address("2001:db8:0:1::3")));
    EXPECT_TRUE(connections->admit(address("2001:db8:0:2::1")));
    connections->closed(second);
    EXPECT_TRUE(connections->admit(address("2001:db8:0:1::3")));

    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(connections->admit(address("10.0.0.2"))) << i;
        connections->started(address("10.0.0.2"), 10 + i);
    }
}

// Every slot taken: the connection that has waited longest for its head goes to make room, never
// one being answered, and never one that has just arrived.
TEST_F(ConnectionGuardTest, AFullServerCutsTheOldestHeadToLetANewcomerIn)
{
    limits.maxPerAddress = 100;
    auto connections = guard();
    const ClientAddress peer = address("192.0.2.1");
    ConnectionGuard::Peer* answered = connections->started(peer, 1);
    connections->headComplete(answered);
    connections->answering(answered);
    connections->started(peer, 2);
    connections->started(peer, 3);
    connections->started(peer, 4);
    EXPECT_FALSE(connections->admit(peer)) << "none has been waiting a second yet";
    std::this_thread::sleep_for(1100ms);
    EXPECT_TRUE(connections->admit(peer));
    EXPECT_EQ(cut(), std::vector<qintptr>{2});
}

TEST_F(ConnectionGuardTest, TheSweepCutsWhatMissedItsDeadlineAndNothingElse)
{
    limits.maxConnections = 100;
    limits.maxPerAddress = 100;
    auto connections = guard();
    const ClientAddress peer = address("192.0.2.1");
    const auto start = ConnectionGuard::Clock::now();
    connections->started(peer, 1); // never sends a whole head
    ConnectionGuard::Peer* body = connections->started(peer, 2);
    connections->headComplete(body); // its head came, its body trickles
    ConnectionGuard::Peer* answered = connections->started(peer, 3);
    connections->headComplete(answered);
    connections->answering(answered);
    ConnectionGuard::Peer* keptAlive = connections->started(peer, 4);
    connections->headComplete(keptAlive);
    connections->answering(keptAlive);

    connections->sweep(start + 9s);
    EXPECT_TRUE(cut().empty());
    connections->sweep(start + 11s);
    EXPECT_EQ(cut(), std::vector<qintptr>{1});
    connections->sweep(start + 121s);
    EXPECT_EQ(cut(), (std::vector<qintptr>{1, 2}));
    // Answered, and kept alive: its next head is due from now on.
    const auto answeredAt = ConnectionGuard::Clock::now();
    connections->requestDone(keptAlive);
    connections->sweep(answeredAt + 9s);
    EXPECT_EQ(cut(), (std::vector<qintptr>{1, 2}));
    connections->sweep(answeredAt + 11s);
    EXPECT_EQ(cut(), (std::vector<qintptr>{1, 2, 4}));
}

} // namespace
} // namespace signwall
