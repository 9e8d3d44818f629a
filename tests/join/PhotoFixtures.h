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

} // namespace signwall::test
