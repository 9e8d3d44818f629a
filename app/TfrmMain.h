#pragma once

#include "intake/SignInSettings.h"
#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"

#include <QHash>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace signwall {

class AnimationClock;
class DrawRules;
class DrawScreen;
class IntakeTick;
class SignInRoster;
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

    // Shows the window as the wall starts: full screen on the screen [wall] Screen= names when it
    // is there, as if the operator had chosen "全屏显示" there (the item checked; leaving full
    // screen leaves the usual window on that screen); else as a window, as without the key.
    void showAtStart();

    // The poller thread (`getwxthread`), for a test that waits for it to end.
    const std::shared_ptr<SignInPoller>& poller() const { return poller_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void FormCreate(const QString& programFolder, const QString& eventId);
    void FormDestroy();
    void FormMouseUp(Qt::MouseButton button, QPointF at);
    void tmr1Timer();
    void mniHideClick();
    void mniDrawClick();
    void backToWall();
    void mniMAXClick();
    void mniBJClick();
    void mniQuitClick();
    void createMenu();
    void startPoller(SignInSettings settings);
    void readHiddenNames();
    // Puts the window, not yet shown, on the screen named `name` when there is one (WallScreen).
    void placeOnScreen(const QString& name);
    void setUpDraw();
    // The draw's keys of everyone the poller's last complete read names, each once: the picture
    // name with its letter case folded, as the picture folder tells names apart.
    QStringList signedInKeys();
    // The largest a background needs to be: the screen the window is on, in device pixels.
    QSize backgroundBound() const;
    // The window's size with its frame and title bar: relocated tiles take their places from it.
    QSize outerSize() const;

    QString programFolder_;                    // `path`: ends in "/"
    QString eventId_;                          // `qdid`
    std::unique_ptr<PictureList> pictureList_; // `piclist`
    // Whether the picture list still exists. The poller thread holds its own reference to this
    // flag and stops once it is false, so it never touches the window's state.
    std::shared_ptr<std::atomic<bool>> pictureListExists_ =
        std::make_shared<std::atomic<bool>>(false);
    // Set when the application is told to quit; the poller checks it after every pause.
    std::shared_ptr<std::atomic<bool>> applicationEnding_ =
        std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<PictureFolder> pictureFolder_;
    QTimer intakeTimer_; // `tmr1`: runs the intake tick
    std::shared_ptr<SignInPoller> poller_;

    QMenu menu_;
    // "隐藏此人", at the top of the menu when it opens over a card and the settings allow it.
    QAction* hideItem_ = nullptr;
    bool allowHide_ = false;
    std::optional<QString> nameToHide_; // the picture name of the card the menu opened over
    QAction* fullScreenItem_ = nullptr; // `mniMAX`
    QAction* backgroundItem_ = nullptr; // `mniBJ`
    QAction* quitItem_ = nullptr;       // `mniQuit`
    QAction* drawItem_ = nullptr;       // "抽奖", before "退出" when the settings set a draw
    Qt::WindowStates stateBeforeFullScreen_;
    bool startsFullScreen_ = false; // placed on the screen Screen= names
    // Counts the operator's choices of a background: only the latest one's picture is shown,
    // however the worker's answers come.
    int backgroundChoices_ = 0;

    // Declared in the order they depend on one another: the clock outlives every tile's
    // animation, the cycle outlives its presenter and the intake tick.
    std::unique_ptr<AnimationClock> clock_;
    std::unique_ptr<WallScene> scene_;
    std::unique_ptr<TileCycle> cycle_;
    std::unique_ptr<WallPresenter> presenter_;
    std::unique_ptr<IntakeTick> intake_;

    // The lucky draw, when the settings have one: the poller hands over who signed in, the rules
    // keep the journal, the screen shows it over the wall. The screen goes before the rules.
    std::shared_ptr<SignInRoster> roster_;
    QHash<QString, QString> nameOfKey_; // a draw key to the picture name first read for it
    std::unique_ptr<DrawRules> drawRules_;
    std::unique_ptr<DrawScreen> drawScreen_;
};

} // namespace signwall
