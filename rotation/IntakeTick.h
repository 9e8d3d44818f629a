#pragma once

#include "rotation/IntakeFiles.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace signwall {

class PictureFolder;
class PictureList;

// The intake tick: what the window's timer `tmr1` does every 2000 ms. It takes the pictures the
// poller has left in the staging folder `qdtmp/` into the picture folder and the picture list, then
// starts the change of one tile, the one under the tile cursor `imgIndex`.
//
// The window's `tmr1Timer` calls run(). The tick disarms the timer first and arms it again on every
// way out, so ticks never overlap and the next one comes 2000 ms after this one ends, however long
// this one took. No error leaves it and nothing is shown or logged: the poller writes every staged
// file again on its next pass, so whatever a tick could not do, a later tick does.
class IntakeTick {
public:
    // How long the display thread rests after each picture taken in.
    static constexpr int kPausePerPictureMs = 100;

    // What the tick asks of its window.
    struct Window {
        std::function<void()> disarm; // stop tmr1
        std::function<void()> arm;    // start tmr1 again: the next tick comes a full interval later
        // Starts the fade-out of tile 1..24. May throw: the tick then ends with the cursor unmoved,
        // and the next tick starts the same tile.
        std::function<void(int tile)> startFadeOut;
        // Holds the display thread for `ms` milliseconds; when empty, the thread sleeps.
        std::function<void(int ms)> pause;
        // Checks away from the display thread whether `file` holds a whole picture, and calls
        // `whole` with the answer later, on the display thread. When empty, the tick checks with
        // its files' decodes() on the spot.
        std::function<void(const QString& file, std::function<void(bool)> whole)> checkLater;
    };

    // `programFolder` ends in "/"; the staged files are in its "qdtmp/". `pictureList` and
    // `pictureFolder` belong to the window and outlive the tick. `files` defaults to the real
    // file system.
    IntakeTick(const QString& programFolder, PictureList& pictureList, PictureFolder& pictureFolder,
               Window window, std::unique_ptr<IntakeFiles> files = nullptr);

    // One tick. Never throws.
    void run() noexcept;

    // The number of the tile whose fade-out the next tick starts; 0 before the first tile, and any
    // value outside 1..24 means tile 1.
    int tileCursor() const { return tileCursor_; }

private:
    void takeInStaged();
    bool adoptFromDisk(const QString& fileName);
    void takeInNew(const QString& fileName);
    bool replaceBroken(const QString& fileName);
    void replaceWith(const QString& fileName, const QString& staged);
    void check(const QString& file, std::function<void(bool)> whole);
    void deleteStaged(const QString& fileName);
    void startNextTile();

    QString stagingFolder_;
    PictureList& pictureList_;
    PictureFolder& pictureFolder_;
    Window window_;
    std::unique_ptr<IntakeFiles> files_;
    int tileCursor_ = 0;
    // Case-folded file names of the pictures in the picture folder that do not decode (an empty or
    // cut-off download). Each picture is checked once, when it is taken in, so a tick decodes a
    // staged copy only for a name in this set.
    QSet<QString> broken_;
    // Case-folded file names whose staged copy is being checked: it stays staged until the answer.
    QSet<QString> checking_;
    // Whether the tick still exists when a check's answer comes.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace signwall
