#pragma once

#include "console/Supervision.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <chrono>

namespace signwall {

// One program that the console runs (the page or the wall) as a child process, from its own
// folder, as a launcher starts it. Never waits on the display thread: its end arrives as a
// signal. The organiser's stop asks it to end as its user would (the page as Ctrl-C does, the
// wall as closing its window does), and kills it when it has not ended within the bound given.
// What it prints is not shown, but its last line is kept: the page names there why it stopped.
class ChildProgram : public QObject {
    Q_OBJECT
public:
    enum class StopAs {
        Interrupt,   // Ctrl-C: SIGINT (Windows: none to send; the bound then kills it)
        CloseWindow, // SIGTERM, which the wall takes as its window closed; WM_CLOSE on Windows
    };

    ChildProgram(QString program, QString folder, StopAs stopAs, QObject* parent = nullptr);
    ~ChildProgram() override;

    // Starts it with `arguments`; ended() follows when it cannot be started.
    void start(const QStringList& arguments);
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }

    // Asks it to stop; stopped() follows once it is gone, killed when it was still there after
    // `bound`. Nothing when it is not running.
    void stop(std::chrono::milliseconds bound);

    // The last line it printed, on either stream.
    const QString& lastLine() const { return lastLine_; }

signals:
    // It ended without being asked (crashed, quit, refused to start).
    void ended(const signwall::ProgramEnd& end);
    // It ended because stop() asked; `killed` when it had to be killed past the bound.
    void stopped(bool killed);

private:
    void readOutput();
    void onFinished(int code, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);

    QString program_;
    StopAs stopAs_;
    QProcess process_;
    QTimer killTimer_;
    QByteArray pending_; // a line not yet ended
    QString lastLine_;
    bool stopping_ = false;
    bool killed_ = false;
};

} // namespace signwall
