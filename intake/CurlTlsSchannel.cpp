// The downloads' TLS where curl is built with Schannel (Windows).
//
// Schannel checks a server against Windows' own certificate store, and curl lets no authority be
// added to it: a CA file given to curl (CURLOPT_CAINFO or its blob) becomes the only root trusted.
// So an installation's extra authority goes to curl as a blob holding Windows' trusted roots and
// the extra authority together.
#include "intake/CurlTls.h"

#include "base/System.h"

#include <curl/curl.h>

#include <windows.h> // before wincrypt.h, which needs its types

#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace signwall::CurlTls {

namespace {

// More than any bundle of authorities; curl reads no larger CA file under Schannel either.
constexpr qint64 largestCaFile = 1 << 20;

constexpr const char* beginCertificate = "-----BEGIN CERTIFICATE-----";

// What curl refuses as a CA blob (a certificate block with nothing in it), for a CaFile that
// cannot be used: the transfer fails with CURLE_SSL_CACERT_BADFILE, as it does on Linux, rather
// than trusting Windows' roots alone and hiding the mistake.
constexpr char unusableBlob[] = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";

QByteArray pemOf(const BYTE* der, DWORD size)
{
    const QByteArray base64 =
        QByteArray::fromRawData(reinterpret_cast<const char*>(der), qsizetype(size)).toBase64();
    QByteArray pem = QByteArray(beginCertificate) + '\n';
    for (qsizetype at = 0; at < base64.size(); at += 64)
        pem += base64.mid(at, 64) + '\n';
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

// Whether Windows lets `root` vouch for servers: the store may narrow what a root is trusted for
// (a property of the store, not of the certificate, so it would be lost in the blob), and one
// narrowed to other uses is left out.
bool trustedForServers(PCCERT_CONTEXT root)
{
    // Without the property the call succeeds with no use listed and CRYPT_E_NOT_FOUND as the
    // last error: the root is trusted as it is. No use listed and no such error: for nothing.
    SetLastError(0);
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(root, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size))
        return GetLastError() == DWORD(CRYPT_E_NOT_FOUND);
    std::vector<BYTE> buffer(std::max<size_t>(size, sizeof(CERT_ENHKEY_USAGE)));
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    size = DWORD(buffer.size());
    SetLastError(0);
    if (!CertGetEnhancedKeyUsage(root, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size))
        return GetLastError() == DWORD(CRYPT_E_NOT_FOUND);
    if (usage->cUsageIdentifier == 0)
        return GetLastError() == DWORD(CRYPT_E_NOT_FOUND);
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
            return true;
    return false;
}

// Every root Windows trusts for servers, as PEM.
QByteArray readWindowsRoots()
{
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return {};
    QByteArray pem;
    PCCERT_CONTEXT root = nullptr;
    while ((root = CertEnumCertificatesInStore(store, root)))
        if ((root->dwCertEncodingType & X509_ASN_ENCODING) && trustedForServers(root))
            pem += pemOf(root->pbCertEncoded, root->cbCertEncoded);
    CertCloseStore(store, 0);
    return pem;
}

// Windows' roots as they were at most a minute ago. Opening the store can take a tenth of a
// second (it did under Wine), which every download would pay; a root the administrator adds or
// removes counts within the minute. (While it checks a chain, Windows also fetches a root it lacks
// from Windows Update; with a blob that does not happen, so a site under a root this computer has
// never needed fails until Windows has fetched that root for another program.)
QByteArray windowsRoots()
{
    using Clock = std::chrono::steady_clock;
    constexpr auto keptFor = std::chrono::minutes(1);
    struct Copy {
        std::mutex mutex;
        QByteArray roots;
        std::optional<Clock::time_point> readAt;
    };
    // Never destroyed: the process ends without waiting for the poller, which may be here then.
    static Copy* const copy = new Copy;
    std::lock_guard lock(copy->mutex);
    const Clock::time_point now = Clock::now();
    if (!copy->readAt || now - *copy->readAt >= keptFor) {
        copy->roots = readWindowsRoots();
        copy->readAt = now;
    }
    return copy->roots;
}

} // namespace

void initialiseLibrary()
{
    // Schannel is part of Windows and needs no set-up of ours.
}

void configure(void* easy, const QByteArray& caFile)
{
    // Schannel asks each certificate's authority whether it was revoked, and by default refuses
    // a certificate whose answer it cannot get: a private authority (what CaFile is for) publishes
    // no revocation list, and a venue's network may keep the public authorities' servers out of
    // reach. A certificate known to be revoked is still refused.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (caFile.isEmpty())
        return;
    QByteArray extra;
    const bool usable = System::readFile(QString::fromUtf8(caFile), largestCaFile, extra) == 0
                        && extra.contains(beginCertificate);
    QByteArray bundle = usable ? windowsRoots() + extra + '\n' : QByteArray(unusableBlob);
    curl_blob blob{bundle.data(), size_t(bundle.size()), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

} // namespace signwall::CurlTls
