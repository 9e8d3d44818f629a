#include "base/PictureDecoder.h"

#include "base/JpegDecoding.h"
#include "base/System.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QTransform>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

namespace signwall::PictureDecoder {

namespace {

// Every picture within the pixel bound fits in this, at 4 bytes a pixel. The reader's own default
// (128 MB) would refuse a 36-megapixel PNG.
constexpr int kAllocationLimitMb = int((maxPixels * 4) >> 20) + 16;

void raiseAllocationLimitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kAllocationLimitMb); });
}

// A file in memory, or why it is not there.
struct Loaded {
    QByteArray bytes;
    QByteArray format;
    int error = 0;
};

Loaded load(const QString& path)
{
    Loaded file;
    file.error = System::readFile(path, maxFileBytes, file.bytes);
    if (file.error == 0)
        file.format = formatOf(file.bytes.left(16));
    return file;
}

// A reader of `bytes` that uses the decoder of `format` alone: no other plugin ever sees the data.
class Reader {
public:
    Reader(const QByteArray& bytes, const QByteArray& format) : buffer_()
    {
        raiseAllocationLimitOnce();
        buffer_.setData(bytes);
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
        reader_.setFormat(format);
        reader_.setAutoDetectImageFormat(false);
        reader_.setAutoTransform(true);
    }
    QImageReader& operator*() { return reader_; }
    QImageReader* operator->() { return &reader_; }

private:
    QBuffer buffer_;
    QImageReader reader_;
};

bool tooLarge(QSize size, qint64 bound)
{
    return size.isValid() && bound > 0 && qint64(size.width()) * size.height() > bound;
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

std::uint32_t le32(std::span<const uchar> b, std::size_t at)
{
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16)
           | (std::uint32_t(b[at + 3]) << 24);
}

std::uint16_t le16(std::span<const uchar> b, std::size_t at)
{
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

// Whether a BMP holds the pixel data its header declares. The reader fills rows the file lacks
// with whatever its buffer held and calls the picture decoded, so a download cut short would be
// shown with made-up pixels. Uncompressed rows are padded to 4 bytes; compressed (RLE) data has
// its length in the header. A header too short to say counts as cut off.
bool bmpHoldsItsPixels(std::span<const uchar> b)
{
    constexpr std::size_t fileHeader = 14;
    if (b.size() < fileHeader + 4)
        return false;
    const std::uint64_t pixelsAt = le32(b, 10);
    const std::uint32_t infoSize = le32(b, fileHeader);
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
    std::uint64_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint64_t declaredBytes = 0;
    if (infoSize == 12) {
        // The old OS/2 header: 16-bit fields, no compression, rows always bottom-up.
        if (b.size() < fileHeader + 12)
            return false;
        width = le16(b, 18);
        rows = le16(b, 20);
        bitsPerPixel = le16(b, 24);
    } else {
        if (b.size() < fileHeader + 24)
            return false;
        width = le32(b, 18);
        // A negative height stores the rows top-down.
        rows = std::uint64_t(std::abs(std::int64_t(std::int32_t(le32(b, 22)))));
        bitsPerPixel = le16(b, 28);
        compression = le32(b, 30);
        declaredBytes = le32(b, 34);
    }
    enum : std::uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6 };
    std::uint64_t pixelBytes = 0;
    switch (compression) {
    case Rgb:
    case BitFields:
    case AlphaBitFields: {
        // Up to 2^32 pixels a row at up to 65535 bits each, by up to 2^31 rows, overflows 64
        // bits: a row count that no file the wall reads could hold is refused before multiplying.
        const std::uint64_t rowBytes = (bitsPerPixel * width + 31) / 32 * 4;
        if (rowBytes != 0 && rows > (std::uint64_t(maxFileBytes) / rowBytes))
            return false;
        pixelBytes = rowBytes * rows;
        break;
    }
    case Rle8:
    case Rle4:
        pixelBytes = declaredBytes;
        break;
    default:
        return true; // not read as a picture anyway
    }
    return pixelsAt + pixelBytes <= b.size();
}

