#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

namespace signwall {

// A tile's avatar: decoded straight to the size it is drawn at, or a neutral stand-in when the
// file does not decode, so an attendee whose download failed still appears with the name.
namespace AvatarPicture {

// `path` stretched to exactly `size` device pixels; a null image when it does not decode.
QImage load(const QString& path, QSize size);

// A light grey square with a simple person silhouette, filling `box`.
void paintPlaceholder(QPainter& painter, const QRectF& box);

} // namespace AvatarPicture
} // namespace signwall
