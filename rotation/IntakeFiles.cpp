#include "rotation/IntakeFiles.h"

#include "app/WallError.h"
#include "wall/PictureDecoder.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace signwall {

namespace {

bool isFolder(const QByteArray& path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    // A link counts as what it points to; some file systems do not fill in the entry's type.
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

QStringList IntakeFiles::listStaged(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) {
        const int error = errno;
        throw WallError(QStringLiteral("Cannot list folder \"%1\": %2")
                            .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
    }
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};

    QStringList names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
            continue;
        if (isFolder(native + entry->d_name, entry->d_type))
            continue;
        names.append(name);
    }
    if (errno != 0) {
        const int error = errno;
        throw WallError(QStringLiteral("Cannot list folder \"%1\": %2")
                            .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
    }
    return names;
}

int IntakeFiles::remove(const QString& file)
{
    return ::unlink(QFile::encodeName(file).constData()) == 0 ? 0 : errno;
}

bool IntakeFiles::moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename. Only the display thread writes the picture
    // folder, so a test followed by a plain rename cannot race with another writer there.
    struct stat info {};
    if (::lstat(target.constData(), &info) == 0 || errno != ENOENT)
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

bool IntakeFiles::moveReplacing(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool IntakeFiles::decodes(const QString& file)
{
    return PictureDecoder::decodes(file);
}

} // namespace signwall
