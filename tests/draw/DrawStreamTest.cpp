#include "draw/DrawStream.h"
#include "draw/DrawPool.h"

#include "base/System.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <vector>

// The known answers below come from tests/draw/draw_reference.py, which works the draw out from
// its definition in draw/DrawStream.h with Python's hashlib and nothing of the wall's code:
//   draw_reference.py commit 00..1f
//   draw_reference.py picks 00..1f 0x8000000000000001 6
//   draw_reference.py draw 00..1f 3 Bob 张三 Ann 李四 Cai Bob
// and so on, as each case says.

namespace signwall {
namespace {

// The seed 0x00 0x01 ... 0x1f.
QByteArray countingSeed()
{
    QByteArray seed;
    for (int i = 0; i < 32; ++i)
        seed += char(i);
    return seed;
}

// SHA-256("signwall draw"): e0d2020d...
QByteArray otherSeed()
{
    return QCryptographicHash::hash("signwall draw", QCryptographicHash::Sha256);
}

TEST(DrawStream, CommitmentIsTheSeedsHash)
{
    EXPECT_EQ(DrawStream::commitmentOf(countingSeed()),
              "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");
    EXPECT_EQ(DrawStream::commitmentOf(otherSeed()),
              "15a3f74bc05518e6fe104d5462588a1fd89c239f2b80653d64bb8b4f78c44ef5");
}

// Block 0 and the start of block 1, taken in pieces that cross the blocks' border: the counter
// is eight bytes, most significant first, after the seed.
TEST(DrawStream, BytesRunThroughCounterBlocks)
{
    const QByteArray expected =
        QByteArray::fromHex("a9d6e500293a88bd38cbe213d07ab71f8cb2258552072a01bdf1c40be527f4d0"
                            "6061c4386d7a1788");
    DrawStream::Stream stream(countingSeed());
    QByteArray taken = stream.take(5);
    taken += stream.take(25);
    taken += stream.take(0);
    taken += stream.take(10);
    EXPECT_EQ(taken.toHex(), expected.toHex());
}

// Picks one after another from one stream, among them bounds where half the numbers are rejected
// (2^63 + 1), where none are (powers of two, which 64 bits cannot hold the limit of) and the
// largest bound there is.
TEST(DrawStream, PicksRejectWhatWouldBiasThem)
{
    const struct {
        const char* what;
        QByteArray seed;
        quint64 n;
        std::vector<quint64> picks;
    } cases[] = {
        {"five", countingSeed(), 5, {1, 3, 0, 2, 0, 3, 3, 3}},
        {"three", otherSeed(), 3, {1, 2, 1, 2, 0, 2}},
        {"one takes eight bytes too", countingSeed(), 1, {0, 0, 0}},
        {"2^63 + 1: the first number is rejected",
         countingSeed(),
         0x8000000000000001ull,
         {4092613261126186783ull, 6945047847015946120ull, 1402384116349340663ull,
          300893896666610643ull, 8315228738316000402ull, 6212704801138175306ull}},
        {"2^63: none is",
         countingSeed(),
         0x8000000000000000ull,
         {3014848789425588413ull, 4092613261126186783ull}},
        {"2^64 - 1",
         countingSeed(),
         0xffffffffffffffffull,
         {12238220826280364221ull, 4092613261126186783ull, 10138206965701487105ull}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DrawStream::Stream stream(c.seed);
        std::vector<quint64> picks;
        for (std::size_t i = 0; i < c.picks.size(); ++i)
            picks.push_back(stream.pick(c.n));
        EXPECT_EQ(picks, c.picks);
    }
    // Three picks of one took 24 bytes: the next eight are the stream's bytes 24 to 31.
    DrawStream::Stream stream(countingSeed());
    for (int i = 0; i < 3; ++i)
        stream.pick(1);
    EXPECT_EQ(stream.take(8).toHex(), "bdf1c40be527f4d0");
}

// The worked example of the definition, and lists the order of whose keys UTF-16 would get wrong.
TEST(DrawStream, WinnersFollowFromSeedAndSortedList)
{
    QStringList hundred;
    for (int i = 99; i >= 0; --i)
        hundred << QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
    const struct {
        const char* what;
        QByteArray seed;
        QStringList keys; // as signed in, before the pool sorts them
        int places;
        QStringList sorted;
        QStringList winners;
    } cases[] = {
        {"the worked example",
         countingSeed(),
         {"Bob", "张三", "Ann", "李四", "Cai", "Bob"},
         3,
         {"Ann", "Bob", "Cai", "张三", "李四"},
         {"Bob", "李四", "Ann"}},
        {"a pool smaller than the places: all of it",
         countingSeed(),
         {"Bob", "Ann"},
         3,
         {"Ann", "Bob"},
         {"Bob", "Ann"}},
        {"a hundred",
         otherSeed(),
         hundred,
         10,
         {},
         {"p020", "p030", "p041", "p087", "p028", "p012", "p049", "p051", "p003", "p098"}},
        {"UTF-8's order: U+FF21 before U+1F600, a byte that is no UTF-8 last",
         countingSeed(),
         {QStringLiteral("\uFF21"), QStringLiteral("\U0001F600"), System::decodePath("\xff"),
          QStringLiteral("é"), "e"},
         5,
         {"e", QStringLiteral("é"), QStringLiteral("\uFF21"), QStringLiteral("\U0001F600"),
          System::decodePath("\xff")},
         {QStringLiteral("é"), System::decodePath("\xff"), "e", QStringLiteral("\U0001F600"),
          QStringLiteral("\uFF21")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList list = DrawPool::sorted(c.keys);
        if (!c.sorted.isEmpty()) {
            EXPECT_EQ(list, c.sorted);
        }
        EXPECT_EQ(DrawStream::winners(c.seed, list, c.places), c.winners);
    }
    EXPECT_TRUE(DrawStream::winners(countingSeed(), {"Ann"}, 0).isEmpty());
    EXPECT_TRUE(DrawStream::winners(countingSeed(), {}, 3).isEmpty());
}

} // namespace
} // namespace signwall
