#pragma once

#include <QString>
#include <QStringList>

namespace signwall {

// One line of the installation check's report: what was looked at and what came of it. A failure
// says why and what to do, in words for the technician who sets the wall up.
struct CheckFinding {
    enum class Verdict {
        Passed,
        Warning, // works, but deserves a look; does not fail the check
        Failed,
        Skipped, // not tried, because something it needs failed before
    };

    Verdict verdict = Verdict::Passed;
    QString section; // "Settings", "Database", "Avatars"
    QString what;
    QStringList details; // further lines: an address, the server's own message
    QString reason;
    QString fix;
};

// A finding of `section` with no further lines, as most are made.
inline CheckFinding finding(const char* section, CheckFinding::Verdict verdict, const QString& what,
                            const QString& reason = {}, const QString& fix = {})
{
    return CheckFinding{verdict, QLatin1String(section), what, {}, reason, fix};
}

} // namespace signwall
