#include "PhotoFixtures.h"

#include "support/TempFolder.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

namespace signwall::test {

namespace {

QByteArray be16(int value)
{
    return QByteArray(1, char((value >> 8) & 0xFF)) + char(value & 0xFF);
}

QByteArray be32(quint32 value)
{
    return be16(int(value >> 16)) + be16(int(value & 0xFFFF));
}

// One entry of a TIFF directory, big-endian ("MM").
QByteArray entry(int tag, int type, quint32 count, const QByteArray& valueOrOffset)
{
    return be16(tag) + be16(type) + be32(count) + valueOrOffset.leftJustified(4, '\0', true);
}

QByteArray le16(int value)
{
    return QByteArray(1, char(value & 0xFF)) + char((value >> 8) & 0xFF);
}

// An uncompressed RGB TIFF of `image`, written out by hand as the GIF is: Qt's TIFF plugin is not
// in every build (Windows' has none), and a refusal of TIFF must be shown a TIFF.
QByteArray tiff(const QImage& image)
{
    const quint32 width = quint32(image.width());
    const quint32 height = quint32(image.height());
    constexpr quint32 directory = 8;
    constexpr int entries = 9;
    constexpr quint32 bitsAt = directory + 2 + entries * 12 + 4;
    constexpr quint32 pixelsAt = bitsAt + 6;
    QByteArray bytes = QByteArray("MM\0\x2A", 4) + be32(directory) + be16(entries);
    bytes += entry(256, 4, 1, be32(width));              // ImageWidth
    bytes += entry(257, 4, 1, be32(height));             // ImageLength
    bytes += entry(258, 3, 3, be32(bitsAt));             // BitsPerSample: 8, 8, 8
    bytes += entry(259, 3, 1, be16(1));                  // Compression: none
    bytes += entry(262, 3, 1, be16(2));                  // PhotometricInterpretation: RGB
    bytes += entry(273, 4, 1, be32(pixelsAt));           // StripOffsets
    bytes += entry(277, 3, 1, be16(3));                  // SamplesPerPixel
    bytes += entry(278, 4, 1, be32(height));             // RowsPerStrip: one strip
    bytes += entry(279, 4, 1, be32(width * height * 3)); // StripByteCounts
    bytes += be32(0) + be16(8) + be16(8) + be16(8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            bytes += char(qRed(pixel));
            bytes += char(qGreen(pixel));
            bytes += char(qBlue(pixel));
        }
    return bytes;
}

// A GIF of `image` with a 128-colour table. Its LZW data is 8-bit codes, one a byte, each a
// colour: a clear code every 100 colours keeps the code length from growing, which is valid
// GIF that any reader takes.
QByteArray gif(const QImage& image)
{
    QList<QRgb> colours;
    QByteArray codes;
    constexpr char clear = char(0x80);
    constexpr char end = char(0x81);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb colour = image.pixel(x, y) | 0xFF000000u;
            qsizetype index = colours.indexOf(colour);
            if (index < 0) {
                index = colours.size();
                colours << colour;
            }
            if ((y * image.width() + x) % 100 == 0)
                codes += clear;
            codes += char(index);
        }
    codes += end;
    QByteArray table;
    for (int i = 0; i < 128; ++i) {
        const QRgb c = i < colours.size() ? colours[i] : 0;
        table += char(qRed(c));
        table += char(qGreen(c));
        table += char(qBlue(c));
    }
    QByteArray bytes = "GIF89a" + le16(image.width()) + le16(image.height());
    bytes += QByteArray("\xF6\x00\x00", 3) + table; // a global table of 128 colours
    bytes += ',' + le16(0) + le16(0) + le16(image.width()) + le16(image.height()) + '\0';
    bytes += char(7); // 7-bit colours: 8-bit codes
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        bytes += char(block.size()) + block;
    }
    bytes += '\0';
    bytes += ';';
    return bytes;
}

} // namespace

