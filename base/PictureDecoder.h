#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

namespace signwall {

// Decoding of picture files for the wall. Avatars come from addresses that attendees control, so
// only five formats are read, each recognised by its content, never by its name (a PNG saved as
// x.jpg loads): JPEG, PNG, GIF (its first frame), WebP and BMP. Anything else is not a picture.
// A picture is decoded straight to the size it will be drawn at, and one that declares more than
// 100 megapixels is refused before any pixel is decoded: it would hold the display thread for
// half a minute.
namespace PictureDecoder {

inline constexpr qint64 maxPixels = 100'000'000;
// No avatar or background is this large; a bigger file is not read at all.
inline constexpr qint64 maxFileBytes = 512ll << 20;

// Bounds on one decode besides the wall's own rules, for photos that strangers send to a server
// that decodes them as they come (signwall-join's sign-in page): what a photo may cost there. The
// defaults are the wall's rules alone; 0 is no bound.
struct Limits {
    // Declared pixels, in any format.
    qint64 pixels = maxPixels;
    // Declared pixels of a PNG, GIF, WebP or BMP, which Qt's readers hold whole at 4 bytes a pixel;
    // a 16-bit PNG's count four times (held at 8 bytes a pixel, and converted twice), an interlaced
    // PNG's twice (held whole where a plain one is scaled row by row).
    qint64 otherPixels = 0;
    // A JPEG: the JPEG library's memory (a progressive JPEG's coefficients are held whole, 3
    // bytes a pixel at 4:2:0), its scans, and the blocks of 8 × 8 pixels its scans cover, summed
    // over them (a few bytes of scan can cover millions of blocks).
    qint64 jpegMemory = 0;
    int jpegScans = 0;
    qint64 jpegScanBlocks = 0;
};

// What a look at a file found.
struct Examination {
    enum Kind {
        Whole,       // a picture that decodes, complete to its end
        Missing,     // no such regular file, or it cannot be read
        NotAPicture, // not one of the five formats, or its header does not decode
        TooLarge,    // it declares more than maxPixels
        CutOff,      // the picture ends early: a download cut short
    };
    Kind kind = Missing;
    QByteArray format; // "jpeg", "png", "gif", "webp" or "bmp" when recognised
    QSize size;        // as the file declares it, when it does
    // TooLarge: the bound it is past (the pixels, or else the JPEG library's memory).
    qint64 pixelBound = maxPixels;
    qint64 memoryBound = 0;

    // In words, for an error message or the technician's check: "too large (30000×30000, more
    // than 100 megapixels)", "not a picture (JPEG, PNG, GIF, WebP or BMP)", ...
    QString reason() const;
};

// The format of a file that starts with `head`, by its signature; empty for anything else.
QByteArray formatOf(const QByteArray& head);

// Decodes `path` stretched to exactly `size` (proportions not kept, as a tile's picture is shown),
// only when it is a whole picture: a null image when the file is missing, empty, too large, not a
// picture, or cut off (see examine). Reads the file once.
QImage decodeWholeStretched(const QString& path, QSize size);

// Decodes `path` keeping its proportions, shrunk to fit within `bound` when it is larger (never
// enlarged); an invalid `bound` keeps the picture's own size. On failure returns a null image and
// sets `error` to a message that names the file and says why.
QImage decodeWithin(const QString& path, QSize bound, QString* error);

// Everything the wall asks of a file before it shows it, at a small size so it is cheap. A download
// cut short still decodes, with the missing rows grey (or whatever the buffer held) and no error,
// so a picture must also reach its format's end to be whole: a JPEG is decoded (at an eighth of
// its size) and counts as cut off when the JPEG library meets the end of the data before the end
// of the picture; a PNG must reach its IEND chunk; a BMP must hold the pixel data its header
// declares. GIF and WebP are taken as they decode.
Examination examine(const QString& path);
// The same of a file's bytes already in memory.
Examination examineBytes(const QByteArray& bytes);

// Decodes a file's bytes already in memory by the same rules as examine(), in one decode: a null
// image unless they hold a whole picture, and `found` says what they hold. `scaledSize` is given
// the picture's size as shown (after its EXIF orientation, which the result is turned by) and
// returns the size to decode at, as shown; an invalid size keeps the picture's own. A JPEG
// decoded smaller is decoded by the JPEG library at a half, a quarter or an eighth of its size,
// in the same pass that finds whether it is whole. A picture past `limits` is refused (TooLarge
// past a bound on its size or memory, NotAPicture past one on a JPEG's scans).
QImage decodeWholeBytes(const QByteArray& bytes, const std::function<QSize(QSize)>& scaledSize,
                        Examination& found, const Limits& limits = {});

// The centred square of a picture's bytes as shown, by the same rules as decodeWholeBytes():
// `side` × `side`, or the square of its shorter side when that is shorter (never enlarged). A
// JPEG's square alone is decoded into pixels, at the smallest of the JPEG library's scales that
// keeps it at least `side` (the rest of its data is read, to judge its end); a picture in another
// format is decoded whole, scaled, and cut.
QImage decodeCentredSquare(const QByteArray& bytes, int side, Examination& found,
                           const Limits& limits = {});

// Whether `path` holds a whole picture that decodes.
bool decodes(const QString& path);

} // namespace PictureDecoder
} // namespace signwall
