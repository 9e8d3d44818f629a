#pragma once

#include <QProcess>
#include <QString>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace signwall::test {

// A folder in which nothing can be created, replaced or deleted, for the length of a test. Tests
// run as root in CI, where permissions stop nothing, so the folder is marked immutable there; as
// another user it is made read-only.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : folder_(folder)
    {
#ifndef _WIN32 // Windows would need a deny entry in the folder's access list; not done yet
        root_ = ::geteuid() == 0;
        active_ = root_ ? run("chattr", {"+i", folder_}) : run("chmod", {"a-w", folder_});
#endif
    }
    ~ReadOnlyFolder()
    {
        if (active_)
            root_ ? run("chattr", {"-i", folder_}) : run("chmod", {"u+w", folder_});
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool active() const
    {
        return active_;
    }

private:
    static bool run(const char* program, const QStringList& arguments)
    {
        return QProcess::execute(QString::fromLatin1(program), arguments) == 0;
    }

    QString folder_;
    bool root_ = false;
    bool active_ = false;
};

} // namespace signwall::test
