#include "support/LocalHttpServer.h"

#include "base/SystemPoll.h"

#ifndef _WIN32
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#endif

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace signwall::test {

HttpAnswer HttpAnswer::ok(const std::string& body, const std::string& type)
{
    return status(200, "OK", body, "Content-Type: " + type + "\r\n");
}

HttpAnswer HttpAnswer::status(int code, const std::string& reason, const std::string& body,
                              const std::string& extraHeaders)
{
    std::string head = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extraHeaders;
    if (code != 204 && code != 304)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return {head + "Connection: close\r\n\r\n" + (code == 204 ? std::string() : body)};
}

HttpAnswer HttpAnswer::cut(const std::string& body, std::size_t declared)
{
    return {"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: "
            + std::to_string(declared) + "\r\n\r\n" + body};
}

HttpAnswer HttpAnswer::chunked(const std::vector<std::string>& chunks)
{
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n"
                       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size[32];
    for (const std::string& chunk : chunks) {
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        text += size + chunk + "\r\n";
    }
    return {text + "0\r\n\r\n"};
}

HttpAnswer HttpAnswer::silent()
{
    return {std::string(), 0, true};
}

HttpAnswer HttpAnswer::huge(std::size_t bytes)
{
    return {"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: "
                + std::to_string(bytes) + "\r\n\r\n",
            bytes};
}

HttpAnswer HttpAnswer::afterContinue(const HttpAnswer& answer)
{
    HttpAnswer result = answer;
    result.bytes = "HTTP/1.1 100 Continue\r\n\r\n" + answer.bytes;
    return result;
}

HttpAnswer HttpAnswer::trickle(const std::string& body, std::chrono::milliseconds every,
                               std::size_t step)
{
    HttpAnswer answer = cut(std::string(), body.size());
    answer.paced = body;
    answer.step = std::max<std::size_t>(step, 1);
    answer.every = every;
    return answer;
}

namespace {

#ifdef _WIN32
// The Windows test build has no OpenSSL: its connections are plain.
struct SSL_CTX;
#endif

// One connection's reads and writes, plain or TLS.
class Channel {
public:
    Channel(Socket socket, [[maybe_unused]] SSL_CTX* context) : socket_(socket)
    {
#ifndef _WIN32
        if (context) {
            ssl_ = SSL_new(context);
            SSL_set_fd(ssl_, socket);
        }
#endif
    }
    ~Channel()
    {
#ifndef _WIN32
        if (ssl_)
            SSL_free(ssl_);
#endif
    }
#ifdef _WIN32
    bool handshake()
    {
        return true;
    }
    long read(char* data, int size)
    {
        const long got = receiveSome(socket_, data, std::size_t(size));
        return got > 0 ? got : -1;
    }
    void finish() {}
    bool pending() const
    {
        return false;
    }
    bool write(const char* data, std::size_t size)
    {
        return sendAll(socket_, data, size);
    }
#else
    bool handshake()
    {
        return !ssl_ || SSL_accept(ssl_) == 1;
    }
    long read(char* data, int size)
    {
        if (ssl_) {
            const int got = SSL_read(ssl_, data, size);
            return got > 0 ? got : (SSL_get_error(ssl_, got) == SSL_ERROR_WANT_READ ? -2 : -1);
        }
        const long got = receiveSome(socket_, data, std::size_t(size));
        return got > 0 ? got : -1;
    }
    void finish()
    {
        if (ssl_)
            SSL_shutdown(ssl_);
    }
    bool pending() const
    {
        return ssl_ && SSL_pending(ssl_) > 0;
    }
    bool write(const char* data, std::size_t size)
    {
        if (!ssl_)
            return sendAll(socket_, data, size);
        while (size > 0) {
            const int sent = SSL_write(ssl_, data, int(size));
            if (sent <= 0)
                return false;
            data += sent;
            size -= std::size_t(sent);
        }
        return true;
    }
#endif

private:
    Socket socket_;
#ifndef _WIN32
    SSL* ssl_ = nullptr;
#endif
};

// Waits for `socket` to be readable, or for the server to stop (the wake). False on stop.
bool waitReadable(Socket socket, Socket wake)
{
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int ready = System::pollOnce(fds, 2, -1);
        if (ready == 0)
            continue; // a signal cut the wait short
        return ready > 0 && fds[1].revents == 0;
    }
}

// Waits `pause` unless the server stops (the wake) or the client hangs up meanwhile. False when
// the sending should end.
bool pauseWhileConnected(Socket socket, Socket wake, std::chrono::milliseconds pause)
{
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        const int ready = System::pollOnce(fds, 2, int(left.count()));
        if (ready == 0)
            continue; // the time is up, or a signal cut the wait short: the loop tells which
        // The client sends nothing after its request: a readable socket is one it closed.
        return false;
    }
}

} // namespace

