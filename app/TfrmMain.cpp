#include "app/TfrmMain.h"

#include "app/BackgroundFile.h"
#include "app/HandlerGuard.h"
#include "app/WallError.h"
#include "app/WorkingFolders.h"
#include "intake/SignInPoller.h"
#include "rotation/IntakeTick.h"
#include "wall/AnimationClock.h"
#include "wall/NameLabel.h"
#include "wall/PictureDecoder.h"
#include "wall/RandomSource.h"
#include "wall/TileCycle.h"
#include "wall/WallPresenter.h"
#include "wall/WallScene.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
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

} // namespace

TfrmMain::TfrmMain(const QString& programFolder, const QString& eventId, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), pmMain(this)
{
    setWindowTitle(QStringLiteral("签到"));
    // Every pixel is painted from the scene (black where there is no background), so Qt need not
    // clear anything first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    resize(kClientSize);
    move(kOuterTopLeft);
    tmr1.setInterval(kIntakeIntervalMs);
    connect(&tmr1, &QTimer::timeout, this, [this] { tmr1Timer(); });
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
    mniMAX = pmMain.addAction(QStringLiteral("全屏显示"));
    mniMAX->setCheckable(true);
    mniBJ = pmMain.addAction(QStringLiteral("更换背景图片"));
    mniQuit = pmMain.addAction(QStringLiteral("退出"));
    connect(mniMAX, &QAction::triggered, this,
            [this] { guarded(this, [this] { mniMAXClick(); }); });
    connect(mniBJ, &QAction::triggered, this, [this] { guarded(this, [this] { mniBJClick(); }); });
    connect(mniQuit, &QAction::triggered, this,
            [this] { guarded(this, [this] { mniQuitClick(); }); });
}

void TfrmMain::FormCreate(const QString& programFolder, const QString& eventId)
{
    tmr1.stop();
    path = programFolder;
    // The launch arguments were checked at process entry, before the toolkit started, so that a
    // refused launch does not even open the display.
    qdid = eventId;
    piclist = std::make_unique<PictureList>();
    piclistExists->store(true);
    PrepareWorkingFolder(path, QStringLiteral("pic"));
    PrepareWorkingFolder(path, QStringLiteral("qdtmp"));
    pictureFolder = std::make_unique<PictureFolder>(path + QStringLiteral("pic/"));

    clock = std::make_unique<AnimationClock>();
    scene = std::make_unique<WallScene>(size(), devicePixelRatioF());
    cycle =
        std::make_unique<TileCycle>(*piclist, *pictureFolder, *clock, RandomSource::drawFunction(),
                                    [this] { return outerSize(); });
    presenter = std::make_unique<WallPresenter>(*cycle, *scene,
                                                [this](const QRegion& dirty) { update(dirty); });
    cycle->setObserver(presenter.get());

    const QString backgroundFile = path + QStringLiteral("bj.jpg");
    if (QFileInfo::exists(backgroundFile)) {
        // A background of any size must load: it is decoded no larger than the screen.
        QString error;
        const QImage picture =
            PictureDecoder::decodeWithin(backgroundFile, backgroundBound(), &error);
        if (picture.isNull())
            throw WallError(error);
        update(scene->setBackground(picture));
    }

    cycle->makeAllTransparent();
    // The first Chinese or emoji label would otherwise load its fallback fonts in the middle of
    // a fade.
    NameLabel::warmUpFonts();

    intake = std::make_unique<IntakeTick>(path, *piclist, *pictureFolder,
                                          IntakeTick::Window{
                                              [this] { tmr1.stop(); },
                                              [this] { tmr1.start(); },
                                              [this](int tile) { cycle->startFadeOut(tile); },
                                              [](int ms) { QThread::msleep(ms); },
                                          });

    startPoller();
    tmr1.start();
}

void TfrmMain::startPoller()
{
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [ending = applicationEnding] { ending->store(true); });
    PollerConfig config;
    config.eventId = qdid;
    config.programFolder = path;
    config.settings = SignInSettings::load(SignInSettings::fileIn(path));
    config.pictureListExists = piclistExists;
    config.applicationEnding = applicationEnding;
    getwxthread = SignInPoller::start(std::move(config));
}

void TfrmMain::FormDestroy()
{
    tmr1.stop();
    // The flag goes first: from this moment the list counts as gone for the poller.
    piclistExists->store(false);
    if (cycle)
        cycle->setObserver(nullptr);
    intake.reset();
    presenter.reset();
    cycle.reset();
    std::unique_ptr<PictureList> list = std::move(piclist);
    try {
        list.reset();
    } catch (...) {
    }
}

void TfrmMain::tmr1Timer()
{
    intake->run();
}

void TfrmMain::mouseReleaseEvent(QMouseEvent* event)
{
    guarded(this, [&] { FormMouseUp(event->button()); });
}

void TfrmMain::FormMouseUp(Qt::MouseButton button)
{
    if (button != Qt::RightButton)
        return;
    // The menu opens at the window's own top-left corner, wherever the pointer is: an operator
    // finds it in the same place every time, also on a projector in full screen.
    pmMain.popup(frameGeometry().topLeft());
}

void TfrmMain::mniMAXClick()
{
    if (mniMAX->isChecked()) {
        stateBeforeFullScreen = windowState() & ~Qt::WindowFullScreen;
        showFullScreen();
    } else if (stateBeforeFullScreen & Qt::WindowMaximized) {
        showMaximized();
    } else {
        showNormal();
    }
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

    QString error;
    const QImage picture = PictureDecoder::decodeWithin(chosen, backgroundBound(), &error);
    if (picture.isNull())
        throw WallError(error);
    update(scene->setBackground(picture));
    saveBackground(picture, path + QStringLiteral("bj.jpg"));
}

void TfrmMain::mniQuitClick()
{
    tmr1.stop();
    if (getwxthread)
        getwxthread->requestStop();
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
    if (presenter)
        presenter->resize(size(), devicePixelRatioF());
}

void TfrmMain::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (scene)
        scene->paint(painter, event->region());
    else
        painter.fillRect(event->rect(), Qt::black);
}

} // namespace signwall
