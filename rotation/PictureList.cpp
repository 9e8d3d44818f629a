#include "rotation/PictureList.h"

#include "rotation/PictureFolder.h"

namespace signwall {

void PictureList::insertAtCursor(const QString& name)
{
    names_.insert(picindex_, name);
}

void PictureList::ShowNextPicture(TilePicture& picture, const PictureFolder& folder)
{
    if (names_.isEmpty())
        return;
    if (picindex_ > count() - 1)
        picindex_ = 0;
    const QString& name = names_.at(picindex_);
    picture.file = folder.resolve(name + QStringLiteral(".jpg"));
    picture.hint = name;
    ++picindex_;
}

} // namespace signwall
