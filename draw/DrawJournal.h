#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace signwall {

// draws.jsonl beside the program: every step of the lucky draw, one JSON object a line (UTF-8),
// each line on the disk before the step is taken to have happened. It is how the draw carries on
// after a restart and how anyone checks it afterwards (DrawVerify.h). The lines:
//
//   {"record":"start","draw":N,"time":T,"prize":"一等奖","prizeNumber":1,"count":3,
//    "pool":[keys...],"commitment":"<64 hex>"}        a draw started: its frozen sorted list
//   {"record":"result","draw":N,"time":T,"seed":"<64 hex>","winners":[keys...]}
//   {"record":"cancel","draw":N,"time":T}              stopped without winners
//   {"record":"absent","draw":N,"time":T,"key":"...","prize":"一等奖","prizeNumber":1}
//                                                      a winner of draw N not there to take it
//
// T is the local time in ISO 8601 with its offset ("2024-05-01T20:15:00+08:00"); N counts the
// draws from 1, a cancelled one included. Keys are JSON strings; a key's byte that is not UTF-8
// (see DrawPool.h) is the lone surrogate \udc80..\udcff, as Python's "surrogateescape" reads it.
// Fields the reader does not know are left alone, so later versions may add some.
//
// A journal is read as a crash may leave it: a last line cut short (no newline at its end, or a
// line that is not a whole record) is a write that never returned, and is left out with nothing
// before it lost. A line in the middle that is not a record is reported: the journal is not
// trusted past it.
struct JournalRecord {
    enum class Kind { Start, Result, Cancel, Absent };
    Kind kind = Kind::Start;
    int line = 0; // the line it was read from, from 1; 0 for one not read
    int draw = 0;
    QString time;
    QString prize; // start, absent
    int prizeNumber = 0;
    int count = 0;       // start: places asked for
    QStringList pool;    // start
    QString commitment;  // start
    QByteArray seed;     // result: the 32 bytes
    QStringList winners; // result
    QString key;         // absent
};

struct JournalReading {
    struct BadLine {
        int line = 0;
        QString why;
    };
    std::vector<JournalRecord> records;
    std::vector<BadLine> badLines; // lines in the middle that are no record
    bool tornTail = false;         // the last line was left out as cut short
    qsizetype wholeBytes = 0;      // the bytes up to the end of the last line not left out
    QString error;                 // why the file could not be read, naming it
};

namespace DrawJournal {

inline constexpr QLatin1String fileName{"draws.jsonl"};
// A journal of this size is no journal of a draw: a pool of 100 000 keys writes some 2 MB a draw.
inline constexpr qint64 maxFileBytes = 512ll * 1024 * 1024;

// The journal of the program in `programFolder` (which ends in "/").
QString path(const QString& programFolder);

// The time as the journal writes it.
QString timeText(const QDateTime& time);

// The line of `record`, its newline included.
QByteArray lineOf(const JournalRecord& record);

JournalReading parse(const QByteArray& bytes);
// The journal at `file`; a missing file is an empty journal, no error.
JournalReading read(const QString& file);

// Appends the line of `record` to `file`, on the disk when it returns: empty, or what failed.
QString append(const QString& file, const JournalRecord& record);

// Moves `file` aside, beside it, under its name with `time` ("draws-20240501-201500.jsonl", "-2"
// and on when that is taken); never deletes it. The winners' workbook goes aside the same way.
// Empty, or what failed; `movedTo` is the new path.
QString moveAside(const QString& file, const QDateTime& time, QString* movedTo = nullptr);

// Cuts a torn last line off the journal at `file`, so that the next line starts on a line of its
// own rather than after the torn piece, which would then stand in the middle: the file as it was
// is first kept beside it (as moveAside names it, with "-torn"), then its whole lines replace it
// in one step. Empty when there was nothing to cut or it was cut, else what failed.
QString cutTornTail(const QString& file, const QDateTime& time);

} // namespace DrawJournal
} // namespace signwall
