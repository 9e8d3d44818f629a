#pragma once

#include "wall/Card.h"

namespace signwall {

// A card's absolute rectangle: the left and top edges are where the card's own top-left corner
// (0, 0) lands after scale, turn and move, the right and bottom edges where its own bottom-right
// corner (121, 145) lands. It is not the bounding box of the turned card: a clockwise turn makes it
// narrower and taller than the unturned card, an anticlockwise one wider and lower. Its edges are
// kept as they fall, never sorted, because that is the rectangle free places are judged by.
struct AbsoluteRect {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    friend bool operator==(const AbsoluteRect&, const AbsoluteRect&) = default;
};

AbsoluteRect absoluteRect(const Card& card);

// Whether the absolute rectangles of `a` and `b` overlap: all four strict comparisons hold, so
// rectangles that only touch along an edge or at a corner do not overlap.
bool TilesOverlap(const AbsoluteRect& a, const AbsoluteRect& b);
bool TilesOverlap(const Card& a, const Card& b);

} // namespace signwall
