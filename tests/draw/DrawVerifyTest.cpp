/*
 * Runs a real draw session through DrawRules with repeatable seeds, then checks what verifyJournal
 * says about the journal it wrote. Tests change the records in memory, turn them back into lines
 * with bytesOf and parse those, so the verifier works on journal text as it would from disk. The
 * untouched journal must verify in full, and a tampered one must fail in the expected draw with
 * exactly the expected kinds of finding. Broken lines, a torn end and an unreadable path are
 * checked separately.
 */
#include "draw/DrawVerify.h"

#include "draw/DrawPool.h"
#include "draw/DrawRules.h"
#include "draw/DrawStream.h"
#include "support/TempFolder.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

namespace signwall {
namespace {

using Kind = DrawFinding::Kind;
using Outcome = DrawVerdict::Outcome;
using Records = std::vector<JournalRecord>;

// Hashing the index gives a repeatable 32-byte seed. The genuine journal counts up from 0, while
// tampering takes index 99 or 1000 and up, so a forged seed does not coincide with a genuine one.
QByteArray seedOf(int i)
{
    return QCryptographicHash::hash(QByteArray("verify ") + QByteArray::number(i),
                                    QCryptographicHash::Sha256);
}

// Nine people are enough for the session: the pools hold 9, 7, 5, 5 and 4 keys for draws 1 to 5,
// the cancelled draw 3 taking nobody out. The list is unsorted, so the order in the journal is the
// pool's work.
const QStringList people = {"Tom", QStringLiteral("张三"), "Ann", QStringLiteral("李四"),
                            "Bob", QStringLiteral("王五"), "Cai", "Dan",
                            "Eve"};

// A journal as the rules write it: draw 1 of the first prize (two winners), draw 2 of the second
// (two), draw 3 cancelled, draw 1's first winner marked absent, draw 4 for their place, draw 5
// the second prize's last place.
Records genuineJournal()
{
    test::TempFolder folder;
    DrawRules::Setup setup;
    setup.settings = readDrawSettings([](const QString& key) -> std::optional<QString> {
        if (key == "Prize1")
            return QStringLiteral("一等奖, 2");
        if (key == "Prize2")
            return QStringLiteral("二等奖, 3, 2");
        return std::nullopt;
    });
    setup.journalFile = DrawJournal::path(folder.path());
    int seeds = 0;
    // The callback ignores its argument and hands out the next seed. It refers to the local
    // counter, which is declared before the rules and therefore outlives them.
    setup.random = [&](int) { return seedOf(seeds++); };
    DrawRules rules(setup);
    const auto draw = [&] {
        EXPECT_TRUE(rules.start(people, {}).ok());
        return rules.stop().winners;
    };
    // Kept because the first of these winners is marked absent further down.
    const QStringList first = draw();
    draw();
    // Started and then cancelled without a stop, so number 3 has a start and no result.
    EXPECT_TRUE(rules.start(people, {}).ok());
    EXPECT_EQ(rules.cancel(), QString());
    // Marking comes before the next draw, so that draw 4 refills the freed place of the first
    // prize before the second prize goes on.
    EXPECT_EQ(rules.markAbsent(first.at(0)), QString());
    draw();
    draw();
    // The places add up: 2 and 2 drawn, 1 freed by the absence, then 1 and 1 drawn, which fills
    // the 2 + 3 on offer.
    EXPECT_EQ(rules.status(), DrawRules::Status::AllDrawn);
    const JournalReading reading = DrawJournal::read(setup.journalFile);
    EXPECT_TRUE(reading.badLines.empty());
    return reading.records;
}

// Nothing is put between the records, so lineOf has to end its own line.
QByteArray bytesOf(const Records& records)
{
    QByteArray bytes;
    for (const JournalRecord& record : records)
        bytes += DrawJournal::lineOf(record);
    return bytes;
}

// Returns a reference into the vector so that callers can edit the record in place; adding or
// erasing records invalidates it. The first match wins, and the fallback to front() needs a list
// that is not empty.
JournalRecord& recordOf(Records& records, JournalRecord::Kind kind, int draw)
{
    for (JournalRecord& record : records)
        if (record.kind == kind && record.draw == draw)
            return record;
    ADD_FAILURE() << "no such record";
    return records.front();
}

// The verdict of draw `draw`'s last start.
const DrawVerdict* verdictOf(const JournalVerification& verification, int draw)
{
    // Later matches overwrite earlier ones. This matters when a number is used twice, since the
    // fault then lies with the second start.
    const DrawVerdict* found = nullptr;
    for (const DrawVerdict& verdict : verification.draws)
        if (verdict.draw == draw)
            found = &verdict;
    return found;
}

// Makes draw `number` one whose arithmetic holds (seed, commitment, winners) while its pool also
// holds `extra`, who wins it: a forger who redid the sums.
void forgeWithWinner(Records& records, int number, const QString& extra)
{
    JournalRecord& start = recordOf(records, JournalRecord::Kind::Start, number);
    JournalRecord& result = recordOf(records, JournalRecord::Kind::Result, number);
    // The pool is sorted again so that the forgery shows up through the earlier win and not as a
    // pool out of order.
    start.pool = DrawPool::sorted(start.pool + QStringList{extra});
    // Tries seeds until one draws the extra key. The loop has no bound, so the start must have at
    // least one place; draw 4 with one place among six keys needs about six tries on average.
    for (int i = 1000;; ++i) {
        const QStringList winners = DrawStream::winners(seedOf(i), start.pool, start.count);
        if (winners.contains(extra)) {
            start.commitment = DrawStream::commitmentOf(seedOf(i));
            result.seed = seedOf(i);
            result.winners = winners;
            return;
        }
    }
}

TEST(DrawVerify, JournalOfTheRulesIsVerified)
{
    Records records = genuineJournal();
    // Five starts, four results, one cancellation and one absent mark make eleven.
    ASSERT_EQ(records.size(), 11u);
    // One more start, left open as a crash leaves it: the last pool less its winners.
    JournalRecord open = recordOf(records, JournalRecord::Kind::Start, 5);
    // An unused number is needed, because repeating 5 would be reported as a reused number.
    open.draw = 6;
    open.pool =
        DrawPool::build(open.pool, recordOf(records, JournalRecord::Kind::Result, 5).winners);
    records.push_back(open);
    const JournalVerification verification = verifyJournal(DrawJournal::parse(bytesOf(records)));
    EXPECT_TRUE(verification.consistent());
    std::vector<std::pair<int, Outcome>> outcomes;
    for (const DrawVerdict& verdict : verification.draws) {
        outcomes.emplace_back(verdict.draw, verdict.outcome);
        EXPECT_TRUE(verdict.findings.empty()) << "draw " << verdict.draw;
    }
    // A cancelled draw and an unfinished one get outcomes of their own, and neither makes the
    // journal inconsistent.
    const std::vector<std::pair<int, Outcome>> expected = {
        {1, Outcome::Verified}, {2, Outcome::Verified}, {3, Outcome::Cancelled},
        {4, Outcome::Verified}, {5, Outcome::Verified}, {6, Outcome::Unfinished}};
    EXPECT_EQ(outcomes, expected);
}

// Each kind of tampering is caught in the draw it touched, and the draws before it still verify.
TEST(DrawVerify, TamperingIsCaughtInItsDraw)
{
    // The explicit reference return type is essential: without it the lambda would return a copy
    // and the tampering would never reach the records.
    const auto start = [](Records& r, int draw) -> JournalRecord& {
        return recordOf(r, JournalRecord::Kind::Start, draw);
    };
    const auto result = [](Records& r, int draw) -> JournalRecord& {
        return recordOf(r, JournalRecord::Kind::Result, draw);
    };
    const struct {
        const char* what;
        std::function<void(Records&)> tamper;
        int draw;
        // The complete set of kinds, not a subset. Swapping only the commitment leaves the winners
        // right and gives one kind, while swapping the seed breaks both the commitment and the
        // winners.
        std::set<Kind> kinds;
    } cases[] = {
        {"a commitment that is not the seed's",
         [&](Records& r) { start(r, 2).commitment = DrawStream::commitmentOf(seedOf(99)); },
         2,
         {Kind::CommitmentMismatch}},
        {"another seed",
         [&](Records& r) { result(r, 2).seed = seedOf(99); },
         2,
         {Kind::CommitmentMismatch, Kind::WinnersDiffer}},
        {"winners in another order",
         [&](Records& r) { result(r, 2).winners.swapItemsAt(0, 1); },
         2,
         {Kind::WinnersDiffer}},
        {"a winner who was not in the pool",
         [&](Records& r) { result(r, 5).winners[0] = "Stranger"; },
         5,
         {Kind::WinnersDiffer, Kind::WinnerNotInPool}},
        {"an earlier winner in the pool, and winning",
         [&](Records& r) { forgeWithWinner(r, 2, result(r, 1).winners.at(1)); },
         2,
         {Kind::PoolHoldsEarlierWinner, Kind::WinnerHadWon}},
        {"a winner marked absent before, winning again",
         [&](Records& r) { forgeWithWinner(r, 4, result(r, 1).winners.at(0)); },
         4,
         {Kind::PoolHoldsEarlierWinner, Kind::WinnerWasAbsent}},
        {"a result without its start",
         [&](Records& r) { r.erase(r.begin() + (&start(r, 2) - r.data())); },
         2,
         {Kind::ResultWithoutStart}},
        {"a result of a cancelled draw",
         [&](Records& r) {
             // Copied before push_back, which may move the records. Draw 3 was already cancelled,
             // so its start no longer counts as open for a result.
             JournalRecord late = result(r, 2);
             late.draw = 3;
             r.push_back(late);
         },
         3,
         {Kind::ResultWithoutStart}},
        {"a pool out of order, its winners redone",
         [&](Records& r) {
             // Recomputing the winners over the swapped pool makes the arithmetic hold, which
             // leaves the order as the sole finding.
             JournalRecord& s = start(r, 2);
             s.pool.swapItemsAt(0, 1);
             result(r, 2).winners = DrawStream::winners(result(r, 2).seed, s.pool, s.count);
         },
         2,
         {Kind::PoolNotSorted}},
        {"a key twice in the pool, its winners redone",
         [&](Records& r) {
             // The duplicate goes right beside its twin, turning A, B into A, A, B. The pool is
             // still in ascending order, so the check must demand strictly rising keys.
             JournalRecord& s = start(r, 5);
             s.pool.insert(1, s.pool.at(0));
             result(r, 5).winners = DrawStream::winners(result(r, 5).seed, s.pool, s.count);
         },
         5,
         {Kind::PoolNotSorted}},
        {"a draw's number used again",
         [&](Records& r) {
             // Start and result are renumbered together so that they still pair up, and the second
             // use of 4 is the fault left to find.
             start(r, 5).draw = 4;
             result(r, 5).draw = 4;
         },
         4,
         {Kind::NumberReused}},
        {"an absent mark of somebody who did not win",
         [&](Records& r) { recordOf(r, JournalRecord::Kind::Absent, 1).key = "Nobody"; },
         1,
         {Kind::AbsentNotAWinner}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh journal for each case keeps one tampering from leaking into the next.
        Records records = genuineJournal();
        c.tamper(records);
        const JournalVerification verification =
            verifyJournal(DrawJournal::parse(bytesOf(records)));
        EXPECT_FALSE(verification.consistent());
        const DrawVerdict* verdict = verdictOf(verification, c.draw);
        ASSERT_NE(verdict, nullptr);
        EXPECT_EQ(verdict->outcome, Outcome::Failed);
        // A set, because one kind may be found more than once in a draw and the number of findings
        // is not at issue.
        std::set<Kind> kinds;
        for (const DrawFinding& finding : verdict->findings) {
            kinds.insert(finding.kind);
            // Line numbers count from 1, so a finding left at 0 would point nowhere.
            EXPECT_GT(finding.line, 0);
        }
        EXPECT_EQ(kinds, c.kinds);
        // Draws after the tampered one are not checked, since a forged winner in draw 2 can still
        // stand in the pools of later draws and make those fail as well.
        for (const DrawVerdict& earlier : verification.draws) {
            if (earlier.draw < c.draw) {
                EXPECT_NE(earlier.outcome, Outcome::Failed) << "draw " << earlier.draw;
            }
        }
    }
}

TEST(DrawVerify, BrokenLineInTheMiddleIsReported)
{
    const QByteArray bytes = bytesOf(genuineJournal());
    const qsizetype second = bytes.indexOf('\n') + 1;
    const JournalVerification verification =
        verifyJournal(DrawJournal::parse(bytes.left(second) + "{oops\n" + bytes.mid(second)));
    EXPECT_FALSE(verification.consistent());
    ASSERT_EQ(verification.badLines.size(), 1u);
    EXPECT_EQ(verification.badLines[0].line, 2);
    // A torn last line is no finding: the write never came back.
    const JournalVerification torn = verifyJournal(DrawJournal::parse(bytes + "{\"rec"));
    // The cut-off text has no line break after it, which sets it apart from the broken line above.
    // It is reported through tornTail and leaves the journal consistent.
    EXPECT_TRUE(torn.consistent());
    EXPECT_TRUE(torn.tornTail);
}

TEST(DrawVerify, UnreadableJournalSaysSo)
{
    test::TempFolder folder;
    // The path is a folder, which cannot be read as a file. The result must not count as
    // consistent merely because it holds no findings.
    const JournalVerification verification = verifyJournalFile(folder.path());
    EXPECT_FALSE(verification.error.isEmpty());
    EXPECT_FALSE(verification.consistent());
}

} // namespace
} // namespace signwall
