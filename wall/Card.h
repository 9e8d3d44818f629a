#pragma once

#include "wall/TileLayout.h"

namespace signwall {

// The state of one tile's card (`rctngl1` to `rctngl24`): everything that moves, turns, scales,
// fades or hides a tile. The card scales about its top-left corner, turns about the centre of the
// scaled card, and then moves to (x, y); its picture, label and shadow follow it.
struct Card {
    static constexpr double width = TileLayout::cardWidth;   // unscaled
    static constexpr double height = TileLayout::cardHeight; // unscaled

    double x = 0.0; // top-left corner in client coordinates, logical pixels
    double y = 0.0;
    // One factor for both axes: a relocation stores the horizontal scale and copies it to the
    // vertical one, so they never differ. Kept as a 32-bit float like the stored scale it mirrors.
    float scale = 1.0f;
    int angle = 0;        // degrees, clockwise on screen
    double opacity = 1.0; // 0 transparent .. 1 opaque; applies to the whole tile
    bool visible = true;  // a hidden card is not drawn and its fade cannot be started
};

} // namespace signwall
