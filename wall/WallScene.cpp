/*
 * Turns changes to the tiles, background and overlay into stale logical regions, and paints any
 * such region from cached images. A tile setter measures the tile's drawn rectangle before and
 * after its change and returns the union, so both the place left and the place taken get
 * repainted. Painting goes rectangle by rectangle: each is converted to device pixels, filled with
 * background, then covered by the tiles in drawing order and finally by the overlay. Size and
 * pixel ratio are shared by all these steps, so a resize stores them before it rebuilds the
 * background and overlay.
 */
#include "wall/WallScene.h"

#include "wall/PixelGrid.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace signwall {

namespace {

// Scaled edges can fall between pixels: at ratio 1.5, a logical x of 1 and width of 1 span device
// 1.5 to 3, hence the pass through outward to get whole pixels.
QRect toPixels(const QRect& logical, qreal dpr)
{
    return outward(QRectF(QPointF(logical.topLeft()) * dpr, QSizeF(logical.size()) * dpr));
}

// Stays fractional on purpose: the painter takes logical coordinates, and rounding here would
// shift edges off the device grid.
QRectF toLogical(const QRect& pixels, qreal dpr)
{
    return QRectF(QPointF(pixels.topLeft()) / dpr, QSizeF(pixels.size()) / dpr);
}

QRegion regionOf(const QRect& a, const QRect& b = {})
{
    QRegion region(a);
    return region.united(b);
}

} // namespace

WallScene::WallScene(QSize windowSize, qreal devicePixelRatio)
    : size_(windowSize), dpr_(devicePixelRatio)
{
    std::iota(order_.begin(), order_.end(), 0);
}

WallScene::Slot& WallScene::at(int index)
{
    Q_ASSERT(index >= 0 && index < tileCount);
    return slots_[size_t(index)];
}

// Empty for a tile that draws nothing, so showing a tile makes only its new place stale and hiding
// it only its old one.
QRect WallScene::drawnRect(const Slot& slot) const
{
    if (!slot.visible || slot.opacity <= 0 || slot.sprite.isNull())
        return {};
    return slot.sprite.boundsAt(slot.position) & windowRect();
}

QRegion WallScene::resize(QSize windowSize, qreal devicePixelRatio)
{
    if (windowSize == size_ && devicePixelRatio == dpr_)
        return {};
    size_ = windowSize;
    dpr_ = devicePixelRatio;
    stretchBackground();
    overlay_.resize(size_, dpr_);
    return windowRect();
}

QRegion WallScene::setBackground(const QImage& picture)
{
    picture_ = picture;
    stretchBackground();
    return windowRect();
}

