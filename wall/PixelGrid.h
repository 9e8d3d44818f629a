#pragma once

#include <QRect>
#include <QRectF>

#include <cmath>

namespace signwall {

// The smallest whole-numbered rectangle that covers `rect`: a partly covered pixel at an edge is
// one the painting touches, so it is stale and must be painted again. (QRectF::toAlignedRect adds
// a pixel where an edge falls just past a whole number by rounding error; this does not.)
inline QRect outward(const QRectF& rect)
{
    return QRect(QPoint(int(std::floor(rect.left())), int(std::floor(rect.top()))),
                 QPoint(int(std::ceil(rect.right())) - 1, int(std::ceil(rect.bottom())) - 1));
}

} // namespace signwall
