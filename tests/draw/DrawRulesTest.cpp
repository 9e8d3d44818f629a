#include "draw/DrawRules.h"

#include "draw/DrawPool.h"
#include "draw/DrawStream.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempFolder.h"

#include <QCryptographicHash>
#include <QHash>

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

using test::TempFolder;
using Kind = JournalRecord::Kind;
using Status = DrawRules::Status;
using Refusal = DrawRules::Refusal;

// Seed `i` of a test: fixed, so that the winners are known before the draw.
QByteArray seedOf(int i)
{
    return QCryptographicHash::hash(QByteArray("seed ") + QByteArray::number(i),
                                    QCryptographicHash::Sha256);
}

const QStringList people = {"Tom", QStringLiteral("张三"), "Ann", QStringLiteral("李四"),
                            "Bob", QStringLiteral("王五"), "Cai", "Dan"};

class DrawRulesTest : public ::testing::Test {
protected:
    DrawRules::Setup setup(const QHash<QString, QString>& values = {
                               {"Prize1", QStringLiteral("一等奖, 2")},
                               {"Prize2", QStringLiteral("二等奖, 3, 2")}})
    {
        DrawRules::Setup setup;
        setup.settings = readDrawSettings([values](const QString& key) -> std::optional<QString> {
            if (!values.contains(key))
                return std::nullopt;
            return values.value(key);
        });
        setup.journalFile = journal;
        setup.screenCap = 10;
        setup.random = [this](int count) {
            EXPECT_EQ(count, DrawStream::seedBytes);
            return noRandomness ? QByteArray() : seedOf(seedsTaken++);
        };
        setup.clock = [] {
            return QDateTime(QDate(2024, 5, 1), QTime(20, 15, 0), Qt::OffsetFromUTC, 8 * 3600);
        };
        return setup;
    }

    std::vector<JournalRecord> onDisk() const
    {
        const JournalReading reading = DrawJournal::read(journal);
        EXPECT_TRUE(reading.badLines.empty());
        EXPECT_FALSE(reading.tornTail);
        return reading.records;
    }

    // A whole draw: started and stopped; its winners.
    QStringList draw(DrawRules& rules, const QStringList& keys, const QStringList& hidden = {})
    {
        const DrawRules::Started started = rules.start(keys, hidden);
        EXPECT_TRUE(started.ok()) << started.message.toStdString();
        const DrawRules::Stopped stopped = rules.stop();
        EXPECT_TRUE(stopped.ok()) << stopped.error.toStdString();
        return stopped.winners;
    }

    TempFolder folder;
    QString journal = DrawJournal::path(folder.path());
    int seedsTaken = 0;
    bool noRandomness = false;
};