void WallScene::stretchBackground()
{
    // Cleared first, so a null picture or an empty window leaves no old background behind. Scaling
    // starts from picture_ each time, which keeps repeated resizes from adding up blur.
    background_ = QImage();
    const QRect pixels = toPixels(windowRect(), dpr_);
    if (picture_.isNull() || pixels.isEmpty())
        return;
    // Proportions are not kept: the picture covers the whole client area.
    background_ = picture_.scaled(pixels.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    background_.setDevicePixelRatio(dpr_);
}

QRegion WallScene::setPosition(int index, QPointF position)
{
    Slot& slot = at(index);
    if (slot.position == position)
        return {};
    // Must be measured before the assignment, or the tile's old place would stay on screen.
    const QRect before = drawnRect(slot);
    slot.position = position;
    return regionOf(before, drawnRect(slot));
}

QRegion WallScene::place(int index, TileSprite sprite, QPointF position)
{
    Slot& slot = at(index);
    const QRect before = drawnRect(slot);
    slot.sprite = std::move(sprite);
    slot.position = position;
    return regionOf(before, drawnRect(slot));
}

QRegion WallScene::setOpacity(int index, qreal opacity)
{
    Slot& slot = at(index);
    // Clamped before the comparison: 1.2 on an opaque tile becomes 1 and makes nothing stale.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (slot.opacity == opacity)
        return {};
    const QRect before = drawnRect(slot);
    slot.opacity = opacity;
    return regionOf(before, drawnRect(slot));
}

QRegion WallScene::setVisible(int index, bool visible)
{
    Slot& slot = at(index);
    if (slot.visible == visible)
        return {};
    const QRect before = drawnRect(slot);
    slot.visible = visible;
    return regionOf(before, drawnRect(slot));
}

QRegion WallScene::raise(int index)
{
    Q_ASSERT(index >= 0 && index < tileCount);
    if (order_.back() == index)
        return {};
    const auto from = std::find(order_.begin(), order_.end(), index);
    // Moves the tile to the end while the others keep their order: raising 1 in 0 1 2 3 gives 0 2
    // 3 1.
    std::rotate(from, from + 1, order_.end());
    return drawnRect(slots_[index]);
}

int WallScene::tileAt(QPointF point) const
{
    // Walks from the top of the drawing order down, so the first hit is the tile seen at that
    // point.
    for (auto index = order_.rbegin(); index != order_.rend(); ++index)
        if (!drawnRect(slots_[*index]).isEmpty()
            && slots_[*index].sprite.covers(slots_[*index].position, point))
            return *index;
    return -1;
}

QRegion WallScene::setOverlay(WallOverlay::Settings settings)
{
    return overlay_.configure(std::move(settings), size_, dpr_) & windowRect();
}

QRegion WallScene::setSignInCount(int count)
{
    return overlay_.setCount(count) & windowRect();
}

void WallScene::paint(QPainter& painter, const QRegion& dirty) const
{
    painter.save();
    const QRegion stale = dirty & windowRect();
    for (const QRect& rect : stale)
        paintPixels(painter, toPixels(rect, dpr_));
    painter.restore();
}

void WallScene::paintBackground(QPainter& painter, const QRegion& dirty) const
{
    painter.save();
    for (const QRect& rect : dirty& windowRect())
        paintBackgroundPixels(painter, toPixels(rect, dpr_));
    painter.restore();
}

void WallScene::paintBackgroundPixels(QPainter& painter, const QRect& pixels) const
{
    // Every pixel is replaced (not blended) by the background, so a region painted twice or
    // painted alone looks exactly as it does in a full repaint.
    painter.setOpacity(1);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Without a background this intersection is empty, and the whole rectangle turns black.
    const QRect covered = pixels & background_.rect();
    if (covered != pixels)
        painter.fillRect(toLogical(pixels, dpr_), Qt::black);
    if (!covered.isEmpty())
        painter.drawImage(toLogical(covered, dpr_), background_, covered);
    // Tiles drawn next must blend; left in source mode, their transparent parts would replace the
    // background.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void WallScene::paintPixels(QPainter& painter, const QRect& pixels) const
{
    paintBackgroundPixels(painter, pixels);

    for (const int index : order_) {
        const Slot& slot = slots_[index];
        if (!slot.visible || slot.opacity <= 0 || slot.sprite.isNull())
            continue;
        const TileSprite& sprite = slot.sprite;
        painter.setOpacity(slot.opacity);
        if (sprite.devicePixelRatio() == dpr_) {
            // The common case: a 1:1 copy of the sprite's pixels, no resampling.
            const QRect spriteRect = sprite.deviceRect(slot.position);
            // Only the overlap is copied, from the matching part of the sprite: with the sprite's
            // left at 100 and the overlap's at 130, reading starts at sprite column 30.
            const QRect piece = spriteRect & pixels;
            if (!piece.isEmpty())
                painter.drawImage(toLogical(piece, dpr_), sprite.image(),
                                  piece.translated(-spriteRect.topLeft()));
        } else {
            // Built for another screen: scaled into place until the tile is rebuilt.
            const QRectF target = QRectF(sprite.boundsAt(slot.position));
            if (!target.intersects(toLogical(pixels, dpr_)))
                continue;
            // These pixels are counted at the sprite's own ratio, so they are divided by it and
            // not by dpr_: 300 pixels at ratio 2 cover 150 logical units.
            const QRect spriteRect = sprite.deviceRect(slot.position);
            const qreal ratio = sprite.devicePixelRatio();
            painter.save();
            // The whole sprite is drawn here, so without the clip it would blend again over pixels
            // outside this rectangle.
            painter.setClipRect(toLogical(pixels, dpr_), Qt::IntersectClip);
            painter.drawImage(
                QRectF(QPointF(spriteRect.topLeft()) / ratio, QSizeF(spriteRect.size()) / ratio),
                sprite.image(), sprite.image().rect());
            painter.restore();
        }
    }

    // Over the tiles: they pass under the join panel and the count.
    if (!overlay_.isEmpty()) {
        // The painter still has the opacity of the last tile drawn, which would fade the overlay.
        painter.setOpacity(1);
        overlay_.paint(painter, pixels);
    }
}

} // namespace signwall
