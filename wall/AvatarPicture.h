#pragma once

#include <QRectF>

class QPainter;

namespace signwall {

// The stand-in for a tile's avatar when the file does not decode, so an attendee whose download
// failed still appears with the name.
namespace AvatarPicture {

// A light grey square with a simple person silhouette, filling `box`.
void paintPlaceholder(QPainter& painter, const QRectF& box);

} // namespace AvatarPicture
} // namespace signwall
