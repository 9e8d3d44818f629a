#pragma once

#include <QString>

namespace signwall {

class CheckReport;

// The report as the technician reads it on a terminal: one short line per finding under its
// section, why and how to fix under each problem, and a last line that says whether the wall is
// ready.
class ReportPrinter {
public:
    // `unicodeMarks`: ✓ ✗ ! – before each line; otherwise OK FAIL WARN SKIP, for terminals whose
    // character set has no such signs.
    explicit ReportPrinter(bool unicodeMarks) : unicodeMarks_(unicodeMarks) {}

    QString text(const CheckReport& report) const;

    // Whether the terminal's character set (from the locale) is UTF-8.
    static bool terminalTakesUnicode();

private:
    bool unicodeMarks_;
};

} // namespace signwall
