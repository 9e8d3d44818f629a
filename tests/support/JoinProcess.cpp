#include "support/JoinProcess.h"

#include "intake/SignInSettings.h"
#include "support/PrivateMariaDb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <csignal>

namespace signwall::test {

JoinProcess::JoinProcess() : env_(QProcessEnvironment::systemEnvironment())
{
    env_.remove(QString::fromLatin1(SignInSettings::passwordVariable));
    env_.remove(QString::fromLatin1(SignInSettings::joinPasswordVariable));
    sanitizerReports_.directInto(env_);
    QFile::copy(builtProgram(), program());
    QFile::setPermissions(program(), QFile::permissions(program()) | QFile::ExeOwner);
}

JoinProcess::~JoinProcess()
{
    stop(5000);
    sanitizerReports_.expectNone(QStringLiteral("signwall-join"));
}

QString JoinProcess::builtProgram()
{
    return qEnvironmentVariable("SIGNWALL_BINARY_DIR") + QStringLiteral("/signwall-join");
}

void JoinProcess::writeSettings(const SignInSettings& database, const QString& user,
                                const QString& password, const QStringList& events)
{
    port_ = freeLocalPort();
    const QString text = QStringLiteral("[database]\nServer=%1\nPort=%2\n"
                                        "[join]\nListen=127.0.0.1:%3\nPublicUrl=http://"
                                        "127.0.0.1:%3\nEvents=%4\nUser_Name=%5\nPassword=%6\n")
                             .arg(database.server)
                             .arg(database.port)
                             .arg(port_)
                             .arg(events.join(QLatin1Char(',')), user, password);
    const QString ini = folder_.write(QStringLiteral("signwall.ini"), text.toUtf8());
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
}

void JoinProcess::writeFileSettings(const QString& file, const QStringList& events)
{
    port_ = freeLocalPort();
    // Every test's phone is 127.0.0.1: a burst of them is not one address's abuse.
    const QString text = QStringLiteral("[database]\nFile=%1\n"
                                        "[join]\nListen=127.0.0.1:%2\nPublicUrl=http://"
                                        "127.0.0.1:%2\nEvents=%3\nPerAddressPerMinute=10000\n")
                             .arg(file)
                             .arg(port_)
                             .arg(events.join(QLatin1Char(',')));
    folder_.write(QStringLiteral("signwall.ini"), text.toUtf8());
}

void JoinProcess::kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(10000);
}

int JoinProcess::initDb(int ms)
{
    QProcess init;
    init.setProcessEnvironment(env_);
    init.setWorkingDirectory(workingFolder_.isEmpty() ? folder_.path() : workingFolder_);
    init.start(program(), {QStringLiteral("--init-db")});
    if (!init.waitForFinished(ms)) {
        init.kill();
        init.waitForFinished(5000);
        return -1;
    }
    output_ += init.readAllStandardOutput();
    errors_ += init.readAllStandardError();
    return init.exitStatus() == QProcess::NormalExit ? init.exitCode() : -1;
}

bool JoinProcess::start(int ms, const std::function<bool()>& giveUp)
{
    process_.setProcessEnvironment(env_);
    process_.setWorkingDirectory(workingFolder_.isEmpty() ? folder_.path() : workingFolder_);
    process_.start(program(), {});
    if (!process_.waitForStarted(ms))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms && process_.state() == QProcess::Running) {
        if (standardOutput().contains("serving HTTP on port"))
            return true;
        if (giveUp && giveUp())
            return false;
        const qint64 left = std::max<qint64>(1, ms - waited.elapsed());
        process_.waitForReadyRead(int(giveUp ? std::min<qint64>(left, 5) : left));
    }
    return standardOutput().contains("serving HTTP on port");
}

bool JoinProcess::stop(int ms)
{
    if (process_.state() == QProcess::NotRunning)
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    ::kill(pid_t(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(ms)) {
        process_.kill();
        process_.waitForFinished(5000);
        return false;
    }
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

QString JoinProcess::pageUrl(const QString& eventId) const
{
    return QStringLiteral("http://127.0.0.1:%1/e/%2")
        .arg(port_)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(eventId)));
}

QByteArray JoinProcess::standardOutput()
{
    output_ += process_.readAllStandardOutput();
    return output_;
}

QByteArray JoinProcess::standardError()
{
    errors_ += process_.readAllStandardError();
    return errors_;
}

} // namespace signwall::test
