#include "app/TfrmMain.h"

#include "app/BackgroundFile.h"
#include "app/DrawScreen.h"
#include "app/HandlerGuard.h"
#include "base/HiddenNamesFile.h"
#include "base/PictureDecoder.h"
#include "base/PictureWorker.h"
#include "base/System.h"
#include "base/WallError.h"
#include "base/WallScreen.h"
#include "base/WorkingFolders.h"
#include "draw/DrawJournal.h"
#include "draw/DrawRules.h"
#include "intake/SignInPoller.h"
#include "intake/SignInRoster.h"
#include "rotation/IntakeTick.h"
#include "settings/SettingsFile.h"
#include "wall/AnimationClock.h"
#include "wall/NameLabel.h"
#include "wall/RandomSource.h"
#include "wall/TileCycle.h"
#include "wall/WallPresenter.h"
#include "wall/WallScene.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>

namespace signwall {

namespace {

constexpr int kIntakeIntervalMs = 2000;
constexpr QSize kClientSize(1019, 600);
constexpr QPoint kOuterTopLeft(0, 106);
// The most winners one press draws: the draw screen lays out this many readable at 1024 by 768.
constexpr int kDrawScreenCap = 50;

} // namespace

TfrmMain::TfrmMain(const QString& programFolder, const QString& eventId, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), menu_(this)
{
    setWindowTitle(QStringLiteral("签到"));
    // Every pixel is painted from the scene (black where there is no background), so Qt need not
    // clear anything first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    resize(kClientSize);
    move(kOuterTopLeft);
    intakeTimer_.setInterval(kIntakeIntervalMs);
    connect(&intakeTimer_, &QTimer::timeout, this, [this] { tmr1Timer(); });
    createMenu();
    try {
        FormCreate(programFolder, eventId);
    } catch (...) {
        FormDestroy();
        throw;
    }
}

TfrmMain::~TfrmMain()
{
    FormDestroy();
}

void TfrmMain::createMenu()
{
    // Not in the menu until it opens over a card.
    hideItem_ = new QAction(QStringLiteral("隐藏此人"), &menu_);
    connect(hideItem_, &QAction::triggered, this,
            [this] { guarded(this, [this] { mniHideClick(); }); });
    fullScreenItem_ = menu_.addAction(QStringLiteral("全屏显示"));
    fullScreenItem_->setCheckable(true);
    backgroundItem_ = menu_.addAction(QStringLiteral("更换背景图片"));
    quitItem_ = menu_.addAction(QStringLiteral("退出"));
    connect(fullScreenItem_, &QAction::triggered, this,
            [this] { guarded(this, [this] { mniMAXClick(); }); });
    connect(backgroundItem_, &QAction::triggered, this,
            [this] { guarded(this, [this] { mniBJClick(); }); });
    connect(quitItem_, &QAction::triggered, this,
            [this] { guarded(this, [this] { mniQuitClick(); }); });
}

void TfrmMain::FormCreate(const QString& programFolder, const QString& eventId)
{
    programFolder_ = programFolder;
    // The launch arguments were checked at process entry, before the toolkit started, so that a
    // refused launch does not even open the display.
    eventId_ = eventId;
    pictureList_ = std::make_unique<PictureList>();
    pictureListExists_->store(true);
    PrepareWorkingFolder(programFolder_, QString(WorkingFolders::pictureFolderName));
    PrepareWorkingFolder(programFolder_, QString(WorkingFolders::stagingFolderName));
    pictureFolder_ = std::make_unique<PictureFolder>(WorkingFolders::pictureFolder(programFolder_));

    // One reading of the settings for the wall and its poller.
    SignInSettings settings = SignInSettings::load(SignInSettings::fileIn(programFolder_));
    // Before anything is sized for the screen: a background is decoded for the projector's size.
    placeOnScreen(settings.screen);
    allowHide_ = settings.allowHide;
    if (allowHide_)
        readHiddenNames();
    clock_ = std::make_unique<AnimationClock>();
    scene_ = std::make_unique<WallScene>(size(), devicePixelRatioF());
    update(scene_->setOverlay(
        {settings.joinAddress(eventId_), settings.joinCaption, settings.showCount}));
    cycle_ =
        std::make_unique<TileCycle>(*pictureList_, *pictureFolder_, *clock_,
                                    RandomSource::drawFunction(), [this] { return outerSize(); });
    // Avatars are decoded on the picture worker: a fade never waits for a photo's decode.
    presenter_ = std::make_unique<WallPresenter>(
        *cycle_, *scene_, [this](const QRegion& dirty) { update(dirty); }, PictureWorker::thread());
    cycle_->setObserver(presenter_.get());

    const QString backgroundFile = WorkingFolders::findBackgroundFile(programFolder_);
    if (!backgroundFile.isEmpty()) {
        // A background of any size must load: it is decoded no larger than the screen.
        QString error;
        const QImage picture =
            PictureDecoder::decodeWithin(backgroundFile, backgroundBound(), &error);
        if (picture.isNull())
            throw WallError(error);
        update(scene_->setBackground(picture));
    }

    cycle_->makeAllTransparent();
    // The first Chinese or emoji label would otherwise load its fallback fonts in the middle of
    // a fade.
    NameLabel::warmUpFonts();

    IntakeTick::Window window;
    window.disarm = [this] { intakeTimer_.stop(); };
    window.arm = [this] { intakeTimer_.start(); };
    window.startFadeOut = [this](int tile) { cycle_->startFadeOut(tile); };
    // The designed pause lets the wall's fades breathe between new pictures; the draw screen's
    // rolling cards must never stop for it, so it is left out while that screen shows.
    window.pause = [this](int ms) {
        if (!(drawScreen_ && drawScreen_->isVisible()))
            QThread::msleep(ms);
    };
    // New pictures are checked on the picture worker too.
    intake_ = std::make_unique<IntakeTick>(programFolder_, *pictureList_, *pictureFolder_,
                                           std::move(window), PictureWorker::thread());

    setUpDraw();
    startPoller(std::move(settings));
    intakeTimer_.start();
}

void TfrmMain::setUpDraw()
{
    const SettingsFile file = SettingsFile::read(SignInSettings::fileIn(programFolder_));
    DrawRules::Setup setup;
    setup.settings = readDrawSettings(file);
    // Without a usable [Draw] the wall is the wall: no menu item, no file. A malformed prize line
    // is for signwall-check to name; a draw that would half work is not offered.
    if (!setup.settings.offered())
        return;
    setup.journalFile = DrawJournal::path(programFolder_);
    setup.screenCap = kDrawScreenCap;
    drawRules_ = std::make_unique<DrawRules>(std::move(setup));
    roster_ = std::make_shared<SignInRoster>();

    DrawScreen::Wiring wiring;
    wiring.signedIn = [this] { return signedInKeys(); };
    wiring.hasRead = [this] { return roster_->snapshot().reads > 0; };
    wiring.hidden = [this] {
        QStringList keys;
        for (const QString& name : pictureList_->hiddenNames())
            keys << name.toCaseFolded();
        return keys;
    };
    wiring.nameOf = [this](const QString& key) { return nameOfKey_.value(key, key); };
    wiring.pictureOf = [this](const QString& key) {
        const QString file = nameOfKey_.value(key, key) + QStringLiteral(".jpg");
        return pictureFolder_->contains(file) ? pictureFolder_->resolve(file) : QString();
    };
    wiring.paintBackground = [this](QPainter& painter, const QRegion& region) {
        scene_->paintBackground(painter, region);
    };
    wiring.back = [this] { backToWall(); };
    wiring.workbookFile = programFolder_ + QStringLiteral("winners.xlsx");
    drawScreen_ =
        std::make_unique<DrawScreen>(*drawRules_, std::move(wiring), PictureWorker::thread(), this);
    drawItem_ = new QAction(QStringLiteral("抽奖"), &menu_);
    menu_.insertAction(quitItem_, drawItem_);
    connect(drawItem_, &QAction::triggered, this,
            [this] { guarded(this, [this] { mniDrawClick(); }); });
}

QStringList TfrmMain::signedInKeys()
{
    QStringList keys;
    for (const QString& name : roster_->snapshot().names) {
        const QString key = name.toCaseFolded();
        if (!nameOfKey_.contains(key))
            nameOfKey_.insert(key, name);
        keys << key;
    }
    return keys;
}

void TfrmMain::mniDrawClick()
{
    drawScreen_->open();
}

void TfrmMain::backToWall()
{
    drawScreen_->hide();
    setFocus(Qt::OtherFocusReason);
    update();
}

void TfrmMain::readHiddenNames()
{
    // A wall that would show the people the operator hid is worse than none: a file that exists
    // and cannot be read stops the start. No file hides nobody.
    const HiddenNamesFile::Reading hidden =
        HiddenNamesFile::read(HiddenNamesFile::path(programFolder_));
    if (!hidden.error.isEmpty())
        throw WallError(hidden.error);
    for (const QString& name : hidden.names)
        pictureList_->hide(name);
}

void TfrmMain::startPoller(SignInSettings settings)
{
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [ending = applicationEnding_] { ending->store(true); });
    PollerConfig config;
    config.eventId = eventId_;
    config.programFolder = programFolder_;
    config.settings = std::move(settings);
    config.pictureListExists = pictureListExists_;
    config.applicationEnding = applicationEnding_;
    config.roster = roster_;
    poller_ = SignInPoller::start(std::move(config));
}