// Prizes in order, each step on the disk before its answer, and a restart that reads them back.
TEST_F(DrawRulesTest, DrawsPrizesInOrderEachStepOnTheDiskFirst)
{
    DrawRules rules(setup());
    EXPECT_EQ(rules.status(), Status::Ready);
    ASSERT_NE(rules.currentPrize(), nullptr);
    EXPECT_EQ(rules.currentPrize()->number, 1);
    EXPECT_EQ(rules.nextDrawSize(), 2);
    EXPECT_EQ(rules.poolSize(people + people, {"Dan", "Nobody"}), 7);

    const DrawRules::Started started = rules.start(people, {"Dan"});
    ASSERT_TRUE(started.ok()) << started.message.toStdString();
    const QStringList pool = DrawPool::build(people, {"Dan"});
    EXPECT_EQ(started.draw, 1);
    EXPECT_EQ(started.prize, QStringLiteral("一等奖"));
    EXPECT_EQ(started.asked, 2);
    EXPECT_EQ(started.drawn, 2);
    EXPECT_EQ(started.poolSize, 7);
    EXPECT_EQ(started.commitment, DrawStream::commitmentOf(seedOf(0)));
    EXPECT_EQ(started.shownCommitment, started.commitment.left(8));
    EXPECT_EQ(rules.status(), Status::Drawing);
    // The start is written, its seed is not.
    std::vector<JournalRecord> records = onDisk();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, Kind::Start);
    EXPECT_EQ(records[0].pool, pool);
    EXPECT_EQ(records[0].count, 2);
    EXPECT_EQ(records[0].prizeNumber, 1);
    EXPECT_EQ(records[0].commitment, started.commitment);
    EXPECT_EQ(records[0].time, "2024-05-01T20:15:00+08:00");

    const DrawRules::Stopped stopped = rules.stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error.toStdString();
    EXPECT_EQ(stopped.winners, DrawStream::winners(seedOf(0), pool, 2));
    EXPECT_EQ(stopped.seed, seedOf(0).toHex());
    records = onDisk();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].kind, Kind::Result);
    EXPECT_EQ(records[1].winners, stopped.winners);
    EXPECT_EQ(records[1].seed, seedOf(0));

    // The second prize, two a press: its pool holds nobody who won.
    EXPECT_EQ(rules.currentPrize()->number, 2);
    EXPECT_EQ(rules.remaining(1), 0);
    EXPECT_EQ(rules.remaining(2), 3);
    EXPECT_EQ(rules.nextDrawSize(), 2);
    EXPECT_EQ(rules.poolSize(people, {"Dan"}), 5);
    const QStringList second = draw(rules, people, {"Dan"});
    EXPECT_EQ(second,
              DrawStream::winners(
                  seedOf(1), DrawPool::build(people, QStringList{"Dan"} + stopped.winners), 2));
    EXPECT_EQ(rules.nextDrawSize(), 1);
    const QStringList third = draw(rules, people, {"Dan"});
    EXPECT_EQ(third.size(), 1);
    EXPECT_EQ(rules.status(), Status::AllDrawn);
    EXPECT_EQ(rules.start(people, {}).refusal, Refusal::NotReady);

    // A restart reads where the draw stands from the journal alone.
    DrawRules again(setup());
    EXPECT_EQ(again.status(), Status::AllDrawn);
    EXPECT_EQ(again.state().nextDraw, 4);
    QStringList winners;
    for (const DrawWin& win : again.state().winnersOf(2))
        winners << win.key;
    EXPECT_EQ(winners, second + third);
    EXPECT_EQ(onDisk().size(), 6u);
}

// The operator may draw the prizes in another order (the presenter calls the second prize first);
// a prize with no place left is refused, and the first prize stays the one the screen opens on.
TEST_F(DrawRulesTest, TheOperatorChoosesThePrize)
{
    DrawRules rules(setup());
    EXPECT_EQ(rules.nextDrawSize(2), 2);
    const DrawRules::Started second = rules.start(people, {}, 2);
    ASSERT_TRUE(second.ok()) << second.message.toStdString();
    EXPECT_EQ(second.prizeNumber, 2);
    EXPECT_EQ(second.prize, QStringLiteral("二等奖"));
    EXPECT_EQ(second.asked, 2);
    ASSERT_TRUE(rules.stop().ok());
    EXPECT_EQ(rules.remaining(1), 2);
    EXPECT_EQ(rules.remaining(2), 1);
    EXPECT_EQ(rules.currentPrize()->number, 1);

    ASSERT_TRUE(rules.start(people, {}, 2).ok()); // its last place
    ASSERT_TRUE(rules.stop().ok());
    EXPECT_EQ(rules.nextDrawSize(2), 0);
    const DrawRules::Started drawn = rules.start(people, {}, 2);
    EXPECT_EQ(drawn.refusal, Refusal::PrizeDrawn);
    EXPECT_EQ(onDisk().size(), 4u); // the refusal wrote nothing
    EXPECT_EQ(rules.start(people, {}, 1).asked, 2);
}

