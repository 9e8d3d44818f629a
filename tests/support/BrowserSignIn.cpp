#include "support/BrowserSignIn.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <csignal>
#include <unistd.h>

namespace signwall::test {

namespace {

// The system's Python, which has Debian's Selenium; a python earlier on PATH may not.
const QString python = QStringLiteral("/usr/bin/python3");
const QString chromium = QStringLiteral("/usr/bin/chromium");
const QString chromedriver = QStringLiteral("/usr/bin/chromedriver");

QString script()
{
    return qEnvironmentVariable("SIGNWALL_SOURCE_DIR")
           + QStringLiteral("/tests/join/browser/sign_in.py");
}

} // namespace

QString BrowserSignIn::missing()
{
    for (const QString& program : {python, chromium, chromedriver})
        if (!QFileInfo(program).isExecutable())
            return program + QStringLiteral(" is not installed (scripts/install-deps)");
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import selenium")});
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished(5000);
        return QStringLiteral("python3 did not answer");
    }
    if (probe.exitCode() != 0)
        return QStringLiteral("python3-selenium is not installed (scripts/install-deps)");
    return {};
}

BrowserSignIn::BrowserSignIn()
{
    // A session of its own: the group of the script, chromedriver and the browser is ended as one.
    process_.setChildProcessModifier([] { ::setsid(); });
}

BrowserSignIn::~BrowserSignIn()
{
    killGroup();
}

void BrowserSignIn::start(const QString& pageUrl, const QStringList& arguments)
{
    process_.start(python, QStringList{script(), QStringLiteral("--url"), pageUrl,
                                       QStringLiteral("--out"), folder_.filePath("result.json")}
                               + arguments);
    if (process_.waitForStarted(10000))
        group_ = process_.processId();
}

bool BrowserSignIn::finish(int ms)
{
    const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(ms);
    killGroup();
    errors_ += process_.readAllStandardError();
    QFile file(folder_.filePath("result.json"));
    if (file.open(QIODevice::ReadOnly))
        result_ = QJsonDocument::fromJson(file.readAll()).object();
    return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

void BrowserSignIn::killGroup()
{
    // Whatever is left of the group: a browser that outlived its driver, or all of it after a
    // time-out.
    if (group_ > 0)
        ::kill(-pid_t(group_), SIGKILL);
    group_ = 0;
    if (process_.state() != QProcess::NotRunning)
        process_.waitForFinished(5000);
}

} // namespace signwall::test
