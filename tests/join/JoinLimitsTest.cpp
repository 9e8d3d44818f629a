// What keeps signwall-join up on a public network, over real connections: the sign-ins one
// address may make in a minute, the connections it may hold, idle connections dropped, and a
// sign-in that goes through while hundreds of connections trickle their headers.

#include "JoinServerFixture.h"
#include "PhotoFixtures.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::HttpReply;
using test::joinEvent;
using test::RawConnection;

using test::photo;

// A request that needs neither the database nor a decode, on a connection kept open.
QByteArray styleSheetRequest()
{
    return "GET /s/join.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

class JoinLimitsTest : public test::JoinServerFixture {};

// A script signing in made-up people from one address gets PerAddressPerMinute of them in; the
// next is told to wait, and nothing of it is stored.
TEST_F(JoinLimitsTest, TheSixthSignInOfAMinuteFromOneAddressWaits)
{
    settings().join.perAddressPerMinute = 5;
    start();
    for (int i = 0; i < 5; ++i) {
        const HttpReply posted =
            client().signIn(joinEvent, QStringLiteral("第%1位").arg(i).toUtf8(), photo());
        ASSERT_EQ(posted.status, 303) << i << posted.error;
    }
    const HttpReply sixth = client().signIn(joinEvent, "第6位", photo());
    EXPECT_EQ(sixth.status, 429);
    EXPECT_TRUE(sixth.text().contains(QStringLiteral("签到太频繁，请稍后再试")));
    EXPECT_EQ(sixth.header("retry-after"), "60");
    EXPECT_TRUE(sixth.cookieToken().isEmpty());
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(rows("signwall_avatar"), 5);
    // Reading pages and avatars is no sign-in: still answered.
    EXPECT_EQ(client().get(path(joinEvent)).status, 200);
}

// MaxPerAddress connections from one address are served; one more is closed unanswered, and is
// taken again once one of them ends.
TEST_F(JoinLimitsTest, OneAddressHoldsAtMostMaxPerAddressConnections)
{
    settings().join.maxPerAddress = 4;
    start();
    std::vector<RawConnection> held;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back(port());
        ASSERT_TRUE(held.back().send(styleSheetRequest()));
        ASSERT_TRUE(held.back().receiveAnswer(10s).startsWith("HTTP/1.1 200")) << i;
    }

    RawConnection fifth(port());
    fifth.send(styleSheetRequest()); // may already fail: the server closes it at once
    const QByteArray got = fifth.receive(10s);
    EXPECT_FALSE(got.startsWith("HTTP/1.1")) << got.left(100).toStdString();
    EXPECT_TRUE(fifth.closedNow());

    for (RawConnection& connection : held) {
        ASSERT_TRUE(connection.send(styleSheetRequest()));
        EXPECT_TRUE(connection.receiveAnswer(10s).startsWith("HTTP/1.1 200"));
    }

    // The server sees the close a moment after it is made: asked again until then.
    held.pop_back();
    bool served = false;
    for (const auto deadline = Clock::now() + 10s; !served && Clock::now() < deadline;) {
        RawConnection again(port());
        served =
            again.send(styleSheetRequest()) && again.receiveAnswer(2s).startsWith("HTTP/1.1 200");
        if (!served)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(served);
}

// A connection that says nothing for IdleSeconds is closed, wherever it stopped; one that keeps
// talking is not, however long it lasts.
TEST_F(JoinLimitsTest, AnIdleConnectionIsClosed)
{
    settings().join.idleSeconds = 2;
    start();
    const QByteArray page = path(joinEvent);
    const struct {
        const char* what;
        QByteArray sent;
        bool answered;
    } cases[] = {
        {"nothing sent", "", false},
        {"half a request head", "GET " + page + " HTTP/1.1\r\nHost: 127", false},
        {"half a form",
         "POST " + page
             + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
               "boundary=b\r\nContent-Length: 1000\r\n\r\n--b\r\nContent-Disposition: form-data; "
               "name=\"name\"\r\n\r\nAda",
         false},
        {"kept alive after an answer", styleSheetRequest(), true},
    };
    std::vector<RawConnection> connections;
    for (const auto& c : cases) {
        connections.emplace_back(port());
        ASSERT_TRUE(connections.back().send(c.sent)) << c.what;
        if (c.answered) {
            ASSERT_TRUE(connections.back().receiveAnswer(10s).startsWith("HTTP/1.1 200"));
        }
    }

    // Meanwhile one keeps sending its head a byte every quarter of a second, for twice the idle
    // time.
    RawConnection talking(port());
    ASSERT_TRUE(talking.send("GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    for (const auto until = Clock::now() + 4s; Clock::now() < until;) {
        std::this_thread::sleep_for(250ms);
        ASSERT_TRUE(talking.send("a"));
    }
    EXPECT_FALSE(talking.closedNow());
    ASSERT_TRUE(talking.send("\r\n\r\n"));
    EXPECT_TRUE(talking.receiveAnswer(10s).startsWith("HTTP/1.1 200"));

    for (std::size_t i = 0; i < connections.size(); ++i)
        EXPECT_TRUE(connections[i].closedWithin(10s)) << cases[i].what;
}

// Slowloris: 500 connections from one address, each sending a byte of its head every second,
// hold neither the network threads nor the connection slots a phone needs. The bound only says
// the sign-in was not starved; how fast it goes is the benchmark's.
TEST_F(JoinLimitsTest, ASignInGoesThroughWhileHundredsOfConnectionsTrickle)
{
    constexpr int slowCount = 500;
    settings().join.maxPerAddress = 600;
    settings().join.maxConnections = 512;
    start();
    std::vector<RawConnection> slow;
    slow.reserve(slowCount);
    for (int i = 0; i < slowCount; ++i) {
        slow.emplace_back(port());
        ASSERT_TRUE(
            slow.back().send("GET " + path(joinEvent) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "))
            << i;
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (RawConnection& connection : slow)
                connection.send("a");
            for (int i = 0; i < 20 && !done; ++i)
                std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(1500ms); // every connection has trickled at least once

    const auto began = Clock::now();
    const HttpReply posted = client().signIn(joinEvent, "慢速", photo());
    const auto took = Clock::now() - began;
    // The slow ones are all still held: the sign-in got through beside them, not in their place.
    const auto stillOpen =
        std::count_if(slow.begin(), slow.end(), [](RawConnection& c) { return !c.closedNow(); });
    done = true;
    trickle.join();

    EXPECT_EQ(posted.status, 303) << posted.error;
    EXPECT_LT(took, 10s);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(stillOpen, slowCount);
}

} // namespace
} // namespace signwall
