#pragma once

namespace signwall {

// What the presenter hears from the tile cycle, so that it builds a tile's sprite only when the
// tile gets a new picture, label, turn or size (and once more when that picture comes decoded, or
// the screen's pixel ratio changes), and has only the tiles that changed repainted.
class TileObserver {
public:
    virtual ~TileObserver() = default;

    // The tile has its new picture, label, turn, scale and place and is on top of the drawing
    // order; called once per relocation, while the card is still hidden, just before it is shown.
    virtual void tileRelocated(int /*tile*/) {}
    // The card's opacity changed. Called on every step of a fade, so it must stay cheap.
    virtual void tileOpacityChanged(int /*tile*/) {}
    // The card was hidden or shown.
    virtual void tileVisibilityChanged(int /*tile*/) {}
};

} // namespace signwall
