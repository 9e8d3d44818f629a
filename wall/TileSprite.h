#pragma once

#include "wall/TileLook.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QTransform>

namespace signwall {

// One tile drawn once, at the moment it is relocated: drop shadow, white card, avatar and name,
// already scaled and turned, at the screen's device pixel ratio. Painting the wall then only
// blends this picture at an integer device-pixel position, with no transform, filter or effect,
// which keeps every animation step cheap in software rendering.
class TileSprite {
public:
    TileSprite() = default; // draws nothing

    // Renders `look`, whose avatar comes decoded at pictureSize(). Runs on the display thread (it
    // needs the font machinery), once per relocation, and once more when the avatar was decoded
    // on the picture worker.
    static TileSprite build(const TileLook& look, qreal devicePixelRatio);

    // Paints the card of `look` without its shadow, in the painter's transform (card
    // coordinates; scale and turn are the caller's): the white card, the avatar or its placeholder,
    // and the name. The draw screen paints its rolling cards with it, many times a second, where a
    // sprite with its blurred shadow would cost too much.
    static void paintCard(QPainter& painter, const TileLook& look);

    // Card coordinates (0..121, 0..145) to logical coordinates relative to the card's position:
    // scale about the top-left corner, then turn about the centre of the scaled card.
    static QTransform cardTransform(double scale, int turn);

    // The device size the avatar is decoded at: its 111 by 111 area, scaled.
    static QSize pictureSize(double scale, qreal devicePixelRatio);

    // The card's white rounded rectangle in card coordinates, kept `fillInset` clear of the edge:
    // what the sprite fills, and casts its shadow from.
    static QPainterPath cardShape(double fillInset);

    bool isNull() const { return image_.isNull(); }
    // ARGB32 premultiplied, with its device pixel ratio set.
    const QImage& image() const { return image_; }
    qreal devicePixelRatio() const { return image_.isNull() ? 1.0 : image_.devicePixelRatio(); }
    // Where the image's top-left corner lies relative to the card's position, in device pixels.
    QPoint deviceOffset() const { return deviceOffset_; }
    // The device pixels the sprite covers with the card at logical `position`. The position is
    // rounded to the device grid (exact at whole-numbered ratios such as 1 and 2).
    QRect deviceRect(QPointF position) const;
    // The smallest logical rectangle that covers deviceRect(position); empty for a null sprite.
    QRect boundsAt(QPointF position) const;
    // Whether the logical point `point` lies on the card itself, with the card at logical
    // `position`, exactly where it is drawn: not on its shadow nor in the corners the rounding
    // leaves clear. A null sprite covers nothing.
    bool covers(QPointF position, QPointF point) const;

private:
    QImage image_;
    QPainterPath shape_; // the card's shape, turned and scaled, relative to its position
    QPoint deviceOffset_;
};

} // namespace signwall
