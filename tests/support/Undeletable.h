#pragma once

#include <QProcess>
#include <QString>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace signwall::test {

// Makes a file that its folder's owner cannot delete, for the length of a test. Tests run as root
// in CI on Linux, where permissions stop nothing, so the file is marked immutable; as another
// user, its folder is made read-only instead. On Windows the file is held open by the test without
// letting anyone delete it, as a program that shows the picture would hold it.
class Undeletable {
public:
    explicit Undeletable(const QString& file) : file_(file)
    {
#ifdef _WIN32
        const std::wstring path = QString(file_).replace(u'/', u'\\').toStdWString();
        handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        active_ = handle_ != INVALID_HANDLE_VALUE;
#else
        if (::geteuid() == 0) {
            active_ =
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), file_}) == 0;
            immutable_ = active_;
        } else {
            folder_ = file_.left(file_.lastIndexOf(QLatin1Char('/')));
            active_ =
                QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("a-w"), folder_}) == 0;
        }
#endif
    }
    ~Undeletable()
    {
#ifdef _WIN32
        if (active_)
            CloseHandle(handle_);
#else
        if (immutable_)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), file_});
        else if (active_)
            QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("u+w"), folder_});
#endif
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    bool active() const
    {
        return active_;
    }

private:
    QString file_;
    QString folder_;
    bool active_ = false;
    bool immutable_ = false;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

} // namespace signwall::test
