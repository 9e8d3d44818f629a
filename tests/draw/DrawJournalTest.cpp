/*
 * Checks the draw's journal, a text file of one JSON object a line, first as bytes in memory and
 * then as a file on the disk. Records built by hand go through lineOf and parse and must come back
 * equal; damaged bytes go to parse alone, to show which records survive and what is reported. The
 * disk tests then take one path through append, read, cutTornTail and moveAside, with success
 * given as an empty string and failure as a message. They share one fixed time, so that written
 * lines and the names of files kept aside can be compared letter by letter.
 */
#include "draw/DrawJournal.h"

#include "base/System.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

using test::TempFolder;

// A fixed offset rather than the machine's own zone: the text is 2024-05-01T20:15:00+08:00 and the
// file names hold 20240501-201500 wherever the test runs.
const QDateTime eightPm(QDate(2024, 5, 1), QTime(20, 15, 0), Qt::OffsetFromUTC, 8 * 3600);

// Fills the fields a start carries; seed, winners and key stay at their defaults. The commitment
// is 64 characters, as long as 32 bytes written in hex.
JournalRecord startRecord(int draw, const QStringList& pool)
{
    JournalRecord record;
    record.kind = JournalRecord::Kind::Start;
    record.draw = draw;
    record.time = DrawJournal::timeText(eightPm);
    record.prize = QStringLiteral("一等奖");
    record.prizeNumber = 1;
    record.count = 3;
    record.pool = pool;
    record.commitment = QString(64, QLatin1Char('a'));
    return record;
}

// Draws 1 to 9 give lines of equal length, since only the one digit differs; the byte counts
// expected of the torn and bad lines below rely on it.
QByteArray startLine(int draw)
{
    return DrawJournal::lineOf(startRecord(draw, {"Ann"}));
}

// A failed read is reported here but does not end the test: the caller goes on with whatever is in
// the bytes.
QByteArray contentOf(const QString& file)
{
    QByteArray bytes;
    EXPECT_EQ(System::readFile(file, 1 << 20, bytes), 0);
    return bytes;
}

// Lines as other programs read them: one compact JSON object, its keys in order, the time with its
// offset, a key's stray byte as Python's surrogateescape spells it.
TEST(DrawJournal, LinesAreOneJsonObjectEach)
{
    JournalRecord absent;
    absent.kind = JournalRecord::Kind::Absent;
    absent.draw = 2;
    absent.time = DrawJournal::timeText(eightPm);
    absent.key = System::decodePath("Ren\xe9 \"R\"");
    absent.prize = QStringLiteral("二等奖");
    absent.prizeNumber = 2;
    EXPECT_EQ(DrawJournal::lineOf(absent),
              QByteArray(R"({"draw":2,"key":"Ren\udce9 \"R\"","prize":"二等奖","prizeNumber":2,)"
                         R"("record":"absent","time":"2024-05-01T20:15:00+08:00"})"
                         "\n"));
    JournalRecord result;
    result.kind = JournalRecord::Kind::Result;
    result.draw = 1;
    result.time = absent.time;
    // Each byte becomes two hex digits with its leading zero kept: 32 bytes of 1 give "01" 32
    // times.
    result.seed = QByteArray(32, '\x01');
    result.winners = {"Tom", QStringLiteral("张三")};
    EXPECT_EQ(
        DrawJournal::lineOf(result),
        QByteArray(R"({"draw":1,"record":"result",)"
                   R"("seed":"0101010101010101010101010101010101010101010101010101010101010101",)"
                   R"("time":"2024-05-01T20:15:00+08:00","winners":["Tom","张三"]})"
                   "\n"));
}

