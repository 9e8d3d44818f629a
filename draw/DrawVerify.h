#pragma once

#include "draw/DrawJournal.h"

#include <QString>

#include <vector>

namespace signwall {

// Each draw of a journal redone from what the journal holds (DrawStream.h), for the technician's
// check: a draw is verified when its seed gives its commitment, its frozen list is sorted with no
// key twice and holds nobody who had won before, and its winners are exactly those the seed draws
// from that list, none of them an earlier winner or marked absent before. What differs is told
// per draw; the wording for people is the caller's.
struct DrawFinding {
    enum class Kind {
        CommitmentMismatch,     // the seed's SHA-256 is not the commitment its start wrote
        WinnersDiffer,          // the winners are not those the seed draws from the list
        WinnerNotInPool,        // a winner is not in the frozen list
        WinnerHadWon,           // a winner had won in an earlier draw of the journal
        WinnerWasAbsent,        // a winner had been marked absent before
        ResultWithoutStart,     // a result of a draw that is not under way
        PoolNotSorted,          // the frozen list is out of order or holds a key twice
        PoolHoldsEarlierWinner, // the frozen list holds someone who had won before
        NumberReused,           // a start repeats an earlier draw's number
        AbsentNotAWinner,       // an absent mark names nobody who won that draw
    };
    Kind kind;
    int line = 0;   // the record's line
    QString key;    // the key it is about, where there is one
    QString detail; // what was expected, where it helps
};

struct DrawVerdict {
    enum class Outcome { Verified, Failed, Cancelled, Unfinished };
    int draw = 0;
    int startLine = 0;  // 0: no start
    int resultLine = 0; // 0: no result
    Outcome outcome = Outcome::Unfinished;
    std::vector<DrawFinding> findings; // empty unless Failed
};

struct JournalVerification {
    std::vector<DrawVerdict> draws; // in the order they started (a result without a start last)
    std::vector<JournalReading::BadLine> badLines;
    bool tornTail = false;
    QString error; // the journal could not be read

    // Whether nothing differs: every draw verified, cancelled or unfinished, and no bad line.
    bool consistent() const;
};

JournalVerification verifyJournal(const JournalReading& reading);
JournalVerification verifyJournalFile(const QString& file);

} // namespace signwall
