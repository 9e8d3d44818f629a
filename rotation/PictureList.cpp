#include "rotation/PictureList.h"

#include "base/WorkingFolders.h"
#include "rotation/PictureFolder.h"

namespace signwall {

void PictureList::insertAtCursor(const QString& name)
{
    names_.insert(cursor_, name);
}

void PictureList::ShowNextPicture(TilePicture& picture, const PictureFolder& folder)
{
    if (names_.isEmpty())
        return;
    if (cursor_ > count() - 1)
        cursor_ = 0;
    const QString& name = names_.at(cursor_);
    picture.file = folder.resolve(WorkingFolders::pictureFileName(name));
    picture.hint = name;
    ++cursor_;
}

} // namespace signwall
