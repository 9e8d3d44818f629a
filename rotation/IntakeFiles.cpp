#include "rotation/IntakeFiles.h"

#include "base/System.h"
#include "base/WorkingFolders.h"

namespace signwall {

QStringList IntakeFiles::listStaged(const QString& folder)
{
    QStringList names;
    for (const System::FolderEntry& entry : System::listFolder(folder)) {
        const QString name = System::decodePath(entry.name);
        if (WorkingFolders::isPictureFileName(name) && !entry.isFolder)
            names.append(name);
    }
    return names;
}

int IntakeFiles::remove(const QString& file)
{
    return System::removeFile(file);
}

bool IntakeFiles::moveNoReplace(const QString& from, const QString& to)
{
    return System::moveNoReplace(from, to);
}

bool IntakeFiles::moveReplacing(const QString& from, const QString& to)
{
    return System::moveReplacing(from, to) == 0;
}

QString IntakeFiles::findInFolder(const QString& folder, const QString& fileName)
{
    // A folder of that name is no picture; the move of the staged file then fails as it would.
    const QByteArray name = System::findIgnoringCase(folder, fileName);
    if (name.isEmpty() || System::isFolder(System::decodePath(System::entryPath(folder, name))))
        return {};
    return System::decodePath(name);
}

} // namespace signwall
