#include "base/PictureDecoder.h"

#include <QFile>
#include <QImageReader>

#include <cstring>
#include <functional>
#include <span>

namespace signwall::PictureDecoder {

namespace {

QImageReader* openByContent(QImageReader& reader)
{
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    return &reader;
}

// Walks the segments of a JPEG to its end-of-image marker. Segments are skipped by their length,
// so the end marker of an embedded thumbnail is never mistaken for the file's own, and bytes after
// the end (some cameras append data) do not matter.
bool jpegReachesEnd(std::span<const uchar> b)
{
    std::size_t i = 2; // past the start-of-image marker
    while (i < b.size()) {
        if (b[i] != 0xFF)
            return false;
        while (i < b.size() && b[i] == 0xFF) // fill bytes before a marker
            ++i;
        if (i >= b.size())
            return false;
        const uchar marker = b[i++];
        if (marker == 0xD9)
            return true;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) // no length of their own
            continue;
        if (i + 2 > b.size())
            return false;
        const std::size_t length = (std::size_t(b[i]) << 8) | b[i + 1];
        if (length < 2)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        // After a start of scan comes coded data up to the next marker that is neither a stuffed
        // zero nor a restart.
        while (i + 1 < b.size()
               && !(b[i] == 0xFF && b[i + 1] != 0x00 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)))
            ++i;
        if (i + 1 >= b.size())
            return false;
    }
    return false;
}

// Walks the chunks of a PNG to its IEND chunk.
bool pngReachesEnd(std::span<const uchar> b)
{
    std::size_t i = 8; // past the signature
    while (i + 8 <= b.size()) {
        const std::size_t length = (std::size_t(b[i]) << 24) | (std::size_t(b[i + 1]) << 16)
                                   | (std::size_t(b[i + 2]) << 8) | b[i + 3];
        const bool end = std::memcmp(&b[i + 4], "IEND", 4) == 0;
        i += 8 + length + 4; // length and type, data, CRC
        if (i > b.size())
            return false;
        if (end)
            return true;
    }
    return false;
}

bool reachesItsEnd(std::span<const uchar> b)
{
    static constexpr uchar kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8)
        return jpegReachesEnd(b);
    if (b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0)
        return pngReachesEnd(b);
    return true;
}

} // namespace

// JPEG decodes scaled in the DCT (1/2, 1/4, 1/8), so asking the reader for the final size is both
// the fast path and what keeps an 8000 by 6000 photo far below the reader's allocation limit.
// Other formats (PNG, BMP, ...) decode at full size first, and the reader refuses any whose full
// size passes its limit (128 MB by default; an 8000 by 6000 PNG needs 192 MB). Such a picture is
// read once more with the limit raised to this ceiling, about 100 megapixels; only pictures beyond
// it fail. The limit is process-wide: pictures are decoded on the display thread only.
constexpr int kLargePictureLimitMb = 400;

namespace {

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

bool refusedOnlyForItsSize(const QSize& full)
{
    if (!full.isValid())
        return false;
    const qint64 bytes = qint64(full.width()) * full.height() * 4;
    const qint64 limit = qint64(QImageReader::allocationLimit()) << 20;
    return limit > 0 && bytes > limit && bytes <= (qint64(kLargePictureLimitMb) << 20);
}

// Reads `path` by its content, `scaledSize` (when valid) chosen from the picture's stored size
// and whether its EXIF orientation turns it by 90 degrees.
QImage read(const QString& path, const std::function<QSize(QSize stored, bool turned)>& scaledSize,
            QString* error)
{
    QImageReader reader(path);
    openByContent(reader);
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize stored = reader.size();
    const QSize size = scaledSize(stored, turned);
    if (size.isValid())
        reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull() && refusedOnlyForItsSize(stored)) {
        const RaisedAllocationLimit raised(kLargePictureLimitMb);
        QImageReader again(path);
        openByContent(again);
        if (size.isValid())
            again.setScaledSize(size);
        image = again.read();
        if (image.isNull() && error)
            *error = again.errorString();
        return image;
    }
    if (image.isNull() && error)
        *error = reader.errorString();
    return image;
}

} // namespace

QImage decodeStretched(const QString& path, QSize size)
{
    QImage image = read(
        path, [size](QSize, bool) { return size; }, nullptr);
    if (!image.isNull() && image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage decodeWithin(const QString& path, QSize bound, QString* error)
{
    QString why;
    const auto fit = [bound](QSize stored, bool turned) {
        // The scaled size is the size as stored, before the EXIF turn that autoTransform applies.
        const QSize shown = turned ? stored.transposed() : stored;
        if (!shown.isValid()
            || (shown.width() <= bound.width() && shown.height() <= bound.height()))
            return QSize();
        const QSize size = shown.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        return turned ? size.transposed() : size;
    };
    QImage image = read(path, fit, &why);
    if (image.isNull() && error)
        *error = QStringLiteral("Cannot load picture \"%1\": %2").arg(path, why);
    return image;
}

bool isComplete(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    const QByteArray read = mapped ? QByteArray() : file.readAll();
    const std::span<const uchar> bytes =
        mapped ? std::span<const uchar>(mapped, std::size_t(size))
               : std::span<const uchar>(reinterpret_cast<const uchar*>(read.constData()),
                                        std::size_t(read.size()));
    return reachesItsEnd(bytes);
}

bool decodes(const QString& path)
{
    return isComplete(path) && !decodeStretched(path, QSize(16, 16)).isNull();
}

} // namespace signwall::PictureDecoder
