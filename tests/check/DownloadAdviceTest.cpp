// Why a TLS download failed, read from curl's words for it: OpenSSL's on Linux, Schannel's on
// Windows (the Windows error's symbol or number, then Windows' text in the computer's language).
// The rules are text rules, so both systems' messages are tried here, on any system.

#include "check/DownloadAdvice.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace signwall {
namespace {

// The path is wanted just as text. Rows that pass it stand for an installation with a CaFile, and
// their expected words spell it out again, as in "CaFile /etc/signwall/ca.pem does not hold", so a
// change here has to be made in those words too.
const QString caFile = QStringLiteral("/etc/signwall/ca.pem");

// Builds by hand the outcome a failed download would leave, so no server or TLS library takes part
// and both systems' messages can run anywhere. The default address has a host name in it; a case
// about servers named by their IP address has to pass its own.
QString adviceFor(int curlCode, const char* message, const QString& ca,
                  const QString& address = QStringLiteral("https://avatars.example.org/a.jpg"))
{
    CurlFetcher::Outcome outcome;
    outcome.curlCode = curlCode;
    outcome.curlMessage = message;
    CheckFinding finding;
    // explain() writes into the finding it is given instead of returning one, so the finding is
    // made first and read afterwards. The default FetchLimits serve here because the rows are
    // about certificates, not about time or size.
    DownloadAdvice(ca, FetchLimits{}).explain(outcome, address, 0, finding);
    // Reason and fix come back as one text, so a row need not say in which of the two a word
    // belongs. The line break between them keeps an expected phrase from matching half in the
    // reason and half in the fix.
    return finding.reason + QLatin1Char('\n') + finding.fix;
}

// The curl code alone cannot settle the cause: CURLE_PEER_FAILED_VERIFICATION stands below for a
// wrong host, an expired certificate, an unknown authority and a revoked one. The rows therefore
// hold the advice to what the message says, and expect the same phrase for the same cause from
// either TLS library.
TEST(DownloadAdviceTest, NamesWhatTlsRefusedUnderOpenSslAndSchannel)
{
    // One phrase for each cause, shared by the OpenSSL, Schannel and CaFile rows. If the advice is
    // worded anew, these five have to follow it, together with the longer words written out in
    // single rows, such as "clock" or "firewall".
    const QString untrusted = QStringLiteral("is not trusted by this computer");
    const QString otherHost = QStringLiteral("made out to another host name");
    const QString expired = QStringLiteral("certificate has expired");
    const QString revoked = QStringLiteral("has revoked it");
    const QString unknown = QStringLiteral("could not find out whether");
    const struct {
        const char* what;
        // One cause can come under two codes. An unknown authority is
        // CURLE_PEER_FAILED_VERIFICATION with SEC_E_UNTRUSTED_ROOT but CURLE_SSL_CONNECT_ERROR
        // with 0x800B010A, and both rows expect the same phrase.
        int curlCode;
        // Some Schannel messages say "Unknown error" and leave the number as the one fixed mark,
        // as with 0x800B010A. Where symbol and Windows' text disagree, the symbol has to win: one
        // row pairs SEC_E_UNTRUSTED_ROOT with a sentence about a host name and an expired
        // certificate, and still expects "is not trusted by this computer".
        const char* message;
        // Empty when no CaFile is set. It changes the fix for an unknown authority: without one
        // the reader is pointed to CaFile= in [download], with one he is told that this file does
        // not hold what is needed.
        QString ca;
        // The advice must contain all of these, in the same upper and lower case, in whatever
        // order.
        QStringList words;
    } cases[] = {
        // OpenSSL's words.
        {"OpenSSL: another host",
         CURLE_PEER_FAILED_VERIFICATION,
         "SSL: no alternative certificate subject name matches target host name "
         "'avatars.example.org'",
         {},
         {otherHost}},
        {"OpenSSL: expired",
         CURLE_PEER_FAILED_VERIFICATION,
         "SSL certificate problem: certificate has expired",
         {},
         {expired, "clock"}},
        {"OpenSSL: unknown authority",
         CURLE_PEER_FAILED_VERIFICATION,
         "SSL certificate problem: unable to get local issuer certificate",
         {},
         {untrusted, "CaFile= in [download]"}},
        {"OpenSSL: unknown authority, with a CaFile",
         CURLE_PEER_FAILED_VERIFICATION,
         "SSL certificate problem: self-signed certificate in certificate chain",
         caFile,
         {untrusted, "CaFile /etc/signwall/ca.pem does not hold"}},
        {"OpenSSL: revoked",
         CURLE_PEER_FAILED_VERIFICATION,
         "SSL certificate problem: certificate revoked",
         {},
         {revoked}},
        // Schannel's own check, in the handshake (no CaFile).
        {"Schannel: unknown authority",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an "
         "authority that is not trusted.",
         {},
         {untrusted, "CaFile= in [download]"}},
        {"Schannel: unknown authority, in Chinese",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - 证书链是由不受信任的颁发机构颁发的。",
         {},
         {untrusted}},
        {"Schannel: unknown authority, whatever Windows' text says",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The host name's certificate has expired.",
         {},
         {untrusted}},
        {"Schannel: chain to no trusted root",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: Unknown error (0x800B010A) - A "
         "certificate chain could not be built to a trusted root authority.",
         caFile,
         {untrusted, "CaFile /etc/signwall/ca.pem does not hold"}},
        {"Schannel: wrong principal",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: SNI or certificate check failed: SEC_E_WRONG_PRINCIPAL (0x80090322) - The "
         "target principal name is incorrect.",
         {},
         {otherHost}},
        {"Schannel: CN no match, by its number",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: Unknown error (0x800B010F) - The "
         "certificate's CN name does not match the passed value.",
         {},
         {otherHost}},
        {"Schannel: CN no match, by its name",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: CERT_E_CN_NO_MATCH (0x800B010F)",
         {},
         {otherHost}},
        {"Schannel: expired",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328) - The "
         "received certificate has expired.",
         {},
         {expired, "clock"}},
        {"Schannel: expired, in German",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328) - Das "
         "empfangene Zertifikat ist abgelaufen.",
         {},
         {expired}},
        {"Schannel: out of its validity period",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: Unknown error (0x800B0101) - A "
         "required certificate is not within its validity period when verifying against the "
         "current system clock or the timestamp in the signed file.",
         {},
         {expired}},
        {"Schannel: CERT_E_EXPIRED by its name",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: CERT_E_EXPIRED (0x800B0101)",
         {},
         {expired}},
        {"Schannel: no revocation check",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: Unknown error (0x80092012) - The "
         "revocation function was unable to check revocation for the certificate.",
         {},
         {unknown, "firewall"}},
        {"Schannel: revocation server offline",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE "
         "(0x80092013) - The revocation function was unable to check revocation because the "
         "revocation server was offline.",
         {},
         {unknown}},
        {"Schannel: revoked",
         CURLE_SSL_CONNECT_ERROR,
         "schannel: next InitializeSecurityContext failed: CRYPT_E_REVOKED (0x80092010) - The "
         "certificate is revoked.",
         {},
         {revoked, "new certificate"}},
        // curl's own check of the chain against the CaFile and Windows' roots.
        {"CaFile check: unknown root",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
         caFile,
         {untrusted, "CaFile /etc/signwall/ca.pem does not hold"}},
        {"CaFile check: partial chain",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN",
         caFile,
         {untrusted}},
        {"CaFile check: not time valid",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID",
         caFile,
         {expired}},
        {"CaFile check: revoked",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_REVOKED",
         caFile,
         {revoked}},
        {"CaFile check: revocation unknown",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: CertGetCertificateChain trust error CERT_TRUST_REVOCATION_STATUS_UNKNOWN",
         caFile,
         {unknown}},
        {"CaFile check: host name",
         CURLE_PEER_FAILED_VERIFICATION,
         "schannel: CertGetNameString() failed to match connection hostname "
         "(avatars.example.org) against server certificate names",
         caFile,
         {otherHost}},
        {"CaFile that curl cannot use",
         CURLE_SSL_CACERT_BADFILE,
         "schannel: failed to extract certificate from CA file '(memory blob)': Cannot find "
         "object or property.",
         caFile,
         {"CaFile /etc/signwall/ca.pem holds no certificate that can be loaded"}},
    };
    for (const auto& c : cases) {
        // All rows share the same EXPECT line, so the row's name has to be added to a failure for
        // it to be found in the table.
        SCOPED_TRACE(c.what);
        const QString advice = adviceFor(c.curlCode, c.message, c.ca);
        // EXPECT rather than ASSERT: a missing word is reported and the remaining words and rows
        // are still tried, so one run shows everything a change in wording has touched.
        for (const QString& word : c.words)
            EXPECT_TRUE(advice.contains(word)) << "no \"" << word.toStdString() << "\" in:\n"
                                               << advice.toStdString();
    }
}

