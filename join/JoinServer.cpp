#include "join/JoinServer.h"

#include "base/System.h"
#include "base/SystemNetwork.h"
#include "join/ClientAddress.h"
#include "join/ConnectionGuard.h"
#include "join/JoinService.h"

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace signwall {

namespace {

// What a connection may hold of a request's header and its parser's buffer; the body goes to
// the form parser as it arrives.
constexpr size_t connectionMemory = 64 * 1024;
constexpr size_t formParserBuffer = 16 * 1024;
// A name field is some dozens of bytes; more is kept only far enough to be refused.
constexpr qint64 longestNameField = 4096;

void discardLog(void*, const char*, va_list) {}

// The path reaches the service as sent, and the service decodes it once: decoded here as well,
// "%25E6..." would become "%E6..." and then another event's id.
size_t keepEscaped(void*, MHD_Connection*, char* text)
{
    return std::strlen(text);
}

// "0.0.0.0:8080", "127.0.0.1:0", "[::]:8080".
std::optional<System::SocketAddress> parseListen(const QString& text)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon).trimmed();
    bool ok = false;
    const uint port = text.mid(colon + 1).trimmed().toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    const std::optional<System::IpAddress> address =
        bracketed ? System::parseIpv6(host.mid(1, host.size() - 2).toLatin1())
                  : System::parseIpv4(host.toLatin1());
    if (!address)
        return std::nullopt;
    return System::SocketAddress(*address, quint16(port));
}

std::optional<ClientAddress> peerOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info ? ClientAddress::fromSocket(info->client_addr) : std::nullopt;
}

ConnectionGuard::Peer* guardedPeer(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionGuard::Peer*>(info->socket_context) : nullptr;
}

// Every value of header `name`, in the order received (a proxy may add a header of its own
// rather than extend the one it got).
QList<QByteArray> valuesOf(MHD_Connection* connection, const char* name)
{
    struct Found {
        const char* name;
        QList<QByteArray> values;
    } found{name, {}};
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* context, MHD_ValueKind, const char* key, const char* value) {
            auto* found = static_cast<Found*>(context);
            if (key && value && qstricmp(key, found->name) == 0)
                found->values.append(QByteArray(value));
            return MHD_YES;
        },
        &found);
    return found.values;
}

QByteArray valueOf(MHD_Connection* connection, MHD_ValueKind kind, const char* key)
{
    const char* value = MHD_lookup_connection_value(connection, kind, key);
    return value ? QByteArray(value) : QByteArray();
}

// Under HTTPS, browsers are told to come back over HTTPS only: a phone that once reached the page
// safely is not turned to plain HTTP by someone on the venue's Wi-Fi.
constexpr const char* strictTransport = "max-age=31536000";

MHD_Result queue(MHD_Connection* connection, const JoinResponse& answer, bool https)
{
    MHD_Response* response = MHD_create_response_from_buffer(
        size_t(answer.body.size()), const_cast<char*>(answer.body.constData()),
        MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    if (!answer.contentType.isEmpty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                answer.contentType.constData());
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    if (https)
        MHD_add_response_header(response, "Strict-Transport-Security", strictTransport);
    const MHD_Result result = MHD_queue_response(connection, unsigned(answer.status), response);
    MHD_destroy_response(response);
    return result;
}

// What a request gets that was not answered: the service failed, or the server is stopping.
JoinResponse unavailable()
{
    return JoinResponse{503, "text/plain; charset=utf-8", {}, {}};
}

} // namespace

// The jobs that may wait, each answered on a thread of its own pool. More threads than cores:
// most of a sign-in's time is spent waiting on the database; the decodes among them are bounded
// by the service.
class JoinServer::Workers {
public:
    explicit Workers(int count)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~Workers() { stop(); }

    // Takes no job from now on, runs those already taken and waits for the threads to end.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

    // Whether the job was taken: none is once stop() has begun, as no thread may be left to run
    // it.
    bool add(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return false;
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
        return true;
    }

private:
    // Jobs still queued when the server stops are run all the same: each resumes a suspended
    // connection, which the daemon must see before it stops.
    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// What the bodies of sign-ins under way may hold in memory, all together ([join] MaxBufferedMB):
// each connection may hold a photo of up to 12 MiB while it arrives, and a few hundred of them
// would take the computer's memory, and perhaps the wall with it. A POST takes its share before
// its body is read, and gives it back when its exchange ends.
class JoinServer::BodyBudget {
public:
    explicit BodyBudget(qint64 bytes) : left_(bytes) {}