// The picture Qt's GIF reader makes for the first frame: the logical screen the header declares,
// or the frame where it reaches past it. The size the reader reports can understate it (a screen
// ten times the frame is reported as the frame), so a GIF of a 1×1 frame on a screen of 90
// megapixels would pass for one pixel. Invalid when the header does not lead to a frame.
QSize gifCanvas(std::span<const uchar> b)
{
    constexpr std::size_t header = 13;
    if (b.size() < header)
        return {};
    int width = le16(b, 6);
    int height = le16(b, 8);
    std::size_t i = header;
    if (b[10] & 0x80) // the global colour table
        i += 3u * (2u << (b[10] & 7));
    while (i < b.size()) {
        if (b[i] == 0x21) { // an extension: its label, then blocks up to one of length 0
            i += 2;
            while (i < b.size() && b[i] != 0)
                i += 1u + b[i];
            ++i;
        } else if (b[i] == 0x2C && i + 9 < b.size()) { // the first frame
            width = std::max(width, le16(b, i + 1) + le16(b, i + 5));
            height = std::max(height, le16(b, i + 3) + le16(b, i + 7));
            return {width, height};
        } else {
            return {};
        }
    }
    return {};
}

// The pixels of a picture that is not a JPEG, weighted by what Qt's reader spends on each (see
// Limits::otherPixels).
qint64 weightedPixels(std::span<const uchar> b, const QByteArray& format, QSize size)
{
    qint64 pixels = qint64(size.width()) * size.height();
    if (format == "png" && b.size() >= 29 && std::memcmp(&b[12], "IHDR", 4) == 0) {
        if (b[24] == 16) // bits a channel
            pixels *= 4;
        if (b[28] == 1) // Adam7 interlace
            pixels *= 2;
    }
    return pixels;
}

bool reachesItsEnd(const QByteArray& bytes, const QByteArray& format)
{
    if (format == "jpeg")
        return JpegDecoding::isWhole(bytes);
    const std::span b(reinterpret_cast<const uchar*>(bytes.constData()), std::size_t(bytes.size()));
    if (format == "png")
        return pngReachesEnd(b);
    if (format == "bmp")
        return bmpHoldsItsPixels(b);
    return true;
}

QString formatName(const QByteArray& format)
{
    if (format == "jpeg")
        return QStringLiteral("JPEG");
    if (format == "webp")
        return QStringLiteral("WebP");
    return QString::fromLatin1(format.toUpper());
}

// Whether the picture `found` declares is past `limits`; when it is, `found` says so. A GIF's
// size is the picture its reader will make (gifCanvas).
bool pastLimits(const Loaded& file, Examination& found, const Limits& limits)
{
    const std::span b(reinterpret_cast<const uchar*>(file.bytes.constData()),
                      std::size_t(file.bytes.size()));
    if (file.format == "gif")
        if (const QSize canvas = gifCanvas(b);
            canvas.isValid()
            && qint64(canvas.width()) * canvas.height()
                   > qint64(found.size.width()) * found.size.height())
            found.size = canvas;
    const auto refuse = [&found](qint64 bound) {
        found.kind = Examination::TooLarge;
        found.pixelBound = bound;
        return true;
    };
    if (tooLarge(found.size, limits.pixels))
        return refuse(limits.pixels);
    if (file.format != "jpeg" && limits.otherPixels > 0 && found.size.isValid()
        && weightedPixels(b, file.format, found.size) > limits.otherPixels)
        return refuse(limits.otherPixels);
    return false;
}

// Reads `file`; `scaledSize` chooses the size to decode at from the picture's stored size and
// whether its EXIF orientation turns it by 90 degrees.
QImage read(const Loaded& file, const std::function<QSize(QSize stored, bool turned)>& scaledSize,
            Examination& found, const Limits& limits = {})
{
    found = Examination{};
    if (file.error != 0)
        return {};
    found.format = file.format;
    found.kind = Examination::NotAPicture;
    if (file.format.isEmpty())
        return {};
    Reader reader(file.bytes, file.format);
    found.size = reader->size();
    if (pastLimits(file, found, limits))
        return {};
    const bool turned = reader->transformation() & QImageIOHandler::TransformationRotate90;
    const QSize size = scaledSize(found.size, turned);
    if (size.isValid())
        reader->setScaledSize(size);
    QImage image = reader->read();
    if (!image.isNull())
        found.kind = Examination::Whole;
    return image;
}

} // namespace