LocalHttpServer::LocalHttpServer(std::optional<TlsIdentity> identity, int port)
{
#ifdef _WIN32
    if (identity)
        throw std::runtime_error("the Windows test build has no TLS server (no OpenSSL)");
#else
    // A client that hangs up mid-body must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (identity) {
        tls_ = true;
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        BIO* certBio =
            BIO_new_mem_buf(identity->certificatePem.data(), int(identity->certificatePem.size()));
        BIO* keyBio = BIO_new_mem_buf(identity->keyPem.data(), int(identity->keyPem.size()));
        X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(context, cert);
        SSL_CTX_use_PrivateKey(context, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(certBio);
        BIO_free(keyBio);
        context_ = context;
    }
#endif
    const auto freeContext = [this] {
#ifndef _WIN32
        if (context_)
            SSL_CTX_free(static_cast<SSL_CTX*>(context_));
#endif
    };
    try {
        listener_ = listenLocally(port, 64, port_, true);
    } catch (const std::exception&) {
        freeContext();
        throw;
    }
    wake_ = System::openWakeDescriptor();
    if (wake_ == noSocket) {
        System::closeDescriptor(listener_);
        freeContext();
        throw std::runtime_error("cannot start the local HTTP server");
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    stopping_ = true;
    System::signalWake(wake_);
    acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
    System::closeDescriptor(listener_);
    System::closeDescriptor(wake_);
#ifndef _WIN32
    if (context_)
        SSL_CTX_free(static_cast<SSL_CTX*>(context_));
#endif
}

QString LocalHttpServer::url(const std::string& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(QString::fromStdString(path));
}

void LocalHttpServer::route(const std::string& path, HttpAnswer answer)
{
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
}

std::vector<std::string> LocalHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalHttpServer::acceptLoop()
{
    while (waitReadable(listener_, wake_)) {
        const Socket socket = acceptConnection(listener_);
        if (socket == noSocket)
            continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, socket] {
            serve(socket);
            System::closeDescriptor(socket);
        });
    }
}

void LocalHttpServer::serve(Socket socket)
{
    Channel channel(socket, static_cast<SSL_CTX*>(context_));
    if (!channel.handshake())
        return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!channel.pending() && !waitReadable(socket, wake_))
            return;
        const long got = channel.read(buffer, sizeof buffer);
        if (got == -2)
            continue;
        if (got <= 0)
            return;
        head.append(buffer, std::size_t(got));
    }
    head.resize(head.find("\r\n\r\n") + 4);

    const std::size_t pathStart = head.find(' ') + 1;
    const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
    HttpAnswer answer = HttpAnswer::status(404, "Not Found", "<html>no such avatar</html>");
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
        if (const auto found = routes_.find(path); found != routes_.end())
            answer = found->second;
    }
    if (!channel.write(answer.bytes.data(), answer.bytes.size()))
        return;
    const std::string block(64 * 1024, 'x');
    for (std::size_t left = answer.fill; left > 0 && !stopping_;) {
        const std::size_t size = std::min(left, block.size());
        if (!channel.write(block.data(), size))
            return;
        left -= size;
    }
    for (std::size_t sent = 0; sent < answer.paced.size();) {
        if (!pauseWhileConnected(socket, wake_, answer.every))
            return;
        const std::size_t size = std::min(answer.step, answer.paced.size() - sent);
        if (!channel.write(answer.paced.data() + sent, size))
            return;
        sent += size;
    }
    if (answer.hang) {
        // Say nothing until the client gives up or the server goes.
        while (waitReadable(socket, wake_) && channel.read(buffer, sizeof buffer) > 0) {
        }
        return;
    }
    channel.finish();
}

} // namespace signwall::test
