#include "app/LaunchCheck.h"
#include "app/TfrmMain.h"
#include "base/SilentMessages.h"
#include "base/System.h"
#include "base/SystemNetwork.h"
#include "base/WallError.h"
#include "base/WorkingFolders.h"
#include "wall/RandomSource.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <memory>
#include <thread>

using namespace signwall;

namespace {

int showStartupError(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), message,
                    QMessageBox::Ok);
    box.exec();
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // The wall writes nothing to standard output or standard error, and neither may the libraries
    // it loads: fontconfig (with FC_DEBUG set), GLib, libpng's errors and the platform's file
    // dialog write to the descriptors themselves, past Qt's message handler. Nothing of the wall
    // has anything to report, a refused launch included, so both go before anything is loaded.
    System::discardStandardStream(System::StandardStream::Output);
    System::discardStandardStream(System::StandardStream::Error);
    installSilentMessageHandler();
    // A stop request from outside (SIGTERM from the organiser's console or a system shutting
    // down, SIGINT, SIGHUP) ends the wall as closing its window does, rather than killing it in
    // the middle of a write. Blocked while the program has one thread, so that no thread started
    // later is ended by one; a thread of its own takes it below and hands it to the display
    // thread.
    System::blockStopSignals();

    // The two launch arguments are the launcher's, not the toolkit's: they are read as they stand
    // and Qt never sees them (an event id such as "-reverse" must not change the window).
    const QStringList arguments = System::launchArguments(argc, argv);
    const std::optional<QString> eventId = acceptLaunch(arguments, builtInLaunchCode());
    if (!eventId)
        return 0;

    // One generator for the whole run, seeded once from the clock.
    RandomSource::seedFromClock();

    // Before the toolkit starts: no window may wait on a session bus being started for it.
    System::refuseSessionBusAutolaunch();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    std::unique_ptr<TfrmMain> frmMain;
    try {
        frmMain = std::make_unique<TfrmMain>(programFolder(), *eventId);
    } catch (const WallError& error) {
        return showStartupError(error.message());
    } catch (const std::exception& error) {
        return showStartupError(QString::fromUtf8(error.what()));
    }
    frmMain->showAtStart();
    std::thread([] {
        System::waitForStopRequest();
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection);
    }).detach();
    const int code = app.exec();
    frmMain.reset();
    // The poller is not waited for: end the process without running static destructors under it.
    std::_Exit(code);
}
