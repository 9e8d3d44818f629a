#include "join/AvatarMaker.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>

namespace signwall::AvatarMaker {

QString tooLarge()
{
    return QStringLiteral("照片太大");
}

QString unreadable()
{
    return QStringLiteral("照片无法读取，请换一张");
}

Result make(const QByteArray& photo, const QString& name)
{
    if (!photo.isEmpty())
        return fromPhoto(photo);
    return {encode(fromName(name)), {}};
}

QByteArray encode(const QImage& image)
{
    // A fresh image of the pixels alone: QImage keeps the text of a decoded file (a JPEG's
    // comment, a PNG's text chunks) and the writer would write it back, and a colour profile
    // would be written as one too. sRGB is what a JPEG without a profile is taken to be.
    QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    if (pixels.colorSpace().isValid() && pixels.colorSpace() != QColorSpace::SRgb)
        pixels.convertToColorSpace(QColorSpace::SRgb);
    QImage plain(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(),
                 QImage::Format_RGB32);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    writer.setOptimizedWrite(true); // Huffman tables of its own: a smaller file, as fast to read
    if (!writer.write(plain))
        return {};
    return bytes;
}

} // namespace signwall::AvatarMaker
