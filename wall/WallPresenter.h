#pragma once

#include "base/System.h"
#include "base/TileCount.h"
#include "wall/TileObserver.h"

#include <QImage>
#include <QObject>
#include <QRegion>
#include <QSize>
#include <QString>

#include <array>
#include <deque>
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
    // A decoded picture is the picture of one version of a file: the intake tick replaces a broken
    // picture with a whole copy under the same name, and the copy must not be shown as the
    // placeholder kept for the broken one.
    struct Key {
        QString file;
        System::FileIdentity version;
        QSize size;
        bool operator==(const Key&) const = default;
    };

    void rebuildSprite(int tile);
    std::optional<QImage> kept(const Key& key);
    void keep(const Key& key, QImage picture);
    void pictureDecoded(const Key& key, QImage picture);

    TileCycle& cycle_;
    WallScene& scene_;
    Repaint repaint_;
    PictureWorker& worker_;
    std::deque<std::pair<Key, QImage>> kept_; // the most recently used first
    std::deque<Key> decoding_;
    std::array<std::optional<Key>, tileCount> waiting_; // what each tile's sprite waits for
    // Decoded pictures are delivered while this lives, that is while the presenter does.
    QObject context_;
};

} // namespace signwall