void TfrmMain::FormDestroy()
{
    intakeTimer_.stop();
    // The flag goes first: from this moment the list counts as gone for the poller.
    pictureListExists_->store(false);
    if (cycle_)
        cycle_->setObserver(nullptr);
    drawScreen_.reset();
    drawRules_.reset();
    intake_.reset();
    presenter_.reset();
    cycle_.reset();
    pictureList_.reset();
}

void TfrmMain::tmr1Timer()
{
    intake_->run();
    // The count is the picture list's: it changes only with a tick that takes a new name in, and
    // then only its own rectangle is painted again.
    update(scene_->setSignInCount(pictureList_->count()));
}

void TfrmMain::mouseReleaseEvent(QMouseEvent* event)
{
    guarded(this, [&] { FormMouseUp(event->button(), event->position()); });
}

void TfrmMain::FormMouseUp(Qt::MouseButton button, QPointF at)
{
    if (button != Qt::RightButton)
        return;
    // The card the operator clicked is the one drawn on top under the pointer, its own rounded
    // shape: a click on its shadow or beside its corner is beside it.
    menu_.removeAction(hideItem_);
    nameToHide_.reset();
    const int index = allowHide_ && scene_ ? scene_->tileAt(at) : -1;
    // A card whose name is hidden already is on its way off the wall: hiding it again would do
    // nothing, so the item is not offered.
    const TilePicture* picture = index >= 0 ? &cycle_->tile(index + 1).picture : nullptr;
    if (picture && !picture->file.isEmpty() && !pictureList_->isHidden(picture->hint)) {
        nameToHide_ = picture->hint;
        menu_.insertAction(fullScreenItem_, hideItem_);
    }
    // The menu opens at the window's own top-left corner, wherever the pointer is: an operator
    // finds it in the same place every time, also on a projector in full screen.
    menu_.popup(frameGeometry().topLeft());
}

