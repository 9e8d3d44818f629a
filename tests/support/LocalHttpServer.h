#pragma once

#include "support/LocalSockets.h"
#include "support/TestCertificates.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace signwall::test {

// What the server does for one path: send `bytes` as they are (status line, headers and as much
// body as wanted), then `fill` more body bytes, then `paced` a `step` of bytes at a time, one step
// every `every`, then either close or, with `hang`, keep the connection open and say nothing more
// until the server goes.
struct HttpAnswer {
    std::string bytes;
    std::size_t fill = 0;
    bool hang = false;
    std::string paced{};
    std::size_t step = 1;
    std::chrono::milliseconds every{0};

    static HttpAnswer ok(const std::string& body, const std::string& type = "image/jpeg");
    static HttpAnswer status(int code, const std::string& reason, const std::string& body,
                             const std::string& extraHeaders = {});
    // Declares `declared` bytes of body, sends the first `sent` of `body`, then closes.
    static HttpAnswer cut(const std::string& body, std::size_t declared);
    static HttpAnswer chunked(const std::vector<std::string>& chunks);
    static HttpAnswer silent();
    static HttpAnswer huge(std::size_t bytes);
    static HttpAnswer afterContinue(const HttpAnswer& answer);
    // Sends the head at once, declaring all of `body`, then `body` a `step` of bytes at a time,
    // one step every `every`; stops as soon as the client hangs up or the server goes.
    static HttpAnswer trickle(const std::string& body, std::chrono::milliseconds every,
                              std::size_t step = 1);
};

// An HTTP (or, with an identity, HTTPS) server on 127.0.0.1 and a free port, for one test. Each
// connection gets its own thread; the raw bytes of every request head are kept for inspection.
class LocalHttpServer {
public:
    // Throws when `port` (0: any free one) cannot be had, and, on Windows, whose test build has
    // no OpenSSL, for an identity.
    explicit LocalHttpServer(std::optional<TlsIdentity> identity = std::nullopt, int port = 0);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path (https with an identity).
    QString url(const std::string& path) const;

    // Paths not routed are answered 404.
    void route(const std::string& path, HttpAnswer answer);

    // The raw request heads received so far, up to and including the blank line.
    std::vector<std::string> requests() const;
    std::size_t connections() const { return connections_.load(); }

private:
    void acceptLoop();
    void serve(Socket socket);

    bool tls_ = false;
    void* context_ = nullptr; // SSL_CTX
    Socket listener_ = noSocket;
    int port_ = 0;
    Socket wake_ = noSocket;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    std::map<std::string, HttpAnswer> routes_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace signwall::test
