#include "support/TestCertificates.h"

#ifndef _WIN32
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

#include <stdexcept>

namespace signwall::test {

#ifdef _WIN32

TestCertificateAuthority::TestCertificateAuthority() = default;
TestCertificateAuthority::~TestCertificateAuthority() = default;

TlsIdentity TestCertificateAuthority::issue(const std::string&) const
{
    throw std::runtime_error(noTlsServers);
}

#else

namespace {

EVP_PKEY* newKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        throw std::runtime_error("cannot make a key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* newCertificate(EVP_PKEY* key, const char* commonName, long serial)
{
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

std::string pem(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, size_t(size));
    BIO_free(bio);
    return text;
}

std::string pem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, size_t(size));
    BIO_free(bio);
    return text;
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority()
{
    EVP_PKEY* key = newKey();
    X509* cert = newCertificate(key, "sign-in wall test CA", 1);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    X509_sign(cert, key, EVP_sha256());
    key_ = key;
    cert_ = cert;
    certificatePem_ = pem(cert);
}

TestCertificateAuthority::~TestCertificateAuthority()
{
    X509_free(static_cast<X509*>(cert_));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

TlsIdentity TestCertificateAuthority::issue(const std::string& subjectAltNames) const
{
    static long serial = 100;
    auto* caCert = static_cast<X509*>(cert_);
    EVP_PKEY* key = newKey();
    X509* cert = newCertificate(key, "sign-in wall test server", ++serial);
    X509_set_issuer_name(cert, X509_get_subject_name(caCert));
    addExtension(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, caCert, NID_ext_key_usage, "serverAuth");
    addExtension(cert, caCert, NID_subject_alt_name, subjectAltNames.c_str());
    addExtension(cert, caCert, NID_authority_key_identifier, "keyid:always");
    X509_sign(cert, static_cast<EVP_PKEY*>(key_), EVP_sha256());
    TlsIdentity identity{pem(cert), pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

#endif

} // namespace signwall::test
