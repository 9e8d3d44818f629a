#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>

namespace signwall::test {

// Photos as phones send them, made in the test: a known pattern, the EXIF a camera writes.

// The pattern as it must appear upright: four quadrants, red top left, green top right, blue
// bottom left, yellow bottom right, so that any turn or mirror shows. `stripes` adds magenta
// bands of that many pixels at both ends of the longer side, which a centred square cuts away.
QImage quadrants(QSize size, int stripes = 0);
inline const QColor quadrantColours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
inline const QColor stripeColour = Qt::magenta;

// The pixels a camera stores for `upright` when it writes EXIF orientation `orientation` (1..8):
// turned so that a viewer that follows the tag shows `upright`.
QImage storedFor(int orientation, const QImage& upright);

// `image` in `format` ("jpeg", "progressive jpeg", "png", "gif", "webp", "bmp", "tiff") at the
// best quality. Qt writes no GIF: that one is written here, for a picture of at most 128 colours.
QByteArray encoded(const QImage& image, const char* format);

// An APP1 EXIF segment's payload holding the orientation tag alone.
QByteArray exifOrientation(int orientation);
// An APP1 EXIF segment's payload as a phone writes one: the camera's make and a GPS position.
QByteArray exifWithGps();
inline constexpr char gpsMake[] = "SignwallTestPhone";

// `jpeg` with a segment `marker` (0xE1 for APP1, 0xFE for a comment) holding `payload` put in
// after its JFIF segment.
QByteArray withSegment(const QByteArray& jpeg, quint8 marker, const QByteArray& payload);

// The markers of a JPEG's segments before its image data (0xE0 APP0, 0xDB DQT...).
QList<quint8> segmentMarkers(const QByteArray& jpeg);

// The quadrants at 400x300 as a JPEG: a photo small enough for any limit.
QByteArray photo();

// Whether `seen` is `expected` in each channel within `tolerance`, as a lossy encoding keeps it.
bool near(QColor seen, QColor expected, int tolerance = 48);

// Costly photos: pictures of one flat colour, which compress to little, written byte by byte so
// that making one costs the test next to nothing however many pixels it declares.

// A JPEG of mid grey (every coefficient zero), each block a few bits of Huffman code: 100
// megapixels in some 600 KB.
struct FlatJpeg {
    enum Layout {
        Grey,   // one component
        Yuv420, // three, the chroma at half the resolution both ways (as phones write)
        Yuv444, // three at full resolution: twice the coefficients of Yuv420
        Cmyk,   // four at full resolution (Adobe, as print workflows write)
    };
    int width = 0;
    int height = 0;
    Layout layout = Yuv420;
    bool progressive = false;
    // Progressive only: this many scans more, each refining the AC coefficients of the first
    // component over the whole picture. A decoder visits every coefficient of the band for each
    // such scan, whose data is a few hundred bytes: the costliest work a byte of JPEG can ask for.
    int refinementScans = 0;
};
QByteArray flatJpeg(const FlatJpeg& made);

// A PNG of black (or palette colour 0) pixels. At 16-bit RGBA a reader holds 8 bytes a pixel; at
// 1 bit a pixel (grey or palette) a file of a few KB holds 100 megapixels of raw data. Its data is
// a deflate stream of zeros in matches of 258 bytes: some 1,000 raw bytes to the byte.
struct FlatPng {
    int width = 0;
    int height = 0;
    int bitDepth = 8;   // 1, 2, 4, 8 or 16
    int colourType = 2; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool interlaced = false;
};
QByteArray flatPng(const FlatPng& made);

// A BMP of one colour: RLE8 runs of 255 pixels (40 megapixels in some 330 KB), or uncompressed
// at 1 bit a pixel (an eighth of a byte a pixel, never compressed, so a reader trusts it).
QByteArray flatBmp(int width, int height, bool rle = true);

// A GIF of one colour, its LZW codes for the longest runs the table holds (4,000 pixels in 12
// bits). `screenWidth` × `screenHeight` is the logical screen its header declares, `width` ×
// `height` the one frame: the same for an ordinary GIF.
QByteArray flatGif(int width, int height, int screenWidth = 0, int screenHeight = 0);

// A lossless WebP that declares `width` × `height` and holds no picture data.
QByteArray webpDeclaring(int width, int height);

} // namespace signwall::test