// curl's check under Schannel with a CaFile matches DNS names alone: a server named by its address
// fails it even with a certificate for that address, and the advice says so rather than blame the
// certificate. A server named by a host name that fails it has a certificate for another name.
TEST(DownloadAdviceTest, AServerNamedByItsAddressIsToldToUseAHostName)
{
    const char* schannel = "schannel: CertGetNameString() failed to match connection hostname "
                           "(192.168.1.20) against server certificate names";
    // The counterpart for the same IPv4 address. Here a failed match does mean a certificate for
    // something else, so the advice must keep blaming the certificate: first and last row share
    // one address and expect different answers.
    const char* openSsl = "SSL: no alternative certificate subject name matches target host "
                          "name '192.168.1.20'";
    const struct {
        const char* message;
        // The forms a host can take in an address: IPv4 followed by a port, IPv6 in square
        // brackets, and a name. The port and the brackets must not keep the first two from being
        // seen as IP addresses.
        QString address;
        QString says;
    } cases[] = {
        {schannel, QStringLiteral("https://192.168.1.20:8443/a/1.jpg"),
         QStringLiteral("by its IP address")},
        {schannel, QStringLiteral("https://[2001:db8::20]/a/1.jpg"),
         QStringLiteral("by its IP address")},
        {schannel, QStringLiteral("https://avatars.example.org/a/1.jpg"),
         QStringLiteral("made out to another host name")},
        {openSsl, QStringLiteral("https://192.168.1.20:8443/a/1.jpg"),
         QStringLiteral("made out to another host name")},
    };
    for (const auto& c : cases) {
        // A CaFile is passed in all rows, since the Schannel message belongs to the check curl
        // makes with one. Passing it for OpenSSL as well leaves message and address as the only
        // differences between rows.
        const QString advice =
            adviceFor(CURLE_PEER_FAILED_VERIFICATION, c.message, caFile, c.address);
        EXPECT_TRUE(advice.contains(c.says)) << c.address.toStdString() << ":\n"
                                             << advice.toStdString();
    }
}

} // namespace
} // namespace signwall
