/*
 * Runs the real draw rules through a scripted evening in a temporary folder, with settings, clock
 * and seeds all fixed, then reads the journal file back as records. Tests can pick one record out
 * of that list, change it in place and turn the list back into file bytes. The script's order
 * fixes the journal's layout, so a step added or moved shifts the lines that tests name by number.
 */
#include "DrawJournals.h"

#include "draw/DrawRules.h"
#include "support/TempFolder.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <optional>

namespace signwall::test {

QByteArray drawSeed(int i)
{
    // Seed 0 is the SHA-256 of the text "check 0", 32 bytes long.
    return QCryptographicHash::hash(QByteArray("check ") + QByteArray::number(i),
                                    QCryptographicHash::Sha256);
}

std::vector<JournalRecord> drawnJournal()
{
    TempFolder folder;
    DrawRules::Setup setup;
    setup.settings = readDrawSettings([](const QString& key) -> std::optional<QString> {
        if (key == QLatin1String("Prize1"))
            return QStringLiteral("一等奖, 2");
        if (key == QLatin1String("Prize2"))
            return QStringLiteral("二等奖, 2");
        return std::nullopt;
    });
    setup.journalFile = DrawJournal::path(folder.path());
    int seeds = 0;
    // Seeds go out in the order of the calls, so one more call early on changes every later seed.
    setup.random = [&](int) { return drawSeed(seeds++); };
    setup.clock = [] {
        return QDateTime(QDate(2024, 5, 1), QTime(20, 15, 0), Qt::OffsetFromUTC, 8 * 3600);
    };
    const QStringList people = {
        QStringLiteral("Tom"),  QStringLiteral("张三"), QStringLiteral("Ann"),
        QStringLiteral("李四"), QStringLiteral("Bob"),  QStringLiteral("王五"),
        QStringLiteral("Cai"),  QStringLiteral("Dan"),  QStringLiteral("Eve")};
    DrawRules rules(setup);
    const auto draw = [&] {
        const DrawRules::Started started = rules.start(people, {});
        EXPECT_TRUE(started.ok()) << started.message.toStdString();
        const DrawRules::Stopped stopped = rules.stop();
        EXPECT_TRUE(stopped.ok()) << stopped.error.toStdString();
        return stopped.winners;
    };
    const QStringList first = draw();
    // A cancelled draw keeps its number: this one is 2, and the next start is 3.
    EXPECT_TRUE(rules.start(people, {}).ok());
    EXPECT_EQ(rules.cancel(), QString());
    // The absence is recorded under draw 1, which the person won, not under the latest draw.
    EXPECT_EQ(rules.markAbsent(first.value(0)), QString());
    draw();
    draw();
    EXPECT_EQ(rules.status(), DrawRules::Status::AllDrawn);

    const JournalReading reading = DrawJournal::read(setup.journalFile);
    EXPECT_TRUE(reading.badLines.empty());
    // The tests name lines by number: the journal must be laid out as the header says.
    using Kind = JournalRecord::Kind;
    const std::vector<std::pair<Kind, int>> layout = {
        {Kind::Start, 1}, {Kind::Result, 1}, {Kind::Start, 2}, {Kind::Cancel, 2}, {Kind::Absent, 1},
        {Kind::Start, 3}, {Kind::Result, 3}, {Kind::Start, 4}, {Kind::Result, 4}};
    std::vector<std::pair<Kind, int>> found;
    for (const JournalRecord& record : reading.records)
        found.emplace_back(record.kind, record.draw);
    EXPECT_EQ(found, layout);
    return reading.records;
}

QByteArray journalBytes(const std::vector<JournalRecord>& records)
{
    QByteArray bytes;
    // No separator is added here, so the line end has to come from lineOf.
    for (const JournalRecord& record : records)
        bytes += DrawJournal::lineOf(record);
    return bytes;
}

// The reference points into the caller's vector and is invalid once that reallocates. Without a
// match the first record is returned, so `records` must not be empty.
JournalRecord& recordOf(std::vector<JournalRecord>& records, JournalRecord::Kind kind, int draw)
{
    for (JournalRecord& record : records)
        if (record.kind == kind && record.draw == draw)
            return record;
    ADD_FAILURE() << "no record of that kind for draw " << draw;
    return records.front();
}

} // namespace signwall::test
