#pragma once

#include <QHash>
#include <QString>

namespace signwall {

// The picture folder `pic/` and what it holds, with the rule the wall was designed for: file names
// compare without regard to letter case (Tom.jpg and TOM.jpg are one picture). Linux compares them
// exactly, so the folder keeps its own index from case-folded name to the name on disk. Start-up
// empties the folder; the index holds what the intake tick moved in, and a file put there by other
// means once the tick has found it on disk (when a staged copy of its name comes). A look-up reads
// the index alone: this class never touches the disk.
class PictureFolder {
public:
    // `folder` is the picture folder's path ending in "/".
    explicit PictureFolder(QString folder) : folder_(std::move(folder)) {}

    const QString& path() const { return folder_; }

    // Whether a file of this name (letter case ignored) is in the folder.
    bool contains(const QString& fileName) const;

    // The full path of the file of this name as it stands on disk; when the folder holds no such
    // file, the path the name itself gives (a load of it then fails like any missing file).
    QString resolve(const QString& fileName) const;

    // Records a file that has just been moved into the folder under `fileName`; it takes the place
    // of an entry of the same name in another letter case.
    void add(const QString& fileName);

private:
    QString folder_;
    QHash<QString, QString> byFoldedName_;
};

} // namespace signwall