void TfrmMain::mniHideClick()
{
    if (!nameToHide_ || !pictureList_->hide(*nameToHide_))
        return;
    const QString name = *nameToHide_;
    // Off the wall at once, whatever happens to the file.
    cycle_->takeOff(name);
    update(scene_->setSignInCount(pictureList_->count()));
    const QString file = HiddenNamesFile::path(programFolder_);
    const QString error = HiddenNamesFile::write(file, pictureList_->hiddenNames());
    if (!error.isEmpty())
        throw WallError(
            QStringLiteral("\"%1\" is hidden until the wall ends, but cannot be kept hidden: "
                           "saving \"%2\" failed: %3. After a restart the card comes back.")
                .arg(System::displayText(name), System::displayText(file), error));
}

void TfrmMain::mniMAXClick()
{
    if (fullScreenItem_->isChecked()) {
        stateBeforeFullScreen_ = windowState() & ~Qt::WindowFullScreen;
        showFullScreen();
    } else if (stateBeforeFullScreen_ & Qt::WindowMaximized) {
        showMaximized();
    } else {
        showNormal();
    }
}

void TfrmMain::placeOnScreen(const QString& name)
{
    const std::optional<WallScreen::Placement> placement =
        WallScreen::place(WallScreen::ofApplication(), name, kOuterTopLeft);
    if (!placement)
        return;
    // Both: the screen for the platforms that place a new window by it, the position for the
    // window manager, which shows a window full screen on the screen it lies on.
    setScreen(QGuiApplication::screens().at(placement->screen));
    move(placement->topLeft);
    startsFullScreen_ = true;
}

