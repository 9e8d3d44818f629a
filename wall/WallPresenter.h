#pragma once

#include "base/TileCount.h"
#include "wall/PictureCache.h"
#include "wall/TileObserver.h"

#include <QRegion>
#include <QSize>

#include <array>
#include <functional>
#include <optional>

namespace signwall {

class PictureWorker;
class TileCycle;
class WallScene;

// Keeps what the window paints in step with the tile cycle: a relocated tile gets a new sprite
// (built once, at its scale, turn and the screen's pixel ratio), a fade step only changes the
// tile's opacity, and every change asks the window to repaint just the region it made stale.
//
// Avatars are decoded on the picture worker: a relocated tile whose picture is not at hand is built
// at once with a white space where the picture goes (the card is still transparent then, at the
// start of its fade-in), and built again when the picture comes. The last few pictures decoded are
// kept, so a short list of names costs no decode at all.
class WallPresenter : public TileObserver {
public:
    using Repaint = std::function<void(const QRegion&)>;

    // How many decoded pictures are kept. Each is at most a card's picture at the largest scale
    // (about 180 by 180 pixels, or 350 by 350 at pixel ratio 2).
    static constexpr std::size_t keptPictures = 8;

    // `worker` outlives the presenter.
    WallPresenter(TileCycle& cycle, WallScene& scene, Repaint repaint, PictureWorker& worker);

    void tileRelocated(int tile) override;
    void tileOpacityChanged(int tile) override;
    void tileVisibilityChanged(int tile) override;

    // The client area's new size or pixel ratio. Sprites are rebuilt when the ratio changes (the
    // window moved to a screen of another scale), so text and pictures stay crisp.
    void resize(QSize clientSize, qreal devicePixelRatio);

private:
    using Key = PictureCache::Key;

    void rebuildSprite(int tile);
    void pictureDecoded(const Key& key);

    TileCycle& cycle_;
    WallScene& scene_;
    Repaint repaint_;
    std::array<std::optional<Key>, tileCount> waiting_; // what each tile's sprite waits for
    // Declared last: it goes first, and with it every decode still to be delivered.
    PictureCache pictures_;
};

} // namespace signwall
