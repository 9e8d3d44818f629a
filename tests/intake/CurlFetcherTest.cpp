#include "intake/CurlFetcher.h"

#include "intake/StopSignal.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using test::HttpAnswer;
using test::LocalHttpServer;

constexpr const char* acceptLine =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
constexpr const char* agentLine = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

std::string bytes(const QByteArray& data)
{
    return data.toStdString();
}

// Bytes that never repeat a short run, so a part of them shows whether it is the leading one.
std::string pattern(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = char('a' + (i + i / 26 + i / 676) % 26);
    return text;
}

class CurlFetcherTest : public ::testing::Test {
protected:
    // Tests do not wait 15 s for a stalled server.
    FetchLimits quickLimits() const
    {
        FetchLimits limits;
        limits.stallTimeout = std::chrono::seconds(1);
        return limits;
    }
    CurlFetcher fetcher(const QString& caFile = QString())
    {
        return CurlFetcher(quickLimits(), caFile, stop_);
    }

    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    LocalHttpServer http_;
};

TEST_F(CurlFetcherTest, KeepsTheBodyOfSuccessfulAnswersOnly)
{
    const std::string avatar = bytes(test::jpegBytes(16, 16));
    const std::string html = "<html><body>an error page with status 200</body></html>";
    const struct {
        const char* path;
        HttpAnswer answer;
        bool succeeds;
        std::string body;
    } cases[] = {
        {"/ok", HttpAnswer::ok(avatar), true, avatar},
        {"/html", HttpAnswer::ok(html, "text/html"), true, html},
        {"/no-content", HttpAnswer::status(204, "No Content", ""), true, ""},
        {"/not-found", HttpAnswer::status(404, "Not Found", html), false, ""},
        {"/server-error", HttpAnswer::status(500, "Oops", html), false, ""},
        {"/moved", HttpAnswer::status(302, "Found", html, "Location: /target\r\n"), false, ""},
        {"/chunked", HttpAnswer::chunked({"abc", std::string(5000, 'd'), "ef"}), true,
         "abc" + std::string(5000, 'd') + "ef"},
        {"/interim", HttpAnswer::afterContinue(HttpAnswer::ok(avatar)), true, avatar},
        {"/until-close", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + avatar}, true, avatar},
        // Compression is neither asked for nor undone: the bytes are kept as sent.
        {"/encoded", HttpAnswer::status(200, "OK", "not really gzip", "Content-Encoding: gzip\r\n"),
         true, "not really gzip"},
        // A connection that breaks keeps the leading part of the body.
        {"/cut", HttpAnswer::cut(avatar.substr(0, 100), avatar.size()), false,
         avatar.substr(0, 100)},
    };
    for (const auto& c : cases)
        http_.route(c.path, c.answer);
    http_.route("/target", HttpAnswer::ok("redirect followed"));

    CurlFetcher f = fetcher();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QByteArray body;
        EXPECT_EQ(f.fetch(http_.url(c.path), body), c.succeeds);
        EXPECT_EQ(bytes(body), c.body);
    }
    for (const std::string& request : http_.requests())
        EXPECT_EQ(request.find("/target"), std::string::npos) << "a redirect was followed";
}

// Sixteen MiB is the most an avatar may weigh; a bigger body is abandoned as a failed download,
// whether its length is declared up front or only shows while it streams.
TEST_F(CurlFetcherTest, AbandonsBodiesOverSixteenMebibytes)
{
    const std::size_t fifty = std::size_t(50) << 20;
    http_.route("/declared", HttpAnswer::huge(fifty));
    http_.route("/undeclared", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", fifty});
    http_.route("/just-fits", HttpAnswer::huge(std::size_t(16) << 20));
    CurlFetcher f = fetcher();
    for (const char* path : {"/declared", "/undeclared"}) {
        SCOPED_TRACE(path);
        QByteArray body;
        EXPECT_FALSE(f.fetch(http_.url(path), body));
        EXPECT_TRUE(body.isEmpty());
    }
    QByteArray body;
    EXPECT_TRUE(f.fetch(http_.url("/just-fits"), body));
    EXPECT_EQ(body.size(), qsizetype(16) << 20);
}

// A sign-in row's address comes from outside: only http and https are fetched, so a row can never
// copy a local file or reach another kind of server.
TEST_F(CurlFetcherTest, FetchesNothingButHttpAndHttps)
{
    const test::TempFolder folder;
    const QString secret = folder.write(QStringLiteral("secret.txt"), "local secret");
    const QString port = QString::number(http_.port());
    const QString addresses[] = {
        QString(),
        QStringLiteral("file://") + secret,
        QStringLiteral("FILE://") + secret,
        QStringLiteral("ftp://127.0.0.1:") + port + QStringLiteral("/avatar.jpg"),
        QStringLiteral("gopher://127.0.0.1:") + port + QStringLiteral("/"),
        QStringLiteral("dict://127.0.0.1:") + port + QStringLiteral("/d"),
        QStringLiteral("127.0.0.1:") + port + QStringLiteral("/no-scheme.jpg"),
        QStringLiteral("http://"),
        QStringLiteral("http:///path-without-host.jpg"),
        QStringLiteral("not an address"),
    };
    CurlFetcher f = fetcher();
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        QByteArray body;
        EXPECT_FALSE(f.fetch(address, body));
        EXPECT_TRUE(body.isEmpty());
    }
    EXPECT_EQ(http_.connections(), 0u);
}

