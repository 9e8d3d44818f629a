// signwall-check <event id>: checks an installation of the wall before the doors open. It reads
// the settings the wall reads (signwall.ini beside this program, SIGNWALL_DB_PASSWORD), runs the
// wall's query for the event, downloads and decodes the first avatars, tries the sign-in page of
// signwall-join, and says what works and what does not, with the fix. The wall itself is silent;
// this tool is meant to talk.

#include "base/SilentMessages.h"
#include "base/System.h"
#include "base/WallError.h"
#include "base/WorkingFolders.h"
#include "check/DrawCheck.h"
#include "check/InstallationCheck.h"
#include "check/ReportPrinter.h"
#include "check/ScreenList.h"
#include "draw/DrawJournal.h"
#include "intake/SignInSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <clocale>

using namespace signwall;

namespace {

constexpr const char* usage =
    "usage: signwall-check <event id>\n"
    "       signwall-check --draws [journal]\n"
    "       signwall-check --screens\n"
    "\n"
    "Checks what the wall needs for the event: the settings in signwall.ini beside this\n"
    "program (and SIGNWALL_DB_PASSWORD), the sign-in database and its query, the first\n"
    "avatars, and signwall-join's sign-in page when [join] sets it up. Exit code 0 when\n"
    "everything works, 1 when something fails.\n"
    "An event id that starts with \"-\" goes after \"--\".\n"
    "\n"
    "--draws redoes every lucky draw of the journal (draws.jsonl beside this program, or the\n"
    "file named) from its seed and its list, and says for each whether it holds. Exit code 0\n"
    "when every draw holds, 1 when one does not or the journal cannot be read.\n"
    "\n"
    "--screens lists the screens the wall can open on, one a line: its size and place\n"
    "(WIDTHxHEIGHT+X+Y) and the name that [wall] Screen= takes. Exit code 1 when there is no\n"
    "display to list them on.\n";

// On a Windows console as its characters, whatever the console's code page; UTF-8 elsewhere.
void print(System::StandardStream stream, const QString& text)
{
    System::writeText(stream, text);
}

// --screens: the screens as the wall finds them, on the platform it starts on (ScreenList).
int printScreens(char* argv[])
{
    const QString missing = ScreenList::prepareRealPlatform();
    if (!missing.isEmpty()) {
        print(System::StandardStream::Output, missing + QLatin1Char('\n'));
        return 1;
    }
    // As the wall does: nothing may wait on a session bus being started for the toolkit.
    System::refuseSessionBusAutolaunch();
    System::discardStandardStream(System::StandardStream::Error);
    int qtArgc = 1;
    const QGuiApplication app(qtArgc, argv);
    print(System::StandardStream::Output, ScreenList::lines(WallScreen::ofApplication()));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Decoder and toolkit warnings would mix with the report.
    installSilentMessageHandler();
    std::setlocale(LC_ALL, "");

    QStringList arguments = System::launchArguments(argc, argv);
    if (arguments.size() == 1
        && (arguments[0] == QLatin1String("--help") || arguments[0] == QLatin1String("-h"))) {
        print(System::StandardStream::Output, QString::fromLatin1(usage));
        return 0;
    }
    if (arguments == QStringList{QStringLiteral("--screens")})
        return printScreens(argv);
    const bool draws = !arguments.isEmpty() && arguments[0] == QLatin1String("--draws");
    if (draws) {
        arguments.removeFirst();
        if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0].isEmpty())) {
            print(System::StandardStream::Error, QString::fromLatin1(usage));
            return 2;
        }
    } else if (!arguments.isEmpty() && arguments[0] == QLatin1String("--"))
        arguments.removeFirst();
    else if (!arguments.isEmpty() && arguments[0].startsWith(QLatin1Char('-')))
        arguments.clear();
    if (!draws && (arguments.size() != 1 || arguments[0].isEmpty())) {
        print(System::StandardStream::Error, QString::fromLatin1(usage));
        return 2;
    }

    QString folder;
    try {
        folder = programFolder();
    } catch (const WallError& error) {
        print(System::StandardStream::Error, error.message() + QLatin1Char('\n'));
        return 1;
    }
    // Everything the check has to say from here on is in the report on standard output. Standard
    // error would only carry what libraries write there themselves, past the message handler:
    // libpng's "libpng error: ..." lines for a broken avatar would mix with the report on a
    // terminal.
    System::discardStandardStream(System::StandardStream::Error);

    // The event id is the tool's, not the toolkit's: Qt sees no argument.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    if (draws) {
        const QString journal = arguments.isEmpty()
                                    ? DrawJournal::path(folder)
                                    : QDir(QDir::currentPath()).absoluteFilePath(arguments[0]);
        // No journal beside the program is no draw yet; a journal named that is not there is a
        // mistyped path, not a journal that holds.
        if (!arguments.isEmpty() && !QFileInfo::exists(journal)) {
            print(System::StandardStream::Output,
                  QStringLiteral("%1: no such journal file\n").arg(System::displayText(journal)));
            return 1;
        }
        const DrawCheck::Verification verification =
            DrawCheck::verify(journal, ReportPrinter::terminalTakesUnicode());
        print(System::StandardStream::Output, verification.text);
        return verification.held ? 0 : 1;
    }
    InstallationCheck check(SignInSettings::fileIn(folder), arguments[0]);
    // This program's own --screens, in a process of its own: the check starts no platform.
    check.setScreenLister(
        [program = QCoreApplication::applicationFilePath()] { return ScreenList::run(program); });
    const CheckReport report = check.run();
    print(System::StandardStream::Output,
          ReportPrinter(ReportPrinter::terminalTakesUnicode()).text(report));
    return report.passed() ? 0 : 1;
}