QImage quadrants(QSize size, int stripes)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width();
    const int h = size.height();
    painter.fillRect(0, 0, w / 2, h / 2, quadrantColours[0]);
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, quadrantColours[1]);
    painter.fillRect(0, h / 2, w / 2, h - h / 2, quadrantColours[2]);
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, quadrantColours[3]);
    if (stripes > 0 && w > h) {
        painter.fillRect(0, 0, stripes, h, stripeColour);
        painter.fillRect(w - stripes, 0, stripes, h, stripeColour);
    } else if (stripes > 0 && h > w) {
        painter.fillRect(0, 0, w, stripes, stripeColour);
        painter.fillRect(0, h - stripes, w, stripes, stripeColour);
    }
    return image;
}

QImage storedFor(int orientation, const QImage& upright)
{
    const int w = upright.width();
    const int h = upright.height();
    const bool turned = orientation >= 5;
    QImage stored(turned ? QSize(h, w) : QSize(w, h), QImage::Format_RGB32);
    // For each stored pixel (u, v), the upright pixel a viewer shows it as.
    for (int v = 0; v < stored.height(); ++v)
        for (int u = 0; u < stored.width(); ++u) {
            QPoint shown;
            switch (orientation) {
            case 1:
                shown = {u, v};
                break;
            case 2:
                shown = {w - 1 - u, v};
                break; // mirrored left to right
            case 3:
                shown = {w - 1 - u, h - 1 - v};
                break; // turned half round
            case 4:
                shown = {u, h - 1 - v};
                break; // mirrored top to bottom
            case 5:
                shown = {v, u};
                break; // transposed
            case 6:
                shown = {w - 1 - v, u};
                break; // shown turned 90° clockwise
            case 7:
                shown = {w - 1 - v, h - 1 - u};
                break; // transverse
            case 8:
                shown = {v, h - 1 - u};
                break; // shown turned 90° anticlockwise
            }
            stored.setPixel(u, v, upright.pixel(shown));
        }
    return stored;
}

QByteArray encoded(const QImage& image, const char* format)
{
    if (qstrcmp(format, "gif") == 0)
        return gif(image);
    if (qstrcmp(format, "tiff") == 0)
        return tiff(image);
    const bool progressive = qstrcmp(format, "progressive jpeg") == 0;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, progressive ? "jpeg" : format);
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(100);
    writer.write(image);
    return bytes;
}

QByteArray exifOrientation(int orientation)
{
    QByteArray tiff = QByteArray("MM\0\x2A", 4) + be32(8);
    tiff += be16(1) + entry(0x0112, 3, 1, be16(orientation)) + be32(0);
    return QByteArray("Exif\0\0", 6) + tiff;
}

QByteArray exifWithGps()
{
    // IFD0 at 8: Make, Orientation, GPSInfo; its Make text and the GPS directory follow it.
    const QByteArray make = QByteArray(gpsMake) + '\0';
    const quint32 ifd0 = 8;
    const quint32 ifd0Size = 2 + 3 * 12 + 4;
    const quint32 makeAt = ifd0 + ifd0Size;
    const quint32 gpsAt = makeAt + quint32(make.size());
    QByteArray tiff = QByteArray("MM\0\x2A", 4) + be32(ifd0);
    tiff += be16(3) + entry(0x010F, 2, quint32(make.size()), be32(makeAt))
            + entry(0x0112, 3, 1, be16(1)) + entry(0x8825, 4, 1, be32(gpsAt)) + be32(0);
    tiff += make;
    // The GPS directory: latitude 39°54'26.37" N, longitude 116°23'29.61" E.
    const quint32 gpsSize = 2 + 4 * 12 + 4;
    const quint32 latitudeAt = gpsAt + gpsSize;
    const quint32 longitudeAt = latitudeAt + 24;
    tiff += be16(4) + entry(0x0001, 2, 2, "N") + entry(0x0002, 5, 3, be32(latitudeAt))
            + entry(0x0003, 2, 2, "E") + entry(0x0004, 5, 3, be32(longitudeAt)) + be32(0);
    tiff += be32(39) + be32(1) + be32(54) + be32(1) + be32(2637) + be32(100);
    tiff += be32(116) + be32(1) + be32(23) + be32(1) + be32(2961) + be32(100);
    return QByteArray("Exif\0\0", 6) + tiff;
}