QString Examination::reason() const
{
    switch (kind) {
    case Whole:
        return QStringLiteral("a whole picture");
    case Missing:
        return QStringLiteral("no such file, or it cannot be read");
    case NotAPicture:
        if (!format.isEmpty())
            return QStringLiteral("not a picture: its %1 data does not decode")
                .arg(formatName(format));
        return QStringLiteral("not a picture (the wall shows JPEG, PNG, GIF, WebP and BMP)");
    case TooLarge:
        if (memoryBound > 0)
            return QStringLiteral("too large (%1×%2, more than %3 MB to decode)")
                .arg(size.width())
                .arg(size.height())
                .arg(memoryBound / 1'000'000);
        return QStringLiteral("too large (%1×%2, more than %3 megapixels)")
            .arg(size.width())
            .arg(size.height())
            .arg(pixelBound / 1'000'000);
    case CutOff:
        return QStringLiteral("cut off: the %1 ends before the picture does")
            .arg(formatName(format));
    }
    return {};
}

QByteArray formatOf(const QByteArray& head)
{
    static constexpr char kPng[] = "\x89PNG\r\n\x1a\n";
    if (head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (head.startsWith(QByteArray(kPng, 8)))
        return "png";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    if (head.startsWith("BM"))
        return "bmp";
    return {};
}

QImage decodeWholeStretched(const QString& path, QSize size)
{
    const Loaded file = load(path);
    Examination found;
    QImage image = read(
        file, [size](QSize, bool) { return size; }, found);
    if (image.isNull() || !reachesItsEnd(file.bytes, file.format))
        return {};
    if (image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage decodeWithin(const QString& path, QSize bound, QString* error)
{
    const auto fit = [bound](QSize stored, bool turned) {
        // The scaled size is the size as stored, before the EXIF turn that autoTransform applies.
        const QSize shown = turned ? stored.transposed() : stored;
        if (!bound.isValid() || !shown.isValid()
            || (shown.width() <= bound.width() && shown.height() <= bound.height()))
            return QSize();
        const QSize size = shown.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        return turned ? size.transposed() : size;
    };
    Examination found;
    QImage image = read(load(path), fit, found);
    if (image.isNull() && error)
        *error = QStringLiteral("Cannot load picture \"%1\": %2")
                     .arg(System::displayText(path), found.reason());
    return image;
}

namespace {

Examination examineLoaded(const Loaded& file)
{
    Examination found;
    if (read(
            file, [](QSize, bool) { return QSize(16, 16); }, found)
            .isNull())
        return found;
    if (!reachesItsEnd(file.bytes, file.format))
        found.kind = Examination::CutOff;
    return found;
}

} // namespace

Examination examine(const QString& path)
{
    return examineLoaded(load(path));
}

Examination examineBytes(const QByteArray& bytes)
{
    Loaded file;
    file.bytes = bytes;
    file.format = formatOf(bytes.left(16));
    return examineLoaded(file);
}

namespace {

// `image` as shown: mirrored or flipped, then turned, in the order Qt's reader applies an EXIF
// orientation.
QImage shown(QImage image, QImageIOHandler::Transformations turn)
{
    if (turn == QImageIOHandler::TransformationNone)
        return image;
    if (turn == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = std::move(image).mirrored(turn & QImageIOHandler::TransformationMirror,
                                      turn & QImageIOHandler::TransformationFlip);
    if (turn & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

// What the JPEG library may spend on one picture within `limits`.
JpegDecoding::Bounds jpegBounds(const Limits& limits)
{
    return {limits.jpegMemory, limits.jpegScans, limits.jpegScanBlocks};
}

bool boundsJpegs(const Limits& limits)
{
    return limits.jpegMemory > 0 || limits.jpegScans > 0 || limits.jpegScanBlocks > 0;
}

// A JPEG decoded and judged whole in one pass of the JPEG library, where Qt's reader and the
// check would read the coded data twice: for a phone's photo that is most of the time taken.
// With `square`, only the centred square of the picture at that size. Nothing when this pass
// does not take the JPEG (a colour model it does not convert), for the reader to decode it
// instead; unless the JPEG library's work is bounded, which the reader's is not.
std::optional<QImage> decodeJpegOnce(const QByteArray& bytes,
                                     const std::function<QSize(QSize, bool)>& scaledSize,
                                     Examination& found, const Limits& limits, bool square)
{
    Reader reader(bytes, "jpeg");
    found = Examination{};
    found.format = "jpeg";
    found.kind = Examination::NotAPicture;
    found.size = reader->size();
    if (!found.size.isValid())
        return QImage();
    if (tooLarge(found.size, limits.pixels)) {
        found.kind = Examination::TooLarge;
        found.pixelBound = limits.pixels;
        return QImage();
    }
    const QImageIOHandler::Transformations turn = reader->transformation();
    const QSize wanted = scaledSize(found.size, turn & QImageIOHandler::TransformationRotate90);
    // The library decodes at a half, a quarter or an eighth; the rest of the way is smoothed.
    const auto side = [](int length, int denominator) {
        return (length + denominator - 1) / denominator;
    };
    int denominator = 1;
    while (wanted.isValid() && denominator < 8
           && side(found.size.width(), denominator * 2) >= wanted.width()
           && side(found.size.height(), denominator * 2) >= wanted.height())
        denominator *= 2;
    const QSize scaled(side(found.size.width(), denominator),
                       side(found.size.height(), denominator));
    QRect part({0, 0}, scaled);
    QSize target = wanted;
    if (square) {
        const int length = std::min(scaled.width(), scaled.height());
        part = QRect((scaled.width() - length) / 2, (scaled.height() - length) / 2, length, length);
        const int shorter = std::min(wanted.width(), wanted.height());
        target = wanted.isValid() ? QSize(shorter, shorter) : QSize();
    }
    QImage image(part.size(), QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    switch (JpegDecoding::decodeInto(bytes, denominator, scaled, image, part.topLeft(),
                                     jpegBounds(limits))) {
    case JpegDecoding::Outcome::Unsupported:
        if (boundsJpegs(limits))
            return QImage();
        return std::nullopt;
    case JpegDecoding::Outcome::Broken:
    case JpegDecoding::Outcome::TooCostly:
        return QImage();
    case JpegDecoding::Outcome::TooLarge:
        found.kind = Examination::TooLarge;
        found.memoryBound = limits.jpegMemory;
        return QImage();
    case JpegDecoding::Outcome::CutOff:
        found.kind = Examination::CutOff;
        return QImage();
    case JpegDecoding::Outcome::Whole:
        break;
    }
    if (target.isValid() && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (const QByteArray profile = JpegDecoding::iccProfile(bytes); !profile.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(profile));
    found.kind = Examination::Whole;
    return shown(std::move(image), turn);
}

// decodeWholeBytes(), or with `square` its centred square.
QImage decodeBytes(const QByteArray& bytes, const std::function<QSize(QSize)>& scaledSize,
                   Examination& found, const Limits& limits, bool square)
{
    const auto asStored = [&scaledSize](QSize stored, bool turned) {
        const QSize size = scaledSize(turned ? stored.transposed() : stored);
        return turned ? size.transposed() : size;
    };
    Loaded file;
    file.bytes = bytes;
    file.format = formatOf(bytes.left(16));
    if (file.format == "jpeg")
        if (std::optional<QImage> image = decodeJpegOnce(bytes, asStored, found, limits, square))
            return *image;
    QImage image = read(file, asStored, found, limits);
    if (image.isNull())
        return {};
    if (!reachesItsEnd(file.bytes, file.format)) {
        found.kind = Examination::CutOff;
        return {};
    }
    if (square && image.width() != image.height()) {
        const int length = std::min(image.width(), image.height());
        image =
            image.copy((image.width() - length) / 2, (image.height() - length) / 2, length, length);
    }
    return image;
}

} // namespace

QImage decodeWholeBytes(const QByteArray& bytes, const std::function<QSize(QSize)>& scaledSize,
                        Examination& found, const Limits& limits)
{
    return decodeBytes(bytes, scaledSize, found, limits, false);
}

QImage decodeCentredSquare(const QByteArray& bytes, int side, Examination& found,
                           const Limits& limits)
{
    // Just large enough that the shorter side is `side`: a phone's 12-megapixel JPEG is decoded by
    // the JPEG library at a quarter of its size and smoothed the rest of the way. A smaller
    // picture is decoded as it is.
    const auto scaledSize = [side](QSize shown) {
        const qint64 shorter = std::min(shown.width(), shown.height());
        if (shorter <= side)
            return QSize();
        const auto scaled = [&](qint64 length) {
            return int(std::max<qint64>(side, (length * side + shorter / 2) / shorter));
        };
        return QSize(scaled(shown.width()), scaled(shown.height()));
    };
    return decodeBytes(bytes, scaledSize, found, limits, true);
}

bool decodes(const QString& path)
{
    return examine(path).kind == Examination::Whole;
}

} // namespace signwall::PictureDecoder
