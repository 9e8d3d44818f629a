// The downloads' TLS where curl is built with OpenSSL (Linux).
#include "intake/CurlTls.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace signwall::CurlTls {

namespace {

// Adds the installation's extra certificate authority to those curl loaded.
CURLcode addCertificateAuthority(CURL*, void* context, void* file)
{
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    if (!store || X509_STORE_load_file(store, static_cast<const char*>(file)) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

} // namespace

void initialiseLibrary()
{
    // The process ends without waiting for the poller, which may still be inside a TLS
    // handshake then: OpenSSL must not tear its state down at exit underneath it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void configure(void* easy, const QByteArray& caFile)
{
    if (caFile.isEmpty())
        return;
    // The file is read at each handshake, into the store that already holds the system's
    // authorities: the path alone (CURLOPT_CAINFO) would replace them.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addCertificateAuthority);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, caFile.constData());
}

} // namespace signwall::CurlTls
