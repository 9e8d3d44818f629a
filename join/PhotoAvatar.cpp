#include "join/AvatarMaker.h"

#include "base/PictureDecoder.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>

namespace signwall::AvatarMaker {

namespace {

// The size to decode a picture shown at `shown` at: just large enough that its shorter side is the
// avatar's side, so that a phone's 12-megapixel JPEG is decoded by the JPEG library at a quarter
// of its size (the reader then scales the rest of the way smoothly). A smaller picture is decoded
// as it is and enlarged afterwards.
QSize decodeSize(QSize shown)
{
    const qint64 shorter = std::min(shown.width(), shown.height());
    if (shorter <= side)
        return {};
    const auto scaled = [shorter](qint64 length) {
        return int(std::max<qint64>(side, (length * side + shorter / 2) / shorter));
    };
    return {scaled(shown.width()), scaled(shown.height())};
}

// The centred square of `upright`, side × side, on white: a JPEG holds no transparency, and a
// transparent PNG's empty parts are white on the wall's white card.
QImage centredSquare(const QImage& upright)
{
    const int length = std::min(upright.width(), upright.height());
    QImage square = upright.copy((upright.width() - length) / 2, (upright.height() - length) / 2,
                                 length, length);
    if (square.width() != side)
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

Result fromPhoto(const QByteArray& photo)
{
    if (photo.size() > maxPhotoBytes)
        return {{}, tooLarge()};
    PictureDecoder::Examination found;
    const QImage upright = PictureDecoder::decodeWholeBytes(photo, decodeSize, found);
    if (upright.isNull())
        return {{},
                found.kind == PictureDecoder::Examination::TooLarge ? tooLarge() : unreadable()};
    const QByteArray jpeg = encode(centredSquare(upright));
    if (jpeg.isEmpty())
        return {{}, unreadable()};
    return {jpeg, {}};
}

} // namespace signwall::AvatarMaker
