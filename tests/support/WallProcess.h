#pragma once

#include "support/SanitizerReports.h"
#include "support/TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace signwall::test {

// The real `signwall` program, copied into a temporary program folder of its own (the wall keeps
// its working folders beside its executable), started with the given arguments. The wall points
// its standard error at /dev/null, so in a sanitizer build the sanitizers' reports go to files
// instead, and the test fails when the wall wrote one: checked when this object goes, after the
// process is ended, so every test that starts the wall has it.
class WallProcess {
public:
    WallProcess();
    ~WallProcess();
    WallProcess(const WallProcess&) = delete;
    WallProcess& operator=(const WallProcess&) = delete;

    // The program folder, ending in "/"; files may be put there before start().
    const TempFolder& folder() const { return folder_; }
    QProcessEnvironment& environment() { return env_; }

    // Starts the program with `arguments`; through `wrapper` when one is given (a command and its
    // arguments, followed by the program's path and `arguments`).
    void start(const QStringList& arguments, const QStringList& wrapper = {});
    // The folder the program starts in; the system's temporary folder unless set.
    void setWorkingDirectory(const QString& folder) { workingDirectory_ = folder; }
    // Waits for the process to end; false when it is still running after `ms`.
    bool waitForExit(int ms);
    // Whether the process is still there, looked at now: a test does not run the event loop that
    // would otherwise tell QProcess of its end.
    bool running();
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    qint64 pid() const { return process_.processId(); }
    QByteArray standardOutput() { return process_.readAllStandardOutput(); }
    QByteArray standardError() { return process_.readAllStandardError(); }
    void kill();

    static QString launchCode();
    static QString builtProgram();

private:
    TempFolder folder_;
    SanitizerReports sanitizerReports_;
    QProcessEnvironment env_;
    QProcess process_;
    QString workingDirectory_;
};

} // namespace signwall::test
