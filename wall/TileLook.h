#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace signwall {

// What one tile's sprite shows and how the card is scaled and turned. The card's position is not
// part of it: a sprite is the same wherever the card stands.
struct TileLook {
    // The avatar, decoded on the picture worker at TileSprite::pictureSize. None while the tile has
    // no picture yet or its decode is under way: the card is then white where the picture goes,
    // until the sprite is built again with it. A null image when the file does not decode: the
    // placeholder shows.
    std::optional<QImage> picture;
    QString name;               // the label's text
    double scale = 1.0;         // both axes, about the card's top-left corner
    int turn = 0;               // degrees, clockwise, about the centre of the scaled card
    double shadowOpacity = 0.4; // 0.9 for tile 1, 0.4 for the others
    double fillInset = 0.0;     // 0.5 for tiles 12 to 24: their white fill keeps clear of the edge
    double labelScale = 1.0;    // the name's size over the wall's (the draw screen's are larger)
};

} // namespace signwall
