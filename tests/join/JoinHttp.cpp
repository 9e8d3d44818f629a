#include "JoinHttp.h"

#include "base/SystemPoll.h"

#include <QFile>

#include <curl/curl.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

namespace signwall::test {

namespace {

using Clock = std::chrono::steady_clock;

// curl calls this for each piece of the body as it arrives. Returning less than size * count would
// make curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* reply)
{
    static_cast<HttpReply*>(reply)->body.append(data, qsizetype(size * count));
    return size * count;
}

// curl passes one header line per call. Names are stored in lower case and the line is split at
// its first colon, so a value may hold colons itself; the blank line that ends the head has none
// and is dropped.
size_t appendHeader(char* data, size_t size, size_t count, void* reply)
{
    auto* r = static_cast<HttpReply*>(reply);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        r->headers.clear(); // a 100 Continue before the answer
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        r->headers.emplace_back(line.left(colon).trimmed().toLower(),
                                line.mid(colon + 1).trimmed());
    }
    return size * count;
}

// curl also passes its own messages and the bodies here; the type picks out the request's head.
// curl requires the return value 0.
int keepSentHead(CURL*, curl_infotype type, char* data, size_t size, void* reply)
{
    if (type == CURLINFO_HEADER_OUT)
        static_cast<HttpReply*>(reply)->sentHead.append(data, qsizetype(size));
    return 0;
}

// The photo handed out a piece at a time with no length told beforehand: curl sends such a
// form in chunks.
struct Stream {
    QByteArray data;
    // Bytes before this have been handed out; it stays between 0 and data.size().
    qsizetype offset = 0;
};

// Hands out at most 64 KiB a call. With a buffer at least that large, a photo of 150000 bytes goes
// as 65536, 65536 and 18928; the next call returns 0, which tells curl the part is complete.
size_t readStream(char* buffer, size_t size, size_t count, void* stream)
{
    auto* s = static_cast<Stream*>(stream);
    const qsizetype n = std::min<qsizetype>(
        {qsizetype(size * count), s->data.size() - s->offset, qsizetype(64 * 1024)});
    std::memcpy(buffer, s->data.constData() + s->offset, size_t(n));
    s->offset += n;
    return size_t(n);
}

// One deleter for three kinds of curl object: the pointer's type picks the matching free function.
struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

// An absent header and one with an empty value both give an empty array.
QByteArray HttpReply::header(const QByteArray& name) const
{
    const QList<QByteArray> values = headerValues(name);
    return values.isEmpty() ? QByteArray() : values.first();
}

// The comparison is exact and stored names are in lower case, so `name` must be too. Repeated
// headers, such as set-cookie, are all returned in the order received.
QList<QByteArray> HttpReply::headerValues(const QByteArray& name) const
{
    QList<QByteArray> values;
    for (const auto& [key, value] : headers)
        if (key == name)
            values << value;
    return values;
}

// The token is what stands between the name's "=" and the first ";": in "signwall_join=abc;
// Path=/" the name takes 14 bytes and the ";" is at 17, which leaves the 3 bytes "abc".
QByteArray HttpReply::cookieToken() const
{
    // Under HTTPS the cookie's name carries the __Host- prefix.
    for (const QByteArray& cookie : headerValues("set-cookie"))
        for (const QByteArray name :
             {QByteArray("signwall_join="), QByteArray("__Host-signwall_join=")})
            if (cookie.startsWith(name))
                return cookie.mid(name.size(), cookie.indexOf(';') - name.size());
    return {};
}

JoinClient::JoinClient(quint16 port, const QString& caFile) : port_(port), caFile_(caFile) {}

// Having a CA file is what selects HTTPS. `path` is appended straight after the port, so it must
// start with "/" and be percent-encoded already.
QByteArray JoinClient::url(const QByteArray& path) const
{
    return (caFile_.isEmpty() ? "http://127.0.0.1:" : "https://127.0.0.1:")
           + QByteArray::number(port_) + path;
}

// Blocks until the answer is complete, the transfer fails or `limit` runs out. A failure is told
// in reply.error, beside whatever had arrived by then.
HttpReply JoinClient::send(const HttpRequest& request, std::chrono::seconds limit) const
{
    HttpReply reply;
    // Declared before the header list and the form, so it is destroyed after them; both must last
    // until the transfer is over.
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    CURL* c = curl.get();
    const QByteArray address = url(request.path);
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    // Without this curl would resolve "/../" and "/./" itself, and the server would get a
    // different path.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limit.count() * 1000));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &appendHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L); // for the debug function alone: nothing is printed
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &keepSentHead);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &reply);
    const QByteArray caFile = caFile_.toLocal8Bit();
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());

    // Browsers send no "Expect: 100-continue"; the body follows the head at once.
    std::unique_ptr<curl_slist, CurlFree> headers(curl_slist_append(nullptr, "Expect:"));
    const QByteArray cookie =
        (caFile_.isEmpty() ? "signwall_join=" : "__Host-signwall_join=") + request.cookieToken;
    if (!request.cookieToken.isEmpty())
        curl_easy_setopt(c, CURLOPT_COOKIE, cookie.constData());
    // release() comes first because append returns the head of the same list: reset() would
    // otherwise free the list it is being given. The text is copied, so the temporary may go.
    if (!request.ifNoneMatch.isEmpty())
        headers.reset(curl_slist_append(headers.release(),
                                        ("If-None-Match: " + request.ifNoneMatch).constData()));
    for (const QByteArray& header : request.headers)
        headers.reset(curl_slist_append(headers.release(), header.constData()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // "host!" makes curl read the rest as a host name or IP address to connect from, not as an
    // interface name.
    const QByteArray from = "host!" + request.from;
    if (!request.from.isEmpty())
        curl_easy_setopt(c, CURLOPT_INTERFACE, from.constData());

    std::unique_ptr<curl_mime, CurlFree> form;
    Stream stream;
    // An unset name or photo leaves its field out of the form; one that is set but empty still
    // sends the field.
    if (request.name || request.photo) {
        form.reset(curl_mime_init(c));
        if (request.name) {
            curl_mimepart* part = curl_mime_addpart(form.get());
            curl_mime_name(part, "name");
            curl_mime_data(part, request.name->constData(), size_t(request.name->size()));
        }
        if (request.photo) {
            curl_mimepart* part = curl_mime_addpart(form.get());
            curl_mime_name(part, "photo");
            // An empty photo looks like a browser's file field with nothing chosen: an empty file
            // name and the generic type.
            curl_mime_filename(part, request.photo->isEmpty() ? "" : "photo.jpg");
            curl_mime_type(part,
                           request.photo->isEmpty() ? "application/octet-stream" : "image/jpeg");
            if (request.chunked) {
                stream.data = *request.photo;
                curl_mime_data_cb(part, -1, &readStream, nullptr, nullptr, &stream);
            } else {
                curl_mime_data(part, request.photo->constData(), size_t(request.photo->size()));
            }
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
    }
    // NOBODY keeps curl from waiting for a body that a HEAD answer does not have. CUSTOMREQUEST
    // replaces just the method's word. A POST without a form needs the empty fields, or curl would
    // send a GET.
    if (request.method == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.constData());
    else if (request.method == "POST" && !form)
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");

    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK)
        reply.error = curl_easy_strerror(result);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

HttpReply JoinClient::get(const QByteArray& path, const QByteArray& cookieToken,
                          const QByteArray& ifNoneMatch) const
{
    HttpRequest request;
    request.path = path;
    request.cookieToken = cookieToken;
    request.ifNoneMatch = ifNoneMatch;
    return send(request);
}

// Without a photo the form has just the name. The event is encoded as a single path segment: "a/b"
// becomes "/e/a%2Fb".
HttpReply JoinClient::signIn(const QString& event, const QByteArray& name,
                             const std::optional<QByteArray>& photo,
                             const QByteArray& cookieToken) const
{
    HttpRequest request;
    request.method = "POST";
    request.path = "/e/" + event.toUtf8().toPercentEncoding();
    request.cookieToken = cookieToken;
    request.name = name;
    request.photo = photo;
    return send(request);
}

// 0 means that the figure could not be read. On Linux it comes in kB: "VmRSS: 12345 kB" gives
// 12345 * 1024 = 12641280.
qint64 residentBytes()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return qint64(counters.WorkingSetSize);
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
#endif
}

namespace {

// Whether `socket` has something to read (or the peer closed it) within `timeoutMs`.
bool readable(Socket socket, int timeoutMs)
{
    pollfd p{socket, POLLIN, 0};
    return System::pollOnce(&p, 1, timeoutMs) > 0;
}

} // namespace

// Non-blocking mode is what lets the waits below keep their limits; if it cannot be set, the
// connection is given up and fd_ is noSocket.
RawConnection::RawConnection(quint16 port, const QByteArray& from)
{
    fd_ = connectLocally(port, from.isEmpty() ? nullptr : from.constData());
    if (fd_ != noSocket && !setNonBlocking(fd_))
        close();
}

RawConnection::~RawConnection()
{
    close();
}

// The source gives up the descriptor, or both destructors would close it.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = noSocket;
}

