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

// Sends a byte on each of `connections` every second, from a thread of its own, until stopped:
// heads that never end.
class Trickle {
public:
    explicit Trickle(std::vector<RawConnection>& connections)
        : thread_([this, &connections] {
              while (!done_) {
                  for (RawConnection& connection : connections)
                      connection.send("a");
                  for (int i = 0; i < 20 && !done_; ++i)
                      std::this_thread::sleep_for(50ms);
              }
          })
    {
    }
    ~Trickle() { stop(); }
    void stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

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

// A connection that says nothing for IdleSeconds is closed, wherever it stopped.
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

    for (std::size_t i = 0; i < connections.size(); ++i)
        EXPECT_TRUE(connections[i].closedWithin(10s)) << cases[i].what;
}

// Sending a byte every quarter of a second never lets the idle time-out run out; the deadlines
// do: a head that is not whole HeaderSeconds after the connection began, and a body not whole
// BodySeconds after it, are cut, while a phone from another address signs in.
TEST_F(JoinLimitsTest, AHeadOrBodyThatTricklesPastItsDeadlineIsCut)
{
    settings().join.idleSeconds = 60;
    settings().join.headerSeconds = 2;
    settings().join.bodySeconds = 4;
    start();
    const QByteArray page = path(joinEvent);
    // Before the connections: the server counts from its accept, and a clock read after the
    // sends could let a cut right at the deadline look early.
    const auto began = Clock::now();
    RawConnection head(port());
    ASSERT_TRUE(head.send("GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    RawConnection body(port());
    ASSERT_TRUE(body.send("POST " + page
                          + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                            "boundary=b\r\nContent-Length: 100000\r\n\r\n--b\r\n"));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            head.send("a");
            body.send("a");
            std::this_thread::sleep_for(250ms);
        }
    });
    const HttpReply posted = client().signIn(joinEvent, "守时", photo(), {});
    const bool headCut = head.closedWithin(10s);
    const auto headOpen = Clock::now() - began;
    const bool bodyCut = body.closedWithin(10s);
    const auto bodyOpen = Clock::now() - began;
    done = true;
    trickle.join();

    EXPECT_EQ(posted.status, 303) << posted.error;
    EXPECT_TRUE(headCut);
    EXPECT_TRUE(bodyCut);
    // Not before their deadlines: both were let talk that long.
    EXPECT_GE(headOpen, 2s);
    EXPECT_GE(bodyOpen, 4s);
}

// A few dozen addresses holding every connection slot with heads sent a byte at a time (more
// than MaxConnections in all, within MaxPerAddress each) do not lock the phones out: the page
// still answers a newcomer from another address, as the oldest slow heads make room.
TEST_F(JoinLimitsTest, SlowClientsFromManyAddressesLeaveThePageAnswering)
{
    constexpr int addresses = 40;
    constexpr int perAddress = 14;
    start(); // MaxConnections, MaxPerAddress and the deadlines as installed
    std::vector<RawConnection> slow;
    slow.reserve(addresses * perAddress);
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < perAddress; ++i) {
            slow.emplace_back(port(), "127.0.1." + QByteArray::number(a + 1));
            slow.back().send("GET " + path(joinEvent) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        }
    Trickle trickle(slow);
    std::this_thread::sleep_for(1500ms); // every slow connection is a second old

    std::vector<HttpReply> probes;
    for (int i = 0; i < 3; ++i) {
        test::HttpRequest request;
        request.path = path(joinEvent);
        request.from = "127.0.2." + QByteArray::number(i + 1);
        probes.push_back(client().send(request, 3s));
    }
    trickle.stop();
    for (const HttpReply& probe : probes)
        EXPECT_EQ(probe.status, 200) << probe.error;
}

// Bodies held in memory while they arrive take from one budget (MaxBufferedMB); a POST that
// would pass it is answered "busy" before its body is read, and stores nothing. Resident memory
// grows by the budget, not by what the clients would have it hold.
TEST_F(JoinLimitsTest, BodiesPastTheMemoryBudgetAreTurnedAwayUnread)
{
    constexpr qint64 bodyBytes = 5 << 20;
    constexpr int held = 12;
    settings().join.maxBufferedMB = 16;
    start();
    const qint64 residentBefore = test::residentBytes();
    const QByteArray head = "POST " + path(joinEvent)
                            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                              "boundary=xyzzy\r\nContent-Length: "
                            + QByteArray::number(bodyBytes) + "\r\n\r\n";
    // A boundary of one character is no form to the library: this one is.
    QByteArray body = "--xyzzy\r\nContent-Disposition: form-data; name=\"photo\"; "
                      "filename=\"p.jpg\"\r\n\r\n";
    body.append(QByteArray(bodyBytes - body.size() - 1, 'x')); // one byte short of whole

    std::vector<RawConnection> connections;
    std::vector<QByteArray> answers;
    for (int i = 0; i < held; ++i) {
        connections.emplace_back(port(), "127.0.3." + QByteArray::number(i + 1));
        ASSERT_TRUE(connections.back().send(head)) << i;
        // A refused one is answered at once; a held one waits for its body.
        answers.push_back(connections.back().receive(500ms));
        if (answers.back().isEmpty())
            ASSERT_TRUE(connections.back().send(body)) << i;
    }
    const qint64 grown = test::residentBytes() - residentBefore;
    for (int i = 0; i < held; ++i) {
        if (i < 3) {
            EXPECT_TRUE(answers[i].isEmpty())
                << i << " is held: " << answers[i].left(40).toStdString();
        } else {
            EXPECT_TRUE(answers[i].startsWith("HTTP/1.1 503"))
                << i << answers[i].left(40).toStdString();
            EXPECT_TRUE(QString::fromUtf8(answers[i]).contains(QStringLiteral("服务器忙"))) << i;
        }
    }
    // The budget, plus the library's and the decoder's own: far below the 60 MB asked for.
    EXPECT_LT(grown, (16 + 24) << 20) << grown;
    connections.clear();

    // Given back when they go: a sign-in goes through again.
    HttpReply posted;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
        posted = client().signIn(joinEvent, "内存", photo());
        if (posted.status == 303)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(posted.status, 303) << posted.error;
    EXPECT_EQ(rows(), 1);
}

// A phone's own cookie gets a few sign-ins a minute, however many its address may make.
TEST_F(JoinLimitsTest, OnePhoneGetsAFewSignInsAMinute)
{
    start();
    // The phone's token comes with the form.
    const QByteArray token = client().get(path(joinEvent)).cookieToken();
    ASSERT_FALSE(token.isEmpty());
    for (int i = 0; i < JoinService::perPhonePerMinute; ++i)
        EXPECT_EQ(client().signIn(joinEvent, "一台手机", photo(), token).status, 303) << i;
    EXPECT_EQ(client().signIn(joinEvent, "一台手机", photo(), token).status, 429);
    EXPECT_EQ(client().signIn(joinEvent, "另一台", photo()).status, 303);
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
    Trickle trickle(slow);
    std::this_thread::sleep_for(1500ms); // every connection has trickled at least once

    const auto began = Clock::now();
    const HttpReply posted = client().signIn(joinEvent, "慢速", photo());
    const auto took = Clock::now() - began;
    // The slow ones are all still held: the sign-in got through beside them, not in their place.
    const auto stillOpen =
        std::count_if(slow.begin(), slow.end(), [](RawConnection& c) { return !c.closedNow(); });
    trickle.stop();

    EXPECT_EQ(posted.status, 303) << posted.error;
    EXPECT_LT(took, 10s);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(stillOpen, slowCount);
}

} // namespace
} // namespace signwall
