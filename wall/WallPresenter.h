#pragma once

#include "base/TileCount.h"
#include "wall/TileObserver.h"

#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace signwall {

class TileCycle;
class WallScene;

// Keeps what the window paints in step with the tile cycle: a relocated tile gets a new sprite
// (built once, at its scale, turn and the screen's pixel ratio), a fade step only changes the
// tile's opacity, and every change asks the window to repaint just the region it made stale.
//
// Avatars are decoded away from the display thread when a `DecodeLater` is given: a relocated tile
// whose picture is not at hand is built at once with a white space where the picture goes (the
// card is still transparent then, at the start of its fade-in), and built again when the picture
// comes. The last few pictures decoded are kept, so a short list of names costs no decode at all.
class WallPresenter : public TileObserver {
public:
    using Repaint = std::function<void(const QRegion&)>;
    // Decodes `file` at `size` elsewhere (PictureDecoder::decodeWholeStretched) and calls `done`
    // with the picture later, on the display thread.
    using DecodeLater =
        std::function<void(const QString& file, QSize size, std::function<void(QImage)> done)>;

    // How many decoded pictures are kept. Each is at most a card's picture at the largest scale
    // (about 180 by 180 pixels, or 350 by 350 at pixel ratio 2).
    static constexpr std::size_t keptPictures = 8;

    // Without `decodeLater` every picture is decoded on the spot, on the display thread.
    WallPresenter(TileCycle& cycle, WallScene& scene, Repaint repaint,
                  DecodeLater decodeLater = {});

    void tileRelocated(int tile) override;
    void tileOpacityChanged(int tile) override;
    void tileVisibilityChanged(int tile) override;

    // The client area's new size or pixel ratio. Sprites are rebuilt when the ratio changes (the
    // window moved to a screen of another scale), so text and pictures stay crisp.
    void resize(QSize clientSize, qreal devicePixelRatio);

    // Whether tile `tile`'s sprite still waits for its picture.
    bool waitsForPicture(int tile) const { return bool(waiting_[std::size_t(tile - 1)]); }

private:
    struct Key {
        QString file;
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
    DecodeLater decodeLater_;
    std::deque<std::pair<Key, QImage>> kept_; // the most recently used first
    std::deque<Key> decoding_;
    std::array<std::optional<Key>, tileCount> waiting_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace signwall
