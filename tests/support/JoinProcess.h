#pragma once

#include "support/SanitizerReports.h"
#include "support/TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace signwall {
struct SignInSettings;
}

namespace signwall::test {

// The real `signwall-join` program, copied into a program folder of its own (it reads
// signwall.ini beside its executable), serving on a free port of 127.0.0.1. Ended with the
// object. It runs without the password variables of the environment, which would override the
// settings written here. In a sanitizer build its reports go to files, and the test fails when it
// wrote one: checked when this object goes, after the process is ended.
class JoinProcess {
public:
    JoinProcess();
    ~JoinProcess();
    JoinProcess(const JoinProcess&) = delete;
    JoinProcess& operator=(const JoinProcess&) = delete;

    const TempFolder& folder() const { return folder_; }
    int port() const { return port_; }

    // Writes signwall.ini, readable by its owner alone so that its password counts: the server
    // of `database` ([database]), and [join] with `user` and `password`, Listen and PublicUrl on
    // a free port of 127.0.0.1, and `events`.
    void writeSettings(const SignInSettings& database, const QString& user, const QString& password,
                       const QStringList& events);

    // The same with [database] File=`file` (as written: relative to the program's folder) and no
    // user or password.
    void writeFileSettings(const QString& file, const QStringList& events);
    // Started from `folder` (by default its own): a relative File= is the program's folder's all
    // the same.
    void runFrom(const QString& folder) { workingFolder_ = folder; }

    // `signwall-join --init-db`; its exit code, -1 when it did not end within `ms`.
    int initDb(int ms = 60000);
    // Starts serving; true once it printed its serving line, within `ms`. `giveUp`, asked every
    // few milliseconds meanwhile, ends the wait early (false) when it holds.
    bool start(int ms = 20000, const std::function<bool()>& giveUp = {});
    // Ends it with SIGTERM, as the operator's Ctrl-C; killed when it does not end within `ms`.
    // True when it ended by itself with exit code 0.
    bool stop(int ms = 10000);

    // Ends it with SIGKILL at once, as a power cut would, and waits for it to be gone.
    void kill();

    // http://127.0.0.1:<port>/e/<event>, the address printed for the event.
    QString pageUrl(const QString& eventId) const;
    // What the program printed so far on standard output and on standard error.
    QByteArray standardOutput();
    QByteArray standardError();

    static QString builtProgram();

private:
    QString program() const { return folder_.path() + QStringLiteral("signwall-join"); }

    TempFolder folder_;
    SanitizerReports sanitizerReports_;
    QProcessEnvironment env_;
    QProcess process_;
    int port_ = 0;
    QByteArray output_;
    QByteArray errors_;
    QString workingFolder_;
};

} // namespace signwall::test
