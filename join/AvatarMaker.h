#pragma once

#include "base/PictureDecoder.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

namespace signwall {

// The avatar the wall downloads for an attendee: a square JPEG of side × side pixels, made once at
// sign-in, either from the photo the phone sent or, without one, from the name. A photo is read by
// the wall's own picture rules (PictureDecoder: five formats recognised by content, at most 100
// megapixels declared, whole to its end) within the bounds on its cost below, turned upright by
// its EXIF orientation, cut to its centred square and scaled. The JPEG written holds the pixels and
// nothing else: a phone's photo carries EXIF with the place it was taken, the phone's make and
// serial numbers, and none of it may leave the server. Painting needs a QGuiApplication (for the
// fonts of a generated avatar); any thread may call these.
namespace AvatarMaker {

inline constexpr int side = 640;
// A larger upload is refused unread. A 48-megapixel phone JPEG is some 15 MB; the pixel bound
// stops a larger picture anyway, this stops the bytes of one from being held at all.
inline constexpr qint64 maxPhotoBytes = 32ll << 20;
inline constexpr int jpegQuality = 85;

// What one photo may cost to decode. A photo is decoded as it arrives, one a core at a time: within
// these bounds no photo that fits the request (12 MiB) takes a core for more than about a second
// or the process more than some 170 MB (tests/join/AvatarMakerTest.cpp makes the costliest;
// bench/JoinBench.cpp times them: at most 0.6-0.8 s of processor on the 2-core test machine).
//   - JPEG: the wall's 100 megapixels. Phone cameras write 50, 108 and 200 megapixel photos (the
//     last refused as the wall refuses them); a JPEG in one scan, as cameras write them, is
//     decoded a few rows at a time, at an eighth of its size, in a tenth of a second at 100 MP.
//   - the JPEG library's memory: a JPEG in several scans (progressive) is held whole as its
//     coefficients, 3 bytes a pixel at 4:2:0, 6 at 4:4:4, and taking that memory is most of its
//     cost. 160 MB is a progressive 4:2:0 photo of some 50 megapixels (a 50-megapixel phone photo
//     saved again as progressive), 25 at 4:4:4; 100 megapixels would be 300 MB and 2 s.
//   - its scans: cameras write one, encoders ten or so for a progressive JPEG (mozjpeg a few
//     dozen). A scan of a few bytes makes the decoder go over every block it covers; a JPEG of a
//     few hundred KB can hold thousands.
//   - the blocks (8 × 8 pixels of one component) its scans cover, summed over the scans: a
//     progressive 50-megapixel 4:2:0 JPEG's usual ten scans cover some 5.5 million; 2^23 of the
//     costliest scans (refinements of 63 coefficients a block) take some 0.3-0.5 s.
//   - PNG, GIF, WebP and BMP: 24 megapixels (a 16-bit PNG's count four times, an interlaced one's
//     twice: see PictureDecoder::Limits). Qt's readers hold such a picture whole, at 12-20 ms of
//     processor a megapixel here. No phone camera writes these (they write JPEG or HEIF); a
//     phone's screenshot is a PNG of some 3-6 megapixels (a long scrolling one of 1440 × 16000 is
//     23), and a photo in a lossless format does not fit 12 MiB past some 12 megapixels: only a
//     picture made to cost is larger. At 50 megapixels a GIF or BMP took 1.2-1.5 s and 200-300 MB.
inline constexpr qint64 maxPhotoPixels = 100'000'000;
inline constexpr qint64 maxOtherPhotoPixels = 24'000'000;
inline constexpr qint64 maxJpegMemory = 160'000'000;
inline constexpr int maxJpegScans = 200;
inline constexpr qint64 maxJpegScanBlocks = qint64(1) << 23;

// The bounds above, for the picture decoder.
PictureDecoder::Limits photoLimits();

// What the phone is told of a photo that is refused.
QString tooLarge();   // more bytes than maxPhotoBytes, past the pixel or memory bounds above
QString unreadable(); // not one of the five formats, does not decode, cut off, or past the scans

struct Result {
    QByteArray jpeg; // the avatar; empty when the photo is refused
    QString refusal; // why, in the phone's words
};

// The avatar from `photo`, or from `name` when no photo was sent (empty bytes).
Result make(const QByteArray& photo, const QString& name);

// The avatar from a photo, or why not.
Result fromPhoto(const QByteArray& photo);

// The generated avatar: a square of colourOf(name) with initialOf(name) large in white (an emoji
// keeps its own colours).
QImage fromName(const QString& name);
// The first user-perceived character of `name`: a letter with its marks, a whole emoji sequence
// (👨‍👩‍👧, 🇨🇳); a lower-case letter in upper case.
QString initialOf(const QString& name);
// A colour of its own for each name, the same on every run and every computer.
QColor colourOf(const QString& name);

// `image` as a JPEG of nothing but its pixels: no EXIF, no comment, no colour profile.
QByteArray encode(const QImage& image);

} // namespace AvatarMaker
} // namespace signwall