TEST_F(DrawRulesTest, NoKeysOrNobodyLeftStartsNothing)
{
    DrawRules rules(setup());
    const DrawRules::Started none = rules.start({}, {});
    EXPECT_EQ(none.refusal, Refusal::NoKeys);
    EXPECT_FALSE(none.message.isEmpty());
    EXPECT_EQ(rules.start({"Tom", "Ann"}, {"Tom", "Ann"}).refusal, Refusal::EmptyPool);
    EXPECT_EQ(rules.status(), Status::Ready);
    EXPECT_EQ(seedsTaken, 0);
    EXPECT_FALSE(System::isRegularFile(journal));

    noRandomness = true;
    EXPECT_EQ(rules.start(people, {}).refusal, Refusal::NoRandomness);
    EXPECT_FALSE(System::isRegularFile(journal));
}

// A pool smaller than the places is drawn whole, and says so; the places left wait for more
// sign-ins.
TEST_F(DrawRulesTest, PoolSmallerThanThePlacesIsDrawnWhole)
{
    DrawRules rules(setup({{"Prize1", QStringLiteral("奖, 5")}}));
    const DrawRules::Started started = rules.start({"Tom", "Ann", "Bob"}, {});
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started.asked, 5);
    EXPECT_EQ(started.drawn, 3);
    EXPECT_EQ(rules.stop().winners.size(), 3);
    EXPECT_EQ(rules.remaining(1), 2);
    EXPECT_EQ(rules.start({"Tom", "Ann", "Bob"}, {}).refusal, Refusal::EmptyPool);
    EXPECT_EQ(draw(rules, {"Tom", "Ann", "Bob", "Cai"}), QStringList{"Cai"});
}

// The pool is frozen at the start: who signs in meanwhile is in the next draw's pool.
TEST_F(DrawRulesTest, SignInDuringADrawJoinsTheNext)
{
    DrawRules rules(setup({{"Prize1", QStringLiteral("奖, 3, 1")}}));
    ASSERT_TRUE(rules.start({"Tom", "Ann"}, {}).ok());
    EXPECT_EQ(rules.poolSize({"Tom", "Ann", "Late"}, {}), 3);
    const QStringList first = rules.stop().winners;
    EXPECT_EQ(first, DrawStream::winners(seedOf(0), {"Ann", "Tom"}, 1));
    ASSERT_TRUE(rules.start({"Tom", "Ann", "Late"}, {}).ok());
    const std::vector<JournalRecord> records = onDisk();
    EXPECT_EQ(records.back().pool, DrawPool::build({"Tom", "Ann", "Late"}, first));
}

// A winner who is not there frees their place: it is drawn first, one winner in a draw of its
// own, from a pool that holds neither them nor anyone who won; a restart knows it too.
TEST_F(DrawRulesTest, AbsentWinnersPlaceIsDrawnOnItsOwn)
{
    DrawRules rules(setup());
    const QStringList first = draw(rules, people);
    const QStringList second = draw(rules, people);
    ASSERT_EQ(rules.remaining(2), 1);

    EXPECT_EQ(rules.markAbsent(first.at(0)), QString());
    const JournalRecord absent = onDisk().back();
    EXPECT_EQ(absent.kind, Kind::Absent);
    EXPECT_EQ(absent.key, first.at(0));
    EXPECT_EQ(absent.draw, 1);
    EXPECT_EQ(absent.prize, QStringLiteral("一等奖"));
    EXPECT_EQ(absent.prizeNumber, 1);
    EXPECT_EQ(rules.currentPrize()->number, 1);
    EXPECT_EQ(rules.remaining(1), 1);
    EXPECT_EQ(rules.nextDrawSize(), 1);
    EXPECT_FALSE(rules.markAbsent(first.at(0)).isEmpty()); // absent already
    EXPECT_FALSE(rules.markAbsent("Nobody").isEmpty());

    const DrawRules::Started redraw = rules.start(people, {});
    ASSERT_TRUE(redraw.ok());
    EXPECT_EQ(redraw.prizeNumber, 1);
    EXPECT_EQ(redraw.asked, 1);
    EXPECT_EQ(redraw.poolSize, int(people.size()) - 4);
    EXPECT_FALSE(rules.markAbsent(first.at(1)).isEmpty()); // not while drawing
    const QStringList replacement = rules.stop().winners;
    ASSERT_EQ(replacement.size(), 1);
    EXPECT_FALSE(first.contains(replacement.at(0)) || second.contains(replacement.at(0)));

    // A freed place of a prize still being drawn comes before its other places, on its own.
    EXPECT_EQ(rules.currentPrize()->number, 2);
    EXPECT_EQ(rules.markAbsent(second.at(1)), QString());
    EXPECT_EQ(rules.remaining(2), 2);
    EXPECT_EQ(rules.nextDrawSize(), 1);
    DrawRules again(setup());
    EXPECT_EQ(again.status(), Status::Ready);
    EXPECT_EQ(again.state().absentKeys(), QStringList({first.at(0), second.at(1)}));
    EXPECT_EQ(again.nextDrawSize(), 1);
    EXPECT_EQ(again.poolSize(people, {}), int(people.size()) - 5);
    draw(again, people);
    EXPECT_EQ(again.nextDrawSize(), 1);
    EXPECT_EQ(again.remaining(2), 1);
}

