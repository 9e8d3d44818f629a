#pragma once

#include "intake/SignInSettings.h"

#include <QByteArray>

#include <memory>
#include <stdexcept>

struct MHD_Daemon;

namespace signwall {

class ConnectionGuard;
class JoinService;

// The server could not start: the address is taken or not one of this computer's, the
// certificate or key cannot be read. The message says which and why.
class JoinServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// signwall-join's HTTP(S) server (libmicrohttpd) in front of a JoinService. A few network
// threads wait on epoll and read requests; whatever waits (the database, a photo's decode) is
// handed to a pool with the connection suspended, so that slow phones and a slow database never
// hold up the others: sign-ins on one pool, page views and avatar downloads on another. What
// keeps it up on a public network, from [join]: idle connections dropped after IdleSeconds, a
// request's head and body each due within a deadline (HeaderSeconds, BodySeconds), at most
// MaxConnections in all and MaxPerAddress from one address or IPv6 /64 (ConnectionGuard), the
// photos held in memory bounded all together (MaxBufferedMB), a small memory bound per
// connection, and a body larger than the service takes refused. HTTPS when CertFile and KeyFile
// are set, TLS 1.2 or 1.3 only.
class JoinServer {
public:
    // Starts serving on [join] Listen; throws JoinServerError.
    JoinServer(JoinService& service, const SignInSettings& settings);
    // Stops: no new connection is taken, requests under way are answered or dropped.
    ~JoinServer();
    JoinServer(const JoinServer&) = delete;
    JoinServer& operator=(const JoinServer&) = delete;

    // The port it listens on (the one the system chose when Listen gave port 0).
    quint16 port() const;
    bool isHttps() const { return https_; }

    // A body larger than this is not even read to its end (the connection is closed); one up to
    // it is read and thrown away, so that the phone gets the page that says why.
    static constexpr qint64 drainLimit = 64ll << 20;

    class Exchange;
    class Workers;
    class BodyBudget;

private:
    JoinService& service_;
    std::unique_ptr<Workers> reads_;
    std::unique_ptr<Workers> signIns_;
    std::unique_ptr<BodyBudget> budget_;
    std::unique_ptr<ConnectionGuard> guard_;
    QByteArray certificate_;
    QByteArray key_;
    bool https_ = false;
    MHD_Daemon* daemon_ = nullptr;
};

} // namespace signwall
