#pragma once

#include "rotation/PictureList.h"
#include "wall/Card.h"
#include "wall/FadeAnimation.h"
#include "wall/TileLayout.h"

#include <QString>

namespace signwall {

// One of the wall's 24 tiles: its card, the picture it shows, its name label and its fade
// animation (`rctngl`, `img`, `lbl` and `fltnmtn` with the tile's number). At creation it stands
// at its design place, unscaled, unturned, opaque and shown, with no picture and an empty label.
struct Tile {
    Tile(int number, AnimationClock& clock) : number(number), fade(card, clock)
    {
        const QPointF place = TileLayout::designPlace(number);
        card.x = place.x();
        card.y = place.y();
    }
    Tile(const Tile&) = delete;
    Tile& operator=(const Tile&) = delete;

    const int number;    // 1..24
    Card card;           // where the tile stands, its turn, size and opacity
    TilePicture picture; // its file and, as hint, its picture name
    QString label;       // the name label's text
    FadeAnimation fade;
};

} // namespace signwall
