#pragma once

#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

namespace signwall {

class AnimationClock;
class IntakeTick;
class SignInPoller;
class TileCycle;
class WallPresenter;
class WallScene;

// The wall's one window. It paints and wires: start-up, the intake timer, the tiles' animation
// clock and the poller thread are set up here; the rules live in the core classes it calls.
class TfrmMain : public QWidget {
    Q_OBJECT

public:
    // Runs start-up (FormCreate) for an accepted launch. A start-up error leaves as WallError,
    // after the half-made window has run its destruction handler.
    explicit TfrmMain(const QString& eventId, QWidget* parent = nullptr);
    ~TfrmMain() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate(const QString& eventId);
    void FormDestroy();
    void tmr1Timer();
    void startPoller();
    // The window's size with its frame and title bar: relocated tiles take their places from it.
    QSize outerSize() const;

    QString path; // the program folder, ending in "/"
    QString qdid; // the event id
    std::unique_ptr<PictureList> piclist;
    // Whether the picture list still exists. The poller thread holds its own reference to this
    // flag and stops once it is false, so it never touches the window's state.
    std::shared_ptr<std::atomic<bool>> piclistExists = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<PictureFolder> pictureFolder;
    QTimer tmr1;
    std::shared_ptr<SignInPoller> getwxthread;

    std::unique_ptr<AnimationClock> clock;
    std::unique_ptr<WallScene> scene;
    std::unique_ptr<TileCycle> cycle;
    std::unique_ptr<WallPresenter> presenter;
    std::unique_ptr<IntakeTick> intake;
};

} // namespace signwall