TEST_F(DrawRulesTest, CancelledDrawHasNoWinnersAndKeepsItsNumber)
{
    DrawRules rules(setup());
    EXPECT_FALSE(rules.stop().ok());
    EXPECT_FALSE(rules.cancel().isEmpty());
    ASSERT_TRUE(rules.start(people, {}).ok());
    EXPECT_EQ(rules.cancel(), QString());
    EXPECT_EQ(rules.status(), Status::Ready);
    EXPECT_EQ(rules.remaining(1), 2);
    const DrawRules::Started next = rules.start(people, {});
    EXPECT_EQ(next.draw, 2);
    EXPECT_EQ(next.commitment, DrawStream::commitmentOf(seedOf(1)));
    const std::vector<JournalRecord> records = onDisk();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].kind, Kind::Cancel);
    EXPECT_EQ(records[1].draw, 1);
}

// A journal that cannot be written starts no draw and shows no winners; once it can be, the draw
// goes on with the seed it committed to.
TEST_F(DrawRulesTest, UnwritableJournalIsRefusedNeverSilent)
{
    DrawRules rules(setup());
    {
        test::ReadOnlyFolder readOnly(folder.path());
        if (!readOnly.active())
            GTEST_SKIP() << "the folder cannot be made read-only here";
        const DrawRules::Started refused = rules.start(people, {});
        EXPECT_EQ(refused.refusal, Refusal::JournalUnwritable);
        EXPECT_TRUE(refused.message.contains(journal)) << refused.message.toStdString();
        EXPECT_TRUE(refused.commitment.isEmpty());
        EXPECT_EQ(rules.status(), Status::Ready);
    }
    const DrawRules::Started started = rules.start(people, {});
    ASSERT_TRUE(started.ok()) << started.message.toStdString();
    EXPECT_EQ(started.draw, 1);
    {
        // The journal itself takes no more lines now.
        test::ReadOnlyFolder readOnly(journal);
        ASSERT_TRUE(readOnly.active());
        const DrawRules::Stopped refused = rules.stop();
        EXPECT_FALSE(refused.ok());
        EXPECT_TRUE(refused.winners.isEmpty());
        EXPECT_TRUE(refused.seed.isEmpty());
        EXPECT_FALSE(rules.cancel().isEmpty());
        EXPECT_EQ(rules.status(), Status::Drawing);
    }
    const DrawRules::Stopped stopped = rules.stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error.toStdString();
    EXPECT_EQ(DrawStream::commitmentOf(QByteArray::fromHex(stopped.seed.toLatin1())),
              started.commitment);
    EXPECT_EQ(stopped.winners, DrawStream::winners(QByteArray::fromHex(stopped.seed.toLatin1()),
                                                   DrawPool::sorted(people), 2));
    const std::vector<JournalRecord> records = onDisk();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].winners, stopped.winners);
}

