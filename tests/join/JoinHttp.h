#pragma once

#include "support/LocalSockets.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace signwall::test {

// What a request to signwall-join got back: status 0 when no answer came (the connection was
// refused or closed), with curl's reason.
struct HttpReply {
    long status = 0;
    std::string error;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // names in lower case, in order
    QByteArray sentHead;                                    // the request's head as it went out

    // The first value of header `name` (lower case); empty when there is none.
    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> headerValues(const QByteArray& name) const;
    // The token of the signwall_join cookie the answer sets; empty when it sets none.
    QByteArray cookieToken() const;
    QString text() const { return QString::fromUtf8(body); }
};

// A request as a phone's browser sends it. With `name` or `photo` set it is a multipart form
// (curl_mime), each field left out when unset.
struct HttpRequest {
    QByteArray method = "GET";
    QByteArray path;
    QByteArray cookieToken;
    QByteArray ifNoneMatch;
    std::optional<QByteArray> name;
    std::optional<QByteArray> photo;
    // The form sent without a Content-Length, in chunks, as a browser streams a file.
    bool chunked = false;
    // More headers, as "Name: value" (Origin, Sec-Fetch-Site, X-Forwarded-For...).
    std::vector<QByteArray> headers;
    // The loopback address the request comes from (127.0.0.0/8); 127.0.0.1 when empty.
    QByteArray from;
};

// A libcurl client of a signwall-join on 127.0.0.1. Over HTTPS it trusts `caFile` alone.
class JoinClient {
public:
    explicit JoinClient(quint16 port, const QString& caFile = {});

    HttpReply send(const HttpRequest& request,
                   std::chrono::seconds limit = std::chrono::seconds(60)) const;
    HttpReply get(const QByteArray& path, const QByteArray& cookieToken = {},
                  const QByteArray& ifNoneMatch = {}) const;
    // POST /e/<event>: the form's name and photo (no photo field when it is nullopt).
    HttpReply signIn(const QString& event, const QByteArray& name,
                     const std::optional<QByteArray>& photo = std::nullopt,
                     const QByteArray& cookieToken = {}) const;

    QByteArray url(const QByteArray& path) const;

private:
    quint16 port_;
    QString caFile_;
};

// This process's resident memory (VmRSS; the working set on Windows), in bytes; 0 when the system
// does not say.
qint64 residentBytes();

// A plain TCP connection to 127.0.0.1, for what no browser does: holding a connection open,
// sending a request a byte at a time, saying nothing at all.
class RawConnection {
public:
    // From `from`, an address of 127.0.0.0/8 (127.0.0.1 when empty).
    explicit RawConnection(quint16 port, const QByteArray& from = {});
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    RawConnection& operator=(RawConnection&&) = delete;

    bool connected() const { return fd_ != noSocket; }
    // Whether all of `bytes` went out (false once the server has closed the connection).
    bool send(const QByteArray& bytes);
    // Whatever arrives until the server closes the connection or `limit` passes.
    QByteArray receive(std::chrono::milliseconds limit);
    // Reads until an HTTP answer's head and its Content-Length of body are in, or `limit`
    // passes; the answer's bytes.
    QByteArray receiveAnswer(std::chrono::milliseconds limit);
    // Waits up to `limit` for the server to close the connection (end of file or reset), reading
    // and dropping whatever it sends first; whether it did.
    bool closedWithin(std::chrono::milliseconds limit);
    // Without waiting: whether the server has closed the connection.
    bool closedNow();
    void close();

private:
    Socket fd_ = noSocket;
};

} // namespace signwall::test