QByteArray withSegment(const QByteArray& jpeg, quint8 marker, const QByteArray& payload)
{
    qsizetype at = 2; // after SOI
    if (jpeg.size() > 6 && quint8(jpeg[2]) == 0xFF && quint8(jpeg[3]) == 0xE0)
        at = 4 + ((quint8(jpeg[4]) << 8) | quint8(jpeg[5]));
    const QByteArray segment =
        QByteArray(1, char(0xFF)) + char(marker) + be16(int(payload.size()) + 2) + payload;
    return jpeg.left(at) + segment + jpeg.mid(at);
}

QList<quint8> segmentMarkers(const QByteArray& jpeg)
{
    QList<quint8> markers;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF) {
        const quint8 marker = quint8(jpeg[at + 1]);
        markers << marker;
        if (marker == 0xDA) // the image data follows
            break;
        at += 2 + ((quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]));
    }
    return markers;
}

QByteArray photo()
{
    return encoded(quadrants({400, 300}), "jpeg");
}

bool near(QColor seen, QColor expected, int tolerance)
{
    return std::abs(seen.red() - expected.red()) <= tolerance
           && std::abs(seen.green() - expected.green()) <= tolerance
           && std::abs(seen.blue() - expected.blue()) <= tolerance;
}

namespace {

qint64 ceilDiv(qint64 a, qint64 b)
{
    return (a + b - 1) / b;
}

QByteArray segment(quint8 marker, const QByteArray& payload)
{
    return QByteArray(1, char(0xFF)) + char(marker) + be16(int(payload.size()) + 2) + payload;
}

// Bits packed from the least significant end of each byte, as deflate and GIF's LZW pack them.
class LowBitsFirst {
public:
    void put(quint32 value, int count)
    {
        accumulator_ |= quint64(value) << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            bytes_ += char(accumulator_ & 0xFF);
            accumulator_ >>= 8;
            filled_ -= 8;
        }
    }
    // A Huffman code of deflate, which goes most significant bit first.
    void code(quint32 value, int length)
    {
        quint32 reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((value >> i) & 1u) << (length - 1 - i);
        put(reversed, length);
    }
    QByteArray finished()
    {
        if (filled_ > 0)
            put(0, 8 - filled_);
        return bytes_;
    }

private:
    QByteArray bytes_;
    quint64 accumulator_ = 0;
    int filled_ = 0;
};

QByteArray le32(quint32 value)
{
    return le16(int(value & 0xFFFF)) + le16(int(value >> 16));
}

} // namespace

