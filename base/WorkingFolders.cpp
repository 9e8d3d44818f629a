#include "base/WorkingFolders.h"

#include "base/System.h"
#include "base/WallError.h"

#include <QTextBoundaryFinder>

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

QString findBackgroundFile(const QString& programFolder)
{
    const QString exact = backgroundFile(programFolder);
    if (System::isRegularFile(exact))
        return exact;
    const QString folded = QString(backgroundFileName).toCaseFolded();
    try {
        for (const System::FolderEntry& entry : System::listFolder(programFolder)) {
            const QString path = System::decodePath(System::entryPath(programFolder, entry.name));
            if (!entry.isFolder && System::decodePath(entry.name).toCaseFolded() == folded
                && System::isRegularFile(path))
                return path;
        }
    } catch (const WallError&) {
        // A program folder that cannot be listed has no background to find.
    }
    return {};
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
    // Without its own path the wall cannot know its folder. The current directory is no stand-in:
    // start-up empties `pic/` and `qdtmp/` of the folder it settles on.
    const QString exe = System::executablePath();
    const qsizetype slash = exe.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        throw WallError(QStringLiteral("Cannot find the folder of this program: the system does "
                                       "not say where the running program is (is /proc "
                                       "mounted?)"));
    return exe.left(slash + 1);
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
    if (System::encodePath(name).size() <= WorkingFolders::maxPictureNameBytes)
        return name;
    // Too long for a file name (90 Chinese characters are 270 bytes): cut between two characters
    // as a reader sees them, and say so with an ellipsis, which the label then shows.
    const QString ellipsis = QStringLiteral("…");
    const qsizetype room = WorkingFolders::maxPictureNameBytes - ellipsis.toUtf8().size();
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name);
    qsizetype cut = 0;
    for (qsizetype at = characters.toNextBoundary(); at > 0; at = characters.toNextBoundary()) {
        if (System::encodePath(name.left(at)).size() > room)
            break;
        cut = at;
    }
    return name.left(cut) + ellipsis;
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
                                .arg(System::displayText(System::decodePath(path)),
                                     System::errorMessage(error)));
    }
}

} // namespace

void PrepareWorkingFolder(const QString& programFolder, const QString& folderName)
{
    const QString folder = programFolder + folderName + QLatin1Char('/');
    if (System::isFolder(folder)) {
        deleteFilesIn(folder);
        return;
    }
    if (!System::makeFolders(folder))
        throw WallError(QStringLiteral("不能创建文件夹") + System::displayText(programFolder)
                        + folderName);
}

} // namespace signwall
