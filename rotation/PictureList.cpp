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

bool PictureList::hide(const QString& name)
{
    const QString key = name.toCaseFolded();
    if (hiddenKeys_.contains(key))
        return false;
    hiddenKeys_.insert(key);
    hidden_.append(name);
    // At most one entry: a name is taken in once, whatever its letter case.
    for (int at = 0; at < count(); ++at) {
        if (names_.at(at).toCaseFolded() != key)
            continue;
        names_.removeAt(at);
        // The names after it move up by one, the one that was next among them.
        if (at < cursor_)
            --cursor_;
        break;
    }
    return true;
}

} // namespace signwall
