#include "base/WorkingFolders.h"

#include "base/System.h"
#include "base/WallError.h"

#include <QDir>
#include <QFileInfo>

namespace signwall {

namespace WorkingFolders {

QString pictureFolder(const QString& programFolder)
{
    return programFolder + pictureFolderName + QLatin1Char('/');
}

QString stagingFolder(const QString& programFolder)
{
    return programFolder + stagingFolderName + QLatin1Char('/');
}

QString backgroundFile(const QString& programFolder)
{
    return programFolder + backgroundFileName;
}

QString pictureFileName(const QString& pictureName)
{
    return pictureName + pictureExtension;
}

bool isPictureFileName(const QString& fileName)
{
    return fileName.endsWith(pictureExtension, Qt::CaseInsensitive);
}

QString pictureNameOf(const QString& fileName)
{
    return fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
}

} // namespace WorkingFolders

QString programFolder()
{
    const QString exe = System::executablePath();
    QString folder = exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).path();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString MakePictureName(const QString& displayName)
{
    QString name = displayName;
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'"' || u == u'*' || u == u'/' || u == u':' || u == u'<' || u == u'>'
            || u == u'?' || u == u'\\' || u == u'|')
            c = QLatin1Char('_');
    }
    return name;
}

namespace {

// A refusal that ends start-up: the wall's own delete rule, and a path too long to delete.
bool endsPreparation(int error)
{
    return System::isGoneDeniedOrInUse(error) || System::isNameTooLong(error);
}

void deleteFilesIn(const QString& folder)
{
    // A folder, or a link to one, is skipped and not searched.
    for (const System::FolderEntry& entry : System::listFolder(folder)) {
        if (entry.isFolder)
            continue;
        const QByteArray path = System::entryPath(folder, entry.name);
        const int error = System::removeFile(path);
        if (error != 0 && endsPreparation(error))
            throw WallError(QStringLiteral("Cannot delete file \"%1\": %2")
                                .arg(QFile::decodeName(path), System::errorMessage(error)));
    }
}

} // namespace

void PrepareWorkingFolder(const QString& programFolder, const QString& folderName)
{
    const QString folder = programFolder + folderName + QLatin1Char('/');
    if (QFileInfo(folder).isDir()) {
        deleteFilesIn(folder);
        return;
    }
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw WallError(QStringLiteral("不能创建文件夹") + programFolder + folderName);
}

} // namespace signwall
