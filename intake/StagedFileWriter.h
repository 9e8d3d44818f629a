#pragma once

#include <QByteArray>
#include <QString>

namespace signwall {

// Writes staged files into the staging folder so that the intake tick only ever sees finished
// ones: the bytes go to a file the tick does not list (its name does not end in ".jpg") and that
// file is then renamed to "<picture name>.jpg", replacing an earlier one in one step. On this
// file system a file being written could otherwise be moved away half-written.
class StagedFileWriter {
public:
    // The part file's name; a run that ends during a write leaves it behind for the next start-up
    // to remove with the staging folder's other files.
    static constexpr const char* partFileName = ".incoming.part";

    // What a write left in the staging folder.
    enum class Staged {
        Whole,   // every byte, under the picture name
        Partly,  // the disk filled up: what fitted (perhaps nothing) under the picture name
        Nothing, // another failure (folder missing, name refused): nothing is left behind
    };

    // `stagingFolder` ends in "/".
    explicit StagedFileWriter(const QString& stagingFolder);

    // Writes `bytes` as "<pictureName>.jpg". A disk too small for them still gets a file: an
    // empty or cut-off file is a broken picture, so the attendee comes onto the wall with the
    // placeholder, and a later whole copy replaces it as any broken picture is replaced. Without
    // it the attendee would stay off the wall until the disk had room.
    Staged write(const QString& pictureName, const QByteArray& bytes) const;

private:
    QString folder_;
    QString partPath_;
};

} // namespace signwall
