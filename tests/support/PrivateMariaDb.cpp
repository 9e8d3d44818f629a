#include "support/PrivateMariaDb.h"

#include "base/SystemPoll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <mysql.h>

#include <stdexcept>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace signwall::test {

namespace {

// Bump when the prepared schema changes, so an older template in a build folder is not used.
constexpr const char* templateName = "intake-mariadb-template-v1";

// The administrator scripts/test-windows makes on the server it starts for a run under Wine.
constexpr const char* adminUser = "signwall_admin";

void execOn(MYSQL* mysql, const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(mysql, text.constData(), text.size()) != 0)
        throw std::runtime_error("SQL failed: " + text.toStdString() + ": " + mysql_error(mysql));
    while (MYSQL_RES* result = mysql_store_result(mysql)) {
        mysql_free_result(result);
        if (mysql_next_result(mysql) != 0)
            break;
    }
}

// The sign-in database, its table and the wall's user, as the tests expect to find them.
void makeSignInSchema(MYSQL* root)
{
    execOn(root, QStringLiteral("CREATE DATABASE wx_tavrin CHARACTER SET utf8mb4"));
    execOn(root,
           QStringLiteral("CREATE TABLE wx_tavrin.qd_detail (id INT AUTO_INCREMENT PRIMARY KEY, "
                          "qdid VARCHAR(200), openid VARCHAR(64), name VARCHAR(255) NULL, "
                          "pic VARCHAR(2048) NULL, qdrq DATETIME NOT NULL, KEY (qdid, qdrq))"));
    execOn(root, QStringLiteral("CREATE USER 'wall'@'%' IDENTIFIED BY 'wall-pass-1'"));
    execOn(root, QStringLiteral("GRANT SELECT ON wx_tavrin.* TO 'wall'@'%'"));
}

#ifdef _WIN32

// The rows of `sql`, each row's columns as text.
std::vector<QStringList> rowsOf(MYSQL* mysql, const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(mysql, text.constData(), text.size()) != 0)
        throw std::runtime_error("SQL failed: " + text.toStdString() + ": " + mysql_error(mysql));
    std::vector<QStringList> rows;
    MYSQL_RES* result = mysql_store_result(mysql);
    if (!result)
        return rows;
    const unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        QStringList values;
        for (unsigned i = 0; i < columns; ++i)
            values << QString::fromUtf8(row[i] ? row[i] : "");
        rows.push_back(values);
    }
    mysql_free_result(result);
    return rows;
}

int sharedServerPort()
{
    const int port = qEnvironmentVariableIntValue("SIGNWALL_TEST_DB_PORT");
    if (port <= 0)
        throw std::runtime_error("SIGNWALL_TEST_DB_PORT names no server: under Wine the tests "
                                 "take the MariaDB server that scripts/test-windows starts");
    return port;
}

MYSQL* connectRoot(int port)
{
    MYSQL* mysql = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned timeout = 10;
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    const QByteArray password = qgetenv("SIGNWALL_TEST_DB_ADMIN_PASSWORD");
    if (!mysql_real_connect(mysql, "127.0.0.1", adminUser, password.constData(), nullptr,
                            unsigned(port), nullptr, 0)) {
        const std::string message = mysql_error(mysql);
        mysql_close(mysql);
        throw std::runtime_error("cannot reach the test server: " + message);
    }
    mysql_set_character_set(mysql, "utf8mb4");
    return mysql;
}

// Puts the shared server back as a new one from the prepared data folder would be: no client of
// an earlier test left (a statement it left running would hold the tables), none of the databases
// and accounts the tests made, the sign-in database and its user new and empty.
void resetSharedServer(MYSQL* root)
{
    execOn(root, QStringLiteral("SET SESSION lock_wait_timeout = 20"));
    for (const QStringList& row :
         rowsOf(root, QStringLiteral("SELECT id FROM information_schema.processlist WHERE id <> "
                                     "CONNECTION_ID() AND command <> 'Daemon' "
                                     "AND user <> 'system user'"))) {
        // Not checked: a client may have gone meanwhile.
        const QByteArray kill = "KILL " + row[0].toLatin1();
        mysql_real_query(root, kill.constData(), kill.size());
    }
    for (const QStringList& row :
         rowsOf(root, QStringLiteral("SELECT schema_name FROM information_schema.schemata WHERE "
                                     "schema_name NOT IN ('mysql', 'information_schema', "
                                     "'performance_schema', 'sys')")))
        execOn(root, QStringLiteral("DROP DATABASE `%1`").arg(row[0]));
    for (const QStringList& row :
         rowsOf(root, QStringLiteral("SELECT user, host, is_role FROM mysql.user WHERE user NOT "
                                     "IN ('root', 'mariadb.sys', '%1')")
                          .arg(QLatin1String(adminUser))))
        execOn(root, QStringLiteral("DROP %1 '%2'@'%3'")
                         .arg(row[2] == QStringLiteral("Y") ? QStringLiteral("ROLE")
                                                            : QStringLiteral("USER"),
                              row[0], row[1]));
    makeSignInSchema(root);
}

