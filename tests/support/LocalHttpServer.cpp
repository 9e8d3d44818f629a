#include "support/LocalHttpServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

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

// One connection's reads and writes, plain or TLS.
class Channel {
public:
    Channel(int socket, SSL_CTX* context) : socket_(socket)
    {
        if (context) {
            ssl_ = SSL_new(context);
            SSL_set_fd(ssl_, socket);
        }
    }
    ~Channel()
    {
        if (ssl_)
            SSL_free(ssl_);
    }
    bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }
    long read(char* data, int size)
    {
        if (ssl_) {
            const int got = SSL_read(ssl_, data, size);
            return got > 0 ? got : (SSL_get_error(ssl_, got) == SSL_ERROR_WANT_READ ? -2 : -1);
        }
        const ssize_t got = ::recv(socket_, data, size_t(size), 0);
        return got > 0 ? got : -1;
    }
    void finish()
    {
        if (ssl_)
            SSL_shutdown(ssl_);
    }
    bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
    bool write(const char* data, std::size_t size)
    {
        while (size > 0) {
            const long sent =
                ssl_ ? SSL_write(ssl_, data, int(size)) : ::send(socket_, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= std::size_t(sent);
        }
        return true;
    }

private:
    int socket_;
    SSL* ssl_ = nullptr;
};

// Waits for `socket` to be readable, or for the server to stop (the wake pipe). False on stop.
bool waitReadable(int socket, int wake)
{
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && fds[1].revents == 0;
    }
}

// Waits `pause` unless the server stops (the wake pipe) or the client hangs up meanwhile. False
// when the sending should end.
bool pauseWhileConnected(int socket, int wake, std::chrono::milliseconds pause)
{
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        const int ready = ::poll(fds, 2, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // The client sends nothing after its request: a readable socket is one it closed.
        return ready == 0;
    }
}

} // namespace

LocalHttpServer::LocalHttpServer(std::optional<TlsIdentity> identity, int port)
{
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
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 64) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listener_);
        if (context_)
            SSL_CTX_free(static_cast<SSL_CTX*>(context_));
        throw std::runtime_error("cannot start the local HTTP server");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    stopping_ = true;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], "x", 1);
    acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (context_)
        SSL_CTX_free(static_cast<SSL_CTX*>(context_));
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
    while (waitReadable(listener_, wake_[0])) {
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, socket] {
            serve(socket);
            ::close(socket);
        });
    }
}

void LocalHttpServer::serve(int socket)
{
    Channel channel(socket, static_cast<SSL_CTX*>(context_));
    if (!channel.handshake())
        return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!channel.pending() && !waitReadable(socket, wake_[0]))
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
        if (!pauseWhileConnected(socket, wake_[0], answer.every))
            return;
        const std::size_t size = std::min(answer.step, answer.paced.size() - sent);
        if (!channel.write(answer.paced.data() + sent, size))
            return;
        sent += size;
    }
    if (answer.hang) {
        // Say nothing until the client gives up or the server goes.
        while (waitReadable(socket, wake_[0]) && channel.read(buffer, sizeof buffer) > 0) {
        }
        return;
    }
    channel.finish();
}

} // namespace signwall::test
