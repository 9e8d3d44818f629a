#pragma once

#include <string>

namespace signwall::test {

// Whether the test's process can make certificates and serve TLS: not in the Windows test build,
// which has no OpenSSL (Windows' curl speaks TLS through Schannel). There the authority makes
// nothing and issue() throws, so a case over HTTPS skips before it asks.
#ifdef _WIN32
inline constexpr bool tlsServersAvailable = false;
#else
inline constexpr bool tlsServersAvailable = true;
#endif
inline constexpr const char* noTlsServers =
    "no TLS server under Wine: the Windows test build has no OpenSSL";

// A certificate and its private key, both PEM.
struct TlsIdentity {
    std::string certificatePem;
    std::string keyPem;
};

// A certificate authority made for one test run, and the server certificates it signs. Nothing is
// taken from the system or from files.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::string& certificatePem() const { return certificatePem_; }

    // A server certificate for `subjectAltNames`, e.g. "IP:127.0.0.1,DNS:localhost".
    TlsIdentity issue(const std::string& subjectAltNames) const;

private:
    void* key_ = nullptr;  // EVP_PKEY
    void* cert_ = nullptr; // X509
    std::string certificatePem_;
};

} // namespace signwall::test
