#include "console/ConsoleLock.h"

#include <QDir>

namespace signwall {

ConsoleLock::ConsoleLock(const QString& folder)
    : lock_(std::make_unique<QLockFile>(QDir(folder).filePath(QLatin1String(fileName))))
{
    // Never stale by age: a console runs all evening. Stale only when its process is gone, which
    // QLockFile finds out from the process id it wrote.
    lock_->setStaleLockTime(0);
    held_ = lock_->tryLock(0);
}

QString ConsoleLock::heldBy() const
{
    if (held_)
        return {};
    qint64 pid = 0;
    QString host;
    QString program;
    if (!lock_->getLockInfo(&pid, &host, &program))
        return QStringLiteral("这个文件夹的签到控制台已经在运行");
    return QStringLiteral("这个文件夹的签到控制台已经在运行（%1，进程 %2）").arg(host).arg(pid);
}

} // namespace signwall
