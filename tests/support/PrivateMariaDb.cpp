#include "support/PrivateMariaDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <mysql.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace signwall::test {

namespace {

// Bump when the prepared schema changes, so an older template in a build folder is not used.
constexpr const char* templateName = "intake-mariadb-template-v1";

void run(const QStringList& arguments)
{
    QProcess process;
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
        execOn(root, QStringLiteral("CREATE DATABASE wx_tavrin CHARACTER SET utf8mb4"));
        execOn(root, QStringLiteral(
                         "CREATE TABLE wx_tavrin.qd_detail (id INT AUTO_INCREMENT PRIMARY KEY, "
                         "qdid VARCHAR(200), openid VARCHAR(64), name VARCHAR(255) NULL, "
                         "pic VARCHAR(2048) NULL, qdrq DATETIME NOT NULL, KEY (qdid, qdrq))"));
        execOn(root, QStringLiteral("CREATE USER 'wall'@'%' IDENTIFIED BY 'wall-pass-1'"));
        execOn(root, QStringLiteral("GRANT SELECT ON wx_tavrin.* TO 'wall'@'%'"));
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

} // namespace

int freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

QString PrivateMariaDb::script()
{
    return qEnvironmentVariable("SIGNWALL_SOURCE_DIR", QStringLiteral(".."))
           + QStringLiteral("/scripts/mariadb-server");
}

PrivateMariaDb::PrivateMariaDb()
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
    run({script(), QStringLiteral("start"), dataDir_, QString::number(port_)});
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

MYSQL* PrivateMariaDb::admin()
{
    if (!admin_)
        admin_ = connectRoot(dataDir_);
    return admin_;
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

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    return address;
}

// A socket listening on a free port of 127.0.0.1, and that port.
int listenLocally(int backlog, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int connectLocally(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool sendAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

} // namespace

StallingProxy::StallingProxy(int serverPort, std::vector<Hold> held)
    : serverPort_(serverPort), held_(std::move(held))
{
    listener_ = listenLocally(16, port_);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot make a pipe");
    }
    thread_ = std::thread([this] { relay(); });
}

StallingProxy::~StallingProxy()
{
    const char byte = 0;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
}

void StallingProxy::relay()
{
    struct Session {
        int client = -1;
        int server = -1;      // -1 when nothing is passed on
        bool toServer = true; // whether the client's bytes are passed on
        bool open = true;
    };
    std::vector<Session> sessions;
    std::vector<char> buffer(64 * 1024);
    const auto pass = [&](int from, int to, bool forward) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            return true;
        return got > 0 && (!forward || sendAll(to, buffer.data(), got));
    };
    for (;;) {
        std::vector<pollfd> waits{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Session& s : sessions) {
            waits.push_back({s.client, POLLIN, 0});
            waits.push_back({s.server, POLLIN, 0}); // a negative descriptor is passed over
        }
        if (::poll(waits.data(), nfds_t(waits.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (waits[0].revents != 0)
            break;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            Session& s = sessions[i];
            if (waits[2 + 2 * i].revents != 0 && !pass(s.client, s.server, s.toServer))
                s.open = false;
            if (s.open && waits[3 + 2 * i].revents != 0 && !pass(s.server, s.client, true))
                s.open = false;
            if (!s.open) {
                ::close(s.client);
                if (s.server >= 0)
                    ::close(s.server);
            }
        }
        std::erase_if(sessions, [](const Session& s) { return !s.open; });
        if (waits[1].revents != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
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
            if (s.server < 0)
                ::close(client);
            else
                sessions.push_back(s);
        }
    }
    for (const Session& s : sessions) {
        ::close(s.client);
        if (s.server >= 0)
            ::close(s.server);
    }
}

UnansweredPort::UnansweredPort()
{
    // With no room in its queue, the listener's system drops further connection requests
    // unanswered once one connection waits there.
    listener_ = listenLocally(0, port_);
    filler_ = connectLocally(port_);
    if (filler_ < 0) {
        ::close(listener_);
        throw std::runtime_error("cannot fill the queue of a listener");
    }
}

UnansweredPort::~UnansweredPort()
{
    ::close(filler_);
    ::close(listener_);
}

} // namespace signwall::test
