/*
 * Replays a journal's records in order and redoes each result from the seed it reveals and the
 * list its start froze. A Verifier keeps a DrawState of the records so far, which tells what was
 * open and who had won before the record at hand, and gathers findings into one verdict per start.
 * Records whose draw number has no start get verdicts of their own, put after the others.
 * verifyJournal feeds the records through, closes the verdicts with end() and then adds what the
 * reader itself reported.
 */
#include "draw/DrawVerify.h"

#include "draw/DrawPool.h"
#include "draw/DrawState.h"
#include "draw/DrawStream.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace signwall {

namespace {

using Kind = DrawFinding::Kind;
using Outcome = DrawVerdict::Outcome;

class Verifier {
public:
    void take(const JournalRecord& record)
    {
        switch (record.kind) {
        case JournalRecord::Kind::Start:
            start(record);
            break;
        case JournalRecord::Kind::Result:
            finish(record);
            break;
        case JournalRecord::Kind::Cancel:
            // A cancel for a draw other than the open one leaves the verdicts as they are.
            if (state_.openDraw && state_.openDraw->draw == record.draw)
                verdict(record.draw).outcome = Outcome::Cancelled;
            break;
        case JournalRecord::Kind::Absent:
            if (!isWinnerThere(record.key, record.draw))
                find(verdict(record.draw), Kind::AbsentNotAWinner, record, record.key);
            break;
        }
        // Applied last: the checks above need the state as it stood before this record. Taken in
        // earlier, a result would make its own winners look like earlier ones.
        state_.apply(record);
    }

    // The verdicts, those of records whose draw never started last.
    JournalVerification end()
    {
        // The map hands these out by draw number, not by line. The results are moved out, so end()
        // is for one call, after the last record.
        for (auto& [number, orphan] : orphans_)
            result_.draws.push_back(std::move(orphan));
        // Findings outweigh whatever outcome the records set, so a cancelled or unfinished draw
        // that has any ends as Failed too.
        for (DrawVerdict& draw : result_.draws)
            if (!draw.findings.empty())
                draw.outcome = Outcome::Failed;
        return std::move(result_);
    }

private:
    void start(const JournalRecord& record)
    {
        // Looked up before the next lines point the number at the new verdict. From then on,
        // records with this number count towards the latest start.
        const bool reused = latest_.contains(record.draw);
        result_.draws.push_back({record.draw, record.line, 0, Outcome::Unfinished, {}});
        latest_[record.draw] = result_.draws.size() - 1;
        DrawVerdict& draw = result_.draws.back();
        if (reused)
            find(draw, Kind::NumberReused, record);
        if (!DrawPool::isSorted(record.pool))
            find(draw, Kind::PoolNotSorted, record);
        const QSet<QString> before = earlierWinners();
        for (const QString& key : record.pool)
            if (before.contains(key))
                find(draw, Kind::PoolHoldsEarlierWinner, record, key);
    }

    void finish(const JournalRecord& record)
    {
        // Without the open start there is no frozen list or commitment to check against, so the
        // other checks are skipped. The finding goes to the number's latest start if it has one,
        // else to an orphan.
        if (!state_.openDraw || state_.openDraw->draw != record.draw) {
            DrawVerdict& draw = verdict(record.draw);
            draw.resultLine = record.line;
            find(draw, Kind::ResultWithoutStart, record);
            return;
        }
        // A reference into state_, good until take() applies the record after this returns.
        const JournalRecord& started = *state_.openDraw;
        DrawVerdict& draw = verdict(record.draw);
        draw.resultLine = record.line;
        // Provisional: end() turns it into Failed if a check below finds something.
        draw.outcome = Outcome::Verified;
        const QString commitment = DrawStream::commitmentOf(record.seed);
        if (commitment != started.commitment)
            find(draw, Kind::CommitmentMismatch, record, {},
                 QStringLiteral("the seed gives %1, the start wrote %2")
                     .arg(commitment, started.commitment));
        // The comparison minds the order too: where the seed draws Bob, 李四, Ann, a record of Ann,
        // Bob, 李四 differs. A count above the list's size draws the whole list.
        const QStringList expected = DrawStream::winners(record.seed, started.pool, started.count);
        if (expected != record.winners)
            find(draw, Kind::WinnersDiffer, record, {},
                 QStringLiteral("the seed draws %1").arg(expected.join(QStringLiteral(", "))));
        const QSet<QString> pool(started.pool.begin(), started.pool.end());
        for (const QString& key : record.winners) {
            if (!pool.contains(key))
                find(draw, Kind::WinnerNotInPool, record, key);
            if (const DrawWin* win = state_.winOf(key))
                find(draw, win->absent ? Kind::WinnerWasAbsent : Kind::WinnerHadWon, record, key,
                     QStringLiteral("draw %1").arg(win->draw));
        }
    }

    QSet<QString> earlierWinners() const
    {
        const QStringList keys = state_.winnerKeys();
        return QSet<QString>(keys.begin(), keys.end());
    }

    bool isWinnerThere(const QString& key, int number) const
    {
        // The key must have won that very draw and not be marked absent yet, so a second mark on
        // the same win does not match.
        return std::any_of(state_.wins.begin(), state_.wins.end(), [&](const DrawWin& win) {
            return win.key == key && win.draw == number && !win.absent;
        });
    }

    // The verdict of draw `number`: the one of its latest start, or a new one without a start.
    DrawVerdict& verdict(int number)
    {
        if (const auto found = latest_.find(number); found != latest_.end())
            return result_.draws[found->second];
        // Created on first use; later records of the same number add to the same verdict.
        DrawVerdict& orphan = orphans_[number];
        orphan.draw = number;
        return orphan;
    }

    static void find(DrawVerdict& draw, Kind kind, const JournalRecord& record, QString key = {},
                     QString detail = {})
    {
        draw.findings.push_back({kind, record.line, std::move(key), std::move(detail)});
    }

    JournalVerification result_;
    DrawState state_;
    // An index rather than a pointer, since a later start may reallocate the vector.
    std::map<int, std::size_t> latest_;  // draw number to its latest start's verdict
    std::map<int, DrawVerdict> orphans_; // of draws with records but no start
};

} // namespace

bool JournalVerification::consistent() const
{
    // A torn tail does not count against the journal here; it stays readable in tornTail.
    return error.isEmpty() && badLines.empty()
           && std::none_of(draws.begin(), draws.end(),
                           [](const DrawVerdict& draw) { return draw.outcome == Outcome::Failed; });
}

JournalVerification verifyJournal(const JournalReading& reading)
{
    Verifier verifier;
    for (const JournalRecord& record : reading.records)
        verifier.take(record);
    // The reader's fields are set after end(), which returns a result holding draws alone.
    JournalVerification result = verifier.end();
    result.badLines = reading.badLines;
    result.tornTail = reading.tornTail;
    result.error = reading.error;
    return result;
}

JournalVerification verifyJournalFile(const QString& file)
{
    return verifyJournal(DrawJournal::read(file));
}

} // namespace signwall