void RawConnection::close()
{
    System::closeDescriptor(fd_);
    fd_ = noSocket;
}

// The system may take part of the bytes, so the loop goes on from `sent`. A full send buffer is
// given 5 s to drain each time; after false, some bytes may already be on their way.
bool RawConnection::send(const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (fd_ != noSocket && sent < bytes.size()) {
        const long n = sendNow(fd_, bytes.constData() + sent, std::size_t(bytes.size() - sent));
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n == wouldWait) {
            pollfd p{fd_, POLLOUT, 0};
            if (System::pollOnce(&p, 1, 5000) > 0)
                continue;
        }
        return false;
    }
    return fd_ != noSocket;
}

// Reads until the peer closes, an error or the limit, and returns what came in each case. On a
// connection kept open it lasts the whole limit; receiveAnswer stops at the answer's end.
QByteArray RawConnection::receive(std::chrono::milliseconds limit)
{
    QByteArray received;
    const auto deadline = Clock::now() + limit;
    while (fd_ != noSocket) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Also keeps a negative timeout from poll, which would wait without end.
        if (left.count() <= 0)
            break;
        if (!readable(fd_, int(left.count())))
            continue;
        char buffer[16384];
        const long n = receiveNow(fd_, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
        else if (n != wouldWait)
            break;
    }
    return received;
}

