#include "app/TfrmMain.h"

#include "app/WallError.h"
#include "app/WorkingFolders.h"
#include "rotation/IntakeTick.h"
#include "wall/AnimationClock.h"
#include "wall/LabelFont.h"
#include "wall/PictureDecoder.h"
#include "wall/RandomSource.h"
#include "wall/TileCycle.h"
#include "wall/WallPresenter.h"
#include "wall/WallScene.h"

#include <QFileInfo>
#include <QGuiApplication>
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

TfrmMain::TfrmMain(const QString& eventId, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("签到"));
    // Every pixel is painted from the scene (black where there is no background), so Qt need not
    // clear anything first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    resize(kClientSize);
    move(kOuterTopLeft);
    tmr1.setInterval(kIntakeIntervalMs);
    connect(&tmr1, &QTimer::timeout, this, &TfrmMain::tmr1Timer);
    try {
        FormCreate(eventId);
    } catch (...) {
        FormDestroy();
        throw;
    }
}

TfrmMain::~TfrmMain()
{
    FormDestroy();
}

void TfrmMain::FormCreate(const QString& eventId)
{
    tmr1.stop();
    path = programFolder();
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
    cycle = std::make_unique<TileCycle>(*piclist, *pictureFolder, *clock, RandomSource::drawFunction(),
                                        [this] { return outerSize(); });
    presenter = std::make_unique<WallPresenter>(*cycle, *scene,
                                                [this](const QRegion& dirty) { update(dirty); });
    cycle->setObserver(presenter.get());

    const QString backgroundFile = path + QStringLiteral("bj.jpg");
    if (QFileInfo::exists(backgroundFile)) {
        // A background of any size must load: decode it no larger than the screen.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize bound = screen ? (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize()
                                   : QSize(3840, 2160);
        QString error;
        const QImage picture =
            PictureDecoder::decodeWithin(backgroundFile, bound.expandedTo(QSize(1, 1)), &error);
        if (picture.isNull())
            throw WallError(error);
        update(scene->setBackground(picture));
    }

    cycle->makeAllTransparent();
    // The first Chinese or emoji label would otherwise load its fallback fonts in the middle of
    // a fade.
    warmUpFonts();

    intake = std::make_unique<IntakeTick>(
        path, *piclist, *pictureFolder,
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
    // Wired with the sign-in intake.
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
