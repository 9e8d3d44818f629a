#include "wall/PictureDecoder.h"

#include <QImageReader>

namespace signwall::PictureDecoder {

namespace {

QImageReader* openByContent(QImageReader& reader)
{
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    return &reader;
}

} // namespace

// JPEG decodes scaled in the DCT (1/2, 1/4, 1/8), so asking the reader for the final size is both
// the fast path and what keeps an 8000 by 6000 photo under the reader's allocation limit.

QImage decodeStretched(const QString& path, QSize size)
{
    QImageReader reader(path);
    openByContent(reader);
    reader.setScaledSize(size);
    QImage image = reader.read();
    if (!image.isNull() && image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage decodeWithin(const QString& path, QSize bound, QString* error)
{
    QImageReader reader(path);
    openByContent(reader);
    // The scaled size is the size as stored, before the EXIF turn that autoTransform applies.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize stored = reader.size();
    const QSize shown = turned ? stored.transposed() : stored;
    if (shown.isValid() && (shown.width() > bound.width() || shown.height() > bound.height())) {
        QSize size = shown.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        reader.setScaledSize(turned ? size.transposed() : size);
    }
    QImage image = reader.read();
    if (image.isNull() && error)
        *error = QStringLiteral("Cannot load picture \"%1\": %2").arg(path, reader.errorString());
    return image;
}

bool decodes(const QString& path)
{
    return !decodeStretched(path, QSize(16, 16)).isNull();
}

} // namespace signwall::PictureDecoder
