#pragma once

#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace signwall::test {

// What an installation check talks to in these tests, all on 127.0.0.1: the sign-in database with
// one event for each situation, an avatar server over HTTP, one over HTTPS signed by an authority
// of the test's own (trusted only through CaFile), and one whose certificate names another host.
// Started once and shared by the cases, which only read. Where the test's process serves no TLS
// (tlsServersAvailable), the two HTTPS servers and their events "tls" and "other-host" are left
// out.
class CheckServers {
public:
    CheckServers();

    PrivateMariaDb& db() { return db_; }
    // The test authority's certificate, as a file for CaFile.
    const QString& caFile() const { return caFile_; }
    // A port on 127.0.0.1 that accepts connections and never says a word.
    int silentPort() const { return silent_.port(); }

    // A settings file's [database] lines that reach the private server (or `port` of 127.0.0.1)
    // as the wall's user, with the password given (none when null), and any further lines: keys
    // of [database], or a [download] section.
    QByteArray settings(const QString& password, const QString& more = {}, int port = 0) const;

private:
    TempFolder folder_;
    TestCertificateAuthority authority_;
    QString caFile_;
    PrivateMariaDb db_;
    LocalHttpServer http_;
    std::optional<LocalHttpServer> https_;
    std::optional<LocalHttpServer> otherHost_;
    LocalHttpServer silent_;
};

} // namespace signwall::test
