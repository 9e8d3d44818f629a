#include "wall/TileGeometry.h"

#include <cmath>
#include <numbers>

namespace signwall {

AbsoluteRect absoluteRect(const Card& card)
{
    // The card is scaled about its top-left corner, turned about the centre of the scaled card and
    // moved to (x, y). The corners (0, 0) and (w, h) are symmetric about that centre, so both land
    // at the centre plus or minus the turned half-diagonal (a, b).
    const double s = card.scale;
    const double theta = card.angle * std::numbers::pi / 180.0;
    const double w = Card::width;
    const double h = Card::height;
    const double cx = card.x + s * w / 2.0;
    const double cy = card.y + s * h / 2.0;
    const double a = s / 2.0 * (w * std::cos(theta) - h * std::sin(theta));
    const double b = s / 2.0 * (w * std::sin(theta) + h * std::cos(theta));
    return {cx - a, cy - b, cx + a, cy + b};
}

bool TilesOverlap(const AbsoluteRect& a, const AbsoluteRect& b)
{
    return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}

bool TilesOverlap(const Card& a, const Card& b)
{
    return TilesOverlap(absoluteRect(a), absoluteRect(b));
}

} // namespace signwall
