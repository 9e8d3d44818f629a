#pragma once

#include "draw/DrawJournal.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace signwall::test {

// Seed `i` of a test's draw: fixed, so that a journal comes out the same every run.
QByteArray drawSeed(int i);

// A journal as the wall's draw writes it, from fixed seeds, with [Draw] Prize1=一等奖, 2 and
// Prize2=二等奖, 2. Its lines:
//   1-2  draw 1, 一等奖: two winners
//   3-4  draw 2, 二等奖: started, cancelled
//   5    draw 1's first winner marked absent
//   6-7  draw 3, 一等奖: one winner, for that place
//   8-9  draw 4, 二等奖: two winners
std::vector<JournalRecord> drawnJournal();

// The file's bytes of `records`, one line each.
QByteArray journalBytes(const std::vector<JournalRecord>& records);

// The record of `kind` of draw `draw` in `records`.
JournalRecord& recordOf(std::vector<JournalRecord>& records, JournalRecord::Kind kind, int draw);

} // namespace signwall::test
