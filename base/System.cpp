#include "base/System.h"

#include "base/WallError.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace signwall::System {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool isFolderEntry(const QByteArray& path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    // A link counts as what it points to; some file systems do not fill in the entry's type.
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

[[noreturn]] void throwListingError(const QString& folder, int error)
{
    throw WallError(
        QStringLiteral("Cannot list folder \"%1\": %2").arg(folder, errorMessage(error)));
}

} // namespace

QString executablePath()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return {};
    return QFile::decodeName(QByteArray(buffer, qsizetype(length)));
}

std::vector<FolderEntry> listFolder(const QString& folder)
{
    QByteArray path = native(folder);
    if (!path.endsWith('/'))
        path += '/';
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        throwListingError(folder, errno);
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};

    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        entries.push_back({QByteArray(name), isFolderEntry(path + name, entry->d_type)});
    }
    if (errno != 0)
        throwListingError(folder, errno);
    return entries;
}

QByteArray entryPath(const QString& folder, const QByteArray& name)
{
    QByteArray path = native(folder);
    if (!path.endsWith('/'))
        path += '/';
    return path + name;
}

int removeFile(const QString& file)
{
    return removeFile(native(file));
}

int removeFile(const QByteArray& nativePath)
{
    return ::unlink(nativePath.constData()) == 0 ? 0 : errno;
}

bool moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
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
    return std::rename(source.constData(), target.constData()) == 0;
}

bool moveReplacing(const QString& from, const QString& to)
{
    return std::rename(native(from).constData(), native(to).constData()) == 0;
}

bool writeWholeFile(const QString& file, const QByteArray& bytes)
{
    const int fd = ::open(native(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    bool written = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            written = false;
            break;
        }
        data += n;
        left -= n;
    }
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

int regularFileMode(const QString& file)
{
    struct stat info {};
    if (::stat(native(file).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return int(info.st_mode & 07777);
}

bool isGoneDeniedOrInUse(int error)
{
    switch (error) {
    case ENOENT:
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
        return true;
    default:
        return false;
    }
}

bool isNameTooLong(int error)
{
    return error == ENAMETOOLONG;
}

QString errorMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int openWakeDescriptor()
{
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void signalWake(int descriptor) noexcept
{
    if (descriptor < 0)
        return;
    // Never read back: the descriptor stays readable for every later wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

void closeDescriptor(int descriptor) noexcept
{
    if (descriptor >= 0)
        ::close(descriptor);
}

int pollOnce(pollfd* descriptors, unsigned count, int timeoutMs)
{
    const int ready = ::poll(descriptors, nfds_t(count), timeoutMs);
    if (ready < 0 && errno == EINTR) {
        for (unsigned i = 0; i < count; ++i)
            descriptors[i].revents = 0;
        return 0;
    }
    return ready;
}

} // namespace signwall::System