#else

void run(const QStringList& arguments,
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), arguments);
    if (!process.waitForFinished(120'000) || process.exitCode() != 0)
        throw std::runtime_error("command failed: " + arguments.join(' ').toStdString() + "\n"
                                 + process.readAll().toStdString());
}

MYSQL* connectRoot(const QString& dataDir)
{
    MYSQL* mysql = mysql_init(nullptr);
    const QByteArray socket = QFile::encodeName(dataDir + QStringLiteral("/mariadbd.sock"));
    if (!mysql_real_connect(mysql, nullptr, "root", "", nullptr, 0, socket.constData(), 0)) {
        const std::string message = mysql_error(mysql);
        mysql_close(mysql);
        throw std::runtime_error("cannot reach the test server: " + message);
    }
    mysql_set_character_set(mysql, "utf8mb4");
    return mysql;
}

// The data folder with schema and user, made once per build folder under a lock so that tests
// running side by side do not build it twice.
QString preparedTemplate(const QString& script)
{
    const QString base = qEnvironmentVariable("SIGNWALL_BINARY_DIR", QDir::tempPath());
    const QString folder = base + QLatin1Char('/') + QLatin1String(templateName);
    const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral(".lock"));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock the test database template");
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};

    if (QFileInfo::exists(folder + QStringLiteral("/ready")))
        return folder;
    QDir(folder).removeRecursively();
    run({script, QStringLiteral("start"), folder, QString::number(freeLocalPort())});
    MYSQL* root = connectRoot(folder);
    try {
        makeSignInSchema(root);
    } catch (...) {
        mysql_close(root);
        throw;
    }
    mysql_close(root);
    run({script, QStringLiteral("stop"), folder});
    QFile ready(folder + QStringLiteral("/ready"));
    ready.open(QIODevice::WriteOnly);
    return folder;
}

#endif

} // namespace

int freeLocalPort()
{
    int port = 0;
    System::closeDescriptor(listenLocally(0, 1, port));
    return port;
}

#ifdef _WIN32

bool PrivateMariaDb::ownsServer()
{
    return false;
}

QString PrivateMariaDb::script()
{
    return QString();
}

PrivateMariaDb::PrivateMariaDb(Durability durability) : durability_(durability)
{
    port_ = sharedServerPort();
    start();
}

PrivateMariaDb::~PrivateMariaDb()
{
    if (admin_)
        mysql_close(admin_);
}

void PrivateMariaDb::start()
{
    if (admin_) {
        mysql_close(admin_);
        admin_ = nullptr;
    }
    resetSharedServer(admin());
}

void PrivateMariaDb::stop()
{
    ADD_FAILURE() << "cannot stop the MariaDB server: " << sharedServer;
}

pid_t PrivateMariaDb::serverPid() const
{
    return 0;
}

MYSQL* PrivateMariaDb::admin()
{
    if (!admin_)
        admin_ = connectRoot(port_);
    return admin_;
}

#else

bool PrivateMariaDb::ownsServer()
{
    return true;
}

QString PrivateMariaDb::script()
{
    return qEnvironmentVariable("SIGNWALL_SOURCE_DIR", QStringLiteral(".."))
           + QStringLiteral("/scripts/mariadb-server");
}

PrivateMariaDb::PrivateMariaDb(Durability durability) : durability_(durability)
{
    const QString source = preparedTemplate(script());
    dataDir_ = folder_.path() + QStringLiteral("/data");
    run({QStringLiteral("-c"),
         QStringLiteral("cp -a \"$0\" \"$1\" && rm -f \"$1\"/ready \"$1\"/port"), source,
         dataDir_});
    port_ = freeLocalPort();
    start();
}

