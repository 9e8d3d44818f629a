#pragma once

#include "intake/AvatarFetcher.h"
#include "intake/FetchLimits.h"

#include <memory>
#include <string>

namespace signwall {

class StopSignal;

// Downloads avatars with libcurl, with a fresh client (and so a fresh connection, no cookies and
// no shared state) for every download. Sends exactly
//
//   GET <path and query> HTTP/1.1
//   Host: <host>[:<port> when not the scheme's default]
//   Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8
//   User-Agent: Mozilla/3.0 (compatible; Indy Library)
//
// and nothing else: no proxy, no compression, no redirects followed. Only http and https
// addresses are fetched (a sign-in row must never copy a local file onto the wall), user and
// password in an address are never sent, and TLS checks the certificate and the host name.
class CurlFetcher final : public AvatarFetcher {
public:
    // `caFile`, when not empty, is trusted for TLS besides the system's certificate authorities.
    CurlFetcher(FetchLimits limits, QString caFile, std::shared_ptr<const StopSignal> stop);

    bool fetch(const QString& address, QByteArray& body) override;

    // What the last fetch() met, for a caller that explains a failure (the installation check);
    // the poller looks at the result alone.
    struct Outcome {
        bool addressRefused = false; // not an http or https address with a host
        int curlCode = 0;            // the transfer's CURLcode
        std::string curlMessage;     // curl's words for a failed transfer
        long status = 0;             // the HTTP status; 0 when no answer came
        std::string contentType;
        std::string redirect; // where a 3xx answer points
        bool tooBig = false;  // the body passed FetchLimits::maxBodyBytes
        // Dropped by the wall itself, with CURLE_OPERATION_TIMEDOUT: a window brought some bytes
        // but fewer than FetchLimits::minBytesPerWindow (a server that goes silent for a whole
        // window sets neither), or the download ran past FetchLimits::totalTimeout.
        bool tooSlow = false;
        bool tooLong = false;
    };
    const Outcome& lastOutcome() const noexcept { return last_; }
    const FetchLimits& limits() const noexcept { return limits_; }

    // libcurl's process-wide set-up; done once, before the first download, by whoever comes first.
    static void initialiseLibrary();

    // What every request of ours to a web server has, set on the curl handle `easy` (a CURL*):
    // http and https only, no redirect followed, straight to the server whatever proxy the
    // environment names, the certificate and the host name checked, `caFile` (when not empty;
    // it must outlive the transfer) trusted besides the system's certificate authorities, and no
    // signals.
    static void setDirectVerified(void* easy, const QByteArray& caFile);

private:
    FetchLimits limits_;
    QByteArray caFile_;
    std::shared_ptr<const StopSignal> stop_;
    Outcome last_;
};

} // namespace signwall
