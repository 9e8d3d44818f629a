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

bool tooLarge(QSize size)
{
    return size.isValid() && qint64(size.width()) * size.height() > maxPixels;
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

// Reads `file`; `scaledSize` chooses the size to decode at from the picture's stored size and
// whether its EXIF orientation turns it by 90 degrees.
QImage read(const Loaded& file, const std::function<QSize(QSize stored, bool turned)>& scaledSize,
            Examination& found)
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
    if (tooLarge(found.size)) {
        found.kind = Examination::TooLarge;
        return {};
    }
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
        return QStringLiteral("too large (%1×%2, more than %3 megapixels)")
            .arg(size.width())
            .arg(size.height())
            .arg(maxPixels / 1'000'000);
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

// A JPEG decoded and judged whole in one pass of the JPEG library, where Qt's reader and the
// check would read the coded data twice: for a phone's photo that is most of the time taken.
// Nothing when this pass does not take the JPEG (CMYK), for the reader to decode it instead.
std::optional<QImage> decodeJpegOnce(const QByteArray& bytes,
                                     const std::function<QSize(QSize, bool)>& scaledSize,
                                     Examination& found)
{
    Reader reader(bytes, "jpeg");
    found = Examination{};
    found.format = "jpeg";
    found.kind = Examination::NotAPicture;
    found.size = reader->size();
    if (!found.size.isValid())
        return QImage();
    if (tooLarge(found.size)) {
        found.kind = Examination::TooLarge;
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
    QImage image(side(found.size.width(), denominator), side(found.size.height(), denominator),
                 QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    switch (JpegDecoding::decodeInto(bytes, denominator, image)) {
    case JpegDecoding::Outcome::Unsupported:
        return std::nullopt;
    case JpegDecoding::Outcome::Broken:
        return QImage();
    case JpegDecoding::Outcome::CutOff:
        found.kind = Examination::CutOff;
        return QImage();
    case JpegDecoding::Outcome::Whole:
        break;
    }
    if (wanted.isValid() && image.size() != wanted)
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (const QByteArray profile = JpegDecoding::iccProfile(bytes); !profile.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(profile));
    found.kind = Examination::Whole;
    return shown(std::move(image), turn);
}

} // namespace

QImage decodeWholeBytes(const QByteArray& bytes, const std::function<QSize(QSize)>& scaledSize,
                        Examination& found)
{
    const auto asStored = [&scaledSize](QSize stored, bool turned) {
        const QSize size = scaledSize(turned ? stored.transposed() : stored);
        return turned ? size.transposed() : size;
    };
    Loaded file;
    file.bytes = bytes;
    file.format = formatOf(bytes.left(16));
    if (file.format == "jpeg")
        if (std::optional<QImage> image = decodeJpegOnce(bytes, asStored, found))
            return *image;
    QImage image = read(file, asStored, found);
    if (image.isNull())
        return {};
    if (!reachesItsEnd(file.bytes, file.format)) {
        found.kind = Examination::CutOff;
        return {};
    }
    return image;
}

bool decodes(const QString& path)
{
    return examine(path).kind == Examination::Whole;
}

} // namespace signwall::PictureDecoder
