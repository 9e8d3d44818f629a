#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace signwall {

// Decoding of picture files for the wall. Every picture is recognised by its content, never by its
// name (a PNG saved as x.jpg loads), and is decoded straight to the size it will be drawn at, so a
// large photo neither holds the display thread nor hits the image reader's memory limit.
namespace PictureDecoder {

// Decodes `path` stretched to exactly `size` (proportions not kept, as a tile's picture is shown).
// A null image when the file is missing, empty or not a picture.
QImage decodeStretched(const QString& path, QSize size);

// Decodes `path` keeping its proportions, shrunk to fit within `bound` when it is larger (never
// enlarged). On failure returns a null image and sets `error` to a message that names the file.
QImage decodeWithin(const QString& path, QSize bound, QString* error);

// Whether the file reaches its format's end: the end-of-image marker of a JPEG, the IEND chunk of
// a PNG (other formats are taken as they are). A download cut short still decodes in the JPEG
// reader, with the missing rows grey and no error, so this is what tells it from a whole picture.
bool isComplete(const QString& path);

// Whether `path` holds a whole picture that decodes (checked at a small size, so it is cheap).
bool decodes(const QString& path);

} // namespace PictureDecoder
} // namespace signwall
