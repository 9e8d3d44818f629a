#pragma once

#include "base/PictureDecoder.h"
#include "support/TempFolder.h"
#include "wall/AvatarPicture.h"
#include "wall/TileLayout.h"
#include "wall/TileSprite.h"
#include "wall/WallScene.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdlib>

namespace signwall::test {

inline bool near(QRgb pixel, QRgb expected, int tolerance = 6)
{
    return std::abs(qRed(pixel) - qRed(expected)) <= tolerance
           && std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance
           && std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

// A pixel of the label's dim grey text (or its darker antialiased core) on a light card.
inline bool isTextInk(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return r < 170 && std::abs(r - g) < 12 && std::abs(g - b) < 12;
}

inline QString rgbText(QRgb pixel)
{
    return QColor::fromRgb(pixel).name();
}

// Where a card-local point lands in a sprite's image, in its device pixels.
inline QPoint spritePixel(const TileSprite& sprite, const TileLook& look, QPointF local)
{
    const qreal dpr = sprite.devicePixelRatio();
    const QPointF logical = TileSprite::cardTransform(look.scale, look.turn).map(local);
    return (logical * dpr).toPoint() - sprite.deviceOffset();
}

// Whether the card shows the stand-in for a picture that did not decode, as the room sees it: at
// the middle of the picture's square (the stand-in's head) and near its corner (its background),
// the sprite has the colours AvatarPicture paints there.
inline bool showsPlaceholder(const TileSprite& sprite, const TileLook& look)
{
    const QRectF square = TileLayout::pictureRect;
    QImage reference(square.size().toSize(), QImage::Format_RGB32);
    QPainter painter(&reference);
    AvatarPicture::paintPlaceholder(painter, QRectF(QPointF(), square.size()));
    painter.end();
    const QImage& image = sprite.image();
    for (const QPointF inSquare : {square.center() - square.topLeft(), QPointF(8, 8)}) {
        const QRgb shown = image.pixel(spritePixel(sprite, look, square.topLeft() + inSquare));
        if (!near(shown, reference.pixel(inSquare.toPoint())))
            return false;
    }
    return true;
}

// Where a card-local point of a tile at `position` lands in the window, in logical pixels.
inline QPoint windowPixel(const TileLook& look, QPointF position, QPointF local)
{
    return (TileSprite::cardTransform(look.scale, look.turn).map(local) + position).toPoint();
}

// The whole scene painted at once into a fresh image. Magenta first, so a pixel that the scene
// fails to paint shows.
inline QImage renderFull(const WallScene& scene)
{
    const qreal dpr = scene.devicePixelRatio();
    QImage image((QSizeF(scene.windowSize()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    scene.paint(painter, QRect(QPoint(), scene.windowSize()));
    return image;
}

// The avatar in `file` as the picture worker decodes it for a tile of `scale` at `dpr`: whole
// pictures only, stretched to the size the sprite draws it; a null image when it does not decode
// (the sprite then shows the placeholder).
inline QImage decodedAvatar(const QString& file, double scale, qreal dpr)
{
    return PictureDecoder::decodeWholeStretched(file, TileSprite::pictureSize(scale, dpr));
}

// A one-colour picture file, PNG so that its colour is exact (the wall reads by content).
inline QString solidPicture(const TempFolder& folder, const QString& name, QRgb rgb, int w = 64,
                            int h = 48)
{
    return folder.write(name, pngBytes(w, h, rgb & 0xFFFFFF));
}

} // namespace signwall::test
