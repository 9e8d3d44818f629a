// signwall-join: the sign-in page for phones. It serves GET /e/<event id> for the events of
// [join] Events=, writes each sign-in to the store the wall reads and serves the avatars the wall
// downloads. It reads signwall.ini beside this program, as the wall does. The store is the one
// [database] names: a MariaDB server (Server=), or the embedded file (File=), which it creates
// with its tables on its first start.
//
//   signwall-join            serves until SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl+C,
//                            Ctrl+Break, or its console window closed)
//   signwall-join --init-db  makes the store ready for it (its tables, and qd_detail when
//                            missing), or names the grant its user lacks
//
// It says on standard output where it serves and, while it runs, what the operator must act on
// (a missing grant, a wrong password). A reason it cannot start goes to standard error, with exit
// code 1. After the start, standard error is closed to the libraries: a hostile photo must not
// make a decoder write there.

#include "base/SilentMessages.h"
#include "base/System.h"
#include "base/SystemNetwork.h"
#include "base/WallError.h"
#include "base/WorkingFolders.h"
#include "intake/SignInSettings.h"
#include "intake/StopSignal.h"
#include "join/ClientAddress.h"
#include "join/JoinServer.h"
#include "join/JoinService.h"
#include "join/JoinStore.h"
#include "join/JoinStoreError.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QImageReader>

#include <cstdio>
#include <memory>
#include <mutex>

using namespace signwall;

namespace {

constexpr const char* usage =
    "usage: signwall-join [--init-db]\n"
    "\n"
    "Serves the sign-in page for phones at <PublicUrl>/e/<event id> for the events of [join]\n"
    "Events= in signwall.ini beside this program, and writes the sign-ins the wall reads.\n"
    "--init-db makes the store ready (the service's tables, and qd_detail when missing)\n"
    "and names the grant its user lacks. With File= in [database] the file is made on the\n"
    "first start, and --init-db is not needed.\n";

std::mutex printing;

void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::lock_guard lock(printing);
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

int fail(const QString& why)
{
    print(stderr, QStringLiteral("signwall-join: ") + why);
    return 1;
}

// What must be set before the service can sign anyone in.
QString missingSetting(const SignInSettings& settings)
{
    if (settings.join.events.isEmpty())
        return QStringLiteral("no event to sign in for: set Events= in [join] of signwall.ini");
    const QString& url = settings.join.publicUrl;
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        return QStringLiteral("PublicUrl= in [join] of signwall.ini must be the address phones "
                              "and the wall reach this service at, such as "
                              "http://192.168.1.20:8080");
    if (settings.join.httpsHalfSet())
        return QStringLiteral("HTTPS needs both CertFile= and KeyFile= in [join]");
    // A proxy left out by a typo would make every phone behind it one client, and most of a
    // room would be told to wait.
    for (const QString& proxy : settings.join.trustedProxies)
        if (!ClientAddress::fromText(proxy.toLatin1()))
            return QStringLiteral("TrustedProxies= in [join] holds \"%1\", which is not an IP "
                                  "address such as 127.0.0.1 or ::1")
                .arg(proxy);
    return {};
}

// What the operator is told once the store is ready.
QString readyLine(const SignInSettings& settings)
{
    if (settings.store() == SignInSettings::Store::File)
        return QStringLiteral("the sign-in file %1 is ready for signwall-join").arg(settings.file);
    return QStringLiteral("the database is ready for signwall-join");
}

int initDb(const SignInSettings& settings)
{
    try {
        for (const QString& line :
             openJoinStore(settings, std::make_shared<StopSignal>())->prepare())
            print(stdout, line);
        print(stdout, readyLine(settings));
        return 0;
    } catch (const JoinStoreError& error) {
        return fail(QString::fromUtf8(error.what()));
    }
}

// The store named, and the embedded file made ready: there is no init-db to run for it, so its
// first start makes it, and a file that cannot be written, or is no sign-in file, stops the start
// rather than every sign-in. A server is left for the first request: it may come up later.
QString storeProblem(const SignInSettings& settings)
{
    try {
        const std::unique_ptr<JoinStore> store =
            openJoinStore(settings, std::make_shared<StopSignal>());
        if (settings.store() == SignInSettings::Store::File)
            for (const QString& line : store->prepare())
                print(stdout, QStringLiteral("signwall-join: ") + line);
    } catch (const JoinStoreError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    installSilentMessageHandler();
    const QStringList arguments = System::launchArguments(argc, argv);
    if (arguments == QStringList{QStringLiteral("--help")}) {
        print(stdout, QString::fromLatin1(usage).trimmed());
        return 0;
    }
    const bool initDatabase = arguments == QStringList{QStringLiteral("--init-db")};
    if (!arguments.isEmpty() && !initDatabase) {
        print(stderr, QString::fromLatin1(usage).trimmed());
        return 2;
    }

    // The operator's stop request is taken below, on this thread, once the server runs; none of
    // the threads started from here on takes it. A phone that hangs up must not end the server.
    System::blockStopSignals();

    QString folder;
    try {
        folder = programFolder();
    } catch (const WallError& error) {
        return fail(error.message());
    }
    const SignInSettings settings = SignInSettings::load(SignInSettings::fileIn(folder));
    // Still one thread: the environment may be changed safely.
    SignInSettings::erasePasswordVariables();
    if (initDatabase)
        return initDb(settings);
    if (const QString missing = missingSetting(settings); !missing.isEmpty())
        return fail(missing);
    if (const QString problem = storeProblem(settings); !problem.isEmpty())
        return fail(problem);

    // The generated avatars are painted with the system's fonts; no window is ever shown.
    qputenv("QT_QPA_PLATFORM", System::headlessGuiPlatform());
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    // Qt looks for its image plugins here, on this thread, before the first photo. On Windows it
    // lists them with a "*.dll" name filter, a regular expression, and a thread that matches one
    // holds a thread-local of Qt's that MinGW's runtime destroyed from freed memory as the thread
    // ended: a worker that had looked for them crashed when the server stopped on Ctrl+C.
    QImageReader::supportedImageFormats();

    auto stop = std::make_shared<StopSignal>();
    JoinService service(settings, stop, [](const QString& message) {
        print(stdout, QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) + message);
    });
    std::unique_ptr<JoinServer> server;
    try {
        server = std::make_unique<JoinServer>(service, settings);
    } catch (const JoinServerError& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    print(stdout, QStringLiteral("signwall-join: serving %1 on port %2")
                      .arg(server->isHttps() ? QStringLiteral("HTTPS") : QStringLiteral("HTTP"))
                      .arg(server->port()));
    for (const QString& event : settings.join.events)
        print(stdout, QStringLiteral("sign-in page: %1").arg(settings.join.eventPage(event)));
    System::discardStandardStream(System::StandardStream::Error);

    System::waitForStopRequest();
    stop->request();
    server.reset();
    return 0;
}
