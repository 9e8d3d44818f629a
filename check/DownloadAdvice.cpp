/*
 * Turns the outcome of a failed avatar download into a reason and a fix in the caller's finding.
 * explain() tries the causes in a fixed order, and the first that fits wins: an address the
 * fetcher refused, a picture too big, an HTTP status outside 200 to 299, and last curl's error
 * code. Statuses are worded by explainStatus(); TLS errors go to explainTls(), which has
 * tlsRefusal() sort curl's message into a kind of refusal by a table of words. Nothing is
 * remembered between calls: the object holds just the CaFile path and the limits that the texts
 * quote.
 */
#include "check/DownloadAdvice.h"

#include "base/SystemNetwork.h"

#include <QUrl>

#include <curl/curl.h>

namespace signwall {

namespace {

// A byte count as the technician reads it: in KiB when it is a whole number of them.
QString amount(std::size_t bytes)
{
    // 65536 reads "64 KiB" and 1500 reads "1500 bytes". Zero also divides evenly by 1024, so it is
    // excluded first and reads "0 bytes".
    return bytes > 0 && bytes % 1024 == 0 ? QStringLiteral("%1 KiB").arg(bytes / 1024)
                                          : QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

DownloadAdvice::DownloadAdvice(QString caFile, const FetchLimits& limits)
    : caFile_(std::move(caFile)), limits_(limits)
{
}

// Expects an outcome that did fail: there is no branch for success, and one passed in would end as
// "the download failed". Sets reason and fix on each path and may append a detail; the verdict,
// section and headline stay as the caller set them.
void DownloadAdvice::explain(const CurlFetcher::Outcome& outcome, const QString& address,
                             qsizetype received, CheckFinding& finding) const
{
    // Parsed here just to name the host, port and scheme in the texts. Spaces around the stored
    // address are dropped first, so that they do not spoil the parsing.
    const QUrl url(address.trimmed());
    const QString host = url.host();
    const QString curlMessage = QString::fromStdString(outcome.curlMessage);
    if (outcome.addressRefused) {
        const QString scheme = url.scheme().toLower();
        finding.reason =
            scheme.isEmpty() || scheme == QLatin1String("http") || scheme == QLatin1String("https")
                ? QStringLiteral("the address is not a complete http or https "
                                 "address")
                : QStringLiteral("the address is a %1: address; the wall fetches "
                                 "only http and https")
                      .arg(scheme);
        finding.fix = QStringLiteral("the sign-in service must store the avatar's http or https "
                                     "address in pic");
        return;
    }
    // The size limit can show in two ways, as the fetcher's own flag or as curl's error code. Both
    // are tested before the switch, which has no case for that code and would call it a plain
    // failed download.
    if (outcome.tooBig || outcome.curlCode == CURLE_FILESIZE_EXCEEDED) {
        finding.reason = QStringLiteral("the picture is larger than the 16 MiB the wall takes");
        finding.fix = QStringLiteral("store a smaller avatar at that address");
        return;
    }
    // Status 0 means that no HTTP answer arrived, so curl's code must explain the failure. A 200
    // whose body broke off also passes this test and reaches the switch, while a 404 is explained
    // by its status, whatever curl's code says.
    if (outcome.status != 0 && (outcome.status < 200 || outcome.status > 299)) {
        explainStatus(outcome.status, QString::fromStdString(outcome.redirect), finding);
        return;
    }
    // Added before the switch so that curl's own words stay in the finding whichever case is
    // taken; the default case sends the technician to this line.
    if (!curlMessage.isEmpty())
        finding.details << QStringLiteral("download: %1").arg(curlMessage);
    switch (outcome.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        finding.reason = QStringLiteral("the host name %1 cannot be resolved").arg(host);
        finding.fix = QStringLiteral("check this computer's network and name service (DNS)");
        return;
    case CURLE_COULDNT_CONNECT:
        finding.reason =
            QStringLiteral("cannot connect to %1 (refused or unreachable)")
                .arg(url.port() < 0 ? host : host + QLatin1Char(':') + QString::number(url.port()));
        finding.fix = QStringLiteral("check that the avatar server runs and that this computer "
                                     "may reach it (firewall; the wall uses no proxy)");
        return;
    // curl has a single code for timeouts, so the outcome's flags tell the wall's two limits
    // apart. With neither flag set, the server is said to have stopped answering.
    case CURLE_OPERATION_TIMEDOUT:
        // Every attendee after this one waits for the download, so the wall drops a server that
        // drags it out; the attendee shows the placeholder until a later pass gets the picture.
        if (outcome.tooSlow) {
            // With limits of 4096 bytes in 10 s and 1500 bytes received, this reads "less than 4
            // KiB in 10 s" and "1500 bytes of the picture received".
            finding.reason = QStringLiteral("the avatar server sends too slowly: less than %1 in "
                                            "%2 s, so the wall drops the download (%3 of the "
                                            "picture received) and shows the placeholder")
                                 .arg(amount(limits_.minBytesPerWindow))
                                 .arg(limits_.stallTimeout.count())
                                 .arg(amount(std::size_t(received)));
            finding.fix = QStringLiteral("check the network to %1 and the avatar server's load; "
                                         "the wall tries again on its next pass")
                              .arg(host);
        } else if (outcome.tooLong) {
            // A download can keep above the minimum speed and still run out of total time when the
            // picture is large, which is why this fix also offers a smaller avatar.
            finding.reason = QStringLiteral("the download takes longer than the %1 s in all the "
                                            "wall allows, so the wall drops it (%2 of the picture "
                                            "received) and shows the placeholder")
                                 .arg(limits_.totalTimeout.count())
                                 .arg(amount(std::size_t(received)));
            finding.fix = QStringLiteral("check the network to %1 and the avatar server's load, "
                                         "or store a smaller avatar at that address")
                              .arg(host);
        } else {
            finding.reason = QStringLiteral("the avatar server stopped answering");
            finding.fix = QStringLiteral("check the network to %1 and the server's load").arg(host);
        }
        return;
    // These codes do not say what was wrong with the certificate, so the decision is left to
    // curl's message.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
        explainTls(curlMessage, host, finding);
        return;
    // Kept apart from the TLS cases above because the fault lies in a file on this computer:
    // advice about the server's certificate would send the technician to the wrong place.
    case CURLE_SSL_CACERT_BADFILE:
        finding.reason =
            QStringLiteral("the CaFile %1 holds no certificate that can be loaded").arg(caFile_);
        finding.fix = QStringLiteral("CaFile= in [download] must name a PEM file of certificates");
        return;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        // The count of body bytes decides the wording: with 12000 received, part of a picture had
        // arrived; with 0 there is nothing to show, and the server itself is the first suspect.
        if (received > 0) {
            finding.reason = QStringLiteral("the connection broke after %1 bytes: the wall would "
                                            "show a cut-off picture")
                                 .arg(received);
            finding.fix = QStringLiteral("run the check again; if it repeats, the avatar server "
                                         "or the network drops connections");
        } else {
            finding.reason = QStringLiteral("the avatar server closed the connection without an "
                                            "answer");
            finding.fix = QStringLiteral("check the avatar server at %1").arg(host);
        }
        return;
    default:
        finding.reason = QStringLiteral("the download failed");
        finding.fix = QStringLiteral("see the download message above");
        return;
    }
}

// Expects curl's message, not its code, and the host as QUrl gives it, which for IPv6 is without
// brackets. The switch names each TlsRefusal and has no default, so a compiler that warns about
// unhandled enumerators will point here when one is added.
void DownloadAdvice::explainTls(const QString& curlMessage, const QString& host,
                                CheckFinding& finding) const
{
    const TlsRefusal refusal = tlsRefusal(curlMessage);
    // curl's own check under Schannel (with a CaFile) compares the host with the certificate's
    // DNS names only: an address such as https://192.168.1.20/ never matches, whatever the
    // certificate names.
    const QByteArray hostText = host.toLatin1();
    // Must come before the switch, whose OtherHost advice would not help here: a new certificate
    // naming the IP address would be refused again. All three conditions are needed, since a
    // mismatch found by another check, or for a host given by name, is answered by the general
    // text.
    if (refusal == TlsRefusal::OtherHost
        && curlMessage.contains(QLatin1String("CertGetNameString"), Qt::CaseInsensitive)
        && (System::parseIpv4(hostText) || System::parseIpv6(hostText))) {
        finding.reason = QStringLiteral("TLS refused: the address names the server by its IP "
                                        "address, and this computer checks certificates of an "
                                        "installation's own authority (CaFile) by host name only");
        finding.fix = QStringLiteral("give the avatar server a host name this computer resolves, "
                                     "with a certificate made out to that name, and use it in "
                                     "the address");
        return;
    }
    switch (refusal) {
    case TlsRefusal::OtherHost:
        finding.reason = QStringLiteral("TLS refused: the server's certificate is made out to "
                                        "another host name");
        finding.fix = QStringLiteral("use the host name the certificate names in the address, or "
                                     "have the avatar server's certificate fixed");
        return;
    case TlsRefusal::Expired:
        finding.reason = QStringLiteral("TLS refused: the server's certificate has expired");
        finding.fix = QStringLiteral("check this computer's clock; else the avatar server must "
                                     "renew its certificate");
        return;
    case TlsRefusal::Revoked:
        finding.reason = QStringLiteral("TLS refused: the authority that signed the server's "
                                        "certificate has revoked it");
        finding.fix = QStringLiteral("the avatar server must get a new certificate");
        return;
    case TlsRefusal::RevocationUnknown:
        finding.reason = QStringLiteral("TLS refused: this computer could not find out whether "
                                        "the server's certificate was revoked (the revocation "
                                        "server did not answer, or the certificate names none)");
        finding.fix = QStringLiteral("let this computer reach the revocation servers the "
                                     "certificate names (a firewall may keep them out); a "
                                     "certificate that names none must come from an authority "
                                     "that does");
        return;
    // Also reached for messages that the table does not know. The fix depends on the CaFile:
    // without one the technician has to set it up, with one the missing authority belongs in the
    // file already named.
    case TlsRefusal::NotTrusted:
        finding.reason = QStringLiteral("TLS refused: the server's certificate is not trusted "
                                        "by this computer");
        finding.fix = caFile_.isEmpty()
                          ? QStringLiteral("save the certificate authority that signed it as a "
                                           "PEM file and name it with CaFile= in [download] of "
                                           "signwall.ini")
                          : QStringLiteral("CaFile %1 does not hold the authority that signed it: "
                                           "add that certificate (PEM) to it")
                                .arg(caFile_);
        return;
    }
}

// Why TLS refused the server, from curl's words for it. Under OpenSSL (Linux) they are
// OpenSSL's, in English. Under Schannel (Windows) curl names the Windows error, by its symbol or,
// for those it does not know, by its number, followed by Windows' text in the computer's language:
// the symbol and the number are what is read, never that text. Schannel's own check (no CaFile)
// fails in the handshake with SEC_E_*, CERT_E_* or CRYPT_E_* codes; curl's check against a CaFile
// names the chain's CERT_TRUST_* flag, or the host names it compared.
DownloadAdvice::TlsRefusal DownloadAdvice::tlsRefusal(const QString& curlMessage)
{
    using R = TlsRefusal;
    // Searched from top to bottom, and the first entry contained in the message wins, so order
    // matters within the plain words too: a name mismatch that quotes the host
    // "expired.pics.local" is caught by "subject name" before "expired" is tried. Entries must be
    // in lower case, because the message is lowered before the search; one with a capital letter
    // would never match.
    static constexpr struct {
        const char* words;
        R refusal;
    } rules[] = {
        // Windows' codes first: the text Windows puts after them, in the computer's language, may
        // hold OpenSSL's words below ("expired", "host name").
        {"crypt_e_no_revocation_check", R::RevocationUnknown},
        {"0x80092012", R::RevocationUnknown},
        {"crypt_e_revocation_offline", R::RevocationUnknown},
        {"0x80092013", R::RevocationUnknown},
        {"sec_e_revocation_offline_c", R::RevocationUnknown},
        {"cert_trust_revocation_status_unknown", R::RevocationUnknown},
        {"cert_trust_is_offline_revocation", R::RevocationUnknown},
        {"crypt_e_revoked", R::Revoked},
        {"0x80092010", R::Revoked},
        {"cert_trust_is_revoked", R::Revoked},
        {"certificate revoked", R::Revoked},
        {"sec_e_untrusted_root", R::NotTrusted},
        {"0x80090325", R::NotTrusted},
        {"cert_e_untrustedroot", R::NotTrusted},
        {"0x800b0109", R::NotTrusted},
        {"cert_e_chaining", R::NotTrusted},
        {"0x800b010a", R::NotTrusted},
        {"cert_trust_is_untrusted_root", R::NotTrusted},
        {"cert_trust_is_partial_chain", R::NotTrusted},
        {"sec_e_wrong_principal", R::OtherHost},
        {"0x80090322", R::OtherHost},
        {"cert_e_cn_no_match", R::OtherHost},
        {"0x800b010f", R::OtherHost},
        {"sec_e_cert_expired", R::Expired},
        {"0x80090328", R::Expired},
        {"cert_e_expired", R::Expired},
        {"0x800b0101", R::Expired},
        {"cert_trust_is_not_time_valid", R::Expired},
        // OpenSSL's words, and those of curl's own host name check.
        {"subject name", R::OtherHost},
        {"host name", R::OtherHost},
        {"hostname", R::OtherHost},
        {"expired", R::Expired},
    };
    // Makes "SEC_E_UNTRUSTED_ROOT" and "0x800B0109" match their entries, whatever case the
    // hexadecimal digits come in.
    const QString lower = curlMessage.toLower();
    for (const auto& rule : rules)
        if (lower.contains(QLatin1String(rule.words)))
            return rule.refusal;
    // OpenSSL's "unable to get local issuer certificate" contains none of the words and ends here,
    // as does an empty message.
    return R::NotTrusted;
}

// Called for statuses that are neither 0 nor in 200 to 299. Needs neither the CaFile nor the
// limits, hence static.
void DownloadAdvice::explainStatus(long status, const QString& redirect, CheckFinding& finding)
{
    if (status >= 300 && status <= 399) {
        finding.reason = redirect.isEmpty()
                             ? QStringLiteral("the server answered %1 (a redirect); the wall "
                                              "follows no redirects")
                                   .arg(status)
                             : QStringLiteral("the server answered %1, redirecting to %2; the "
                                              "wall follows no redirects")
                                   .arg(status)
                                   .arg(QUrl(redirect).toDisplayString(QUrl::RemoveUserInfo));
        finding.fix = QStringLiteral("the sign-in service must store the final address in pic");
        return;
    }
    // 404 and 410 say that the picture is not there, while 401 and 403 below say that access is
    // denied, so the first pair points to the stored address and the second to logins and expired
    // links.
    if (status == 404 || status == 410) {
        finding.reason = QStringLiteral("the server answered %1: there is no picture at this "
                                        "address")
                             .arg(status);
        finding.fix = QStringLiteral("check the address stored in pic and the avatar server");
    } else if (status == 401 || status == 403) {
        finding.reason = QStringLiteral("the server answered %1: it does not let the wall have "
                                        "the picture")
                             .arg(status);
        finding.fix = QStringLiteral("the address may need a login or may have expired; the wall "
                                     "sends no credentials");
    } else if (status >= 500) {
        finding.reason =
            QStringLiteral("the server answered %1: the avatar server has a problem").arg(status);
        finding.fix = QStringLiteral("run the check again later; tell the avatar server's "
                                     "administrator if it lasts");
    } else {
        // Takes what is left, such as 400 or 429, and statuses below 200.
        finding.reason = QStringLiteral("the server answered %1, not a picture").arg(status);
        finding.fix = QStringLiteral("check the address stored in pic");
    }
}

} // namespace signwall
