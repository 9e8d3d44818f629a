// Where a request comes from, as signwall-join judges it over real HTTP: a form posted from
// another site's page, and the phones behind a reverse proxy.

#include "JoinServerFixture.h"
#include "PhotoFixtures.h"

namespace signwall {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::joinEvent;
using test::photo;

class JoinRequestOriginTest : public test::JoinServerFixture {
protected:
    HttpReply post(const QByteArray& name, std::vector<QByteArray> headers, QByteArray from = {})
    {
        HttpRequest request;
        request.method = "POST";
        request.path = path(joinEvent);
        request.name = name;
        request.photo = photo();
        request.headers = std::move(headers);
        request.from = std::move(from);
        return client().send(request);
    }
};

// A page elsewhere posting the form from a visitor's phone gets 403 and stores nothing; the
// page's own form, and a client that says nothing of where it comes from, sign in.
TEST_F(JoinRequestOriginTest, AFormPostedFromAnotherSiteIsRefused)
{
    start();
    const QByteArray self = "http://127.0.0.1:" + QByteArray::number(port());
    const struct {
        const char* what;
        std::vector<QByteArray> headers;
        bool refused;
    } cases[] = {
        {"cross-site fetch", {"Sec-Fetch-Site: cross-site", "Origin: http://evil.example"}, true},
        {"cross-site, no origin", {"Sec-Fetch-Site: cross-site"}, true},
        {"another origin", {"Origin: http://evil.example"}, true},
        {"another port", {"Origin: http://127.0.0.1:1"}, true},
        {"a hidden origin", {"Origin: null"}, true},
        {"a hidden origin from a sandboxed frame",
         {"Origin: null", "Sec-Fetch-Site: cross-site"},
         true},
        {"a hidden origin of the page itself",
         {"Origin: null", "Sec-Fetch-Site: same-origin"},
         false},
        {"the page itself", {"Sec-Fetch-Site: same-origin", "Origin: " + self}, false},
        {"the public address", {"Origin: " + test::joinPublicUrl.toLatin1()}, false},
        {"the public address, upper case", {"Origin: HTTP://JOIN.EXAMPLE.ORG:8080"}, false},
        {"no word of it", {}, false},
    };
    int stored = 0;
    int n = 0;
    for (const auto& c : cases) {
        const HttpReply reply = post("来宾" + QByteArray::number(++n), c.headers);
        if (c.refused) {
            EXPECT_EQ(reply.status, 403) << c.what << " " << reply.error;
            EXPECT_TRUE(reply.cookieToken().isEmpty()) << c.what;
        } else {
            EXPECT_EQ(reply.status, 303) << c.what << " " << reply.error;
            ++stored;
        }
        EXPECT_EQ(rows(), stored) << c.what;
    }
}

// Behind a trusted proxy each phone counts as the address the proxy names; from anybody else the
// header is ignored, and every request counts against the peer.
TEST_F(JoinRequestOriginTest, SignInsCountAgainstTheClientATrustedProxyNames)
{
    settings().join.perAddressPerMinute = 2;
    settings().join.trustedProxies = QStringList{QStringLiteral("127.0.0.2")};
    start();
    const QByteArray proxy = "127.0.0.2";
    EXPECT_EQ(post("甲一", {"X-Forwarded-For: 198.51.100.1"}, proxy).status, 303);
    EXPECT_EQ(post("甲二", {"X-Forwarded-For: 198.51.100.1"}, proxy).status, 303);
    EXPECT_EQ(post("甲三", {"X-Forwarded-For: 198.51.100.1"}, proxy).status, 429);
    // A client that writes its own header gains nothing: the proxy appends the real one.
    EXPECT_EQ(post("甲四", {"X-Forwarded-For: 203.0.113.5, 198.51.100.1"}, proxy).status, 429);
    EXPECT_EQ(post("乙一", {"X-Forwarded-For: 198.51.100.2"}, proxy).status, 303);

    // Not a trusted proxy: the header is somebody's claim.
    const QByteArray stranger = "127.0.0.3";
    EXPECT_EQ(post("丙一", {"X-Forwarded-For: 198.51.100.3"}, stranger).status, 303);
    EXPECT_EQ(post("丙二", {"X-Forwarded-For: 198.51.100.4"}, stranger).status, 303);
    EXPECT_EQ(post("丙三", {"X-Forwarded-For: 198.51.100.5"}, stranger).status, 429);
    EXPECT_EQ(rows(), 5);
}

} // namespace
} // namespace signwall
