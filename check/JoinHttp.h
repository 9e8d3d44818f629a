#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <string>

namespace signwall {

// The sign-in page as a phone meets it, for the installation check: a GET of a page and the
// form's POST, with libcurl. Each request is bounded in all (connecting, the answer and its body)
// and follows no redirect, so that the check sees the service's own answer, the 303 of a sign-in
// included. No proxy, as the wall uses none; TLS checks the certificate and the host name, with
// CaFile trusted besides the system's authorities.
class JoinHttp {
public:
    struct Reply {
        int curlCode = 0;        // the transfer's CURLcode; 0 when an answer came
        std::string curlMessage; // curl's words for a failed transfer
        long status = 0;         // 0 when no answer came
        QByteArray body;         // up to maxBodyBytes of it
        QByteArray location;     // a redirect's Location
        QByteArray cookieToken;  // the value the answer sets for the phone's cookie
    };

    // A page of the service is a few kilobytes; an avatar is fetched with the wall's own
    // downloader, not with this.
    static constexpr qsizetype maxBodyBytes = 1 << 20;
    // The cookie signwall-join gives a phone, whose value is the phone's sign-in token.
    static constexpr const char* cookieName = "signwall_join";

    // `caFile`: trusted for https besides the system's authorities (empty: none). `timeout`: the
    // longest one request may take in all.
    JoinHttp(QString caFile, std::chrono::milliseconds timeout);

    Reply get(const QString& url) const;
    // Posts the sign-in form: the field "name" and the file "photo" (a JPEG).
    Reply postSignIn(const QString& url, const QString& name, const QByteArray& photo) const;

private:
    struct Form {
        QByteArray name;
        QByteArray photo;
    };
    Reply perform(const QString& url, const Form* form) const;

    QByteArray caFile_;
    std::chrono::milliseconds timeout_;
};

} // namespace signwall
