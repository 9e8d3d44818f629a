#pragma once

#include "support/TempFolder.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace signwall::test {

#ifndef _WIN32

// A real file system of a few kilobytes for one test, to run out of room on: a tmpfs mounted on a
// folder of the test's own, in a mount namespace of the calling thread's own, so that nothing else
// on the machine, not even the test's other threads, sees it. Only the calling thread may use it.
// It takes root (the tests run as root in CI); ok() says whether it is there.
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes)
    {
        mountPoint_ = QFile::encodeName(folder_.path()) + "disk";
        if (::mkdir(mountPoint_.constData(), 0755) != 0 || ::unshare(CLONE_NEWNS) != 0)
            return;
        // The new namespace starts with copies of the machine's mounts: none of them may pass
        // the tmpfs back to the machine's own namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        const QByteArray size = "size=" + QByteArray::number(kilobytes) + "k";
        mounted_ = ::mount("none", mountPoint_.constData(), "tmpfs", 0, size.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(mountPoint_.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    // The disk's top folder, ending in "/".
    QString path() const { return QFile::decodeName(mountPoint_) + QLatin1Char('/'); }

    // Takes up whatever room is left with one file; whether the disk is full now.
    bool fill() const
    {
        const int fd =
            ::open(filler().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        ssize_t n = 0;
        do
            n = ::write(fd, block.constData(), size_t(block.size()));
        while (n > 0 || (n < 0 && errno == EINTR));
        const bool full = n < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    // Gives `bytes` of the room taken by fill() back, or all of it.
    void giveBack(qint64 bytes = -1) const
    {
        struct stat info {};
        if (bytes < 0 || ::stat(filler().constData(), &info) != 0 || info.st_size <= bytes)
            ::unlink(filler().constData());
        else
            ::truncate(filler().constData(), info.st_size - bytes);
    }

private:
    QByteArray filler() const { return mountPoint_ + "/.filler"; }

    TempFolder folder_;
    QByteArray mountPoint_;
    bool mounted_ = false;
};

#else

// Windows gives a test no file system of its own to fill: ok() is false, and the tests that need
// one are skipped.
class SmallDisk {
public:
    explicit SmallDisk(int) {}
    bool ok() const { return false; }
    QString path() const { return folder_.path(); }
    bool fill() const { return false; }
    void giveBack(qint64 = -1) const {}

private:
    TempFolder folder_;
};

#endif

} // namespace signwall::test
