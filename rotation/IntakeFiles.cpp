#include "rotation/IntakeFiles.h"

#include "base/PictureDecoder.h"
#include "base/System.h"
#include "base/WorkingFolders.h"

#include <QFile>

namespace signwall {

QStringList IntakeFiles::listStaged(const QString& folder)
{
    QStringList names;
    for (const System::FolderEntry& entry : System::listFolder(folder)) {
        const QString name = QFile::decodeName(entry.name);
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
    return System::moveReplacing(from, to);
}

bool IntakeFiles::decodes(const QString& file)
{
    return PictureDecoder::decodes(file);
}

} // namespace signwall
