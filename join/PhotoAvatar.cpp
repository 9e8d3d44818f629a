#include "join/AvatarMaker.h"

#include "base/PictureDecoder.h"

#include <QColorSpace>
#include <QPainter>

namespace signwall::AvatarMaker {

namespace {

// `square` (the centred square of a photo, at most side × side) as the avatar's pixels: enlarged
// when the photo was smaller, in sRGB, on white (a JPEG holds no transparency, and a transparent
// PNG's empty parts are white on the wall's white card).
QImage avatarOf(QImage square)
{
    if (square.width() != side || square.height() != side)
        square = square.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A phone's photo may be in Display P3; its colours are kept as sRGB values before the
    // profile goes (see encode()).
    if (square.colorSpace().isValid() && square.colorSpace() != QColorSpace::SRgb)
        square.convertToColorSpace(QColorSpace::SRgb);
    if (!square.hasAlphaChannel())
        return square;
    QImage onWhite(side, side, QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    QPainter painter(&onWhite);
    painter.drawImage(0, 0, square);
    return onWhite;
}

} // namespace

PictureDecoder::Limits photoLimits()
{
    PictureDecoder::Limits limits;
    limits.pixels = maxPhotoPixels;
    limits.otherPixels = maxOtherPhotoPixels;
    limits.jpegMemory = maxJpegMemory;
    limits.jpegScans = maxJpegScans;
    limits.jpegScanBlocks = maxJpegScanBlocks;
    return limits;
}

Result fromPhoto(const QByteArray& photo)
{
    if (photo.size() > maxPhotoBytes)
        return {{}, tooLarge()};
    PictureDecoder::Examination found;
    const QImage square = PictureDecoder::decodeCentredSquare(photo, side, found, photoLimits());
    if (square.isNull())
        return {{},
                found.kind == PictureDecoder::Examination::TooLarge ? tooLarge() : unreadable()};
    const QByteArray jpeg = encode(avatarOf(square));
    if (jpeg.isEmpty())
        return {{}, unreadable()};
    return {jpeg, {}};
}

} // namespace signwall::AvatarMaker
