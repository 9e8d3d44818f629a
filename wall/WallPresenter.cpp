#include "wall/WallPresenter.h"

#include "base/System.h"
#include "wall/TileCycle.h"
#include "wall/TileLook.h"
#include "wall/TileSprite.h"
#include "wall/WallScene.h"

#include <limits>

namespace signwall {

WallPresenter::WallPresenter(TileCycle& cycle, WallScene& scene, Repaint repaint,
                             PictureWorker& worker)
    : cycle_(cycle), scene_(scene), repaint_(std::move(repaint)),
      pictures_(worker, keptPictures, std::numeric_limits<qint64>::max(),
                [this](const Key& key) { pictureDecoded(key); })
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
    // A name taken from a file name may hold bytes that are not UTF-8; the label shows them as
    // U+FFFD, while the name itself keeps them to find its file.
    look.name = System::displayText(t.label);
    look.scale = t.card.scale;
    look.turn = t.card.angle;
    look.shadowOpacity = TileLayout::shadowOpacity(tile);
    look.fillInset = TileLayout::fillInset(tile);

    waiting_[std::size_t(tile - 1)].reset();
    if (!t.picture.file.isEmpty()) {
        const Key key = PictureCache::keyOf(
            t.picture.file, TileSprite::pictureSize(look.scale, scene_.devicePixelRatio()));
        look.picture = pictures_.find(key);
        if (!look.picture) {
            waiting_[std::size_t(tile - 1)] = key;
            pictures_.request(key);
        }
    }
    QRegion dirty = scene_.place(tile - 1, TileSprite::build(look, scene_.devicePixelRatio()),
                                 QPointF(t.card.x, t.card.y));
    dirty += scene_.setOpacity(tile - 1, t.card.opacity);
    repaint_(dirty);
}

void WallPresenter::pictureDecoded(const Key& key)
{
    for (int tile = 1; tile <= tileCount; ++tile)
        if (waiting_[std::size_t(tile - 1)] == key)
            rebuildSprite(tile);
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
