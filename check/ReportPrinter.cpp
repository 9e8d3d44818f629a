/*
 * Turns a finished CheckReport into one block of plain text. text() walks the findings in the
 * order they were added, writes a marked title line for each and lets wrapped() set the longer
 * texts beneath it. It ends with a verdict drawn from the counts of failures and warnings. The
 * choice between signs and words is made once, at construction, and settles both the marks and the
 * indentation.
 */
#include "check/ReportPrinter.h"

#include "base/System.h"
#include "check/CheckReport.h"

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

// The words are padded to four characters so that the titles after them line up; the summary line
// trims that padding off.
QString mark(Verdict verdict, bool unicode)
{
    switch (verdict) {
    case Verdict::Passed:
        return unicode ? QStringLiteral("✓") : QStringLiteral("OK  ");
    case Verdict::Warning:
        return unicode ? QStringLiteral("!") : QStringLiteral("WARN");
    case Verdict::Failed:
        return unicode ? QStringLiteral("✗") : QStringLiteral("FAIL");
    case Verdict::Skipped:
        return unicode ? QStringLiteral("–") : QStringLiteral("SKIP");
    }
    return {};
}

// `text` after `lead`, broken at spaces into lines of at most `width` characters where it can
// be; following lines are indented to where the text began. A word longer than a line (an
// address) keeps a line of its own, whole.
QString wrapped(const QString& lead, const QString& text, qsizetype width = 96)
{
    const QString hanging(lead.size(), QLatin1Char(' '));
    QString out = lead;
    qsizetype column = lead.size();
    bool first = true;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the space before the word. From column 90 a word of 5 characters ends exactly
        // at 96 and stays; one of 6 would reach 97 and starts a new line at the hanging indent.
        // The first word never breaks, so the lead is not left alone on its line.
        if (!first && column + 1 + word.size() > width) {
            out += QLatin1Char('\n') + hanging;
            column = hanging.size();
        } else if (!first) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + QLatin1Char('\n');
}

QString plural(int n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

QString ReportPrinter::text(const CheckReport& report) const
{
    // Two columns deeper than the title, which starts at column 4 after a sign and at column 7
    // after a four-letter word.
    const QString indent = unicodeMarks_ ? QStringLiteral("      ") : QStringLiteral("         ");
    QString out;
    out += QStringLiteral("Sign-in wall check for event \"%1\"\n").arg(report.eventId());
    out += QStringLiteral("settings file: %1\n").arg(report.settingsFile());
    QString section;
    for (const CheckFinding& finding : report.findings()) {
        // A heading is printed whenever the section differs from the previous finding's, so
        // findings of one section must be added next to each other or the heading appears again.
        if (finding.section != section) {
            section = finding.section;
            out += QStringLiteral("\n%1\n").arg(section);
        }
        // Both values go in with one arg() call, so a '%1' inside the finding's own text is not
        // taken for a placeholder.
        out += QStringLiteral("  %1 %2\n").arg(mark(finding.verdict, unicodeMarks_), finding.what);
        for (const QString& detail : finding.details)
            out += wrapped(indent, detail);
        if (!finding.reason.isEmpty())
            out += wrapped(indent + QStringLiteral("why: "), finding.reason);
        if (!finding.fix.isEmpty())
            out += wrapped(indent + QStringLiteral("fix: "), finding.fix);
    }

    const int failures = report.count(Verdict::Failed);
    const int warnings = report.count(Verdict::Warning);
    out += QLatin1Char('\n');
    // Failures outrank warnings. Two failures and one warning without signs give "NOT READY: 2
    // problems (FAIL), 1 warning. Fix them and run the check again."
    if (failures > 0)
        out +=
            QStringLiteral("NOT READY: %1 (%2)%3. Fix %4 and run the check again.\n")
                .arg(plural(failures, "problem", "problems"),
                     mark(Verdict::Failed, unicodeMarks_).trimmed(),
                     warnings > 0 ? QStringLiteral(", ") + plural(warnings, "warning", "warnings")
                                  : QString(),
                     failures == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    else if (warnings > 0)
        out += QStringLiteral("Ready, with %1 (%2).\n")
                   .arg(plural(warnings, "warning", "warnings"),
                        mark(Verdict::Warning, unicodeMarks_).trimmed());
    else
        out += QStringLiteral("Ready: every check passed.\n");
    return out;
}

// Static, so that a caller can ask before it has a printer and pass the answer to the constructor.
bool ReportPrinter::terminalTakesUnicode()
{
    return System::terminalTakesUnicode();
}

} // namespace signwall
