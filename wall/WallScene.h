#pragma once

#include "base/TileCount.h"
#include "wall/TileSprite.h"
#include "wall/WallOverlay.h"

#include <QImage>
#include <QRegion>
#include <QSize>

#include <array>

class QPainter;

namespace signwall {

// What the wall window paints: the background picture stretched over the client area, the 24
// tiles above it in their drawing order, and over everything the overlay (the join panel and the
// count), when the settings ask for it. Each change returns the logical region it makes
// stale, so the window repaints only that (QWidget::update(region)); painting copies the cached
// background and blends the sprites that touch the region. Tiles are addressed by index 0 to 23
// (tile 1 is index 0).
class WallScene {
public:
    // Every slot starts shown, opaque and without a sprite (drawing nothing); the drawing order
    // starts with index 0 at the bottom and index 23 on top.
    WallScene(QSize windowSize, qreal devicePixelRatio);

    QSize windowSize() const { return size_; }
    qreal devicePixelRatio() const { return dpr_; }

    // The client area's new logical size or ratio: the cached background is stretched anew.
    // Sprites built for another ratio are still drawn in the right place, scaled, until rebuilt.
    QRegion resize(QSize windowSize, qreal devicePixelRatio);
    // Replaces the background picture (a null image: none, the window shows black).
    QRegion setBackground(const QImage& picture);

    QRegion setPosition(int index, QPointF position);
    // A relocation: new sprite and new position in one change.
    QRegion place(int index, TileSprite sprite, QPointF position);
    QRegion setOpacity(int index, qreal opacity);
    QRegion setVisible(int index, bool visible);
    // Brings the tile to the top of the drawing order.
    QRegion raise(int index);

    // What the overlay shows (nothing until this is called); it follows the window's size.
    QRegion setOverlay(WallOverlay::Settings settings);
    // The number of attendees on the wall, for the overlay's count.
    QRegion setSignInCount(int count);
    const WallOverlay& overlay() const { return overlay_; }

    const TileSprite& sprite(int index) const { return slots_[index].sprite; }
    QPointF position(int index) const { return slots_[index].position; }
    qreal opacity(int index) const { return slots_[index].opacity; }
    bool isVisible(int index) const { return slots_[index].visible; }
    // Tile indexes from the bottom of the drawing order to its top.
    const std::array<int, tileCount>& drawingOrder() const { return order_; }
    // The index of the topmost tile drawn with its card (not its shadow) at the logical point
    // `point`, at any opacity above 0; -1 when there is none.
    int tileAt(QPointF point) const;

    // Paints `dirty` (logical pixels): the background, then every shown tile that touches it,
    // bottom to top, at its opacity, then the overlay's parts that touch it. Every device pixel of
    // `dirty` is written.
    void paint(QPainter& painter, const QRegion& dirty) const;
    // Paints `dirty` with the background alone, as the wall's other screens (the draw) show it.
    void paintBackground(QPainter& painter, const QRegion& dirty) const;

private:
    struct Slot {
        TileSprite sprite;
        QPointF position;
        qreal opacity = 1;
        bool visible = true;
    };

    Slot& at(int index);
    QRect windowRect() const { return QRect(QPoint(), size_); }
    QRect drawnRect(const Slot& slot) const;
    void stretchBackground();
    void paintPixels(QPainter& painter, const QRect& pixels) const;
    void paintBackgroundPixels(QPainter& painter, const QRect& pixels) const;

    QSize size_;
    qreal dpr_;
    QImage picture_;    // the background as loaded
    QImage background_; // the background stretched to the client area's device pixels
    std::array<Slot, tileCount> slots_;
    std::array<int, tileCount> order_;
    WallOverlay overlay_;
};

} // namespace signwall