PrivateMariaDb::~PrivateMariaDb()
{
    if (admin_)
        mysql_close(admin_);
    // Nothing of this server is kept: no need for an orderly shutdown.
    const pid_t pid = serverPid();
    if (pid > 0) {
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
            ::usleep(10'000);
    }
}

void PrivateMariaDb::start()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SIGNWALL_DB_DURABLE"), durability_ == Durability::Durable
                                                                  ? QStringLiteral("1")
                                                                  : QStringLiteral("0"));
    run({script(), QStringLiteral("start"), dataDir_, QString::number(port_)}, environment);
}

void PrivateMariaDb::stop()
{
    if (admin_) {
        mysql_close(admin_);
        admin_ = nullptr;
    }
    run({script(), QStringLiteral("stop"), dataDir_});
}

pid_t PrivateMariaDb::serverPid() const
{
    QFile file(dataDir_ + QStringLiteral("/mariadbd.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(file.readAll().trimmed().toLong());
}

MYSQL* PrivateMariaDb::admin()
{
    if (!admin_)
        admin_ = connectRoot(dataDir_);
    return admin_;
}

#endif

SignInSettings PrivateMariaDb::settings() const
{
    SignInSettings settings;
    settings.server = QStringLiteral("127.0.0.1");
    settings.port = port_;
    settings.userName = QLatin1String(user);
    settings.password = QLatin1String(password);
    settings.loginTimeoutSeconds = 5;
    settings.readTimeoutSeconds = 30;
    settings.writeTimeoutSeconds = 30;
    settings.cmdExecTimeoutMs = 10'000;
    return settings;
}

void PrivateMariaDb::exec(const QString& sql)
{
    try {
        execOn(admin(), sql);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
}

void PrivateMariaDb::createUser(const QString& user, const QString& password,
                                const QStringList& grants)
{
    exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(user, password));
    for (const QString& grant : grants)
        exec(QStringLiteral("GRANT %1 TO '%2'@'%'").arg(grant, user));
}

void PrivateMariaDb::createJoinUser()
{
    createUser(QLatin1String(joinUser), QLatin1String(joinPassword),
               {QStringLiteral("SELECT, INSERT, UPDATE, CREATE ON wx_tavrin.*")});
}

QString PrivateMariaDb::value(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    MYSQL* mysql = admin();
    if (mysql_real_query(mysql, text.constData(), text.size()) != 0) {
        ADD_FAILURE() << "SQL failed: " << text.constData() << ": " << mysql_error(mysql);
        return QString();
    }
    MYSQL_RES* result = mysql_store_result(mysql);
    QString value;
    if (result) {
        if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0])
            value = QString::fromUtf8(row[0]);
        mysql_free_result(result);
    }
    return value;
}

namespace {

QString literal(MYSQL* mysql, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray escaped(bytes.size() * 2 + 1, Qt::Uninitialized);
    const unsigned long length =
        mysql_real_escape_string(mysql, escaped.data(), bytes.constData(), bytes.size());
    escaped.truncate(qsizetype(length));
    return QLatin1Char('\'') + QString::fromUtf8(escaped) + QLatin1Char('\'');
}

} // namespace

void PrivateMariaDb::addSignIn(const QString& eventId, const QString& name, const QString& pic,
                               const QString& openid)
{
    MYSQL* mysql = admin();
    ++rowsAdded_;
    exec(QStringLiteral("INSERT INTO wx_tavrin.qd_detail (qdid, openid, name, pic, qdrq) VALUES "
                        "(%1, %2, %3, %4, TIMESTAMP('2024-05-01 09:00:00') + INTERVAL %5 SECOND)")
             .arg(literal(mysql, eventId), literal(mysql, openid),
                  name.isNull() ? QStringLiteral("NULL") : literal(mysql, name),
                  pic.isNull() ? QStringLiteral("NULL") : literal(mysql, pic))
             .arg(rowsAdded_));
}

void PrivateMariaDb::clearSignIns()
{
    exec(QStringLiteral("DELETE FROM wx_tavrin.qd_detail"));
}

void PrivateMariaDb::convertSignIns(const QString& characterSet)
{
    exec(QStringLiteral("ALTER TABLE wx_tavrin.qd_detail CONVERT TO CHARACTER SET %1")
             .arg(characterSet));
}