TEST_F(CurlFetcherTest, SendsExactlyTheWallsRequest)
{
    http_.route("/avatar/132.jpg?size=132&v=2", HttpAnswer::ok("x"));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(http_.port()) + "\r\n";
    const struct {
        QString address;
        std::string request;
    } cases[] = {
        {http_.url("/avatar/132.jpg?size=132&v=2#top"),
         "GET /avatar/132.jpg?size=132&v=2 HTTP/1.1\r\n" + host + acceptLine + agentLine + "\r\n"},
        // Credentials in an address are dropped, never sent.
        {QStringLiteral("http://someone:secret@127.0.0.1:%1/avatar/132.jpg?size=132&v=2")
             .arg(http_.port()),
         "GET /avatar/132.jpg?size=132&v=2 HTTP/1.1\r\n" + host + acceptLine + agentLine + "\r\n"},
        {QStringLiteral("HTTP://localhost:%1/").arg(http_.port()),
         "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(http_.port()) + "\r\n" + acceptLine
             + agentLine + "\r\n"},
    };
    // A proxy named by the environment is not used.
    qputenv("http_proxy", "http://127.0.0.1:9/");
    qputenv("ALL_PROXY", "http://127.0.0.1:9/");
    CurlFetcher f = fetcher();
    for (const auto& c : cases) {
        QByteArray body;
        f.fetch(c.address, body);
    }
    qunsetenv("http_proxy");
    qunsetenv("ALL_PROXY");
    const std::vector<std::string> seen = http_.requests();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], cases[i].request);
}

// The port is named in Host only when it is not the scheme's own.
TEST_F(CurlFetcherTest, HostHeaderLeavesOutTheDefaultPort)
{
    std::unique_ptr<LocalHttpServer> onEighty;
    try {
        onEighty = std::make_unique<LocalHttpServer>(std::nullopt, 80);
    } catch (const std::exception&) {
        GTEST_SKIP() << "port 80 of 127.0.0.1 is not available here";
    }
    QByteArray body;
    CurlFetcher f = fetcher();
    f.fetch(QStringLiteral("http://127.0.0.1/a.jpg"), body);
    f.fetch(QStringLiteral("http://127.0.0.1:80/b.jpg"), body);
    const std::vector<std::string> seen = onEighty->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::string("GET /a.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n") + acceptLine
                           + agentLine + "\r\n");
    EXPECT_EQ(seen[1], std::string("GET /b.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n") + acceptLine
                           + agentLine + "\r\n");
}

TEST_F(CurlFetcherTest, FailsOnARefusedConnection)
{
    QByteArray body;
    const int closed = test::freeLocalPort();
    EXPECT_FALSE(fetcher().fetch(QStringLiteral("http://127.0.0.1:%1/a.jpg").arg(closed), body));
    EXPECT_TRUE(body.isEmpty());
}

TEST_F(CurlFetcherTest, GivesUpOnAServerThatStopsTalking)
{
    const std::string avatar = bytes(test::jpegBytes(16, 16));
    http_.route("/silent", HttpAnswer::silent());
    HttpAnswer stalls = HttpAnswer::cut(avatar.substr(0, 50), avatar.size());
    stalls.hang = true;
    http_.route("/stalls", stalls);
    CurlFetcher f = fetcher();

    QByteArray body;
    EXPECT_FALSE(f.fetch(http_.url("/silent"), body));
    EXPECT_TRUE(body.isEmpty());
    EXPECT_FALSE(f.fetch(http_.url("/stalls"), body));
    EXPECT_EQ(bytes(body), avatar.substr(0, 50));
}

