#pragma once

#include "wall/Card.h"
#include "wall/FadeAnimation.h"
#include "wall/TileLayout.h"

#include <QString>

namespace signwall {

// What a tile's picture control holds: the file of the picture it shows and, as its hint, the
// picture name, which the tile cycle copies into the label. The file is decoded on the picture
// worker when the tile's sprite is built, at the size it is drawn at; a file that does not decode
// shows a placeholder.
struct TilePicture {
    QString file;
    QString hint;
};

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
