#pragma once

#include "intake/SignInSettings.h"

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

struct st_mysql;

namespace signwall::test {

// A MariaDB server of the test's own, on 127.0.0.1 and a free port, started by
// scripts/mariadb-server from a prepared data folder (made once per build folder: the sign-in
// database "wx_tavrin", its table qd_detail and the user "wall") and killed with the test.
class PrivateMariaDb {
public:
    static constexpr const char* user = "wall";
    static constexpr const char* password = "wall-pass-1";

    PrivateMariaDb();
    ~PrivateMariaDb();
    PrivateMariaDb(const PrivateMariaDb&) = delete;
    PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

    void start();
    void stop(); // an orderly shutdown; start() brings it back on the same port
    pid_t serverPid() const;
    int port() const { return port_; }

    // Settings that reach this server as the wall's user, with quick time-outs.
    SignInSettings settings() const;

    // Runs `sql` as root over the server's socket; fails the test on an error.
    void exec(const QString& sql);
    // The first column of the first row of `sql`, as text.
    QString value(const QString& sql);

    // Adds a sign-in; a null `name` or `pic` (QString()) is stored as NULL. Each row is recorded a
    // second after the last.
    void addSignIn(const QString& eventId, const QString& name, const QString& pic,
                   const QString& openid = QStringLiteral("o"));
    void clearSignIns();

    // Makes every read of qd_detail take `seconds` longer (a view over the rows), or not.
    void slowDown(double seconds);
    void speedUp();

private:
    st_mysql* admin();
    static QString script();

    QTemporaryDir folder_;
    QString dataDir_;
    int port_ = 0;
    st_mysql* admin_ = nullptr;
    int rowsAdded_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int freeLocalPort();

} // namespace signwall::test
