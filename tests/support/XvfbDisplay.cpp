#include "support/XvfbDisplay.h"

#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace signwall::test {

XvfbDisplay::XvfbDisplay(bool withWindowManager, const QString& size)
{
    // -displayfd lets the server pick a free display number and tell us which one it took.
    // -noreset keeps the server as it is when its last client leaves. Without it the server resets
    // then and drops every connection still being set up: a program that connects just as a short
    // client of the test (xdotool polling for a window, xprop, import) disconnects is refused
    // ("could not connect to display") and ends before it opens a window.
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    server_.setStandardOutputFile(QProcess::nullDevice());
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.setChildProcessModifier([fds] { ::close(fds[0]); });
    server_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                   QStringLiteral("0"), size, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                   QStringLiteral("-noreset")});
    ::close(fds[1]);
    QByteArray number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.isEmpty() || !server_.waitForStarted(5000))
        return;
    display_ = QStringLiteral(":") + QString::fromLatin1(number);

    if (withWindowManager) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        windowManager_.setProcessEnvironment(env);
        windowManager_.setStandardOutputFile(QProcess::nullDevice());
        windowManager_.setStandardErrorFile(QProcess::nullDevice());
        windowManager_.start(QStringLiteral("openbox"), {});
        windowManager_.waitForStarted(5000);
        // Wait until the window manager owns the screen before windows are mapped: a window
        // mapped before is never framed, and full screen means nothing without a manager. On a
        // busy machine openbox can take several seconds to get there.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000 && !hasWindowManager())
            QThread::msleep(100);
    }
}

bool XvfbDisplay::hasWindowManager() const
{
    return run(QStringLiteral("xprop"),
               {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains(QStringLiteral("window id"));
}

XvfbDisplay::~XvfbDisplay()
{
    for (QProcess* p : {&windowManager_, &server_}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
}

QString XvfbDisplay::run(const QString& program, const QStringList& arguments, int* exitCode) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    p.waitForFinished(20000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QString XvfbDisplay::waitForWindow(const QString& pattern, int ms) const
{
    QElapsedTimer timer;
    timer.start();
    do {
        const QString ids = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), pattern});
        if (!ids.isEmpty())
            return ids.section(QLatin1Char('\n'), 0, 0);
        QThread::msleep(50);
    } while (timer.elapsed() < ms);
    return {};
}

bool XvfbDisplay::screenshot(const QString& pngPath) const
{
    int code = -1;
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), pngPath},
        &code);
    return code == 0;
}

} // namespace signwall::test
