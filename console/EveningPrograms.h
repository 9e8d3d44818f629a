#pragma once

#include "console/ChildProgram.h"
#include "console/Supervision.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

namespace signwall {

// The two programs of the evening, as the console runs them from the organiser's folder: the
// sign-in page (`signwall-join`, when the page is on) and the wall (`signwall`, with the build's
// launch code and the event id, exactly as a launcher starts it). While the evening runs each is
// kept running by its Supervision's rules; "结束" stops both, each as its user stops it, within a
// bound. Lives on the display thread and never waits there: ends and restarts arrive as events.
class EveningPrograms : public QObject {
    Q_OBJECT
public:
    using Clock = Supervision::Clock;

    // `folder`: where signwall, signwall-join and signwall.ini are (the console's own folder);
    // `launchCode`: the code the wall was built with.
    EveningPrograms(QString folder, QString launchCode, QObject* parent = nullptr);
    ~EveningPrograms() override;

    // "开始": starts the page (when `withPage`) and the wall for `eventId`.
    void start(const QString& eventId, bool withPage);
    // "结束": stops both; allStopped() follows once both are gone. Nothing is started again.
    void stop(std::chrono::milliseconds bound);

    bool running() const { return running_; }
    const Supervision& page() const { return pageKeeping_; }
    const Supervision& wall() const { return wallKeeping_; }
    // The process id of each while it runs (0 when not), for the organiser's details and tests.
    qint64 pagePid() const { return page_.running() ? page_.pid() : 0; }
    qint64 wallPid() const { return wall_.running() ? wall_.pid() : 0; }

signals:
    // A program started, ended, or is to be started again: the states to show changed.
    void changed();
    // Both ended after stop(); `killed` names those that had to be killed past the bound.
    void allStopped(const QStringList& killed);

private:
    void onEnded(Supervision& keeping, const ProgramEnd& end);
    void onStopped(const QString& name, bool killed);
    void restartWhatIsDue();
    void startPage();
    void startWall();

    QString launchCode_;
    QString eventId_;
    ChildProgram page_;
    ChildProgram wall_;
    Supervision pageKeeping_{Supervision::Program::Page};
    Supervision wallKeeping_{Supervision::Program::Wall};
    QTimer restarts_;
    bool running_ = false;
    bool withPage_ = false;
    int stopsAwaited_ = 0;
    QStringList killed_;
};

} // namespace signwall
