#pragma once

#include <QByteArray>
#include <QString>

namespace signwall {

// Writes staged files into the staging folder so that the intake tick only ever sees complete
// ones: the bytes go to a file the tick does not list (its name does not end in ".jpg") and that
// file is then renamed to "<picture name>.jpg", replacing an earlier one in one step. On this
// file system a file being written could otherwise be moved away half-written.
class StagedFileWriter {
public:
    // The part file's name; a run that ends during a write leaves it behind for the next start-up
    // to remove with the staging folder's other files.
    static constexpr const char* partFileName = ".incoming.part";

    // `stagingFolder` ends in "/".
    explicit StagedFileWriter(const QString& stagingFolder);

    // Writes `bytes` as "<pictureName>.jpg". False when any step fails (folder missing, disk full,
    // name refused); nothing is left behind then.
    bool write(const QString& pictureName, const QByteArray& bytes) const;

private:
    QString folder_;
    QString partPath_;
};

} // namespace signwall