// Every kind of record comes back as it went, keys of every kind included.
TEST(DrawJournal, RecordsComeBackAsWritten)
{
    // The hard cases for a key: a character outside UTF-16's single units, two bytes that are no
    // UTF-8, and the backslash and quotes that JSON itself escapes.
    const QStringList keys = {"Ann", QStringLiteral("张三"), QStringLiteral("😀"),
                              System::decodePath("\xff\xfe"), "back\\slash \"quoted\""};
    JournalRecord result;
    result.kind = JournalRecord::Kind::Result;
    result.draw = 1;
    result.seed = QByteArray::fromHex(QByteArray(64, 'f'));
    result.winners = keys.mid(1, 2);
    JournalRecord cancel;
    // No time is set here, so an empty time must be read back as a valid field.
    cancel.kind = JournalRecord::Kind::Cancel;
    cancel.draw = 2;
    JournalRecord absent;
    absent.kind = JournalRecord::Kind::Absent;
    absent.draw = 1;
    absent.key = keys.at(3);
    absent.prize = QStringLiteral("一等奖");
    absent.prizeNumber = 1;
    const std::vector<JournalRecord> records = {startRecord(1, keys), result, cancel, absent};
    QByteArray bytes;
    for (const JournalRecord& record : records)
        bytes += DrawJournal::lineOf(record);
    const JournalReading reading = DrawJournal::parse(bytes);
    EXPECT_TRUE(reading.badLines.empty());
    EXPECT_FALSE(reading.tornTail);
    EXPECT_EQ(reading.wholeBytes, bytes.size());
    // The loop indexes both lists, so a differing count has to end the test here.
    ASSERT_EQ(reading.records.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const JournalRecord& a = records[i];
        const JournalRecord& b = reading.records[i];
        // Lines are counted from 1, as the bad lines and their messages are.
        EXPECT_EQ(b.line, int(i) + 1);
        // All fields are compared for every kind, so one that a kind does not use must come back
        // at its default.
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.draw, a.draw);
        EXPECT_EQ(b.time, a.time);
        EXPECT_EQ(b.prize, a.prize);
        EXPECT_EQ(b.prizeNumber, a.prizeNumber);
        EXPECT_EQ(b.count, a.count);
        EXPECT_EQ(b.pool, a.pool);
        EXPECT_EQ(b.commitment, a.commitment);
        EXPECT_EQ(b.seed, a.seed);
        EXPECT_EQ(b.winners, a.winners);
        EXPECT_EQ(b.key, a.key);
    }
}

