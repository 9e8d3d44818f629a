#include "draw/DrawStream.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace signwall {
namespace {

// The seed of draw `t` of a run: fixed, so that the run gives the same counts every time.
QByteArray seedOf(int n, int k, int t)
{
    return QCryptographicHash::hash(QStringLiteral("fair %1 %2 %3").arg(n).arg(k).arg(t).toUtf8(),
                                    QCryptographicHash::Sha256);
}

// Whether `count` of `draws` trials, each a success with probability `p`, lies within six
// standard deviations of its mean: a fair draw misses that about twice in a billion.
::testing::AssertionResult withinSixSigma(long count, long draws, double p)
{
    const double mean = double(draws) * p;
    const double sigma = std::sqrt(double(draws) * p * (1 - p));
    if (std::abs(double(count) - mean) <= 6 * sigma)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << count << " of " << draws << ", expected " << mean << " +- " << 6 * sigma;
}

// Many draws from fixed seeds: everyone in the pool wins as often as everyone else, and lands on
// each place of a draw as often, for pools just above a power of two (where a pick taken modulo
// without its rejection would favour the first keys) and with several places at once.
TEST(DrawFairness, EveryoneWinsEachPlaceAsOften)
{
    const struct {
        int n;
        int k;
    } cases[] = {{2, 1}, {3, 2}, {17, 1}, {17, 3}, {33, 5}, {65, 2}, {257, 1}, {257, 8}};
    constexpr int draws = 60000;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pool " << c.n << ", places " << c.k);
        QStringList list;
        for (int i = 0; i < c.n; ++i)
            list << QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
        std::vector<long> wins(std::size_t(c.n));
        std::vector<long> atPlace(std::size_t(c.n * c.k)); // person i at place j: i * k + j
        for (int t = 0; t < draws; ++t) {
            const QStringList winners = DrawStream::winners(seedOf(c.n, c.k, t), list, c.k);
            ASSERT_EQ(winners.size(), c.k);
            ASSERT_EQ(QStringList(winners).removeDuplicates(), 0) << "someone won twice";
            for (int j = 0; j < c.k; ++j) {
                const int i = winners.at(j).mid(1).toInt();
                ++wins[std::size_t(i)];
                ++atPlace[std::size_t(i * c.k + j)];
            }
        }
        for (int i = 0; i < c.n; ++i) {
            SCOPED_TRACE(testing::Message() << "person " << i);
            EXPECT_TRUE(withinSixSigma(wins[std::size_t(i)], draws, double(c.k) / c.n));
            for (int j = 0; j < c.k; ++j)
                EXPECT_TRUE(withinSixSigma(atPlace[std::size_t(i * c.k + j)], draws, 1.0 / c.n))
                    << "at place " << j;
        }
    }
}

} // namespace
} // namespace signwall
