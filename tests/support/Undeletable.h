#pragma once

#include <QProcess>
#include <QString>

#include <unistd.h>

namespace signwall::test {

// Makes a file that its folder's owner cannot delete, for the length of a test. Tests run as root
// in CI, where permissions stop nothing, so the file is marked immutable; as another user, its
// folder is made read-only instead.
class Undeletable {
public:
    explicit Undeletable(const QString& file) : file_(file)
    {
        if (::geteuid() == 0) {
            active_ =
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), file_}) == 0;
            immutable_ = active_;
        } else {
            folder_ = file_.left(file_.lastIndexOf(QLatin1Char('/')));
            active_ =
                QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("a-w"), folder_}) == 0;
        }
    }
    ~Undeletable()
    {
        if (immutable_)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), file_});
        else if (active_)
            QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("u+w"), folder_});
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    bool active() const { return active_; }

private:
    QString file_;
    QString folder_;
    bool active_ = false;
    bool immutable_ = false;
};

} // namespace signwall::test