QByteArray RawConnection::receiveAnswer(std::chrono::milliseconds limit)
{
    QByteArray received;
    const auto deadline = Clock::now() + limit;
    while (fd_ != noSocket && Clock::now() < deadline) {
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            qsizetype length = 0;
            for (const QByteArray& line : received.left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // With the blank line at 120 and a Content-Length of 30, the answer is whole at 120 +
            // 4 + 30 = 154 bytes. Without that header the length is 0 and the head alone ends the
            // wait.
            if (received.size() >= headEnd + 4 + length)
                break;
        }
        if (!readable(fd_, 50))
            continue;
        char buffer[16384];
        const long n = receiveNow(fd_, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
        else if (n != wouldWait)
            break;
    }
    return received;
}

// Reads and drops what arrives while waiting, so a later receive() will not see it. A reset counts
// as closed, like an orderly end.
bool RawConnection::closedWithin(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (fd_ != noSocket && Clock::now() < deadline) {
        if (!readable(fd_, 50))
            continue;
        char buffer[16384];
        const long n = receiveNow(fd_, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && n != wouldWait))
            return true;
    }
    return false;
}

// Does not wait: wouldWait means open with nothing to read. A byte still unread counts as open,
// even if the peer has closed behind it.
bool RawConnection::closedNow()
{
    if (fd_ == noSocket)
        return true;
    char byte = 0;
    const long n = receiveNow(fd_, &byte, 1, true);
    return n == 0 || (n < 0 && n != wouldWait);
}

} // namespace signwall::test
