#pragma once

#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"

#include <QMenu>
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
// clock, the poller thread and the operator's menu are set up here; the rules live in the core
// classes it calls.
class TfrmMain : public QWidget {
    Q_OBJECT

public:
    // Runs start-up (FormCreate) for an accepted launch, with `programFolder` (ending in "/") as
    // the folder that holds the working folders, bj.jpg and signwall.ini. A start-up error leaves
    // as WallError, after the half-made window has run its destruction handler.
    TfrmMain(const QString& programFolder, const QString& eventId, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The operator's menu and its items, in their order.
    QMenu& popupMenu() { return pmMain; }
    QAction* fullScreenItem() const { return mniMAX; }
    QAction* backgroundItem() const { return mniBJ; }
    QAction* quitItem() const { return mniQuit; }
    // The poller thread, for a test that waits for it to end.
    const std::shared_ptr<SignInPoller>& pollerThread() const { return getwxthread; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void FormCreate(const QString& programFolder, const QString& eventId);
    void FormDestroy();
    void FormMouseUp(Qt::MouseButton button);
    void tmr1Timer();
    void mniMAXClick();
    void mniBJClick();
    void mniQuitClick();
    void createMenu();
    void startPoller();
    // The largest a background needs to be: the screen the window is on, in device pixels.
    QSize backgroundBound() const;
    // The window's size with its frame and title bar: relocated tiles take their places from it.
    QSize outerSize() const;

    QString path; // the program folder, ending in "/"
    QString qdid; // the event id
    std::unique_ptr<PictureList> piclist;
    // Whether the picture list still exists. The poller thread holds its own reference to this
    // flag and stops once it is false, so it never touches the window's state.
    std::shared_ptr<std::atomic<bool>> piclistExists = std::make_shared<std::atomic<bool>>(false);
    // Set when the application is told to quit; the poller checks it after every pause.
    std::shared_ptr<std::atomic<bool>> applicationEnding =
        std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<PictureFolder> pictureFolder;
    QTimer tmr1;
    std::shared_ptr<SignInPoller> getwxthread;

    QMenu pmMain;
    QAction* mniMAX = nullptr;
    QAction* mniBJ = nullptr;
    QAction* mniQuit = nullptr;
    Qt::WindowStates stateBeforeFullScreen;

    // Declared in the order they depend on one another: the clock outlives every tile's
    // animation, the cycle outlives its presenter and the intake tick.
    std::unique_ptr<AnimationClock> clock;
    std::unique_ptr<WallScene> scene;
    std::unique_ptr<TileCycle> cycle;
    std::unique_ptr<WallPresenter> presenter;
    std::unique_ptr<IntakeTick> intake;
};

} // namespace signwall
