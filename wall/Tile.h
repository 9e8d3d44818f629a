#pragma once

#include "rotation/PictureList.h"
#include "wall/Card.h"
#include "wall/FadeAnimation.h"
#include "wall/TileLayout.h"

#include <QString>

namespace signwall {

// One of the wall's 24 tiles: its card, the picture it shows, its name label and its fade
// animation. At creation it stands at its design place, unscaled, unturned, opaque and shown, with
// no picture and an empty label.
struct Tile {
    Tile(int number, AnimationClock& clock) : number(number), fltnmtn(rctngl, clock)
    {
        const QPointF place = TileLayout::designPlace(number);
        rctngl.x = place.x();
        rctngl.y = place.y();
    }
    Tile(const Tile&) = delete;
    Tile& operator=(const Tile&) = delete;

    const int number; // 1..24
    Card rctngl;      // the card
    TilePicture img;  // the picture: its file and, as hint, its picture name
    QString lbl;      // the name label's text
    FadeAnimation fltnmtn;
};

} // namespace signwall
