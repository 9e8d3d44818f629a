#include "intake/StagedFileWriter.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace signwall {

namespace {

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

StagedFileWriter::StagedFileWriter(const QString& stagingFolder)
    : folder_(QFile::encodeName(stagingFolder)), partPath_(folder_ + partFileName)
{
}

bool StagedFileWriter::write(const QString& pictureName, const QByteArray& bytes) const
{
    const QByteArray finalPath = folder_ + QFile::encodeName(pictureName) + ".jpg";
    const int fd = ::open(partPath_.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes.constData(), bytes.size());
    const bool closed = ::close(fd) == 0;
    if (written && closed && std::rename(partPath_.constData(), finalPath.constData()) == 0)
        return true;
    ::unlink(partPath_.constData());
    return false;
}

} // namespace signwall
