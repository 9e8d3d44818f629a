#include "app/WorkingFolders.h"

#include "app/DeleteRefusal.h"
#include "app/WallError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace signwall {

QString programFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    QString folder = ec ? QDir::currentPath() : QString::fromStdString(exe.parent_path().string());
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

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A path too long to delete ends start-up too.
bool endsPreparation(int error)
{
    return isGoneDeniedOrInUse(error) || error == ENAMETOOLONG;
}

void deleteFilesIn(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) {
        const int error = errno;
        throw WallError(
            QStringLiteral("Cannot list folder \"%1\": %2").arg(folder, systemMessage(error)));
    }
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};

    // Deleting while listing is safe with readdir: entries removed are never returned again.
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const QByteArray path = native + name;
        struct stat info {};
        // A folder, or a link to one, is skipped and not searched.
        if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        if (::unlink(path.constData()) != 0) {
            const int error = errno;
            if (endsPreparation(error))
                throw WallError(QStringLiteral("Cannot delete file \"%1\": %2")
                                    .arg(QFile::decodeName(path), systemMessage(error)));
        }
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