// Every row after a download waits for it, so a server that keeps sending, but too little in a
// window or for too long in all, is dropped as a connection that breaks: the leading part received
// is kept (a cut-off body, shown as the placeholder) and the fetch fails. A server that goes
// silent is dropped as before, and a download that keeps a good pace for longer than a window is
// not dropped at all.
TEST_F(CurlFetcherTest, DropsADownloadThatIsTooSlowOrTakesTooLong)
{
    const std::string picture = pattern(200'000);
    const std::string small = picture.substr(0, 4000);
    FetchLimits limits = quickLimits(); // every second must bring 1 KiB
    limits.totalTimeout = 3s;
    const struct {
        const char* path;
        HttpAnswer answer;
        std::string sent;
        bool succeeds;
        bool tooSlow;
        bool tooLong;
    } cases[] = {
        // 20 bytes a second: never silent, but far below 1 KiB a second.
        {"/trickle", HttpAnswer::trickle(picture, 50ms), picture, false, true, false},
        // 5 KiB a second clears every window, but the whole would take 40 s.
        {"/steady", HttpAnswer::trickle(picture, 50ms, 256), picture, false, false, true},
        // 2.5 KiB a second for some 1.6 s: past the first window, within the total.
        {"/paced", HttpAnswer::trickle(small, 50ms, 128), small, true, false, false},
        {"/fast", HttpAnswer::ok(picture), picture, true, false, false},
        // Silence is a stall, not a slow server.
        {"/silent", HttpAnswer::silent(), std::string(), false, false, false},
    };
    for (const auto& c : cases)
        http_.route(c.path, c.answer);
    CurlFetcher f(limits, QString(), stop_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QByteArray body;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(f.fetch(http_.url(c.path), body), c.succeeds);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(f.lastOutcome().tooSlow, c.tooSlow);
        EXPECT_EQ(f.lastOutcome().tooLong, c.tooLong);
        if (c.succeeds) {
            EXPECT_EQ(bytes(body), c.sent);
            continue;
        }
        EXPECT_EQ(bytes(body), c.sent.substr(0, std::size_t(body.size())));
        if (!c.sent.empty()) {
            EXPECT_FALSE(body.isEmpty());
            EXPECT_LT(std::size_t(body.size()), c.sent.size());
        }
        // Dropped once its rule's time is up, not held on to.
        const auto due = c.tooLong ? limits.totalTimeout : limits.stallTimeout;
        EXPECT_LT(took, due + 1500ms);
    }
}

// Quit must not wait for a download: the stop request ends it at once, long before the server
// would be given up on.
TEST_F(CurlFetcherTest, StopRequestAbandonsADownloadAtOnce)
{
    const struct {
        const char* path;
        HttpAnswer answer;
    } cases[] = {
        {"/silent", HttpAnswer::silent()},
        {"/trickle", HttpAnswer::trickle(pattern(100'000), 50ms)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        http_.route(c.path, c.answer);
        const auto stop = std::make_shared<StopSignal>();
        CurlFetcher f(FetchLimits{}, QString(), stop); // the real 15 s and 120 s limits
        std::thread quit([stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop->request();
        });
        const auto began = std::chrono::steady_clock::now();
        QByteArray body;
        EXPECT_FALSE(f.fetch(http_.url(c.path), body));
        const auto took = std::chrono::steady_clock::now() - began;
        quit.join();
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

class CurlFetcherTlsTest : public CurlFetcherTest {
protected:
    CurlFetcherTlsTest()
    {
        caFile_ = folder_.write(QStringLiteral("ca.pem"),
                                QByteArray::fromStdString(authority_.certificatePem()));
    }
    void SetUp() override
    {
        if (!test::tlsServersAvailable)
            GTEST_SKIP() << test::noTlsServers;
    }
    test::TestCertificateAuthority authority_;
    test::TempFolder folder_;
    QString caFile_;
};

TEST_F(CurlFetcherTlsTest, ChecksTheCertificateAndTheHostName)
{
    const std::string avatar = bytes(test::jpegBytes(16, 16));
    LocalHttpServer rightName(authority_.issue("IP:127.0.0.1,DNS:localhost"));
    LocalHttpServer otherName(authority_.issue("DNS:other.example"));
    rightName.route("/a.jpg", HttpAnswer::ok(avatar));
    otherName.route("/a.jpg", HttpAnswer::ok(avatar));
    const struct {
        const char* what;
        QString address;
        QString caFile;
        bool succeeds;
    } cases[] = {
        {"trusted through the extra CA", rightName.url("/a.jpg"), caFile_, true},
        {"host name in the certificate",
         QStringLiteral("https://localhost:%1/a.jpg").arg(rightName.port()), caFile_, true},
        {"CA not trusted", rightName.url("/a.jpg"), QString(), false},
        {"certificate for another host", otherName.url("/a.jpg"), caFile_, false},
        {"CA file missing", rightName.url("/a.jpg"), folder_.path() + QStringLiteral("no.pem"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray body;
        EXPECT_EQ(fetcher(c.caFile).fetch(c.address, body), c.succeeds);
        EXPECT_EQ(bytes(body), c.succeeds ? avatar : std::string());
    }
    ASSERT_FALSE(rightName.requests().empty());
    EXPECT_EQ(rightName.requests().front(),
              "GET /a.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rightName.port()) + "\r\n"
                  + acceptLine + agentLine + "\r\n");
    EXPECT_TRUE(otherName.requests().empty()) << "a request went to the wrong host's server";
}

} // namespace
} // namespace signwall
