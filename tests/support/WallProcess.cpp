#include "support/WallProcess.h"

#include <QFile>

namespace signwall::test {

WallProcess::WallProcess() : env_(QProcessEnvironment::systemEnvironment())
{
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString copy = folder_.path() + QStringLiteral("signwall");
    QFile::copy(builtProgram(), copy);
    QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner);
}

WallProcess::~WallProcess()
{
    kill();
    sanitizerReports_.expectNone(QStringLiteral("signwall"));
}

QString WallProcess::builtProgram()
{
    return QString::fromLocal8Bit(qgetenv("SIGNWALL_BINARY_DIR")) + QStringLiteral("/signwall");
}

QString WallProcess::launchCode()
{
    // The code the program was built with (the same build setting); the tests of the support
    // link no layer above the sign-in intake.
    return QStringLiteral(SIGNWALL_LAUNCH_CODE);
}

void WallProcess::start(const QStringList& arguments, const QStringList& wrapper)
{
    QProcessEnvironment env = env_;
    sanitizerReports_.directInto(env);
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(workingDirectory_.isEmpty() ? QDir::tempPath()
                                                             : workingDirectory_);
    const QString program = folder_.path() + QStringLiteral("signwall");
    if (wrapper.isEmpty())
        process_.start(program, arguments);
    else
        process_.start(wrapper.first(), wrapper.mid(1) + QStringList{program} + arguments);
    process_.waitForStarted(10000);
}

bool WallProcess::waitForExit(int ms)
{
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(ms);
}

bool WallProcess::running()
{
    if (process_.state() == QProcess::Running)
        process_.waitForFinished(0);
    return process_.state() != QProcess::NotRunning;
}

void WallProcess::kill()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace signwall::test
