#pragma once

#include <QString>

namespace signwall {

class CheckReport;
class SettingsFile;

// The lucky draw as the technician checks it. In the installation check (section "Draw"): the
// [Draw] prizes the wall will offer, or the line that keeps the draw off the wall's menu, and
// whether the journal beside the wall still adds up. With --draws: every draw of a journal redone
// from its seed and its frozen list, draw by draw, as anyone can redo it (README).
class DrawCheck {
public:
    static constexpr const char* section = "Draw";

    // `file` as read; `journalFile` the draws.jsonl beside the wall.
    DrawCheck(const SettingsFile& file, QString journalFile);

    // Says nothing when the settings have no draw and no journal is there.
    void run(CheckReport& report) const;

    struct Verification {
        QString text;
        bool held = false; // every draw verified, cancelled or unfinished, and no broken line
    };
    // The report of `journalFile` for --draws; `unicodeMarks` as ReportPrinter takes it.
    static Verification verify(const QString& journalFile, bool unicodeMarks);

private:
    const SettingsFile& file_;
    QString journalFile_;
};

} // namespace signwall
