#pragma once

#include "intake/SignInSettings.h"
#include "support/LocalSockets.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

struct st_mysql;

namespace signwall::test {

// A MariaDB server of the test's own, on 127.0.0.1 and a free port, started by
// scripts/mariadb-server from a prepared data folder (made once per build folder: the sign-in
// database "wx_tavrin", its table qd_detail and the user "wall") and killed with the test.
//
// Under Wine the test cannot start a Linux program: scripts/test-windows starts one server on the
// Linux side for the whole run and names its port and its administrator's password in
// SIGNWALL_TEST_DB_PORT and SIGNWALL_TEST_DB_ADMIN_PASSWORD. start() then puts that server back
// as a fresh one would be: its clients cut off, every database and user the tests made dropped,
// the sign-in database and "wall" made anew. The tests of a run take it one after the other.
class PrivateMariaDb {
public:
    static constexpr const char* user = "wall";
    static constexpr const char* password = "wall-pass-1";
    // The sign-in page's user, once createJoinUser() made it.
    static constexpr const char* joinUser = "wall_join";
    static constexpr const char* joinPassword = "join-pass-1";

    // How its commits reach the disk: Quick writes the log about once a second and may lose the
    // last second of commits to a crash, which the tests do not mind; Durable syncs it at every
    // commit, as an installation's server does (SIGNWALL_DB_DURABLE=1 of scripts/mariadb-server).
    // Under Wine the shared server is as scripts/test-windows started it.
    enum class Durability { Quick, Durable };

    explicit PrivateMariaDb(Durability durability = Durability::Quick);
    ~PrivateMariaDb();
    PrivateMariaDb(const PrivateMariaDb&) = delete;
    PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

    // Whether the server is this test's own, to stop, restart and freeze; not under Wine.
    static bool ownsServer();
    // Why a case that needs its own server skips where it has none.
    static constexpr const char* sharedServer =
        "the server is shared with the other tests, started outside Wine by scripts/test-windows";

    void start();
    void stop();             // an orderly shutdown; start() brings it back on the same port
    pid_t serverPid() const; // 0 for a server not its own
    int port() const { return port_; }

    // Settings that reach this server as the wall's user, with quick time-outs.
    SignInSettings settings() const;

    // Runs `sql` as root (under Wine, as the run's administrator); fails the test on an error.
    void exec(const QString& sql);
    // The first column of the first row of `sql`, as text.
    QString value(const QString& sql);

    // Creates `user`, who logs in from anywhere with `password`, and gives it each of `grants`
    // ("SELECT, INSERT ON wx_tavrin.qd_detail").
    void createUser(const QString& user, const QString& password, const QStringList& grants);
    // The sign-in page's user with the grants the README asks for.
    void createJoinUser();

    // Adds a sign-in; a null `name` or `pic` (QString()) is stored as NULL. Each row is recorded a
    // second after the last.
    void addSignIn(const QString& eventId, const QString& name, const QString& pic,
                   const QString& openid = QStringLiteral("o"));
    void clearSignIns();
    // Declares the text columns of qd_detail in `characterSet` (gbk, big5, latin1, ...), as a
    // sign-in service may have made them, converting the rows already there.
    void convertSignIns(const QString& characterSet);

    // Makes every read of qd_detail take `seconds` longer (a view over the rows), or not.
    void slowDown(double seconds);
    void speedUp();

private:
    st_mysql* admin();
    static QString script();

    QTemporaryDir folder_;
    Durability durability_;
    QString dataDir_;
    int port_ = 0;
    st_mysql* admin_ = nullptr;
    int rowsAdded_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int freeLocalPort();

// A port on 127.0.0.1 in front of a server on another port of 127.0.0.1 (a PrivateMariaDb), that
// plays a database which hangs at login. The first connections it accepts are held, each as its
// entry of `held` says; every later one is passed on to the server and back, byte for byte.
class StallingProxy {
public:
    enum class Hold {
        Everything, // accepted, and never a word: the server's greeting never comes
        Login,      // the server's greeting is passed on, the client's login never
    };

    StallingProxy(int serverPort, std::vector<Hold> held);
    ~StallingProxy();
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    int port() const { return port_; }
    std::size_t accepted() const { return accepted_.load(); }

private:
    void relay();

    int serverPort_;
    std::vector<Hold> held_;
    Socket listener_ = noSocket;
    int port_ = 0;
    Socket wake_ = noSocket;
    std::atomic<std::size_t> accepted_{0};
    std::thread thread_;
};

// A port on 127.0.0.1 whose listener takes no connection and has a full queue: an attempt to
// connect is neither accepted nor refused, as when a firewall drops it.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    int port() const { return port_; }

private:
    Socket listener_ = noSocket;
    Socket filler_ = noSocket;
    int port_ = 0;
};

} // namespace signwall::test