    bool take(qint64 bytes)
    {
        std::lock_guard lock(mutex_);
        if (bytes > left_)
            return false;
        left_ -= bytes;
        return true;
    }
    void giveBack(qint64 bytes)
    {
        std::lock_guard lock(mutex_);
        left_ += bytes;
    }

private:
    std::mutex mutex_;
    qint64 left_;
};

// One request on its connection, from its first header to its answer.
class JoinServer::Exchange {
public:
    Exchange(JoinServer& server, MHD_Connection* connection)
        : server_(server), connection_(connection), peer_(guardedPeer(connection))
    {
    }
    ~Exchange()
    {
        if (form_)
            MHD_destroy_post_processor(form_);
        if (held_ > 0)
            server_.budget_->giveBack(held_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    MHD_Result begin(const char* url, const char* method)
    {
        server_.guard_->headComplete(peer_);
        request_.method = method;
        request_.path = url;
        if (const std::optional<ClientAddress> peer = peerOf(connection_))
            request_.clientAddress = server_.guard_->proxies().clientKey(
                *peer, valuesOf(connection_, "X-Forwarded-For"));
        request_.cookieToken =
            valueOf(connection_, MHD_COOKIE_KIND, server_.service_.cookieName().constData());
        request_.ifNoneMatch = valueOf(connection_, MHD_HEADER_KIND, "If-None-Match");
        request_.origin = valueOf(connection_, MHD_HEADER_KIND, "Origin");
        request_.fetchSite = valueOf(connection_, MHD_HEADER_KIND, "Sec-Fetch-Site");
        request_.host = valueOf(connection_, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        // Answered at the next call, once the library has read the whole request: a response
        // queued at the first call makes it close the connection afterwards, and a phone would
        // open a new one (a new TLS handshake, over HTTPS) for the style sheet, the script and
        // the avatar.
        if (request_.method != "POST")
            return MHD_YES;
        bool ok = false;
        const qint64 declared =
            valueOf(connection_, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH).toLongLong(&ok);
        if (ok && declared > drainLimit) {
            request_.bodyTooLarge = true;
            return answer();
        }
        // A body past the service's limit is read and dropped, and holds nothing; one sent
        // without a length (in chunks) may hold up to the limit.
        const qint64 holds =
            !ok ? JoinService::maxBodyBytes : (declared > JoinService::maxBodyBytes ? 0 : declared);
        if (!server_.budget_->take(holds)) {
            request_.overBudget = true;
            return answer();
        }
        held_ = holds;
        if (ok && holds > 0)
            request_.photo.reserve(holds); // grown once, not doubled past the budget
        form_ = MHD_create_post_processor(connection_, formParserBuffer, &Exchange::field, this);
        request_.notAForm = form_ == nullptr;
        return MHD_YES;
    }

    MHD_Result body(const char* data, size_t* size)
    {
        received_ += qint64(*size);
        if (received_ > drainLimit)
            return MHD_NO; // closes the connection
        if (received_ > JoinService::maxBodyBytes) {
            request_.bodyTooLarge = true;
            request_.photo.clear();
            request_.photo.squeeze();
        } else if (form_ && !request_.notAForm && MHD_post_process(form_, data, *size) != MHD_YES) {
            request_.notAForm = true;
        }
        *size = 0;
        return MHD_YES;
    }

    // The body has been read (or there was none), or a worker has the answer ready.
    MHD_Result answer()
    {
        if (ready_)
            return queue(connection_, *ready_, server_.https_);
        if (handedOver_)
            return MHD_YES;
        server_.guard_->answering(peer_);
        if (form_) {
            // An url-encoded form's last value is handed over only when its parser ends.
            if (MHD_destroy_post_processor(form_) != MHD_YES)
                request_.notAForm = true;
            form_ = nullptr;
        }
        if (std::optional<JoinResponse> quick = server_.service_.quickAnswer(request_))
            return queue(connection_, *quick, server_.https_);
        // Sign-ins wait on their decodes; page views and the wall's avatar downloads have a pool
        // of their own, and never queue behind them.
        Workers& pool = request_.method == "POST" ? *server_.signIns_ : *server_.reads_;
        handedOver_ = true;
        MHD_suspend_connection(connection_);
        bool taken = false;
        try {
            taken = pool.add([this] {
                try {
                    ready_ = server_.service_.answer(request_);
                } catch (...) {
                    ready_ = unavailable();
                }
                // The last this job does: once resumed, the daemon may finish and delete the
                // exchange.
                MHD_resume_connection(connection_);
            });
        } catch (...) {
            taken = false; // out of memory for the job: answered below
        }
        if (!taken) {
            // The server is stopping and a keep-alive connection sent one more request: no worker
            // is left to answer it, and the daemon refuses to stop while a connection is
            // suspended.
            ready_ = unavailable();
            MHD_resume_connection(connection_);
        }
        return MHD_YES;
    }

    void done() { server_.guard_->requestDone(peer_); }

private:
    static MHD_Result field(void* self, MHD_ValueKind, const char* key, const char*, const char*,
                            const char*, const char* data, uint64_t, size_t size)
    {
        auto* exchange = static_cast<Exchange*>(self);
        JoinRequest& request = exchange->request_;
        if (!key)
            return MHD_YES;
        try {
            if (std::strcmp(key, "name") == 0) {
                if (request.name.size() <= longestNameField)
                    request.name.append(data,
                                        qsizetype(std::min<size_t>(size, longestNameField + 1)));
            } else if (std::strcmp(key, "photo") == 0) {
                request.photo.append(data, qsizetype(size));
            }
        } catch (...) {
            return MHD_NO; // out of memory: the form is unreadable
        }
        return MHD_YES;
    }

    JoinServer& server_;
    MHD_Connection* connection_;
    ConnectionGuard::Peer* peer_;
    JoinRequest request_;
    MHD_PostProcessor* form_ = nullptr;
    qint64 received_ = 0;
    qint64 held_ = 0;
    bool handedOver_ = false;
    std::optional<JoinResponse> ready_;
};

namespace {

// No C++ exception may cross into the library: what cannot be answered is dropped.
MHD_Result onRequest(void* server, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* uploadData, size_t* uploadDataSize,
                     void** exchangeSlot) noexcept
{
    try {
        auto* exchange = static_cast<JoinServer::Exchange*>(*exchangeSlot);
        if (!exchange) {
            exchange = new JoinServer::Exchange(*static_cast<JoinServer*>(server), connection);
            *exchangeSlot = exchange;
            return exchange->begin(url, method);
        }
        if (*uploadDataSize > 0)
            return exchange->body(uploadData, uploadDataSize);
        return exchange->answer();
    } catch (...) {
        return MHD_NO;
    }
}

void onCompleted(void*, MHD_Connection*, void** exchangeSlot, MHD_RequestTerminationCode) noexcept
{
    auto* exchange = static_cast<JoinServer::Exchange*>(*exchangeSlot);
    if (exchange)
        exchange->done();
    delete exchange;
    *exchangeSlot = nullptr;
}

MHD_Result onAccept(void* guard, const sockaddr* address, socklen_t) noexcept
{
    try {
        const std::optional<ClientAddress> peer = ClientAddress::fromSocket(address);
        return peer && static_cast<ConnectionGuard*>(guard)->admit(*peer) ? MHD_YES : MHD_NO;
    } catch (...) {
        return MHD_NO;
    }
}

void onConnection(void* guard, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) noexcept
{
    auto* connections = static_cast<ConnectionGuard*>(guard);
    try {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const std::optional<ClientAddress> peer = peerOf(connection);
            const MHD_ConnectionInfo* socket =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (peer && socket)
                *socketContext = connections->started(*peer, qintptr(socket->connect_fd));
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            connections->closed(static_cast<ConnectionGuard::Peer*>(*socketContext));
            *socketContext = nullptr;
        }
    } catch (...) {
        // Out of memory for the record: the connection goes unguarded but for the library's
        // own limits.
    }
}

// A certificate or key is some kilobytes; a chain of them well under this.
constexpr qint64 longestPem = 1 << 20;

QByteArray readPem(const QString& path, const char* what)
{
    // Read whole or refused: a pipe named as the file would hold up the start for ever, and a
    // file cut at the bound would fail later as a pair that does not match.
    QByteArray pem;
    if (const int error = System::readFile(path, longestPem, pem)) {
        const std::string why = error == EFBIG    ? "it is larger than 1 MiB"
                                : error == EISDIR ? "it is not a regular file"
                                                  : System::errorMessage(error).toStdString();
        throw JoinServerError(std::string("cannot read the ") + what + " " + path.toStdString()
                              + ": " + why);
    }
    pem.append('\0'); // the library takes it as a C string
    return pem;
}

} // namespace

JoinServer::JoinServer(JoinService& service, const SignInSettings& settings) : service_(service)
{
    const SignInSettings::Join& join = settings.join;
    const std::optional<System::SocketAddress> listen = parseListen(join.listen);
    if (!listen)
        throw JoinServerError("Listen= in [join] is not an address and port such as "
                              "0.0.0.0:8080: "
                              + join.listen.toStdString());
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    // Every sign-in holds buffers of megabytes (the posted photo, its decoded pixels), filled on
    // one thread and freed on another. glibc serves them from an arena per thread, up to eight a
    // core, and each arena keeps what it once held: resident memory kept growing, by some 40 MB
    // every 1,000 sign-ins. An arena a core (as many as decode at once) levels it off; handing the
    // buffers back to the system at every free (a fixed mmap threshold) would keep it lower but
    // cost a fifth of the sign-ins a second in page faults.
    System::limitAllocatorArenas(cores);
    reads_ = std::make_unique<Workers>(std::max(8, 4 * cores));
    signIns_ = std::make_unique<Workers>(std::max(8, 4 * cores));
    budget_ = std::make_unique<BodyBudget>(qint64(join.maxBufferedMB) << 20);
    guard_ = std::make_unique<ConnectionGuard>(
        ConnectionGuard::Limits{join.maxConnections, join.maxPerAddress,
                                std::chrono::seconds(join.headerSeconds),
                                std::chrono::seconds(join.bodySeconds)},
        TrustedProxies(join.trustedProxies), &System::shutdownSocket);

    // The library picks how its threads wait: epoll on Linux, WSAPoll on Windows.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME;
    if (listen->isV6())
        flags |= MHD_USE_IPv6;
    https_ = join.servesHttps();
    if (https_) {
        certificate_ = readPem(join.certFile, "certificate");
        key_ = readPem(join.keyFile, "key");
        flags |= MHD_USE_TLS;
    }
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr*>(listen->get())},
        {MHD_OPTION_THREAD_POOL_SIZE, cores, nullptr},
        // The guard keeps MaxConnections; the library's own limit is shared out among its
        // threads, and leaves room for the connections the guard has cut and not yet seen close.
        {MHD_OPTION_CONNECTION_LIMIT, 2 * join.maxConnections + 16 * cores, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&onConnection), guard_.get()},
        {MHD_OPTION_CONNECTION_TIMEOUT, join.idleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(connectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&onCompleted), nullptr},
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&discardLog), nullptr},
        {MHD_OPTION_UNESCAPE_CALLBACK, intptr_t(&keepEscaped), nullptr},
    };
    if (https_) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, certificate_.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key_.data()});
        // TLS 1.2 and 1.3 only: the older versions' ciphers are broken, and every phone that can
        // run the page speaks 1.2.
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                           const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    daemon_ = MHD_start_daemon(flags, 0, &onAccept, guard_.get(), &onRequest, this,
                               MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!daemon_) {
        throw JoinServerError(
            https_ ? "cannot serve HTTPS on " + join.listen.toStdString()
                         + ": the address is taken or not this computer's, or the certificate "
                           "and key do not make a pair"
                   : "cannot serve on " + join.listen.toStdString()
                         + ": the address is taken or not this computer's");
    }
}

JoinServer::~JoinServer()
{
    // The daemon takes no new connection; the workers answer what they hold (the service's stop
    // signal cuts database waits short) and resume those connections; then the daemon stops. A
    // keep-alive connection may still bring a request in between: the stopped pool refuses it,
    // and it is answered "unavailable" at once rather than left suspended.
    // The listening socket is handed back by the quiesce and is ours to close: left open, the
    // port would go on taking connections that nobody serves.
    const MHD_socket listening = MHD_quiesce_daemon(daemon_);
    reads_->stop();
    signIns_->stop();
    MHD_stop_daemon(daemon_);
    if (listening != MHD_INVALID_SOCKET)
        System::closeDescriptor(listening);
}

quint16 JoinServer::port() const
{
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

} // namespace signwall
