#pragma once

#include "draw/DrawJournal.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace signwall {

// Where the draw stands, as its journal tells it: who won what, who was not there to take it, and
// which draw comes next. The rules build it from the journal at start and apply each record they
// write to it, so that what the screen shows is always what a restart would read back.
//
// A winner marked absent frees their place: the prize has one place more to draw, and one new
// winner is drawn for it in a draw of its own, of that one place (the rules draw freed places
// before the prize's other places). They stay out of every later pool, as every winner does. A
// result of a prize with freed places fills them first.
struct DrawWin {
    QString key;
    int draw = 0;
    int prizeNumber = 0;
    QString prize;
    bool absent = false;
    QString time; // of the result, as the journal writes it (DrawJournal::timeText)
};

struct DrawState {
    std::vector<DrawWin> wins;             // every winner, in the order drawn
    int nextDraw = 1;                      // the number of the next draw
    std::optional<JournalRecord> openDraw; // started, neither stopped nor cancelled
    QStringList problems;     // records that do not follow from those before them, with their line
    std::map<int, int> freed; // prize number to its places freed by absent winners, not yet redrawn

    static DrawState replay(const std::vector<JournalRecord>& records);
    // Takes `record` into the state, or notes in `problems` why it does not fit.
    void apply(const JournalRecord& record);

    // The places of prize `prizeNumber` that winners who were there hold.
    int placesTaken(int prizeNumber) const;
    int freedPlaces(int prizeNumber) const;
    // The winners of prize `prizeNumber`, in the order drawn, the absent ones included.
    std::vector<DrawWin> winnersOf(int prizeNumber) const;
    // The win of `key`; null when the key has won nothing.
    const DrawWin* winOf(const QString& key) const;
    // Everyone who won, absent or not: nobody wins twice.
    QStringList winnerKeys() const;
    // The winners marked absent, in the order they won.
    QStringList absentKeys() const;
};

} // namespace signwall
