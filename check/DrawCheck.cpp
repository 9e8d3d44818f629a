/*
 * Checks the lucky draw in two independent ways that both rest on the journal verification in
 * DrawVerify. run adds short findings to the installation report: first what the [Draw] settings
 * offer, then whether the journal as a whole adds up. verify writes a text of its own with every
 * draw, its winners and seed, and each reason a draw fails, and it needs no settings. Neither way
 * changes the journal.
 */
#include "check/DrawCheck.h"

#include "base/System.h"
#include "check/CheckReport.h"
#include "draw/DrawJournal.h"
#include "draw/DrawSettings.h"
#include "draw/DrawVerify.h"
#include "settings/SettingsFile.h"

#include <map>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

// Each key goes through System::displayText before it is joined, as the keys come from a file and
// are shown to a person.
QString joined(const QStringList& keys)
{
    QStringList shown;
    for (const QString& key : keys)
        shown << System::displayText(key);
    return shown.join(QStringLiteral(", "));
}

// What differs, in the technician's words.
QString described(const DrawFinding& finding)
{
    const QString key = System::displayText(finding.key);
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a new Kind is added. The empty string after the switch is reached only by a value
    // outside the listed kinds.
    switch (finding.kind) {
    case DrawFinding::Kind::CommitmentMismatch:
        return QStringLiteral("its seed does not give the commitment shown at its start");
    case DrawFinding::Kind::WinnersDiffer:
        return QStringLiteral("its winners are not those its seed draws from its list");
    case DrawFinding::Kind::WinnerNotInPool:
        return QStringLiteral("winner \"%1\" was not in its pool").arg(key);
    case DrawFinding::Kind::WinnerHadWon:
        return QStringLiteral("winner \"%1\" had won in an earlier draw").arg(key);
    case DrawFinding::Kind::WinnerWasAbsent:
        return QStringLiteral("winner \"%1\" had been marked absent before").arg(key);
    case DrawFinding::Kind::ResultWithoutStart:
        return QStringLiteral("a result of a draw that had not started");
    case DrawFinding::Kind::PoolNotSorted:
        return QStringLiteral("its pool is out of order or names someone twice");
    case DrawFinding::Kind::PoolHoldsEarlierWinner:
        return QStringLiteral("its pool holds \"%1\", who had won before").arg(key);
    case DrawFinding::Kind::NumberReused:
        return QStringLiteral("its number was taken by an earlier draw");
    case DrawFinding::Kind::AbsentNotAWinner:
        return QStringLiteral("an absent mark names \"%1\", who did not win that draw").arg(key);
    }
    return {};
}

} // namespace

DrawCheck::DrawCheck(const SettingsFile& file, QString journalFile)
    : file_(file), journalFile_(std::move(journalFile))
{
}

// Settings and journal are judged separately, so up to two findings are added. Wrong or missing
// prizes do not keep an existing journal from being checked, and a missing journal is no failure,
// since no draw has to have taken place yet.
void DrawCheck::run(CheckReport& report) const
{
    const DrawSettings settings = readDrawSettings(file_);
    // A journal that cannot be read is there all the same (a folder in its place, a file the
    // wall's user may not open): the wall cannot read it either and offers no draw on it.
    const JournalVerification verification = verifyJournalFile(journalFile_);
    const bool journal = System::isRegularFile(journalFile_) || !verification.error.isEmpty();
    // The error is tested before offered(), so wrong settings are reported as such and never as a
    // list of prizes.
    if (!settings.error.isEmpty()) {
        report.add(finding(section, Verdict::Failed,
                           QStringLiteral("draw: not offered (the [Draw] settings are wrong)"),
                           settings.error,
                           QStringLiteral("write each prize as PrizeN=<name>, <winners>[, <drawn "
                                          "at one press>], numbered from 1 without a gap; until "
                                          "then the wall's menu has no 抽奖")));
    } else if (settings.offered()) {
        // One entry per prize, its name and number of winners: a prize "Phone" with 3 winners
        // reads "Phone ×3".
        QStringList prizes;
        for (const DrawPrize& prize : settings.prizes)
            prizes << QStringLiteral("%1 ×%2").arg(prize.name).arg(prize.winners);
        CheckFinding found =
            finding(section, Verdict::Passed,
                    QStringLiteral("draw: %1 %2 in the wall's menu (抽奖)")
                        .arg(settings.prizes.size())
                        .arg(settings.prizes.size() == 1 ? QStringLiteral("prize")
                                                         : QStringLiteral("prizes")));
        found.details << prizes.join(QStringLiteral(", "));
        if (settings.maskNames)
            found.details << QStringLiteral("winners' names masked on the screen (MaskNames=yes)");
        report.add(found);
    } else if (!journal) {
        // Neither prizes nor a journal: the installation does not use the draw, and the report
        // gets no line about it.
        return;
    }
    if (!journal)
        return;

    const QString where = System::displayText(journalFile_);
    // An unreadable journal is handled before consistent() is asked, so that the technician is
    // told about file access and not about draws that do not add up.
    if (!verification.error.isEmpty()) {
        report.add(finding(section, Verdict::Failed, QStringLiteral("draw journal: cannot be read"),
                           verification.error,
                           QStringLiteral("make %1 a file the wall's user may read").arg(where)));
        return;
    }
    // Each comparison adds 1 or 0, so cancelled and unfinished draws are left out: Verified,
    // Cancelled, Verified gives 2.
    int verified = 0;
    for (const DrawVerdict& draw : verification.draws)
        verified += draw.outcome == DrawVerdict::Outcome::Verified;
    // This finding says only that something is wrong; which draw or line it is comes from verify,
    // to which the fix sends the technician.
    if (!verification.consistent()) {
        report.add(finding(
            section, Verdict::Failed, QStringLiteral("draw journal: does not add up"),
            QStringLiteral("%1 holds a draw that cannot be redone from its seed, or a broken line")
                .arg(where),
            QStringLiteral("run signwall-check --draws to see which; the wall offers no draw "
                           "until the journal is put back or the operator starts over "
                           "(清空抽奖记录)")));
        return;
    }
    CheckFinding found =
        finding(section, Verdict::Passed,
                QStringLiteral("draw journal: %1 %2 done, each verified from its seed")
                    .arg(verified)
                    .arg(verified == 1 ? QStringLiteral("draw") : QStringLiteral("draws")));
    found.details << where;
    report.add(found);
}

