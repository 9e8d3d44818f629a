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
    Unsupported, // a colour model this decode does not convert (CMYK): decode it another way
};

// Decodes `bytes` at 1/`denominator` (1, 2, 4 or 8) of their size into `image`, an RGB32 image
// of exactly the size the library gives (each side divided and rounded up), judging its end as
// isWhole() does: one pass over the coded data instead of two.
Outcome decodeInto(const QByteArray& bytes, int denominator, QImage& image);

// The colour profile a JPEG carries in its APP2 segments; empty when it carries none, or only
// part of one.
QByteArray iccProfile(const QByteArray& bytes);

} // namespace JpegDecoding
} // namespace signwall
