#pragma once

#include <QRectF>

#include <vector>

namespace signwall {

// Where the draw screen puts its winners' places: a grid of upright cards of the wall's own look,
// as large as the area lets them be. The grid takes the number of columns that gives the largest
// cards, fills its rows from the top left, and centres the last row and the whole grid, so that
// one winner stands alone in the middle and fifty still fit a 1024 by 768 projector.
namespace DrawLayout {

struct Place {
    QPointF topLeft;  // of the unturned card, logical pixels
    double scale = 1; // of the wall's card (TileLayout::cardWidth by cardHeight)

    // The card itself, unturned, in logical pixels.
    QRectF card() const;
};

// The places of `count` cards within `area`, none larger than `maxScale` times the wall's card.
std::vector<Place> places(const QRectF& area, int count, double maxScale);

} // namespace DrawLayout
} // namespace signwall
