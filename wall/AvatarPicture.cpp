#include "wall/AvatarPicture.h"

#include "wall/PictureDecoder.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace signwall::AvatarPicture {

namespace {

// JPEG decodes straight to a small size, so even an 8000 by 6000 photo stays far below the
// image reader's allocation limit. Other formats (PNG, BMP, ...) decode at full size first and
// the reader refuses any whose full size passes its limit (128 MB by default): an 8000 by 6000
// PNG needs 192 MB. Such a picture is read once more with the limit raised to this ceiling,
// which admits about 100 megapixels; only pictures beyond it fall back to the placeholder.
constexpr int kLargePictureLimitMb = 400;

// Raises the process-wide reader limit for one read and puts it back, also on exceptions.
class RaisedAllocationLimit {
public:
    explicit RaisedAllocationLimit(int mb) : previous_(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(mb);
    }
    ~RaisedAllocationLimit() { QImageReader::setAllocationLimit(previous_); }
    RaisedAllocationLimit(const RaisedAllocationLimit&) = delete;
    RaisedAllocationLimit& operator=(const RaisedAllocationLimit&) = delete;

private:
    int previous_;
};

bool refusedOnlyForItsSize(const QString& path)
{
    QImageReader probe(path);
    probe.setDecideFormatFromContent(true);
    const QSize full = probe.size();
    if (!full.isValid())
        return false;
    const qint64 bytes = qint64(full.width()) * full.height() * 4;
    const qint64 limit = qint64(QImageReader::allocationLimit()) << 20;
    return limit > 0 && bytes > limit && bytes <= (qint64(kLargePictureLimitMb) << 20);
}

} // namespace

QImage load(const QString& path, QSize size)
{
    if (path.isEmpty() || size.isEmpty())
        return {};
    QImage image = PictureDecoder::decodeStretched(path, size);
    if (image.isNull() && refusedOnlyForItsSize(path)) {
        const RaisedAllocationLimit raised(kLargePictureLimitMb);
        image = PictureDecoder::decodeStretched(path, size);
    }
    return image;
}

void paintPlaceholder(QPainter& painter, const QRectF& box)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillRect(box, QColor(0xE3, 0xE3, 0xE3));
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setBrush(QColor(0xB4, 0xB4, 0xB4));
    const qreal w = box.width();
    const qreal h = box.height();
    const QPointF centre = box.center();
    // Head, then shoulders as the top of a wide ellipse cut off by the bottom of the square.
    painter.drawEllipse(QPointF(centre.x(), box.top() + 0.38 * h), 0.17 * w, 0.17 * h);
    painter.drawEllipse(QPointF(centre.x(), box.top() + 1.02 * h), 0.34 * w, 0.42 * h);
    painter.restore();
}

} // namespace signwall::AvatarPicture
