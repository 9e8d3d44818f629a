#include "rotation/PictureList.h"

#include "base/WorkingFolders.h"
#include "rotation/PictureFolder.h"

namespace signwall {

void PictureList::insertAtCursor(const QString& name)
{
    names_.insert(cursor_, name);
}

std::optional<PictureList::Shown> PictureList::ShowNextPicture(const PictureFolder& folder)
{
    if (names_.isEmpty())
        return std::nullopt;
    if (cursor_ > count() - 1)
        cursor_ = 0;
    const QString& name = names_.at(cursor_);
    ++cursor_;
    return Shown{name, folder.resolve(WorkingFolders::pictureFileName(name))};
}

} // namespace signwall
