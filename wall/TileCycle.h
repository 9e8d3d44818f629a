#pragma once

#include "base/TileCount.h"
#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"
#include "wall/AnimationClock.h"
#include "wall/RandomSource.h"
#include "wall/Tile.h"
#include "wall/TileObserver.h"

#include <QSize>

#include <functional>
#include <memory>
#include <vector>

namespace signwall {

// What makes the wall move: a tile fades out, takes the next picture and name from the picture
// list, gets a random free place, turn and size, and fades in again. The intake tick starts the
// fade-outs; each fade animation's finish callback relocates its tile. Everything runs on the
// display thread.
//
// Tiles are numbered 1 to 24. The cycle owns them and their drawing order; the picture list, the
// picture folder and the clock belong to the window and must outlive the cycle.
class TileCycle {
public:
    // At most this many random places are tried for a relocated card.
    static constexpr int placeTries = 16;
    // Places are drawn from r(W - w - margin) + 25 whole numbers, for the outer size W and the
    // card's unscaled size w.
    static constexpr int placeMargin = 100;
    static constexpr int placeSlack = 25;

    // `draw` gives the random whole numbers (the window passes the process-wide generator);
    // `outerSize` gives the window's outer size (frame and title bar included), which places are
    // drawn from.
    TileCycle(PictureList& pictureList, const PictureFolder& folder, AnimationClock& clock,
              DrawFunction draw, std::function<QSize()> outerSize);
    TileCycle(const TileCycle&) = delete;
    TileCycle& operator=(const TileCycle&) = delete;

    void setObserver(TileObserver* observer) { observer_ = observer; }

    Tile& tile(int tile) { return *tiles_.at(tile - 1); }
    const Tile& tile(int tile) const { return *tiles_.at(tile - 1); }
    // Tile numbers from the bottom of the drawing order to the top; 24 is on top at creation.
    const std::vector<int>& drawingOrder() const { return order_; }

    // Start-up: the wall begins as the background alone.
    void makeAllTransparent();

    // Starts a tile's fade-out (used by the intake tick). A tile at rest (duration 0) completes it
    // at once and is relocated inside this call.
    void startFadeOut(int tile);

    // The finish callback of a tile's fade animation (`fltnmtn1Finish` .. `fltnmtn24Finish`).
    void fltnmtnFinish(int tile);

    // After a fade-out (opacity 0): hides the tile, gives it a new turn, fade duration, picture,
    // label, scale and free place, brings it to the top, shows it and starts its fade-in. After a
    // fade-in (opacity above 0) it changes nothing. With the picture list empty (every name
    // hidden) the tile stays transparent and at rest, as at start-up, showing nobody.
    void RelocateTile(int tile);

    // A name the operator hid (already out of the picture list): every tile that shows it, letter
    // case aside, starts its fade-out now and comes back with the next name. A tile still
    // transparent at the start of its fade-in is relocated at once; one part way through its
    // fade-in fades out from where it stands; one already fading out goes on.
    void takeOff(const QString& pictureName);

    // Whether the tile's card overlaps any of the other 23 cards, whatever their state.
    bool TileOverlapsOthers(int tile) const;

private:
    void setVisible(int tile, bool visible);
    void bringToTop(int tile);
    // One coordinate of a place: draw(r(outer - size - 100) + 25).
    double drawPlace(int outer, double size);

    PictureList& pictureList_;
    const PictureFolder& folder_;
    DrawFunction draw_;
    std::function<QSize()> outerSize_;
    std::vector<std::unique_ptr<Tile>> tiles_;
    std::vector<int> order_;
    TileObserver* observer_ = nullptr;
};

} // namespace signwall
