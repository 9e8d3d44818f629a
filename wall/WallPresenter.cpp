#include "wall/WallPresenter.h"

#include "base/System.h"
#include "wall/AvatarPicture.h"
#include "wall/TileCycle.h"
#include "wall/TileLook.h"
#include "wall/TileSprite.h"
#include "wall/WallScene.h"

#include <algorithm>

namespace signwall {

WallPresenter::WallPresenter(TileCycle& cycle, WallScene& scene, Repaint repaint,
                             DecodeLater decodeLater)
    : cycle_(cycle), scene_(scene), repaint_(std::move(repaint)),
      decodeLater_(std::move(decodeLater))
{
    // The scene starts like the cycle: every tile at its design place, in number order, with
    // nothing to draw until its first relocation.
    for (int tile = 1; tile <= tileCount; ++tile) {
        const Card& card = cycle_.tile(tile).card;
        scene_.setPosition(tile - 1, QPointF(card.x, card.y));
        scene_.setOpacity(tile - 1, card.opacity);
        scene_.setVisible(tile - 1, card.visible);
    }
}

void WallPresenter::rebuildSprite(int tile)
{
    const Tile& t = cycle_.tile(tile);
    TileLook look;
    look.pictureFile = t.picture.file;
    // A name taken from a file name may hold bytes that are not UTF-8; the label shows them as
    // U+FFFD, while the name itself keeps them to find its file.
    look.name = System::displayText(t.label);
    look.scale = t.card.scale;
    look.turn = t.card.angle;
    look.shadowOpacity = TileLayout::shadowOpacity(tile);
    look.fillInset = TileLayout::fillInset(tile);

    waiting_[std::size_t(tile - 1)].reset();
    if (!look.pictureFile.isEmpty()) {
        const Key key{look.pictureFile,
                      TileSprite::pictureSize(look.scale, scene_.devicePixelRatio())};
        look.decoded = kept(key);
        if (!look.decoded && !decodeLater_) {
            look.decoded = AvatarPicture::load(key.file, key.size);
            keep(key, *look.decoded);
        } else if (!look.decoded) {
            look.pictureComing = true;
            waiting_[std::size_t(tile - 1)] = key;
            if (std::find(decoding_.begin(), decoding_.end(), key) == decoding_.end()) {
                decoding_.push_back(key);
                std::weak_ptr<bool> alive = alive_;
                decodeLater_(key.file, key.size, [this, alive, key](QImage picture) {
                    if (alive.lock())
                        pictureDecoded(key, std::move(picture));
                });
            }
        }
    }
    QRegion dirty = scene_.place(tile - 1, TileSprite::build(look, scene_.devicePixelRatio()),
                                 QPointF(t.card.x, t.card.y));
    dirty += scene_.setOpacity(tile - 1, t.card.opacity);
    repaint_(dirty);
}

void WallPresenter::pictureDecoded(const Key& key, QImage picture)
{
    std::erase(decoding_, key);
    keep(key, std::move(picture));
    for (int tile = 1; tile <= tileCount; ++tile)
        if (waiting_[std::size_t(tile - 1)] == key)
            rebuildSprite(tile);
}

std::optional<QImage> WallPresenter::kept(const Key& key)
{
    const auto found = std::find_if(kept_.begin(), kept_.end(),
                                    [&key](const auto& entry) { return entry.first == key; });
    if (found == kept_.end())
        return std::nullopt;
    auto entry = std::move(*found);
    kept_.erase(found);
    kept_.push_front(std::move(entry));
    return kept_.front().second;
}

void WallPresenter::keep(const Key& key, QImage picture)
{
    std::erase_if(kept_, [&key](const auto& entry) { return entry.first == key; });
    kept_.emplace_front(key, std::move(picture));
    while (kept_.size() > keptPictures)
        kept_.pop_back();
}

void WallPresenter::tileRelocated(int tile)
{
    rebuildSprite(tile);
    repaint_(scene_.raise(tile - 1));
}

void WallPresenter::tileOpacityChanged(int tile)
{
    repaint_(scene_.setOpacity(tile - 1, cycle_.tile(tile).card.opacity));
}

void WallPresenter::tileVisibilityChanged(int tile)
{
    repaint_(scene_.setVisible(tile - 1, cycle_.tile(tile).card.visible));
}

void WallPresenter::resize(QSize clientSize, qreal devicePixelRatio)
{
    const bool newRatio = !qFuzzyCompare(devicePixelRatio, scene_.devicePixelRatio());
    repaint_(scene_.resize(clientSize, devicePixelRatio));
    if (!newRatio)
        return;
    for (int tile = 1; tile <= tileCount; ++tile)
        if (!scene_.sprite(tile - 1).isNull())
            rebuildSprite(tile);
}

} // namespace signwall
