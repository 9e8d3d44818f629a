/*
 * Builds the state of the draws from journal records: the wins, the open draw, the freed places
 * and the next draw number. Replaying a file and taking in a newly written record go through the
 * same method, so both lead to the same state. A record that does not follow from those before it
 * is noted as a problem and the replay goes on; the caller decides what to do about it. The
 * queries scan the wins, which stand in the order they were recorded.
 */
#include "draw/DrawState.h"

#include <algorithm>

namespace signwall {

DrawState DrawState::replay(const std::vector<JournalRecord>& records)
{
    DrawState state;
    for (const JournalRecord& record : records)
        state.apply(record);
    return state;
}

void DrawState::apply(const JournalRecord& record)
{
    const auto problem = [&](const QString& what) {
        problems.append(QStringLiteral("line %1: %2").arg(record.line).arg(what));
    };
    // False when no draw is open, so a result or cancel without a start, or with another draw's
    // number, becomes a problem.
    const bool ofOpenDraw = openDraw && openDraw->draw == record.draw;
    switch (record.kind) {
    case JournalRecord::Kind::Start:
        // A start that follows an open one leaves it behind, as a restart does: its seed went
        // with the program.
        if (record.draw < nextDraw)
            problem(
                QStringLiteral("draw %1 starts after draw %2").arg(record.draw).arg(nextDraw - 1));
        // Done even after a problem, so that this draw's own result is not reported too. The
        // maximum keeps the number from falling: draw 2 coming after draw 5 leaves nextDraw at 6.
        openDraw = record;
        nextDraw = std::max(nextDraw, record.draw + 1);
        return;
    case JournalRecord::Kind::Result:
        if (!ofOpenDraw) {
            problem(QStringLiteral("a result of draw %1, which is not under way").arg(record.draw));
            return;
        }
        // The prize is taken from the start record, so the wins must be added before openDraw is
        // reset.
        for (const QString& key : record.winners)
            wins.push_back(
                {key, record.draw, openDraw->prizeNumber, openDraw->prize, false, record.time});
        if (const auto found = freed.find(openDraw->prizeNumber); found != freed.end()) {
            // New winners fill freed places first. With 2 freed, one winner leaves 1; with 1
            // freed, three winners leave 0 and the entry goes.
            found->second -= std::min<int>(found->second, int(record.winners.size()));
            if (found->second == 0)
                freed.erase(found);
        }
        openDraw.reset();
        return;
    case JournalRecord::Kind::Cancel:
        if (!ofOpenDraw) {
            problem(QStringLiteral("draw %1 is cancelled but is not under way").arg(record.draw));
            return;
        }
        // The freed places are untouched, so a cancelled draw for a freed place is still owed.
        openDraw.reset();
        return;
    case JournalRecord::Kind::Absent:
        // The win stays in the list with its flag set, which keeps the key among the winners' keys
        // and out of later pools. A win already marked is passed over, so a second mark is a
        // problem and frees no second place.
        for (DrawWin& win : wins)
            if (win.key == record.key && win.draw == record.draw && !win.absent) {
                win.absent = true;
                ++freed[win.prizeNumber];
                return;
            }
        problem(QStringLiteral("\"%1\" is marked absent but is no winner of draw %2 who was there")
                    .arg(record.key)
                    .arg(record.draw));
        return;
    }
}

int DrawState::placesTaken(int prizeNumber) const
{
    return int(std::count_if(wins.begin(), wins.end(), [&](const DrawWin& win) {
        return win.prizeNumber == prizeNumber && !win.absent;
    }));
}

int DrawState::freedPlaces(int prizeNumber) const
{
    const auto found = freed.find(prizeNumber);
    return found == freed.end() ? 0 : found->second;
}

// Includes winners marked absent, unlike placesTaken(), so the list can be longer than the places
// taken.
std::vector<DrawWin> DrawState::winnersOf(int prizeNumber) const
{
    std::vector<DrawWin> winners;
    std::copy_if(wins.begin(), wins.end(), std::back_inserter(winners),
                 [&](const DrawWin& win) { return win.prizeNumber == prizeNumber; });
    return winners;
}

// Gives the earliest win of the key, absent or not. The pointer is into wins, so don't keep it
// across apply(), where a result adds to that list.
const DrawWin* DrawState::winOf(const QString& key) const
{
    const auto found =
        std::find_if(wins.begin(), wins.end(), [&](const DrawWin& win) { return win.key == key; });
    return found == wins.end() ? nullptr : &*found;
}

QStringList DrawState::winnerKeys() const
{
    QStringList keys;
    keys.reserve(qsizetype(wins.size()));
    for (const DrawWin& win : wins)
        keys.append(win.key);
    return keys;
}

QStringList DrawState::absentKeys() const
{
    QStringList keys;
    for (const DrawWin& win : wins)
        if (win.absent)
            keys.append(win.key);
    return keys;
}

} // namespace signwall