// A draw the program did not live to stop is written as cancelled at the next start: its seed is
// gone, and the next draw takes the next number.
TEST_F(DrawRulesTest, DrawLeftOpenByACrashIsCancelled)
{
    {
        DrawRules rules(setup());
        ASSERT_TRUE(rules.start(people, {}).ok());
    }
    DrawRules rules(setup());
    EXPECT_EQ(rules.status(), Status::Ready);
    const std::vector<JournalRecord> records = onDisk();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].kind, Kind::Cancel);
    EXPECT_EQ(records[1].draw, 1);
    EXPECT_EQ(rules.start(people, {}).draw, 2);
}

// A line the program was cut off writing is left out, kept aside and cut off the journal, so
// that the next line stands on its own.
TEST_F(DrawRulesTest, TornLastLineIsCutAtTheStart)
{
    {
        DrawRules rules(setup());
        draw(rules, people);
    }
    ASSERT_EQ(System::appendDurably(journal, "{\"record\":\"start\",\"dr"), 0);
    DrawRules rules(setup());
    EXPECT_EQ(rules.status(), Status::Ready) << rules.problem().toStdString();
    EXPECT_TRUE(System::isRegularFile(folder.path() + "draws-20240501-201500-torn.jsonl"));
    draw(rules, people);
    EXPECT_EQ(onDisk().size(), 4u);
}

// A journal that does not add up stops the draw, saying why, until the operator starts over; the
// old journal stays, moved aside.
TEST_F(DrawRulesTest, JournalThatDoesNotAddUpStopsTheDrawUntilStartOver)
{
    {
        DrawRules rules(setup());
        draw(rules, people);
    }
    QByteArray good;
    ASSERT_EQ(System::readFile(journal, 1 << 20, good), 0);
    const struct {
        const char* what;
        QByteArray journal;
        DrawRules::Setup setup;
        QString named;
    } cases[] = {
        {"a broken line in the middle", good + "garbage\n" + good, setup(), "line 3"},
        {"a result of no draw", good + good.mid(good.indexOf('\n') + 1), setup(), "line 3"},
        {"a prize the settings no longer have", good,
         setup({{"Prize1", QStringLiteral("特等奖, 2")}}), QStringLiteral("一等奖")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(System::writeWholeFile(journal, c.journal), 0);
        DrawRules rules(c.setup);
        EXPECT_EQ(rules.status(), Status::JournalBroken);
        EXPECT_TRUE(rules.problem().contains(c.named)) << rules.problem().toStdString();
        EXPECT_EQ(rules.start(people, {}).refusal, Refusal::NotReady);
        EXPECT_EQ(rules.currentPrize(), nullptr);
        EXPECT_TRUE(rules.state().wins.empty());

        QString movedTo;
        EXPECT_EQ(rules.startOver(&movedTo), QString());
        EXPECT_EQ(rules.status(), Status::Ready);
        EXPECT_TRUE(rules.state().wins.empty());
        EXPECT_FALSE(System::isRegularFile(journal));
        QByteArray kept;
        EXPECT_EQ(System::readFile(movedTo, 1 << 20, kept), 0);
        EXPECT_EQ(kept, c.journal);
        EXPECT_EQ(System::removeFile(movedTo), 0);
    }
}

TEST_F(DrawRulesTest, InvalidOrMissingSettingsOfferNoDraw)
{
    DrawRules invalid(setup({{"Prize1", QStringLiteral("一等奖")}}));
    EXPECT_EQ(invalid.status(), Status::SettingsInvalid);
    EXPECT_TRUE(invalid.problem().contains("Prize1"));
    EXPECT_EQ(invalid.currentPrize(), nullptr);
    EXPECT_EQ(invalid.start(people, {}).refusal, Refusal::NotReady);
    DrawRules none(setup({}));
    EXPECT_EQ(none.status(), Status::NoDraw);
    EXPECT_EQ(none.start(people, {}).refusal, Refusal::NotReady);
    EXPECT_EQ(seedsTaken, 0);
    EXPECT_FALSE(System::isRegularFile(journal));
}

} // namespace
} // namespace signwall
