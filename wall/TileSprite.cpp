#include "wall/TileSprite.h"

#include "wall/AvatarPicture.h"
#include "wall/NameLabel.h"
#include "wall/PixelGrid.h"
#include "wall/ShadowBlur.h"
#include "wall/TileLayout.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>

namespace signwall {

namespace {

using namespace TileLayout;

constexpr QSizeF kCardSize(cardWidth, cardHeight);
// The blur reaches this far beyond the shifted silhouette, so that with the shift (about 1.41 on
// each axis) the shadow stays within its reach of the card's edge. The shift is in window pixels:
// the light comes from the top left whatever the card's turn.
constexpr qreal kBlurReach = shadowReach - 1.5;

QImage shadowLayer(const QPainterPath& shape, const QTransform& toDevice, QSize size, qreal dpr,
                   qreal opacity)
{
    QImage mask(size, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(toDevice);
        painter.fillPath(shape, Qt::white);
    }
    ShadowBlur::blurAlpha(mask, std::max(1, int(kBlurReach * dpr)));
    return ShadowBlur::colorize(mask, QColor::fromRgb(shadowColour), opacity);
}

} // namespace

QTransform TileSprite::cardTransform(double scale, int turn)
{
    const qreal cx = scale * kCardSize.width() / 2;
    const qreal cy = scale * kCardSize.height() / 2;
    QTransform transform;
    transform.translate(cx, cy);
    transform.rotate(turn);
    transform.translate(-cx, -cy);
    transform.scale(scale, scale);
    return transform;
}

QPainterPath TileSprite::cardShape(double fillInset)
{
    QPainterPath path;
    const QRectF fill =
        QRectF(QPointF(), kCardSize).adjusted(fillInset, fillInset, -fillInset, -fillInset);
    path.addRoundedRect(fill, cornerRadius - fillInset, cornerRadius - fillInset);
    return path;
}

QSize TileSprite::pictureSize(double scale, qreal devicePixelRatio)
{
    const int side = std::max(1, int(std::lround(pictureRect.width() * scale * devicePixelRatio)));
    return QSize(side, side);
}

TileSprite TileSprite::build(const TileLook& look, qreal dpr)
{
    const QTransform card = cardTransform(look.scale, look.turn);
    const QPainterPath shape = cardShape(look.fillInset);
    QPainterPath turnedShape = card.map(shape);
    const QRectF cardBounds = turnedShape.boundingRect();
    const QRectF shadowBounds = cardBounds.translated(shadowOffset)
                                    .adjusted(-kBlurReach, -kBlurReach, kBlurReach, kBlurReach);
    const QRectF logical = cardBounds.united(shadowBounds);
    // One spare device pixel on every side for the antialiased edge.
    const QRect device =
        outward(QRectF(logical.topLeft() * dpr, logical.size() * dpr)).adjusted(-1, -1, 1, 1);

    // Card coordinates to the sprite's device pixels.
    const QTransform toDevice = card * QTransform::fromScale(dpr, dpr)
                                * QTransform::fromTranslate(-device.x(), -device.y());
    const QTransform shadowToDevice =
        card * QTransform::fromTranslate(shadowOffset.x(), shadowOffset.y())
        * QTransform::fromScale(dpr, dpr) * QTransform::fromTranslate(-device.x(), -device.y());

    TileSprite sprite;
    sprite.deviceOffset_ = device.topLeft();
    sprite.shape_ = std::move(turnedShape);
    sprite.image_ = shadowLayer(shape, shadowToDevice, device.size(), dpr, look.shadowOpacity);

    QPainter painter(&sprite.image_);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform
                           | QPainter::TextAntialiasing);
    painter.setTransform(toDevice);
    paintCard(painter, look);
    painter.end();

    sprite.image_.setDevicePixelRatio(dpr);
    return sprite;
}

void TileSprite::paintCard(QPainter& painter, const TileLook& look)
{
    const QPainterPath shape = cardShape(look.fillInset);
    painter.save();
    painter.fillPath(shape, QColor::fromRgba(cardFill));
    if (look.picture && look.picture->isNull())
        AvatarPicture::paintPlaceholder(painter, pictureRect);
    else if (look.picture)
        painter.drawImage(pictureRect, *look.picture);
    // The label is kept on the card; a name too long for its box rises over the picture instead.
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setPen(QColor::fromRgb(labelColour));
    NameLabel::paint(painter, look.name, labelRect, cardHeight - look.fillInset, look.labelScale);
    painter.restore();
}

QRect TileSprite::deviceRect(QPointF position) const
{
    if (image_.isNull())
        return {};
    const qreal dpr = image_.devicePixelRatio();
    const QPoint origin(int(std::lround(position.x() * dpr)), int(std::lround(position.y() * dpr)));
    return QRect(origin + deviceOffset_, image_.size());
}

bool TileSprite::covers(QPointF position, QPointF point) const
{
    if (image_.isNull())
        return false;
    // The card's origin where paint() puts it: the position rounded to the device grid.
    const qreal dpr = image_.devicePixelRatio();
    const QPointF origin = QPointF(deviceRect(position).topLeft() - deviceOffset_) / dpr;
    return shape_.contains(point - origin);
}

QRect TileSprite::boundsAt(QPointF position) const
{
    if (image_.isNull())
        return {};
    const qreal dpr = image_.devicePixelRatio();
    const QRect pixels = deviceRect(position);
    return outward(QRectF(QPointF(pixels.topLeft()) / dpr, QSizeF(pixels.size()) / dpr));
}

} // namespace signwall
