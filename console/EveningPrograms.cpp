/*
 * Starts the wall and, if wanted, the page, and restarts them as their Supervision allows. An end
 * nobody asked for goes from ChildProgram::ended() through onEnded() to the matching Supervision,
 * which sets when a restart is due; restartWhatIsDue() acts on that at once and again on each tick
 * of restarts_. stop() first turns restarts off, then counts in stopsAwaited_ the programs still
 * running; onStopped() counts them down and allStopped() goes out at zero.
 */
#include "console/EveningPrograms.h"

#include "base/System.h"

namespace signwall {

namespace {

// How often restarts that came due are looked for: a crashed wall is back within this and its
// start-up, so the projector shows the desktop for a moment only.
constexpr int restartLookMs = 200;

} // namespace

EveningPrograms::EveningPrograms(QString folder, QString launchCode, QObject* parent)
    : QObject(parent), launchCode_(std::move(launchCode)),
      page_(System::programFile(folder, QStringLiteral("signwall-join")), folder,
            ChildProgram::StopAs::Interrupt),
      wall_(System::programFile(folder, QStringLiteral("signwall")), folder,
            ChildProgram::StopAs::CloseWindow)
{
    connect(&page_, &ChildProgram::ended, this,
            [this](const ProgramEnd& end) { onEnded(pageKeeping_, end); });
    connect(&wall_, &ChildProgram::ended, this,
            [this](const ProgramEnd& end) { onEnded(wallKeeping_, end); });
    connect(&page_, &ChildProgram::stopped, this,
            [this](bool killed) { onStopped(QStringLiteral("signwall-join"), killed); });
    connect(&wall_, &ChildProgram::stopped, this,
            [this](bool killed) { onStopped(QStringLiteral("signwall"), killed); });
    restarts_.setInterval(restartLookMs);
    connect(&restarts_, &QTimer::timeout, this, &EveningPrograms::restartWhatIsDue);
}

EveningPrograms::~EveningPrograms() = default;

void EveningPrograms::start(const QString& eventId, bool withPage)
{
    if (running_)
        return;
    // Set before the programs start: a start that fails at once leads to restartWhatIsDue(), which
    // does nothing while running_ is false.
    running_ = true;
    eventId_ = eventId;
    withPage_ = withPage;
    killed_.clear();
    // The page first: the wall's first read finds the file the page makes as it starts.
    if (withPage_)
        startPage();
    startWall();
    restarts_.start();
    emit changed();
}

void EveningPrograms::startPage()
{
    // The Supervision hears of the start first, because it ignores an end that reaches it in a
    // state other than Running.
    pageKeeping_.started(Clock::now());
    page_.start({});
}

void EveningPrograms::startWall()
{
    wallKeeping_.started(Clock::now());
    wall_.start({launchCode_, eventId_});
}

void EveningPrograms::stop(std::chrono::milliseconds bound)
{
    if (!running_)
        return;
    running_ = false;
    restarts_.stop();
    pageKeeping_.stopped();
    wallKeeping_.stopped();
    stopsAwaited_ = 0;
    for (ChildProgram* program : {&wall_, &page_}) {
        // A program waiting for its restart, or a page that was off, will send no stopped() and so
        // must not be counted.
        if (program->running()) {
            ++stopsAwaited_;
            program->stop(bound);
        }
    }
    emit changed();
    if (stopsAwaited_ == 0)
        emit allStopped(killed_);
}

void EveningPrograms::onEnded(Supervision& keeping, const ProgramEnd& end)
{
    keeping.ended(end, Clock::now());
    // The first failure in a row has no pause, so the program comes back here without waiting for
    // the timer; if it fails again within a minute, the next restart is due 1 second later.
    restartWhatIsDue();
    emit changed();
}

void EveningPrograms::onStopped(const QString& name, bool killed)
{
    if (killed)
        killed_ << name;
    if (--stopsAwaited_ == 0)
        emit allStopped(killed_);
}

void EveningPrograms::restartWhatIsDue()
{
    if (!running_)
        return;
    const Clock::time_point now = Clock::now();
    bool restarted = false;
    if (withPage_ && pageKeeping_.restartDue(now) && !page_.running()) {
        startPage();
        restarted = true;
    }
    if (wallKeeping_.restartDue(now) && !wall_.running()) {
        startWall();
        restarted = true;
    }
    if (restarted)
        emit changed();
}

} // namespace signwall
