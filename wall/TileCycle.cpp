#include "wall/TileCycle.h"

#include "wall/TileGeometry.h"

#include <algorithm>
#include <cmath>

namespace signwall {

TileCycle::TileCycle(PictureList& pictureList, const PictureFolder& folder, AnimationClock& clock,
                     DrawFunction draw, std::function<QSize()> outerSize)
    : pictureList_(pictureList), folder_(folder), draw_(std::move(draw)),
      outerSize_(std::move(outerSize))
{
    tiles_.reserve(tileCount);
    order_.reserve(tileCount);
    for (int n = 1; n <= tileCount; ++n) {
        auto tile = std::make_unique<Tile>(n, clock);
        tile->fade.setOnFinish([this, n] { fltnmtnFinish(n); });
        tile->fade.setOnOpacityChanged([this, n] {
            if (observer_)
                observer_->tileOpacityChanged(n);
        });
        tiles_.push_back(std::move(tile));
        order_.push_back(n);
    }
}

void TileCycle::makeAllTransparent()
{
    for (int n = 1; n <= tileCount; ++n) {
        tile(n).card.opacity = 0.0;
        if (observer_)
            observer_->tileOpacityChanged(n);
    }
}

void TileCycle::startFadeOut(int n)
{
    FadeAnimation& fade = tile(n).fade;
    fade.setReverse(true);
    fade.start();
}

void TileCycle::fltnmtnFinish(int n)
{
    RelocateTile(n);
}

void TileCycle::RelocateTile(int n)
{
    Tile& t = tile(n);
    Card& card = t.card;
    // The run that just ended was a fade-in: the tile stays where it is, fully shown.
    if (card.opacity > 0.0)
        return;
    if (pictureList_.count() == 0) {
        // The last names were hidden. The tile rests transparent, with nothing of the hidden
        // person left on it; its next fade-out completes at once, as after start-up. A fade-in
        // still waiting out its delay would show the old sprite again: it ends here.
        t.fade.stop();
        t.fade.setDuration(0.0f);
        t.fade.setReverse(false);
        t.picture = TilePicture{};
        t.label.clear();
        return;
    }

    setVisible(n, false);
    card.angle = draw_(30) - 15;
    t.fade.setDuration(float(draw_(2) + 2));
    t.fade.setReverse(false);

    // Never fails: a name whose file does not decode still moves the cursor on, and the renderer
    // shows the tile with a placeholder and the name, so the tile always comes back.
    if (const auto shown = pictureList_.ShowNextPicture(folder_))
        t.picture = TilePicture{shown->file, shown->name};
    t.label = t.picture.hint;

    const int k = draw_(30);
    card.scale = float(k / 100.0 + 1.3);

    // Read once: nothing can resize the window while a tile is being placed.
    const QSize outer = outerSize_();
    for (int attempt = 0; attempt < placeTries; ++attempt) {
        card.x = drawPlace(outer.width(), Card::width);
        card.y = drawPlace(outer.height(), Card::height);
        if (!TileOverlapsOthers(n))
            break;
    }
    // When every try overlapped, the card keeps the last place and still goes on top.

    bringToTop(n);
    if (observer_)
        observer_->tileRelocated(n);
    setVisible(n, true);
    t.fade.start();
}

void TileCycle::takeOff(const QString& pictureName)
{
    const QString key = pictureName.toCaseFolded();
    for (int n = 1; n <= tileCount; ++n) {
        Tile& t = tile(n);
        if (t.picture.file.isEmpty() || t.picture.hint.toCaseFolded() != key || !t.card.visible)
            continue;
        if (t.fade.running() && t.fade.reverse())
            continue; // leaving already; its relocation takes the next name
        if (t.card.opacity <= 0.0) {
            RelocateTile(n); // nothing of it shows yet: straight to the next name
        } else if (t.fade.running() && t.fade.delayLeft() <= 0.0) {
            // Half faded in: a new fade-out would wait out its delay and then jump to full
            // opacity, flashing the card the operator just hid. The fade-in turns round instead;
            // step() counts its time down from where it stands, so it fades out from the present
            // opacity and ends at exactly 0, which relocates the tile as any fade-out does.
            t.fade.setReverse(true);
        } else {
            startFadeOut(n);
        }
    }
}

double TileCycle::drawPlace(int outer, double size)
{
    const int range = int(std::lround(outer - size - placeMargin)) + placeSlack;
    // In a window less than 197 wide or 221 high the range is empty. Drawing from it would put the
    // card far outside the window, so the card goes to 0 on that axis instead, and no number is
    // drawn for it: the other draws keep their order.
    if (range < 1)
        return 0.0;
    return draw_(range);
}

bool TileCycle::TileOverlapsOthers(int n) const
{
    // Every other card blocks a place, whatever its state: transparent, fading, hidden or never
    // moved from its design place. A card is skipped by identity, not by where it stands.
    const Card& card = tile(n).card;
    for (int other = 1; other <= tileCount; ++other) {
        if (other == n)
            continue;
        if (TilesOverlap(card, tile(other).card))
            return true;
    }
    return false;
}

void TileCycle::setVisible(int n, bool visible)
{
    Card& card = tile(n).card;
    if (card.visible == visible)
        return;
    card.visible = visible;
    if (observer_)
        observer_->tileVisibilityChanged(n);
}

void TileCycle::bringToTop(int n)
{
    std::erase(order_, n);
    order_.push_back(n);
}

} // namespace signwall
