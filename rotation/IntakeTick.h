#pragma once

#include "rotation/IntakeFiles.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace signwall {

class PictureFolder;
class PictureList;
class PictureWorker;

// The intake tick: what the window's timer `tmr1` does every 2000 ms. It takes the pictures the
// poller has left in the staging folder `qdtmp/` into the picture folder and the picture list, then
// starts the change of one tile, the one under the tile cursor `imgIndex`.
//
// The window's `tmr1Timer` calls run(). The tick disarms the timer first and arms it again on every
// way out, so ticks never overlap and the next one comes 2000 ms after this one ends, however long
// this one took. No error leaves it and nothing is shown or logged: the poller writes every staged
// file again on its next pass, so whatever a tick could not do, a later tick does.
//
// The staged copies of a name the operator hid (PictureList::hide) are deleted unseen.
//
// The tick never decodes. Each picture taken in is checked once on the picture worker; an empty or
// cut-off download still puts the attendee on the wall, with a placeholder, and a later whole copy
// of the same name takes its place.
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
        // Holds the display thread for `ms` milliseconds.
        std::function<void(int ms)> pause;
    };

    // `programFolder` ends in "/"; the staged files are in its "qdtmp/". `pictureList`,
    // `pictureFolder` and `worker` outlive the tick. `files` defaults to the real file system.
    IntakeTick(const QString& programFolder, PictureList& pictureList, PictureFolder& pictureFolder,
               Window window, PictureWorker& worker, std::unique_ptr<IntakeFiles> files = nullptr);

    // One tick. Never throws.
    void run() noexcept;

private:
    void takeInStaged();
    bool adoptFromDisk(const QString& fileName);
    void takeInNew(const QString& fileName);
    bool mayMendBroken(const QString& fileName);
    void checkCopy(const QString& fileName);
    void copyChecked(const QString& fileName, const QString& snapshot, bool whole);
    void deleteStaged(const QString& fileName);
    void startNextTile();

    QString stagingFolder_;
    PictureList& pictureList_;
    PictureFolder& pictureFolder_;
    Window window_;
    PictureWorker& worker_;
    std::unique_ptr<IntakeFiles> files_;
    int tileCursor_ = 0; // `imgIndex`: 0 before the first tile; outside 1..24 means tile 1
    // Case-folded file names of the pictures in the picture folder that do not decode (an empty or
    // cut-off download): a whole staged copy replaces them.
    QSet<QString> broken_;
    // Case-folded file names with a check under way, of the picture in the folder or of a copy
    // that may replace it. Until the answer comes the name may be broken, so its later staged
    // copies stay staged: deleted as copies of a whole picture they would be lost for good.
    QSet<QString> checking_;
    // Staged copies are checked as private snapshots that nothing else writes, so the answer is
    // about the very bytes that then replace the picture or are thrown away.
    int snapshots_ = 0;
    // Answers from the worker are delivered while this lives, that is while the tick does.
    QObject context_;
};

} // namespace signwall
