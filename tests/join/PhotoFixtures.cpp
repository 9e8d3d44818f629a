#include "PhotoFixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <cstdlib>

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

} // namespace signwall::test