// What a crash or a hand may leave: a torn last line is left out with nothing before it lost, a
// bad line with lines after it is reported.
TEST(DrawJournal, TornLastLineIsLeftOutBadMiddleLineReported)
{
    const QByteArray one = startLine(1);
    const QByteArray two = startLine(2);
    // Bad lines are numbered from 1, and a wholeBytes of -1 is not checked. With "garbage\n"
    // between two records, wholeBytes is twice a record's length plus 8: a bad middle line counts
    // as whole, and only a torn tail falls outside. A last line is torn when it lacks its newline,
    // even if its JSON is complete, or when it has one but is no record.
    const struct {
        const char* what;
        QByteArray bytes;
        std::size_t records;
        std::vector<int> badLines;
        bool torn;
        qsizetype wholeBytes;
    } cases[] = {
        {"empty", "", 0, {}, false, 0},
        {"whole", one + two, 2, {}, false, one.size() + two.size()},
        {"a whole record without its newline", one + two.chopped(1), 1, {}, true, one.size()},
        {"cut inside the record", one + two.left(20), 1, {}, true, one.size()},
        {"a last line that is no record", one + "{\"record\":\n", 1, {}, true, one.size()},
        {"a bad line between two", one + "garbage\n" + two, 2, {2}, false, one.size() * 2 + 8},
        {"a bad line and a torn one",
         one + "garbage\n" + two + "{",
         2,
         {2},
         true,
         one.size() * 2 + 8},
        {"a record of no known kind",
         one + "{\"record\":\"won\",\"draw\":1,\"time\":\"\"}\n" + two,
         2,
         {2},
         false,
         -1},
        {"a field missing",
         one
             + R"({"record":"cancel","time":""})"
               "\n"
             + two,
         2,
         {2},
         false,
         -1},
        {"a seed too short",
         one
             + R"({"record":"result","draw":1,"time":"","seed":"ab","winners":[]})"
               "\n"
             + two,
         2,
         {2},
         false,
         -1},
        {"a draw number that is not whole",
         one
             + R"({"record":"cancel","draw":1.5,"time":""})"
               "\n"
             + two,
         2,
         {2},
         false,
         -1},
        {"Windows line ends and blank lines",
         one.chopped(1) + "\r\n\n\r\n" + two,
         2,
         {},
         false,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JournalReading reading = DrawJournal::parse(c.bytes);
        EXPECT_EQ(reading.records.size(), c.records);
        std::vector<int> bad;
        for (const JournalReading::BadLine& line : reading.badLines) {
            bad.push_back(line.line);
            EXPECT_FALSE(line.why.isEmpty());
        }
        EXPECT_EQ(bad, c.badLines);
        EXPECT_EQ(reading.tornTail, c.torn);
        if (c.wholeBytes >= 0) {
            EXPECT_EQ(reading.wholeBytes, c.wholeBytes);
        }
        // The empty journal has no first record; in the other cases draw 1 must survive whatever
        // follows it.
        if (!reading.records.empty()) {
            EXPECT_EQ(reading.records.front().draw, 1);
        }
    }
}

TEST(DrawJournal, FileIsReadAppendedAndCutOnTheDisk)
{
    TempFolder folder;
    const QString file = DrawJournal::path(folder.path());
    EXPECT_EQ(file, folder.path() + "draws.jsonl");
    // No journal yet: nothing drawn.
    JournalReading reading = DrawJournal::read(file);
    // A missing file is an empty journal, not an error, unlike the folder read at the end of this
    // test.
    EXPECT_EQ(reading.error, QString());
    EXPECT_TRUE(reading.records.empty());

    EXPECT_EQ(DrawJournal::append(file, startRecord(1, {"Ann"})), QString());
    EXPECT_EQ(DrawJournal::append(file, startRecord(2, {"Bob"})), QString());
    EXPECT_EQ(DrawJournal::read(file).records.size(), 2u);

    // A torn line is kept aside as it was, and cut off the journal.
    const QByteArray whole = contentOf(file);
    // Written past DrawJournal::append, with no newline, as a write cut short would leave it.
    ASSERT_EQ(System::appendDurably(file, "{\"record\":\"sta"), 0);
    EXPECT_EQ(DrawJournal::cutTornTail(file, eightPm), QString());
    EXPECT_EQ(contentOf(file), whole);
    EXPECT_EQ(contentOf(folder.path() + "draws-20240501-201500-torn.jsonl"),
              whole + "{\"record\":\"sta");
    // Nothing to cut: nothing changes.
    EXPECT_EQ(DrawJournal::cutTornTail(file, eightPm), QString());
    // The journal and the one torn copy: the second cut made no further file.
    EXPECT_EQ(folder.entries(".").size(), 2);

    EXPECT_FALSE(DrawJournal::read(folder.path()).error.isEmpty());
}

// Starting over keeps every old journal, under names with the time; none is replaced.
TEST(DrawJournal, MovedAsideNeverReplaced)
{
    TempFolder folder;
    const QString file = DrawJournal::path(folder.path());
    // Both rounds use the same time, so the second finds its name taken and must get "-2". The
    // pool holds the expected name, which shows that the moved file is this round's journal.
    for (const char* expected : {"draws-20240501-201500.jsonl", "draws-20240501-201500-2.jsonl"}) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(DrawJournal::append(file, startRecord(1, {expected})), QString());
        QString movedTo;
        EXPECT_EQ(DrawJournal::moveAside(file, eightPm, &movedTo), QString());
        EXPECT_EQ(movedTo, folder.path() + expected);
        // With the journal gone, the next round's append begins a new file.
        EXPECT_FALSE(System::isRegularFile(file));
        EXPECT_EQ(DrawJournal::read(movedTo).records.at(0).pool, QStringList{expected});
    }
    EXPECT_FALSE(DrawJournal::moveAside(file, eightPm).isEmpty()); // none there
}

TEST(DrawJournal, UnwritableJournalSaysSo)
{
    TempFolder folder;
    const QString file = DrawJournal::path(folder.path());
    // Declared after the folder, so it is destroyed before it.
    test::ReadOnlyFolder readOnly(folder.path());
    if (!readOnly.active())
        GTEST_SKIP() << "the folder cannot be made read-only here";
    // The journal does not exist yet, so append would have to create it in a folder that takes no
    // new files.
    const QString error = DrawJournal::append(file, startRecord(1, {"Ann"}));
    EXPECT_TRUE(error.contains(file)) << error.toStdString();
    EXPECT_FALSE(System::isRegularFile(file));
}

} // namespace
} // namespace signwall
