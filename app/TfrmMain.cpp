#include "app/TfrmMain.h"

#include "app/WallError.h"
#include "app/WorkingFolders.h"
#include "wall/PictureDecoder.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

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
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    // refused launch opens no display connection at all.
    qdid = eventId;
    piclist = std::make_unique<PictureList>();
    piclistExists->store(true);
    PrepareWorkingFolder(path, QStringLiteral("pic"));
    PrepareWorkingFolder(path, QStringLiteral("qdtmp"));
    pictureFolder = std::make_unique<PictureFolder>(path + QStringLiteral("pic/"));
    const QString backgroundFile = path + QStringLiteral("bj.jpg");
    if (QFileInfo::exists(backgroundFile))
        loadBackground(backgroundFile);
    // Tiles: all 24 start transparent (wired with the tile cycle).
    // Poller: started here, after everything it reads is set (wired with the sign-in intake).
    tmr1.start();
}

void TfrmMain::FormDestroy()
{
    tmr1.stop();
    // The flag goes first: from this moment the list counts as gone for the poller.
    piclistExists->store(false);
    std::unique_ptr<PictureList> list = std::move(piclist);
    try {
        list.reset();
    } catch (...) {
    }
}

void TfrmMain::tmr1Timer()
{
    tmr1.stop();
    tmr1.start();
}

void TfrmMain::loadBackground(const QString& file)
{
    // A background of any size must load: decode it no larger than the screen it is shown on.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize bound = screen ? (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize()
                               : QSize(3840, 2160);
    QString error;
    QImage image = PictureDecoder::decodeWithin(file, bound.expandedTo(QSize(1, 1)), &error);
    if (image.isNull())
        throw WallError(error);
    background = std::move(image);
    backgroundScaled = QImage();
    update();
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    backgroundScaled = QImage();
    QWidget::resizeEvent(event);
}

void TfrmMain::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (background.isNull()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (backgroundScaled.size() != pixels) {
        backgroundScaled = background.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        backgroundScaled.setDevicePixelRatio(dpr);
    }
    painter.drawImage(event->rect(), backgroundScaled,
                      QRectF(QPointF(event->rect().topLeft()) * dpr, QSizeF(event->rect().size()) * dpr));
}

} // namespace signwall
