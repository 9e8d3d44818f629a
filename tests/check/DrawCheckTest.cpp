// The draw as the technician's check reports it: the [Draw] section and the journal beside the
// wall in the installation check's findings, and the draw-by-draw text of --draws. The journals
// are the wall's own, made by the draw's rules from fixed seeds, then broken as a hand or a crash
// would break them; which tampering the draw layer catches is its own tests' business, what the
// technician reads about it is this file's.

#include "DrawJournals.h"

#include "base/System.h"
#include "check/CheckReport.h"
#include "check/DrawCheck.h"
#include "draw/DrawPool.h"
#include "draw/DrawStream.h"
#include "settings/SettingsFile.h"
#include "support/TempFolder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace signwall {
namespace {

using test::drawnJournal;
using test::drawSeed;
using test::journalBytes;
using test::recordOf;
using Kind = JournalRecord::Kind;
using Records = std::vector<JournalRecord>;
using Verdict = CheckFinding::Verdict;

const QByteArray twoPrizes = "[Draw]\nPrize1=一等奖, 2\nPrize2=二等奖, 2\n";

// The Draw section of an installation check of `ini` with `journalFile` beside the wall.
std::vector<CheckFinding> drawFindings(const QByteArray& ini, const QString& journalFile)
{
    const SettingsFile file = SettingsFile::parse(ini);
    CheckReport report(QStringLiteral("event-1"), QStringLiteral("signwall.ini"));
    DrawCheck(file, journalFile).run(report);
    // The check writes in its own section alone.
    EXPECT_EQ(report.findings().size(), report.section(QLatin1String(DrawCheck::section)).size());
    return report.findings();
}

QString joinedLines(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The prizes the menu will offer, or the line that keeps the draw off it with why and what to
// write instead; nothing at all for an event without a draw.
TEST(DrawCheck, SettingsNameThePrizesOrWhyThereIsNoDraw)
{
    const struct {
        const char* what;
        QByteArray ini;
        std::optional<Verdict> verdict; // none: the section says nothing
        QString says;                   // the finding's what
        QStringList details;            // of a passed finding
        QString reasonSays;             // of a failed one
    } cases[] = {
        {"no [Draw]", "[wall]\nShowCount=yes\n", std::nullopt, {}, {}, {}},
        {"[Draw] without a prize", "[Draw]\nMaskNames=yes\n", std::nullopt, {}, {}, {}},
        {"one prize",
         "[Draw]\nPrize1=一等奖, 3\n",
         Verdict::Passed,
         QStringLiteral("draw: 1 prize in the wall's menu (抽奖)"),
         {QStringLiteral("一等奖 ×3")},
         {}},
        {"two prizes, names masked",
         "[draw]\nPrize1=一等奖, 2\nPrize2=二等奖, 10, 5\nMaskNames=yes\n",
         Verdict::Passed,
         QStringLiteral("draw: 2 prizes in the wall's menu (抽奖)"),
         {QStringLiteral("一等奖 ×2, 二等奖 ×10"),
          QStringLiteral("winners' names masked on the screen (MaskNames=yes)")},
         {}},
        {"a prize missing between two",
         "[Draw]\nPrize1=一等奖, 2\nPrize3=三等奖, 5\n",
         Verdict::Failed,
         QStringLiteral("draw: not offered (the [Draw] settings are wrong)"),
         {},
         QStringLiteral("Prize3 is given but Prize2 is not")},
        {"a count that is no number",
         "[Draw]\nPrize1=一等奖, three\n",
         Verdict::Failed,
         QStringLiteral("draw: not offered (the [Draw] settings are wrong)"),
         {},
         QStringLiteral("Prize1=一等奖, three")},
        {"MaskNames neither yes nor no",
         "[Draw]\nPrize1=一等奖, 2\nMaskNames=maybe\n",
         Verdict::Failed,
         QStringLiteral("draw: not offered (the [Draw] settings are wrong)"),
         {},
         QStringLiteral("MaskNames=maybe")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempFolder folder; // no journal in it
        const std::vector<CheckFinding> found =
            drawFindings(c.ini, DrawJournal::path(folder.path()));
        if (!c.verdict) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].verdict, *c.verdict);
        EXPECT_EQ(found[0].what, c.says);
        if (*c.verdict == Verdict::Passed) {
            EXPECT_EQ(found[0].details, c.details);
            continue;
        }
        EXPECT_TRUE(found[0].reason.contains(c.reasonSays)) << found[0].reason.toStdString();
        EXPECT_TRUE(found[0].fix.contains(QStringLiteral("PrizeN=<name>, <winners>")))
            << found[0].fix.toStdString();
    }
}

// Whether the journal beside the wall adds up, whatever state it is found in; one that does not
// sends the technician to --draws for the draw and line.
TEST(DrawCheck, JournalBesideTheWallAddsUpOrSaysWhereToLook)
{
    const QByteArray genuine = journalBytes(drawnJournal());
    Records replaced = drawnJournal();
    recordOf(replaced, Kind::Result, 4).winners[0] = QStringLiteral("Stranger");
    Records recommitted = drawnJournal();
    recordOf(recommitted, Kind::Start, 1).commitment = DrawStream::commitmentOf(drawSeed(99));
    const qsizetype second = genuine.indexOf('\n') + 1;

    const QString doesNotAddUp = QStringLiteral("draw journal: does not add up");
    const struct {
        const char* what;
        QByteArray ini;
        std::optional<QByteArray> journal; // none: no file
        bool folderInItsPlace;
        Verdict verdict;
        QString says; // empty: no journal finding
    } cases[] = {
        {"no journal yet", twoPrizes, std::nullopt, false, Verdict::Passed, {}},
        {"the wall's journal", twoPrizes, genuine, false, Verdict::Passed,
         QStringLiteral("draw journal: 3 draws done, each verified from its seed")},
        {"one draw done", twoPrizes, genuine.left(genuine.indexOf('\n', second) + 1), false,
         Verdict::Passed, QStringLiteral("draw journal: 1 draw done, each verified from its seed")},
        // The wall cuts the torn line off when it starts; nothing written before it is lost.
        {"a torn last line", twoPrizes, genuine + R"({"record":"start","dr)", false,
         Verdict::Passed,
         QStringLiteral("draw journal: 3 draws done, each verified from its seed")},
        // An event without a draw today may still have last time's journal beside the wall.
        {"a journal, no [Draw]", "[wall]\nShowCount=yes\n", genuine, false, Verdict::Passed,
         QStringLiteral("draw journal: 3 draws done, each verified from its seed")},
        {"a winner replaced", twoPrizes, journalBytes(replaced), false, Verdict::Failed,
         doesNotAddUp},
        {"a commitment changed", twoPrizes, journalBytes(recommitted), false, Verdict::Failed,
         doesNotAddUp},
        {"a broken line in the middle", twoPrizes,
         genuine.left(second) + "{oops\n" + genuine.mid(second), false, Verdict::Failed,
         doesNotAddUp},
        // The wall cannot read it either, and offers no draw.
        {"a folder in its place", twoPrizes, std::nullopt, true, Verdict::Failed,
         QStringLiteral("draw journal: cannot be read")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempFolder folder;
        const QString journal = DrawJournal::path(folder.path());
        if (c.journal)
            folder.write(DrawJournal::fileName, *c.journal);
        if (c.folderInItsPlace) {
            ASSERT_TRUE(QDir().mkpath(journal));
        }
        const std::vector<CheckFinding> found = drawFindings(c.ini, journal);
        const bool offered = c.ini.startsWith("[Draw]");
        ASSERT_EQ(found.size(), std::size_t(offered) + std::size_t(!c.says.isEmpty()));
        if (offered) {
            EXPECT_EQ(found[0].verdict, Verdict::Passed);
            EXPECT_EQ(found[0].what, QStringLiteral("draw: 2 prizes in the wall's menu (抽奖)"));
        }
        if (c.says.isEmpty())
            continue;
        const CheckFinding& last = found.back();
        EXPECT_EQ(last.verdict, c.verdict);
        EXPECT_EQ(last.what, c.says);
        const QString where = System::displayText(journal);
        if (c.verdict == Verdict::Passed) {
            EXPECT_EQ(last.details, QStringList{where});
            continue;
        }
        EXPECT_TRUE(last.reason.contains(where)) << last.reason.toStdString();
        const QString fixSays =
            c.says == doesNotAddUp ? QStringLiteral("signwall-check --draws") : where;
        EXPECT_TRUE(last.fix.contains(fixSays)) << last.fix.toStdString();
    }
}

// Draw by draw, in the order they started: the verified ones with their winners and seed, the
// cancelled and the unfinished ones said as such.
TEST(DrawCheck, VerifyListsEveryDrawWithItsWinnersAndSeed)
{
    Records records = drawnJournal();
    // One more start, left open as a crash leaves it: the last pool less its winners.
    JournalRecord open = recordOf(records, Kind::Start, 4);
    open.draw = 5;
    open.pool = DrawPool::build(open.pool, recordOf(records, Kind::Result, 4).winners);
    records.push_back(open);
    const test::TempFolder folder;
    const QString journal = folder.write(QStringLiteral("draws.jsonl"), journalBytes(records));

    const auto winners = [&](int draw) {
        return QStringLiteral("      winners: ")
               + recordOf(records, Kind::Result, draw).winners.join(QStringLiteral(", "));
    };
    // The seeds the rules were given, in turn: draw 2 took the second one with it when cancelled.
    const auto seed = [](int i) {
        return QStringLiteral("      seed: ") + QString::fromLatin1(drawSeed(i).toHex());
    };
    const DrawCheck::Verification unicode = DrawCheck::verify(journal, true);
    EXPECT_TRUE(unicode.held);
    EXPECT_EQ(
        unicode.text.toStdString(),
        joinedLines({QStringLiteral("Draw journal ") + System::displayText(journal),
                     QStringLiteral("  ✓ draw 1 (一等奖, line 1): verified"), winners(1), seed(0),
                     QStringLiteral("  – draw 2 (二等奖, line 3): cancelled, no winners"),
                     QStringLiteral("  ✓ draw 3 (一等奖, line 6): verified"), winners(3), seed(2),
                     QStringLiteral("  ✓ draw 4 (二等奖, line 8): verified"), winners(4), seed(3),
                     QStringLiteral("  – draw 5 (二等奖, line 10): started, no result"),
                     QStringLiteral("Every draw holds: each follows from its seed and its "
                                    "list.")})
            .toStdString());

    // Without a UTF-8 terminal the marks are words of one width.
    const DrawCheck::Verification plain = DrawCheck::verify(journal, false);
    EXPECT_TRUE(plain.held);
    EXPECT_TRUE(plain.text.contains(QStringLiteral("\n  OK   draw 1 (一等奖, line 1): verified\n")))
        << plain.text.toStdString();
    EXPECT_TRUE(plain.text.contains(
        QStringLiteral("\n  SKIP draw 2 (二等奖, line 3): cancelled, no winners\n")))
        << plain.text.toStdString();
    EXPECT_FALSE(plain.text.contains(QStringLiteral("✓")));
}

// Makes draw `number` one whose sums hold (seed, commitment, winners) while its pool also holds
// `extra`, who wins it: a forger who redid the arithmetic, caught only by the draws before.
void forgeWithWinner(Records& records, int number, const QString& extra)
{
    JournalRecord& start = recordOf(records, Kind::Start, number);
    JournalRecord& result = recordOf(records, Kind::Result, number);
    start.pool = DrawPool::sorted(start.pool + QStringList{extra});
    for (int i = 1000;; ++i) {
        const QStringList winners = DrawStream::winners(drawSeed(i), start.pool, start.count);
        if (winners.contains(extra)) {
            start.commitment = DrawStream::commitmentOf(drawSeed(i));
            result.seed = drawSeed(i);
            result.winners = winners;
            return;
        }
    }
}

// Each kind of difference reaches the technician as a line under the draw it is in, naming the
// journal's line and the person, in words; the draws before it still read as verified.
TEST(DrawCheck, VerifyNamesTheDrawAndTheLineOfWhatDiffers)
{
    const Records genuine = drawnJournal();
    const auto winnerOf = [&](int draw, int i) {
        Records copy = genuine;
        return recordOf(copy, Kind::Result, draw).winners.at(i);
    };
    const QString stayed = winnerOf(1, 1);
    const QString absent = winnerOf(1, 0);
    const struct {
        const char* what;
        std::function<void(Records&)> tamper;
        QString heading; // the draw's line
        QStringList says;
    } cases[] = {
        {"a commitment that is not the seed's",
         [](Records& r) {
             recordOf(r, Kind::Start, 1).commitment = DrawStream::commitmentOf(drawSeed(99));
         },
         QStringLiteral("  ✗ draw 1 (一等奖, line 1): does not verify"),
         {QStringLiteral("      line 2: its seed does not give the commitment shown at its start"),
          QStringLiteral("        the seed gives ") + DrawStream::commitmentOf(drawSeed(0))
              + QStringLiteral(", the start wrote ") + DrawStream::commitmentOf(drawSeed(99))}},
        {"a winner replaced",
         [](Records& r) { recordOf(r, Kind::Result, 4).winners[0] = QStringLiteral("Stranger"); },
         QStringLiteral("  ✗ draw 4 (二等奖, line 8): does not verify"),
         {QStringLiteral("      line 9: its winners are not those its seed draws from its list"),
          QStringLiteral("        the seed draws ") + winnerOf(4, 0) + QStringLiteral(", ")
              + winnerOf(4, 1),
          QStringLiteral("      line 9: winner \"Stranger\" was not in its pool")}},
        {"an earlier winner drawn again",
         [&](Records& r) { forgeWithWinner(r, 4, stayed); },
         QStringLiteral("  ✗ draw 4 (二等奖, line 8): does not verify"),
         {QStringLiteral("      line 8: its pool holds \"%1\", who had won before").arg(stayed),
          QStringLiteral("      line 9: winner \"%1\" had won in an earlier draw").arg(stayed),
          QStringLiteral("        draw 1")}},
        {"a winner marked absent drawn again",
         [&](Records& r) { forgeWithWinner(r, 4, absent); },
         QStringLiteral("  ✗ draw 4 (二等奖, line 8): does not verify"),
         {QStringLiteral("      line 9: winner \"%1\" had been marked absent before").arg(absent)}},
        // Without its start the draw has no prize to name: its result's line stands for it.
        {"a result without its start",
         [](Records& r) { r.erase(r.begin() + (&recordOf(r, Kind::Start, 3) - r.data())); },
         QStringLiteral("  ✗ draw 3 (line 6): does not verify"),
         {QStringLiteral("      line 6: a result of a draw that had not started")}},
        {"a pool out of order, its winners redone",
         [](Records& r) {
             JournalRecord& start = recordOf(r, Kind::Start, 4);
             start.pool.swapItemsAt(0, 1);
             JournalRecord& result = recordOf(r, Kind::Result, 4);
             result.winners = DrawStream::winners(result.seed, start.pool, start.count);
         },
         QStringLiteral("  ✗ draw 4 (二等奖, line 8): does not verify"),
         {QStringLiteral("      line 8: its pool is out of order or names someone twice")}},
        {"a draw's number used again",
         [](Records& r) {
             recordOf(r, Kind::Start, 4).draw = 3;
             recordOf(r, Kind::Result, 4).draw = 3;
         },
         QStringLiteral("  ✗ draw 3 (二等奖, line 8): does not verify"),
         {QStringLiteral("      line 8: its number was taken by an earlier draw")}},
        {"an absent mark of somebody who did not win",
         [](Records& r) { recordOf(r, Kind::Absent, 1).key = QStringLiteral("Nobody"); },
         QStringLiteral("  ✗ draw 1 (一等奖, line 1): does not verify"),
         {QStringLiteral(
             "      line 5: an absent mark names \"Nobody\", who did not win that draw")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Records records = genuine;
        c.tamper(records);
        const test::TempFolder folder;
        const QString journal = folder.write(QStringLiteral("draws.jsonl"), journalBytes(records));
        const DrawCheck::Verification verification = DrawCheck::verify(journal, true);
        EXPECT_FALSE(verification.held);
        const QStringList lines = verification.text.split(QLatin1Char('\n'));
        const qsizetype heading = lines.indexOf(c.heading);
        ASSERT_GE(heading, 0) << verification.text.toStdString();
        // What differs stands under its draw, before the next draw's line.
        qsizetype next = heading + 1;
        while (next < lines.size() && lines[next].startsWith(QStringLiteral("      ")))
            ++next;
        const QStringList under = lines.mid(heading + 1, next - heading - 1);
        for (const QString& line : c.says)
            EXPECT_TRUE(under.contains(line))
                << "no \"" << line.toStdString() << "\" under its draw in:\n"
                << verification.text.toStdString();
        if (!c.heading.contains(QStringLiteral("draw 1 "))) {
            EXPECT_TRUE(lines.contains(QStringLiteral("  ✓ draw 1 (一等奖, line 1): verified")))
                << verification.text.toStdString();
        }
        EXPECT_TRUE(verification.text.endsWith(QStringLiteral("\nNOT VERIFIED: 1 problem (✗).\n")))
            << verification.text.toStdString();
    }
}

// A journal as a crash, a hand or a wrong path may leave it: said in a line of its own, and held
// only when nothing in it differs.
TEST(DrawCheck, VerifySaysWhatBecameOfTheJournalItself)
{
    const QByteArray genuine = journalBytes(drawnJournal());
    const qsizetype third = genuine.indexOf('\n', genuine.indexOf('\n') + 1) + 1;
    const struct {
        const char* what;
        std::optional<QByteArray> bytes; // none: no such file
        bool folderInItsPlace;
        bool held;
        QStringList says;
    } cases[] = {
        {"a torn last line",
         genuine + R"({"record":"start","draw":5,"ti)",
         false,
         true,
         {QStringLiteral("  ✓ draw 4 (二等奖, line 8): verified"),
          QStringLiteral("  – the last line was cut short (a write that never finished) and is "
                         "left out"),
          QStringLiteral("Every draw holds: each follows from its seed and its list.")}},
        {"a broken line in the middle",
         genuine.left(third) + "{oops\n" + genuine.mid(third),
         false,
         false,
         {QStringLiteral("  ✓ draw 1 (一等奖, line 1): verified"),
          QStringLiteral("  ✗ line 3 is no record: "), QStringLiteral("NOT VERIFIED: 1 problem")}},
        {"an empty file", QByteArray(), false, true, {QStringLiteral("No draw in the journal.")}},
        {"no such file", std::nullopt, false, true, {QStringLiteral("No draw in the journal.")}},
        {"a folder in its place",
         std::nullopt,
         true,
         false,
         {QStringLiteral("  ✗ cannot be read: Cannot read the draw journal \"")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempFolder folder;
        const QString journal = DrawJournal::path(folder.path());
        if (c.bytes)
            folder.write(DrawJournal::fileName, *c.bytes);
        if (c.folderInItsPlace) {
            ASSERT_TRUE(QDir().mkpath(journal));
        }
        const DrawCheck::Verification verification = DrawCheck::verify(journal, true);
        EXPECT_EQ(verification.held, c.held) << verification.text.toStdString();
        EXPECT_TRUE(verification.text.startsWith(QStringLiteral("Draw journal ")
                                                 + System::displayText(journal) + "\n"))
            << verification.text.toStdString();
        for (const QString& line : c.says)
            EXPECT_TRUE(verification.text.contains(line))
                << "no \"" << line.toStdString() << "\" in:\n"
                << verification.text.toStdString();
        EXPECT_TRUE(verification.text.endsWith(QLatin1Char('\n')));
    }
}

} // namespace
} // namespace signwall