QByteArray flatJpeg(const FlatJpeg& made)
{
    struct Component {
        int h;
        int v;
    };
    std::vector<Component> components;
    switch (made.layout) {
    case FlatJpeg::Grey:
        components = {{1, 1}};
        break;
    case FlatJpeg::Yuv420:
        components = {{2, 2}, {1, 1}, {1, 1}};
        break;
    case FlatJpeg::Yuv444:
        components = {{1, 1}, {1, 1}, {1, 1}};
        break;
    case FlatJpeg::Cmyk:
        components = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
        break;
    }
    int hMax = 1;
    int vMax = 1;
    for (const Component& c : components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    // The blocks of one component alone (a scan of it alone), and of a scan of all of them, whose
    // MCUs cover the picture padded to whole MCUs.
    const auto blocksOf = [&](const Component& c) {
        return ceilDiv(ceilDiv(qint64(made.width) * c.h, hMax), 8)
               * ceilDiv(ceilDiv(qint64(made.height) * c.v, vMax), 8);
    };
    qint64 blocksOfAll = blocksOf(components[0]);
    if (components.size() > 1) {
        qint64 perMcu = 0;
        for (const Component& c : components)
            perMcu += c.h * c.v;
        blocksOfAll = ceilDiv(made.width, 8 * hMax) * ceilDiv(made.height, 8 * vMax) * perMcu;
    }
    // Every Huffman table holds one symbol, coded "0", and every extra bit is 0: the data of a
    // scan is zero bytes, as many as its codes need.
    const auto zeros = [](qint64 bits) { return QByteArray(ceilDiv(bits, 8), '\0'); };
    const auto scanHeader = [](const QList<int>& which, int ss, int se, int ah, int al) {
        QByteArray payload(1, char(which.size()));
        for (int c : which)
            payload += QByteArray(1, char(c + 1)) + char(0x00);
        payload += char(ss);
        payload += char(se);
        payload += char((ah << 4) | al);
        return segment(0xDA, payload);
    };
    QList<int> all;
    for (int c = 0; c < int(components.size()); ++c)
        all << c;

    QByteArray jpeg("\xFF\xD8", 2);
    if (made.layout == FlatJpeg::Cmyk) // transform 0: CMYK as stored, Adobe's inverted values
        jpeg += segment(0xEE, QByteArray("Adobe\0\x64\0\0\0\0\0", 12));
    jpeg += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    QByteArray frame =
        QByteArray(1, char(8)) + be16(made.height) + be16(made.width) + char(components.size());
    for (int c = 0; c < int(components.size()); ++c)
        frame +=
            QByteArray(1, char(c + 1)) + char((components[c].h << 4) | components[c].v) + char(0);
    jpeg += segment(made.progressive ? 0xC2 : 0xC0, frame);
    // DC: difference category 0. AC: end of block (baseline), or a run of 2^14 ends of block
    // (progressive: 15 bits for 16,384 blocks).
    const char acSymbol = made.progressive ? char(0xE0) : char(0x00);
    QByteArray tables = QByteArray(1, char(0x00)) + char(1) + QByteArray(15, '\0') + char(0x00);
    tables += QByteArray(1, char(0x10)) + char(1) + QByteArray(15, '\0') + acSymbol;
    jpeg += segment(0xC4, tables);
    if (!made.progressive) {
        jpeg += scanHeader(all, 0, 63, 0, 0) + zeros(blocksOfAll * 2);
    } else {
        jpeg += scanHeader(all, 0, 0, 0, 0) + zeros(blocksOfAll);
        const auto runs = [&](int c) {
            return zeros(ceilDiv(blocksOf(components[c]), 16384) * 15);
        };
        for (int c = 0; c < int(components.size()); ++c)
            jpeg += scanHeader({c}, 1, 63, 0, 0) + runs(c);
        const QByteArray refinement = scanHeader({0}, 1, 63, 1, 0) + runs(0);
        for (int i = 0; i < made.refinementScans; ++i)
            jpeg += refinement;
    }
    return jpeg + QByteArray("\xFF\xD9", 2);
}

QByteArray flatPng(const FlatPng& made)
{
    static constexpr int channelsOf[7] = {1, 0, 3, 1, 2, 0, 4};
    const qint64 bitsPerPixel = qint64(channelsOf[made.colourType]) * made.bitDepth;
    // The raw data: a filter byte before each row of each pass (Adam7: seven passes over a
    // sparser grid each; one pass otherwise).
    struct Pass {
        int x0, y0, dx, dy;
    };
    static constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static constexpr Pass whole[1] = {{0, 0, 1, 1}};
    qint64 raw = 0;
    for (const Pass& pass : made.interlaced ? std::span<const Pass>(adam7) : std::span(whole)) {
        const qint64 columns = made.width > pass.x0 ? ceilDiv(made.width - pass.x0, pass.dx) : 0;
        const qint64 rows = made.height > pass.y0 ? ceilDiv(made.height - pass.y0, pass.dy) : 0;
        if (columns > 0)
            raw += rows * (1 + ceilDiv(columns * bitsPerPixel, 8));
    }
    // Fixed Huffman codes: the literal 0 (8 bits), then matches of length 258 (code 285) at
    // distance 1 (code 0), then what is left as literals, then the end of the block (256).
    LowBitsFirst deflate;
    deflate.put(1, 1); // the final block
    deflate.put(1, 2); // fixed Huffman codes
    deflate.code(0x30, 8);
    qint64 left = raw - 1;
    for (; left >= 258; left -= 258) {
        deflate.code(0xC5, 8);
        deflate.code(0, 5);
    }
    for (; left > 0; --left)
        deflate.code(0x30, 8);
    deflate.code(0, 7);
    // Adler-32 of zeros: the sum stays 1, the sum of sums is their count.
    const quint32 adler = (quint32(raw % 65521) << 16) | 1u;
    const QByteArray zlib = QByteArray("\x78\x01", 2) + deflate.finished() + bigEndian32(adler);
    QByteArray header = bigEndian32(quint32(made.width)) + bigEndian32(quint32(made.height));
    header += char(made.bitDepth);
    header += char(made.colourType);
    header += QByteArray(2, '\0');
    header += char(made.interlaced ? 1 : 0);
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
    if (made.colourType == 3)
        png += pngChunk("PLTE", QByteArray("\xc8\x3c\x28", 3));
    return png + pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

QByteArray flatBmp(int width, int height, bool rle)
{
    QByteArray pixels;
    if (rle) {
        QByteArray row;
        for (int x = 0; x < width; x += 255)
            row += QByteArray(1, char(std::min(255, width - x))) + char(0);
        row += QByteArray(2, '\0'); // end of line
        pixels = row.repeated(height);
        pixels += QByteArray("\x00\x01", 2); // end of bitmap
    } else {
        pixels = QByteArray(qsizetype(ceilDiv(width, 32)) * 4 * height, '\0');
    }
    const QByteArray palette("\x28\x3c\xc8\x00\xff\xff\xff\x00", 8); // blue green red
    const quint32 pixelsAt = 14 + 40 + quint32(palette.size());
    QByteArray bmp = "BM" + le32(pixelsAt + quint32(pixels.size())) + le32(0) + le32(pixelsAt);
    bmp += le32(40) + le32(quint32(width)) + le32(quint32(height)) + le16(1) + le16(rle ? 8 : 1);
    bmp += le32(rle ? 1 : 0) + le32(quint32(pixels.size())) + le32(2835) + le32(2835);
    bmp += le32(2) + le32(0);
    return bmp + palette + pixels;
}

QByteArray flatGif(int width, int height, int screenWidth, int screenHeight)
{
    if (screenWidth <= 0 || screenHeight <= 0) {
        screenWidth = width;
        screenHeight = height;
    }
    // LZW at 2 bits a colour: clear is 4, the end 5, the table's entries from 6. Every pixel is
    // colour 0, so each code stands for a run: each is the longest run the reader's table holds
    // (or what is left), and the reader adds one pixel more than the code before to its table. The
    // code size follows the reader's table as it grows, to 12 bits; a full table is kept.
    constexpr int clear = 4;
    constexpr int end = 5;
    LowBitsFirst lzw;
    int codeSize = 3;
    int nextCode = 6;
    std::vector<int> runOf(4096, 0);   // the pixels of each code
    std::vector<int> codeOfRun{-1, 0}; // a code for each run length, from 1
    runOf[0] = 1;
    lzw.put(clear, codeSize);
    int previous = -1;
    for (qint64 left = qint64(width) * height; left > 0;) {
        const qint64 run = std::min<qint64>(qint64(codeOfRun.size()) - 1, left);
        const int code = previous < 0 ? 0 : codeOfRun[run];
        lzw.put(quint32(code), codeSize);
        left -= runOf[code];
        if (previous >= 0 && nextCode < 4096) {
            runOf[nextCode] = runOf[previous] + 1;
            if (runOf[nextCode] == int(codeOfRun.size()))
                codeOfRun.push_back(nextCode);
            ++nextCode;
            if (nextCode == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        previous = code;
    }
    lzw.put(end, codeSize);
    const QByteArray codes = lzw.finished();
    QByteArray gif = "GIF89a" + le16(screenWidth) + le16(screenHeight);
    gif += QByteArray("\x81\x00\x00", 3); // a global table of 4 colours
    gif += QByteArray("\xc8\x3c\x28\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    gif += ',' + le16(0) + le16(0) + le16(width) + le16(height) + '\0';
    gif += char(2);
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        gif += char(block.size()) + block;
    }
    gif += '\0';
    return gif + ';';
}

QByteArray webpDeclaring(int width, int height)
{
    // VP8L: its signature, then 14 bits of width - 1, 14 of height - 1, the alpha bit and 3 bits
    // of version, least significant first; then a few bytes of no picture.
    const quint32 sizes = quint32(width - 1) | (quint32(height - 1) << 14);
    const QByteArray lossless = QByteArray(1, char(0x2F)) + le32(sizes) + QByteArray(3, '\0');
    const QByteArray chunk = "VP8L" + le32(quint32(lossless.size())) + lossless;
    return "RIFF" + le32(quint32(4 + chunk.size())) + "WEBP" + chunk;
}

} // namespace signwall::test
