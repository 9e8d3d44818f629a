#pragma once

#include "wall/TileObserver.h"

#include <QRegion>
#include <QSize>

#include <functional>

namespace signwall {

class TileCycle;
class WallScene;

// Keeps what the window paints in step with the tile cycle: a relocated tile gets a new sprite
// (built once, at its scale, turn and the screen's pixel ratio), a fade step only changes the
// tile's opacity, and every change asks the window to repaint just the region it made stale.
class WallPresenter : public TileObserver {
public:
    using Repaint = std::function<void(const QRegion&)>;

    WallPresenter(TileCycle& cycle, WallScene& scene, Repaint repaint);

    void tileRelocated(int tile) override;
    void tileOpacityChanged(int tile) override;
    void tileVisibilityChanged(int tile) override;

    // The client area's new size or pixel ratio. Sprites are rebuilt when the ratio changes (the
    // window moved to a screen of another scale), so text and pictures stay crisp.
    void resize(QSize clientSize, qreal devicePixelRatio);

private:
    void rebuildSprite(int tile);

    TileCycle& cycle_;
    WallScene& scene_;
    Repaint repaint_;
};

} // namespace signwall
