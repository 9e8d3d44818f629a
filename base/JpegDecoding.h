#pragma once

#include <QByteArray>
#include <QImage>

namespace signwall {

// The picture decoder's own use of the JPEG library, beside Qt's reader: the check that a JPEG
// reaches its end, and a decode that makes that check in the same pass. Within base only.
namespace JpegDecoding {

// Whether a JPEG decodes to its end: false when the library runs out of data before the end of
// the picture (a download cut short), or cannot decode it at all. Stray bytes between segments, as
// some editors write them, are fine.
bool isWhole(const QByteArray& bytes);

enum class Outcome {
    Whole,       // decoded, to its end
    CutOff,      // the data ends before the picture does
    Broken,      // the library gave up, or the picture is not the size expected
    Unsupported, // a colour model this decode does not convert: decode it another way
    TooLarge,    // it would need more memory than Bounds::memory
    TooCostly,   // more scans than Bounds::scans, or scans over more blocks than Bounds::scanBlocks
};

// What the library may spend on one picture; 0 is no bound. A JPEG coded in one scan (as cameras
// write them) is decoded a few rows at a time; one coded in several (progressive) is held whole as
// its coefficients, 2 bytes for each of its pixels of each component (3 bytes a pixel at 4:2:0, 6
// at 4:4:4), and every scan goes over the blocks of 8 × 8 coefficients it covers: a few hundred
// bytes of scan can have the library visit millions of blocks.
struct Bounds {
    qint64 memory = 0;     // bytes the library holds at once (its max_memory_to_use)
    int scans = 0;         // scans of the picture
    qint64 scanBlocks = 0; // the blocks its scans cover, summed over the scans
};

// Decodes `bytes` at 1/`denominator` (1, 2, 4 or 8) of their size, `scaled` (each side divided
// and rounded up, as the library gives it), into `image`, an RGB32 image of that size or of the
// part of it at `at`. Its end is judged as isWhole() does, in the same pass over the coded data;
// rows outside the part are read, not decoded into pixels. CMYK is converted as Qt's reader
// converts it (Adobe's inverted values).
Outcome decodeInto(const QByteArray& bytes, int denominator, QSize scaled, QImage& image,
                   QPoint at = {}, const Bounds& bounds = {});

// The colour profile a JPEG carries in its APP2 segments; empty when it carries none, or only
// part of one.
QByteArray iccProfile(const QByteArray& bytes);

} // namespace JpegDecoding
} // namespace signwall
