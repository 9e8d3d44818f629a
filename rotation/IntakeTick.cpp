#include "rotation/IntakeTick.h"

#include "base/System.h"
#include "base/TileCount.h"
#include "base/WallError.h"
#include "base/WorkingFolders.h"
#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"

#include <QThread>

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
                       PictureFolder& pictureFolder, Window window,
                       std::unique_ptr<IntakeFiles> files)
    : stagingFolder_(WorkingFolders::stagingFolder(programFolder)), pictureList_(pictureList),
      pictureFolder_(pictureFolder), window_(std::move(window)),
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
        if (pictureFolder_.contains(fileName) || adoptFromDisk(fileName)) {
            if (!replaceBroken(fileName))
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
    // means is found on disk, and from then on counts as the folder's like any other. Without
    // this look its staged copies could be neither moved (the move never replaces) nor deleted.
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
    // A failed download still puts the attendee on the wall, with a placeholder; remembering it
    // lets a later, whole copy of the same name take its place.
    const QString folded = fileName.toCaseFolded();
    check(target, [this, folded](bool whole) {
        if (!whole)
            broken_.insert(folded);
    });
    if (window_.pause)
        window_.pause(kPausePerPictureMs);
    else
        QThread::msleep(kPausePerPictureMs);
}

void IntakeTick::check(const QString& file, std::function<void(bool)> whole)
{
    if (!window_.checkLater) {
        whole(files_->decodes(file));
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    window_.checkLater(file, [alive, whole = std::move(whole)](bool answer) {
        if (alive.lock())
            whole(answer);
    });
}

bool IntakeTick::replaceBroken(const QString& fileName)
{
    const QString folded = fileName.toCaseFolded();
    if (!broken_.contains(folded))
        return false;
    const QString staged = stagingFolder_ + fileName;
    if (!window_.checkLater) {
        if (!files_->decodes(staged))
            return false;
        replaceWith(fileName, staged);
        return true;
    }
    // The copy stays staged while it is checked; a later pass's copy simply replaces it there.
    if (checking_.contains(folded))
        return true;
    checking_.insert(folded);
    check(staged, [this, fileName, staged, folded](bool whole) {
        checking_.remove(folded);
        if (whole)
            replaceWith(fileName, staged);
        else
            files_->remove(staged); // a broken copy of a broken picture changes nothing
    });
    return true;
}

void IntakeTick::replaceWith(const QString& fileName, const QString& staged)
{
    // The file keeps its name in the picture folder (whatever its letter case there), so the list
    // entry, already in place, now finds the whole picture. A failed move leaves the copy staged
    // for the next tick.
    const QString folded = fileName.toCaseFolded();
    const QString target = pictureFolder_.resolve(fileName);
    try {
        if (!files_->moveReplacing(staged, target))
            return;
        broken_.remove(folded);
    } catch (...) {
        return;
    }
    // The poller may have put a newer copy in place between the check and the move: the picture
    // now in the folder is checked once more, and a broken one is remembered again.
    if (window_.checkLater)
        check(target, [this, folded](bool whole) {
            if (!whole)
                broken_.insert(folded);
        });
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