void TfrmMain::showAtStart()
{
    if (!startsFullScreen_) {
        show();
        return;
    }
    fullScreenItem_->setChecked(true);
    mniMAXClick();
}

void TfrmMain::mniBJClick()
{
    QFileDialog dlgOpen1(this);
    dlgOpen1.setFileMode(QFileDialog::ExistingFile);
    dlgOpen1.setNameFilter(QStringLiteral("*.jpg (*.jpg)"));
    dlgOpen1.setOption(QFileDialog::HideNameFilterDetails);
    if (dlgOpen1.exec() != QDialog::Accepted || dlgOpen1.selectedFiles().isEmpty())
        return;
    const QString chosen = dlgOpen1.selectedFiles().constFirst();
    QString target = WorkingFolders::findBackgroundFile(programFolder_);
    if (target.isEmpty())
        target = WorkingFolders::backgroundFile(programFolder_);

    // Up to 100 megapixels to decode, scale, encode and write to the disk: seconds of work, done
    // on the picture worker while the wall goes on. The room sees the new background once it is
    // ready; a later choice made meanwhile wins.
    auto prepared = std::make_shared<PreparedBackground>();
    const QSize bound = backgroundBound();
    const int choice = ++backgroundChoices_;
    PictureWorker::thread().run(
        this, PictureWorker::Priority::Show,
        [chosen, target, bound, prepared] { *prepared = prepareBackground(chosen, target, bound); },
        [this, prepared, choice] {
            guarded(this, [&] {
                if (!prepared->shown.isNull() && choice == backgroundChoices_)
                    update(scene_->setBackground(prepared->shown));
                if (!prepared->error.isEmpty())
                    throw WallError(prepared->error);
            });
        });
}

void TfrmMain::mniQuitClick()
{
    intakeTimer_.stop();
    if (poller_)
        poller_->requestStop();
    close();
}

QSize TfrmMain::backgroundBound() const
{
    const QScreen* s = screen();
    const QSize bound =
        s ? (QSizeF(s->size()) * s->devicePixelRatio()).toSize() : QSize(3840, 2160);
    return bound.expandedTo(QSize(1, 1));
}

QSize TfrmMain::outerSize() const
{
    return frameGeometry().size();
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (presenter_)
        presenter_->resize(size(), devicePixelRatioF());
    if (drawScreen_)
        drawScreen_->setGeometry(rect());
}

void TfrmMain::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (scene_)
        scene_->paint(painter, event->region());
    else
        painter.fillRect(event->rect(), Qt::black);
}

} // namespace signwall
