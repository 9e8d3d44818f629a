#include "wall/WallOverlay.h"

#include "wall/PixelGrid.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace signwall {

namespace {

// The look, in logical pixels of the window at its design height of 600.
constexpr double kDesignHeight = 600;
constexpr double kMargin = 16;      // from the client area's edges
constexpr double kPanelWidth = 180; // the join panel
constexpr double kPanelPadding = 6; // around the code's square; its quiet zone adds the rest
constexpr double kCaptionPixels = 16;
constexpr double kCaptionBelow = 8; // under the caption's line
constexpr double kCountPixels = 20;
constexpr double kCountPaddingX = 14;
constexpr double kCountPaddingY = 6;
constexpr double kCornerRadius = 10;
constexpr QRgb kPanelFill = 0xFFFFFFFF;
constexpr QRgb kTextColour = 0xFF333333;

QFont textFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(std::max(1, pixelSize));
    font.setWeight(weight);
    font.setStyle(QFont::StyleNormal);
    return font;
}

// A white rounded panel of `size` device pixels, transparent outside its corners.
QImage panel(QSize size, int radius)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(), QSizeF(size)), radius, radius);
    painter.fillPath(shape, QColor::fromRgba(kPanelFill));
    return image;
}

// The client area's device pixels, as the scene counts them.
QSize devicePixels(QSize logical, qreal dpr)
{
    return QSize(int(std::ceil(logical.width() * dpr)), int(std::ceil(logical.height() * dpr)));
}

} // namespace

QRect WallOverlay::Part::bounds() const
{
    if (isNull())
        return {};
    const qreal dpr = image.devicePixelRatio();
    return outward(QRectF(QPointF(device.topLeft()) / dpr, QSizeF(device.size()) / dpr));
}

int WallOverlay::scaled(double designPixels) const
{
    return int(std::lround(designPixels * size_.height() * dpr_ / kDesignHeight));
}

QRegion WallOverlay::everything() const
{
    return QRegion(join_.bounds()).united(count_.bounds());
}

QRegion WallOverlay::configure(Settings settings, QSize windowSize, qreal devicePixelRatio)
{
    const QRegion before = everything();
    if (settings.joinUrl != code_.address())
        code_ = JoinCode::encode(settings.joinUrl);
    settings_ = std::move(settings);
    size_ = windowSize;
    dpr_ = devicePixelRatio;
    buildJoinPanel();
    buildCountLabel();
    return before.united(everything());
}

QRegion WallOverlay::resize(QSize windowSize, qreal devicePixelRatio)
{
    if (windowSize == size_ && devicePixelRatio == dpr_)
        return {};
    return configure(settings_, windowSize, devicePixelRatio);
}

QRegion WallOverlay::setCount(int count)
{
    if (count == number_)
        return {};
    number_ = count;
    if (!settings_.showCount)
        return {};
    const QRegion before = count_.bounds();
    buildCountLabel();
    return before.united(count_.bounds());
}

QRect WallOverlay::codeRect() const
{
    if (join_.isNull())
        return {};
    const int side = code_.modules() * modulePixels_;
    return QRect(join_.device.topLeft() + codeOrigin_, QSize(side, side));
}

void WallOverlay::buildJoinPanel()
{
    join_ = {};
    modulePixels_ = 0;
    const QSize device = devicePixels(size_, dpr_);
    if (code_.isNull() || device.isEmpty())
        return;
    const int margin = scaled(kMargin);
    const int padding = scaled(kPanelPadding);
    // Never wider than half the client area, whatever its proportions.
    const int width = std::min(scaled(kPanelWidth), device.width() / 2);
    const int square = width - 2 * padding;
    // A window too small for a code that reads shows no panel rather than a smudge.
    const int module = code_.modulePixelsWithin(square);
    if (module < JoinCode::smallestModulePixels)
        return;
    const QImage code = code_.render(module);

    const QFont font = textFont(scaled(kCaptionPixels), QFont::Normal);
    const QFontMetrics metrics(font);
    const int captionHeight = metrics.height() + scaled(kCaptionBelow);
    const QSize size(width, padding + square + captionHeight);

    join_.image = panel(size, scaled(kCornerRadius));
    // The code in the middle of its square: the square's white around it is at least the quiet
    // zone, since the square holds the code and its quiet zone.
    const int inset = (square - code.width()) / 2;
    const QPoint codeAt(padding + inset, padding + inset);
    codeOrigin_ = codeAt + QPoint(JoinCode::quietModules, JoinCode::quietModules) * module;
    modulePixels_ = module;
    QPainter painter(&join_.image);
    // A 1:1 copy: every module stays whole device pixels, exactly black on white.
    painter.drawImage(codeAt, code);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(kTextColour));
    const QRect caption(padding, padding + square, square, metrics.height());
    painter.drawText(caption, Qt::AlignCenter,
                     metrics.elidedText(settings_.joinCaption, Qt::ElideRight, square));
    painter.end();
    join_.image.setDevicePixelRatio(dpr_);
    join_.device = QRect(
        QPoint(device.width() - margin - size.width(), device.height() - margin - size.height()),
        size);
}

void WallOverlay::buildCountLabel()
{
    count_ = {};
    const QSize device = devicePixels(size_, dpr_);
    if (!settings_.showCount || device.isEmpty())
        return;
    const QString text = QStringLiteral("已签到 %1 人").arg(number_);
    const QFont font = textFont(scaled(kCountPixels), QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int paddingX = scaled(kCountPaddingX);
    const int paddingY = scaled(kCountPaddingY);
    const QSize size(metrics.horizontalAdvance(text) + 2 * paddingX,
                     metrics.height() + 2 * paddingY);

    count_.image = panel(size, scaled(kCornerRadius));
    QPainter painter(&count_.image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(kTextColour));
    painter.drawText(QRect(QPoint(), size), Qt::AlignCenter, text);
    painter.end();
    count_.image.setDevicePixelRatio(dpr_);
    const int margin = scaled(kMargin);
    count_.device = QRect(QPoint(device.width() - margin - size.width(), margin), size);
}

void WallOverlay::paint(QPainter& painter, const QRect& pixels) const
{
    for (const Part* part : {&join_, &count_}) {
        const QRect piece = part->device & pixels;
        if (part->isNull() || piece.isEmpty())
            continue;
        // The target in logical coordinates that land exactly on the piece's device pixels, so
        // the copy is 1:1 with no resampling.
        const QRectF target(QPointF(piece.topLeft()) / dpr_, QSizeF(piece.size()) / dpr_);
        painter.drawImage(target, part->image, piece.translated(-part->device.topLeft()));
    }
}

} // namespace signwall
