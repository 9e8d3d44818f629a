#include "join/JoinServer.h"

#include "base/System.h"
#include "join/JoinService.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>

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

struct ListenAddress {
    sockaddr_storage address{};
};

// "0.0.0.0:8080", "127.0.0.1:0", "[::]:8080".
std::optional<ListenAddress> parseListen(const QString& text)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon).trimmed();
    bool ok = false;
    const uint port = text.mid(colon + 1).trimmed().toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    ListenAddress result;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        if (inet_pton(AF_INET6, host.mid(1, host.size() - 2).toLatin1().constData(), &v6->sin6_addr)
            != 1)
            return std::nullopt;
        return result;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(quint16(port));
    if (inet_pton(AF_INET, host.toLatin1().constData(), &v4->sin_addr) != 1)
        return std::nullopt;
    return result;
}

QByteArray addressOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    return QByteArray(text);
}

QByteArray valueOf(MHD_Connection* connection, MHD_ValueKind kind, const char* key)
{
    const char* value = MHD_lookup_connection_value(connection, kind, key);
    return value ? QByteArray(value) : QByteArray();
}

MHD_Result queue(MHD_Connection* connection, const JoinResponse& answer)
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

// One request on its connection, from its first header to its answer.
class JoinServer::Exchange {
public:
    Exchange(JoinServer& server, MHD_Connection* connection)
        : server_(server), connection_(connection)
    {
    }
    ~Exchange()
    {
        if (form_)
            MHD_destroy_post_processor(form_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    MHD_Result begin(const char* url, const char* method)
    {
        request_.method = method;
        request_.path = url;
        request_.clientAddress = addressOf(connection_);
        request_.cookieToken = valueOf(connection_, MHD_COOKIE_KIND, JoinService::cookieName);
        request_.ifNoneMatch = valueOf(connection_, MHD_HEADER_KIND, "If-None-Match");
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
            return queue(connection_, *ready_);
        if (handedOver_)
            return MHD_YES;
        if (form_) {
            // An url-encoded form's last value is handed over only when its parser ends.
            if (MHD_destroy_post_processor(form_) != MHD_YES)
                request_.notAForm = true;
            form_ = nullptr;
        }
        if (std::optional<JoinResponse> quick = server_.service_.quickAnswer(request_))
            return queue(connection_, *quick);
        handedOver_ = true;
        MHD_suspend_connection(connection_);
        const bool taken = server_.workers_->add([this] {
            try {
                ready_ = server_.service_.answer(request_);
            } catch (...) {
                ready_ = unavailable();
            }
            // The last this job does: once resumed, the daemon may finish and delete the exchange.
            MHD_resume_connection(connection_);
        });
        if (!taken) {
            // The server is stopping and a keep-alive connection sent one more request: no worker
            // is left to answer it, and the daemon refuses to stop while a connection is
            // suspended.
            ready_ = unavailable();
            MHD_resume_connection(connection_);
        }
        return MHD_YES;
    }

private:
    static MHD_Result field(void* self, MHD_ValueKind, const char* key, const char*, const char*,
                            const char*, const char* data, uint64_t, size_t size)
    {
        auto* exchange = static_cast<Exchange*>(self);
        JoinRequest& request = exchange->request_;
        if (!key)
            return MHD_YES;
        if (std::strcmp(key, "name") == 0) {
            if (request.name.size() <= longestNameField)
                request.name.append(data, qsizetype(std::min<size_t>(size, longestNameField + 1)));
        } else if (std::strcmp(key, "photo") == 0) {
            request.photo.append(data, qsizetype(size));
        }
        return MHD_YES;
    }

    JoinServer& server_;
    MHD_Connection* connection_;
    JoinRequest request_;
    MHD_PostProcessor* form_ = nullptr;
    qint64 received_ = 0;
    bool handedOver_ = false;
    std::optional<JoinResponse> ready_;
};

namespace {

MHD_Result onRequest(void* server, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* uploadData, size_t* uploadDataSize,
                     void** exchangeSlot)
{
    auto* exchange = static_cast<JoinServer::Exchange*>(*exchangeSlot);
    if (!exchange) {
        exchange = new JoinServer::Exchange(*static_cast<JoinServer*>(server), connection);
        *exchangeSlot = exchange;
        return exchange->begin(url, method);
    }
    if (*uploadDataSize > 0)
        return exchange->body(uploadData, uploadDataSize);
    return exchange->answer();
}

void onCompleted(void*, MHD_Connection*, void** exchangeSlot, MHD_RequestTerminationCode)
{
    delete static_cast<JoinServer::Exchange*>(*exchangeSlot);
    *exchangeSlot = nullptr;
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
    const std::optional<ListenAddress> listen = parseListen(join.listen);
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
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, cores);
#endif
    workers_ = std::make_unique<Workers>(std::max(8, 4 * cores));

    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (listen->address.ss_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    https_ = !join.certFile.isEmpty() && !join.keyFile.isEmpty();
    if (https_) {
        certificate_ = readPem(join.certFile, "certificate");
        key_ = readPem(join.keyFile, "key");
        flags |= MHD_USE_TLS;
    }
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr_storage*>(&listen->address)},
        {MHD_OPTION_THREAD_POOL_SIZE, cores, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, join.maxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, join.maxPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, join.idleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(connectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&onCompleted), nullptr},
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&discardLog), nullptr},
        {MHD_OPTION_UNESCAPE_CALLBACK, intptr_t(&keepEscaped), nullptr},
    };
    if (https_) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, certificate_.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key_.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, this, MHD_OPTION_ARRAY,
                               options.data(), MHD_OPTION_END);
    if (!daemon_) {
        workers_.reset();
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
    workers_->stop();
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
