#include "wall/AvatarPicture.h"

#include <QPainter>
#include <QPainterPath>

namespace signwall::AvatarPicture {

void paintPlaceholder(QPainter& painter, const QRectF& box)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillRect(box, QColor(0xE3, 0xE3, 0xE3));
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setBrush(QColor(0xB4, 0xB4, 0xB4));
    const qreal w = box.width();
    const qreal h = box.height();
    const QPointF centre = box.center();
    // Head, then shoulders as the top of a wide ellipse cut off by the bottom of the square.
    painter.drawEllipse(QPointF(centre.x(), box.top() + 0.38 * h), 0.17 * w, 0.17 * h);
    painter.drawEllipse(QPointF(centre.x(), box.top() + 1.02 * h), 0.34 * w, 0.42 * h);
    painter.restore();
}

} // namespace signwall::AvatarPicture
