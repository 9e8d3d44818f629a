#pragma once

#include "check/CheckFinding.h"
#include "intake/CurlFetcher.h"

namespace signwall {

// Says why an avatar download failed, from what the wall's downloader met, and what to do about
// it: an address the wall will not fetch, a host that cannot be reached, a certificate this
// computer does not trust, an answer that is no success, a connection that broke mid-picture, a
// server too slow for the wall's limits.
class DownloadAdvice {
public:
    // `caFile`: the installation's extra certificate authority, empty when none; `limits`: those
    // the download ran under, named when a server was too slow for them.
    DownloadAdvice(QString caFile, const FetchLimits& limits);

    // Fills `finding`'s reason and fix for a download of `address` that failed with `outcome`,
    // `received` bytes of body kept.
    void explain(const CurlFetcher::Outcome& outcome, const QString& address, qsizetype received,
                 CheckFinding& finding) const;

private:
    // What TLS refused, as curl's error message under OpenSSL or Schannel says it; NotTrusted
    // for anything else.
    enum class TlsRefusal { NotTrusted, OtherHost, Expired, Revoked, RevocationUnknown };
    static TlsRefusal tlsRefusal(const QString& curlMessage);
    void explainTls(const QString& curlMessage, const QString& host, CheckFinding& finding) const;
    static void explainStatus(long status, const QString& redirect, CheckFinding& finding);

    QString caFile_;
    FetchLimits limits_;
};

} // namespace signwall
