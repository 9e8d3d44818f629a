/*
 * Runs one program through QProcess and tells its owner how it ended: stopped() when a stop() was
 * pending, ended() otherwise. Output of both streams gathers in pending_, from which readOutput()
 * takes whole lines and keeps the latest non-empty one in lastLine_. stop() sets stopping_, asks
 * the process to end and starts killTimer_; onFinished() or onError() then reads the flag to
 * choose the signal. start() clears the state of the run before, so it must not be called while
 * the process is running.
 */
#include "console/ChildProgram.h"

#include "base/SystemNetwork.h"

#include <utility>

namespace signwall {

namespace {

// Of a program's output only its last line is kept; a line longer than this is cut, so that a
// program that prints without end cannot grow the console.
constexpr qsizetype longestLine = 4096;

} // namespace

ChildProgram::ChildProgram(QString program, QString folder, StopAs stopAs, QObject* parent)
    : QObject(parent), program_(std::move(program)), stopAs_(stopAs)
{
    process_.setWorkingDirectory(folder);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    killTimer_.setSingleShot(true);
    connect(&process_, &QProcess::readyRead, this, &ChildProgram::readOutput);
    connect(&process_, &QProcess::finished, this, &ChildProgram::onFinished);
    connect(&process_, &QProcess::errorOccurred, this, &ChildProgram::onError);
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        if (!running())
            return;
        killed_ = true;
        process_.kill();
    });
}

ChildProgram::~ChildProgram()
{
    // The console's own end never leaves a program of the evening behind.
    if (running()) {
        // Disconnected first, since waitForFinished() can emit finished(), which would run
        // onFinished() and send signals during destruction.
        process_.disconnect(this);
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void ChildProgram::start(const QStringList& arguments)
{
    stopping_ = false;
    killed_ = false;
    pending_.clear();
    lastLine_.clear();
    process_.start(program_, arguments);
}

void ChildProgram::stop(std::chrono::milliseconds bound)
{
    // A repeated stop() leaves the first bound running instead of starting it over.
    if (!running() || stopping_)
        return;
    stopping_ = true;
    const bool interrupted =
        stopAs_ == StopAs::Interrupt && System::interruptProcess(process_.processId());
    if (!interrupted)
        process_.terminate();
    killTimer_.start(int(bound.count()));
}

void ChildProgram::readOutput()
{
    pending_ += process_.readAll();
    // Decoded a whole line at a time, so a UTF-8 character split between two reads stays intact.
    // After "ab", a newline and "cd", lastLine_ is "ab" and "cd" waits in pending_.
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
        if (!line.isEmpty())
            lastLine_ = line;
        pending_.remove(0, end + 1);
    }
    if (pending_.size() > longestLine)
        pending_ = pending_.left(longestLine);
}

void ChildProgram::onFinished(int code, QProcess::ExitStatus status)
{
    // Output may still be unread here, and a last line without a newline counts too.
    readOutput();
    if (!pending_.trimmed().isEmpty())
        lastLine_ = QString::fromUtf8(pending_).trimmed();
    pending_.clear();
    killTimer_.stop();
    if (stopping_) {
        stopping_ = false;
        emit stopped(killed_);
        return;
    }
    ProgramEnd end;
    end.kind =
        status == QProcess::NormalExit ? ProgramEnd::Kind::Exited : ProgramEnd::Kind::Crashed;
    end.code = code;
    end.lastLine = lastLine_;
    emit ended(end);
}

void ChildProgram::onError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return; // the others come with finished()
    ProgramEnd end;
    end.kind = ProgramEnd::Kind::FailedToStart;
    end.lastLine = process_.errorString();
    // running() is true while the process is still starting, so stop() can come before this
    // failure; its caller still gets stopped().
    if (stopping_) {
        stopping_ = false;
        emit stopped(false);
        return;
    }
    emit ended(end);
}

} // namespace signwall
