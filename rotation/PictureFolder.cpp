#include "rotation/PictureFolder.h"

namespace signwall {

bool PictureFolder::contains(const QString& fileName) const
{
    return byFoldedName_.contains(fileName.toCaseFolded());
}

QString PictureFolder::resolve(const QString& fileName) const
{
    return folder_ + byFoldedName_.value(fileName.toCaseFolded(), fileName);
}

void PictureFolder::add(const QString& fileName)
{
    byFoldedName_.insert(fileName.toCaseFolded(), fileName);
}

} // namespace signwall
