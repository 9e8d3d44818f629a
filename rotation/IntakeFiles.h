#pragma once

#include <QString>
#include <QStringList>

namespace signwall {

// The file operations of the intake tick, on the real file system. The tick reaches the disk only
// through this class, so a test can stand in for one operation, for instance to make a delete
// meet a file in use, which a test running as root cannot otherwise arrange.
class IntakeFiles {
public:
    virtual ~IntakeFiles() = default;

    // The names of the staged pictures directly in `folder` (ending in "/"): every entry whose name
    // ends in ".jpg" in any letter case, hidden ones included, in the order the file system gives.
    // Folders, and links to folders, are never listed, whatever their name. Throws WallError when
    // the folder cannot be listed (for example because it is missing).
    virtual QStringList listStaged(const QString& folder);

    // Deletes `file`: 0, or the errno of the refusal.
    virtual int remove(const QString& file);

    // Moves `from` to `to`, both in one file system, unless an entry named `to` is there already;
    // whether it moved. Never replaces what stands at `to`.
    virtual bool moveNoReplace(const QString& from, const QString& to);

    // Moves `from` onto `to`, replacing the file there in one step; whether it moved.
    virtual bool moveReplacing(const QString& from, const QString& to);

    // The name, as spelled on disk, of the file in `folder` whose name equals `fileName` without
    // regard to letter case; empty when there is none.
    virtual QString findInFolder(const QString& folder, const QString& fileName);
};

} // namespace signwall