// Builds the text line by line and returns it with held, which stays false on the early return for
// an unreadable journal. The journal is read once, and both the verdicts and the printed winners
// come from that one reading.
DrawCheck::Verification DrawCheck::verify(const QString& journalFile, bool unicodeMarks)
{
    // The plain marks are all four characters wide, "OK" being padded with two spaces, so the
    // titles after them line up.
    const QString ok = unicodeMarks ? QStringLiteral("✓") : QStringLiteral("OK  ");
    const QString bad = unicodeMarks ? QStringLiteral("✗") : QStringLiteral("FAIL");
    const QString note = unicodeMarks ? QStringLiteral("–") : QStringLiteral("SKIP");
    const QString where = System::displayText(journalFile);

    Verification result;
    QStringList lines{QStringLiteral("Draw journal %1").arg(where)};
    const JournalReading reading = DrawJournal::read(journalFile);
    if (!reading.error.isEmpty()) {
        lines << QStringLiteral("  %1 cannot be read: %2").arg(bad, reading.error);
        result.text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        return result;
    }
    // An index from line number to record, as verdicts name their records by line. It holds
    // pointers into reading.records, so reading must outlive it and its records must not be
    // changed or moved meanwhile.
    std::map<int, const JournalRecord*> byLine;
    for (const JournalRecord& record : reading.records)
        byLine[record.line] = &record;
    // Gives null for a line that has no record, which happens when a draw lacks its start or its
    // result; callers must test for it.
    const auto recordAt = [&](int line) -> const JournalRecord* {
        const auto found = byLine.find(line);
        return found == byLine.end() ? nullptr : found->second;
    };

    const JournalVerification verification = verifyJournal(reading);
    int failed = 0;
    for (const DrawVerdict& draw : verification.draws) {
        const JournalRecord* start = recordAt(draw.startLine);
        const JournalRecord* end = recordAt(draw.resultLine);
        const QString title =
            start ? QStringLiteral("draw %1 (%2, line %3)")
                        .arg(draw.draw)
                        .arg(start->prize)
                        .arg(draw.startLine)
                  : QStringLiteral("draw %1 (line %2)").arg(draw.draw).arg(draw.resultLine);
        switch (draw.outcome) {
        case DrawVerdict::Outcome::Verified:
            lines << QStringLiteral("  %1 %2: verified").arg(ok, title);
            if (end)
                lines
                    << QStringLiteral("      winners: %1").arg(joined(end->winners))
                    << QStringLiteral("      seed: %1").arg(QString::fromLatin1(end->seed.toHex()));
            break;
        case DrawVerdict::Outcome::Cancelled:
            lines << QStringLiteral("  %1 %2: cancelled, no winners").arg(note, title);
            break;
        case DrawVerdict::Outcome::Unfinished:
            lines << QStringLiteral("  %1 %2: started, no result").arg(note, title);
            break;
        case DrawVerdict::Outcome::Failed:
            // Counts the draw once, however many findings it has. One failed draw with three
            // findings and one broken line make "2 problems" in the closing line.
            ++failed;
            lines << QStringLiteral("  %1 %2: does not verify").arg(bad, title);
            for (const DrawFinding& finding : draw.findings) {
                lines << QStringLiteral("      line %1: %2")
                             .arg(finding.line)
                             .arg(described(finding));
                // The detail is optional and goes on a line of its own, indented deeper than the
                // finding it belongs to.
                if (!finding.detail.isEmpty())
                    lines << QStringLiteral("        %1").arg(System::displayText(finding.detail));
            }
            break;
        }
    }
    // Broken lines belong to no draw, so they are listed after the draws and each counts as a
    // problem of its own.
    for (const JournalReading::BadLine& line : verification.badLines) {
        ++failed;
        lines << QStringLiteral("  %1 line %2 is no record: %3")
                     .arg(bad)
                     .arg(line.line)
                     .arg(line.why);
    }
    // A cut-off last line gets the skip mark and does not raise failed: it is an interrupted
    // write, not a record that contradicts another.
    if (verification.tornTail)
        lines << QStringLiteral("  %1 the last line was cut short (a write that never finished) "
                                "and is left out")
                     .arg(note);
    result.held = verification.consistent();
    // Both lists must be empty here; a journal with nothing but broken lines must not be passed
    // off as one without draws.
    if (verification.draws.empty() && verification.badLines.empty())
        lines << QStringLiteral("No draw in the journal.");
    else if (result.held)
        lines << QStringLiteral("Every draw holds: each follows from its seed and its list.");
    else
        lines << QStringLiteral("NOT VERIFIED: %1 %2 (%3).")
                     .arg(failed)
                     .arg(failed == 1 ? QStringLiteral("problem") : QStringLiteral("problems"))
                     .arg(bad);
    result.text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return result;
}

} // namespace signwall