void PrivateMariaDb::slowDown(double seconds)
{
    exec(QStringLiteral("RENAME TABLE wx_tavrin.qd_detail TO wx_tavrin.qd_rows"));
    exec(QStringLiteral("CREATE VIEW wx_tavrin.qd_detail AS SELECT r.* FROM wx_tavrin.qd_rows r "
                        "JOIN (SELECT SLEEP(%1) AS pause) p")
             .arg(seconds));
}

void PrivateMariaDb::speedUp()
{
    exec(QStringLiteral("DROP VIEW wx_tavrin.qd_detail"));
    exec(QStringLiteral("RENAME TABLE wx_tavrin.qd_rows TO wx_tavrin.qd_detail"));
}

StallingProxy::StallingProxy(int serverPort, std::vector<Hold> held)
    : serverPort_(serverPort), held_(std::move(held))
{
    int port = 0;
    listener_ = listenLocally(0, 16, port);
    port_ = port;
    wake_ = System::openWakeDescriptor();
    if (wake_ == noSocket) {
        System::closeDescriptor(listener_);
        throw std::runtime_error("cannot make a wake descriptor");
    }
    thread_ = std::thread([this] { relay(); });
}

StallingProxy::~StallingProxy()
{
    System::signalWake(wake_);
    thread_.join();
    System::closeDescriptor(wake_);
    System::closeDescriptor(listener_);
}

void StallingProxy::relay()
{
    struct Session {
        Socket client = noSocket;
        Socket server = noSocket; // none when nothing is passed on
        bool toServer = true;     // whether the client's bytes are passed on
        bool open = true;
        std::size_t clientWait = 0, serverWait = 0; // their entries in the poll
    };
    std::vector<Session> sessions;
    std::vector<char> buffer(64 * 1024);
    const auto pass = [&](Socket from, Socket to, bool forward) {
        const long got = receiveSome(from, buffer.data(), buffer.size());
        return got > 0 && (!forward || sendAll(to, buffer.data(), std::size_t(got)));
    };
    for (;;) {
        std::vector<pollfd> waits{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (Session& s : sessions) {
            s.clientWait = waits.size();
            waits.push_back({s.client, POLLIN, 0});
            if (s.server != noSocket) {
                s.serverWait = waits.size();
                waits.push_back({s.server, POLLIN, 0});
            }
        }
        const int ready = System::pollOnce(waits.data(), unsigned(waits.size()), -1);
        if (ready < 0)
            break;
        if (ready == 0)
            continue; // a signal cut the wait short
        if (waits[0].revents != 0)
            break;
        for (Session& s : sessions) {
            if (waits[s.clientWait].revents != 0 && !pass(s.client, s.server, s.toServer))
                s.open = false;
            if (s.open && s.server != noSocket && waits[s.serverWait].revents != 0
                && !pass(s.server, s.client, true))
                s.open = false;
            if (!s.open) {
                System::closeDescriptor(s.client);
                System::closeDescriptor(s.server);
            }
        }
        std::erase_if(sessions, [](const Session& s) { return !s.open; });
        if (waits[1].revents != 0) {
            const Socket client = acceptConnection(listener_);
            if (client == noSocket)
                continue;
            const std::size_t n = accepted_++;
            Session s;
            s.client = client;
            if (n < held_.size() && held_[n] == Hold::Everything) {
                s.toServer = false; // read, so that a hang-up is seen, and dropped
                sessions.push_back(s);
                continue;
            }
            s.toServer = n >= held_.size();
            s.server = connectLocally(serverPort_);
            if (s.server == noSocket)
                System::closeDescriptor(client);
            else
                sessions.push_back(s);
        }
    }
    for (const Session& s : sessions) {
        System::closeDescriptor(s.client);
        System::closeDescriptor(s.server);
    }
}

UnansweredPort::UnansweredPort()
{
    // With no room in its queue, the listener's system drops further connection requests
    // unanswered once one connection waits there.
    listener_ = listenLocally(0, 0, port_);
    filler_ = connectLocally(port_);
    if (filler_ == noSocket) {
        System::closeDescriptor(listener_);
        throw std::runtime_error("cannot fill the queue of a listener");
    }
}

UnansweredPort::~UnansweredPort()
{
    System::closeDescriptor(filler_);
    System::closeDescriptor(listener_);
}

} // namespace signwall::test
