#include "rotation/IntakeTick.h"

#include "base/PictureWorker.h"
#include "base/System.h"
#include "base/TileCount.h"
#include "base/WallError.h"
#include "base/WorkingFolders.h"
#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"

namespace signwall {

namespace {

// Calls one of the window's hooks; arming and disarming must happen even if the other fails.
void callQuietly(const std::function<void()>& hook) noexcept
{
    try {
        if (hook)
            hook();
    } catch (...) {
    }
}

} // namespace

IntakeTick::IntakeTick(const QString& programFolder, PictureList& pictureList,
                       PictureFolder& pictureFolder, Window window, PictureWorker& worker,
                       std::unique_ptr<IntakeFiles> files)
    : stagingFolder_(WorkingFolders::stagingFolder(programFolder)), pictureList_(pictureList),
      pictureFolder_(pictureFolder), window_(std::move(window)), worker_(worker),
      files_(files ? std::move(files) : std::make_unique<IntakeFiles>())
{
}

void IntakeTick::run() noexcept
{
    callQuietly(window_.disarm);
    try {
        takeInStaged();
        if (pictureList_.count() > 0)
            startNextTile();
    } catch (...) {
        // The tick ends where it failed. What it left undone is still on disk, or still under the
        // tile cursor, for the next tick.
    }
    callQuietly(window_.arm);
}

void IntakeTick::takeInStaged()
{
    // One listing per tick: a file the poller finishes after this waits for the next tick.
    const QStringList staged = files_->listStaged(stagingFolder_);
    for (const QString& fileName : staged) {
        // A name the operator hid never comes back: its copies go as those of a known name do,
        // also after a restart, when the picture folder no longer holds it.
        if (pictureList_.isHidden(WorkingFolders::pictureNameOf(fileName))) {
            deleteStaged(fileName);
            continue;
        }
        if (pictureFolder_.contains(fileName) || adoptFromDisk(fileName)) {
            if (!mayMendBroken(fileName))
                deleteStaged(fileName);
            continue;
        }
        try {
            takeInNew(fileName);
        } catch (...) {
            // Only this file is abandoned; it stays staged and is tried again.
        }
    }
}

bool IntakeTick::adoptFromDisk(const QString& fileName)
{
    // The index knows every file the tick moved in; a file put into the picture folder by other
    // means is found on disk, and from then on counts as the folder's (its staged copies are
    // deleted), though its name never enters the picture list. Without this look its staged
    // copies could be neither moved (the move never replaces) nor deleted.
    const QString onDisk = files_->findInFolder(pictureFolder_.path(), fileName);
    if (onDisk.isEmpty())
        return false;
    pictureFolder_.add(onDisk);
    return true;
}

void IntakeTick::takeInNew(const QString& fileName)
{
    const QString target = pictureFolder_.path() + fileName;
    // Never over an entry already there: a picture, once taken in, stays for the run.
    if (!files_->moveNoReplace(stagingFolder_ + fileName, target))
        return;
    pictureFolder_.add(fileName);
    pictureList_.insertAtCursor(WorkingFolders::pictureNameOf(fileName));
    // Nothing replaces the picture while its check is under way (its staged copies wait), so the
    // answer is about the file that stays in the folder.
    const QString folded = fileName.toCaseFolded();
    checking_.insert(folded);
    worker_.check(&context_, target, [this, folded](bool whole) {
        checking_.remove(folded);
        if (!whole)
            broken_.insert(folded);
    });
    window_.pause(kPausePerPictureMs);
}

bool IntakeTick::mayMendBroken(const QString& fileName)
{
    const QString folded = fileName.toCaseFolded();
    if (checking_.contains(folded))
        return true; // stays staged until the answer; a later pass's copy replaces it there
    if (!broken_.contains(folded))
        return false; // a copy of a whole picture
    checkCopy(fileName);
    return true;
}

void IntakeTick::checkCopy(const QString& fileName)
{
    // The copy leaves the poller's name for one of the tick's own before it is checked: a newer
    // copy the poller writes meanwhile is a new staged file, and the answer still speaks of this
    // one. The name is not a picture file name, so no tick lists it, and start-up clears it away
    // with the staging folder's other files. A failed move leaves the copy staged for the next
    // tick.
    const QString snapshot =
        stagingFolder_ + QStringLiteral(".checking-%1").arg(QString::number(++snapshots_));
    if (!files_->moveReplacing(stagingFolder_ + fileName, snapshot))
        return;
    checking_.insert(fileName.toCaseFolded());
    worker_.check(&context_, snapshot, [this, fileName, snapshot](bool whole) {
        copyChecked(fileName, snapshot, whole);
    });
}

void IntakeTick::copyChecked(const QString& fileName, const QString& snapshot, bool whole)
{
    const QString folded = fileName.toCaseFolded();
    checking_.remove(folded);
    if (!whole) {
        files_->remove(snapshot); // a broken copy of a broken picture changes nothing
        return;
    }
    // The file keeps its name in the picture folder (whatever its letter case there), so the list
    // entry, already in place, now finds the whole picture.
    try {
        if (files_->moveReplacing(snapshot, pictureFolder_.resolve(fileName))) {
            broken_.remove(folded);
            return;
        }
        // Back to the staging folder for the next tick, unless the poller has staged a newer
        // copy there meanwhile, which then takes its turn.
        if (!files_->moveNoReplace(snapshot, stagingFolder_ + fileName))
            files_->remove(snapshot);
    } catch (...) {
    }
}

void IntakeTick::deleteStaged(const QString& fileName)
{
    const QString staged = stagingFolder_ + fileName;
    const int error = files_->remove(staged);
    if (error != 0 && System::isGoneDeniedOrInUse(error))
        throw WallError(QStringLiteral("Cannot delete file \"%1\": %2")
                            .arg(staged, System::errorMessage(error)));
}

void IntakeTick::startNextTile()
{
    if (tileCursor_ < 1 || tileCursor_ > tileCount)
        tileCursor_ = 1;
    window_.startFadeOut(tileCursor_);
    ++tileCursor_;
}

} // namespace signwall
