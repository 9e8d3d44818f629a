/*
 * Gets the list of screens from a child process: run starts a program with --screens, waits for it
 * under a time limit and gives its output to parse, which reads back what lines wrote. In the
 * child, prepareRealPlatform settles the environment before the toolkit starts. The text format is
 * the contract between the two processes, so lines and parse must change together. The result of
 * run holds either a list or a reason.
 */
#include "check/ScreenList.h"

#include "base/System.h"

#include <QProcess>
#include <QRegularExpression>

namespace signwall {

namespace ScreenList {

namespace {

// QString::number writes only a minus, so the plus is put in by hand: 0 gives "+0" and -1280 stays
// "-1280". The sign is also what separates the fields when they are read back.
QString signedNumber(int n)
{
    return (n < 0 ? QString() : QStringLiteral("+")) + QString::number(n);
}

} // namespace

QString lines(const QList<WallScreen>& screens)
{
    QString text;
    for (const WallScreen& screen : screens) {
        const QRect& g = screen.geometry;
        // The name goes in with the last arg call, together with the two offsets, so a "%" and
        // digit inside a screen's name is not taken for a place to fill.
        text += QStringLiteral("%1x%2%3%4 %5\n")
                    .arg(g.width())
                    .arg(g.height())
                    .arg(signedNumber(g.x()), signedNumber(g.y()), screen.name);
    }
    return text;
}

std::optional<QList<WallScreen>> parse(const QString& text)
{
    static const QRegularExpression line(
        QStringLiteral("^(\\d+)x(\\d+)([+-]\\d+)([+-]\\d+) (.*)$"));
    QList<WallScreen> screens;
    for (QString one : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The carriage return of a CRLF line end has to go before the match, as it is no part of
        // the screen's name.
        if (one.endsWith(QLatin1Char('\r')))
            one.chop(1);
        const QRegularExpressionMatch m = line.match(one);
        if (!m.hasMatch())
            return std::nullopt;
        // QRect takes the place before the size, hence captures 3 and 4 before 1 and 2:
        // "1280x720-1280+0 HDMI-1" becomes x -1280, y 0, width 1280, height 720.
        screens.append({m.captured(5), QRect(m.captured(3).toInt(), m.captured(4).toInt(),
                                             m.captured(1).toInt(), m.captured(2).toInt())});
    }
    return screens;
}

QString prepareRealPlatform()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // Options may follow the platform's name after a colon, so "offscreen:..." must still count as
    // offscreen.
    const QString name = platform.section(QLatin1Char(':'), 0, 0);
    if (name == QLatin1String("offscreen") || name == QLatin1String("minimal"))
        qunsetenv("QT_QPA_PLATFORM");
    else if (!platform.isEmpty())
        return {}; // a platform named for the wall (eglfs on a kiosk) needs no desktop's display
    return System::missingDisplay();
}

Listing run(const QString& program, int waitMs)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {QStringLiteral("--screens")});
    if (!process.waitForStarted())
        return {std::nullopt, QStringLiteral("%1 --screens did not start: %2")
                                  .arg(System::displayText(program), process.errorString())};
    if (!process.waitForFinished(waitMs)) {
        // The second wait lets the killed process end before its QProcess is destroyed. The
        // message counts whole seconds: 15000 ms reads as 15.
        process.kill();
        process.waitForFinished();
        return {std::nullopt,
                QStringLiteral("the display did not answer within %1 seconds").arg(waitMs / 1000)};
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // A platform that cannot open its display ends the process (a fatal message: exit code 1)
    // with nothing printed; --screens says why itself when it knows before the toolkit starts.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {std::nullopt, out.trimmed().isEmpty()
                                  ? QStringLiteral("the toolkit could not open the display")
                                  : out.trimmed()};
    // Empty output with exit code 0 parses to an empty list, which means no screens and is not a
    // failure.
    std::optional<QList<WallScreen>> screens = parse(out);
    if (!screens)
        return {std::nullopt, QStringLiteral("%1 --screens printed no list of screens")
                                  .arg(System::displayText(program))};
    return {std::move(screens), {}};
}

} // namespace ScreenList

} // namespace signwall
