// The lucky draw with a large event's pool: 50 winners from 100 000 keys. The draw itself from a
// frozen list; the pool made from the keys as they come (sorted by their bytes, the hidden and the
// winners left out); and a whole press and its stop through the rules, the journal written and
// flushed to the disk twice (its start line holds the whole frozen list).
#include "draw/DrawPool.h"
#include "draw/DrawRules.h"
#include "draw/DrawStream.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace signwall {
namespace {

constexpr int poolKeys = 100000;
constexpr int places = 50;

// Picture names as an event gives them, in the order they came: Chinese and Latin.
QStringList eventKeys()
{
    QStringList keys;
    keys.reserve(poolKeys);
    for (int i = 0; i < poolKeys; ++i)
        keys << (i % 2 ? QStringLiteral("嘉宾%1.jpg") : QStringLiteral("guest-%1.jpg")).arg(i);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return keys;
}

QByteArray seedOf(qint64 i)
{
    return QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256);
}

void BM_DrawWinners(benchmark::State& state)
{
    const QStringList list = DrawPool::sorted(eventKeys());
    qint64 i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(DrawStream::winners(seedOf(i++), list, places));
}
BENCHMARK(BM_DrawWinners)->Unit(benchmark::kMicrosecond);

void BM_BuildPool(benchmark::State& state)
{
    const QStringList keys = eventKeys();
    const QStringList leftOut = keys.mid(0, 150); // hidden and earlier winners
    for (auto _ : state)
        benchmark::DoNotOptimize(DrawPool::build(keys, leftOut));
}
BENCHMARK(BM_BuildPool)->Unit(benchmark::kMillisecond);

void BM_StartAndStop(benchmark::State& state)
{
    const QStringList keys = eventKeys();
    QTemporaryDir folder;
    DrawRules::Setup setup;
    setup.settings = readDrawSettings([](const QString& key) -> std::optional<QString> {
        if (key == QLatin1String("Prize1"))
            return QStringLiteral("纪念奖, %1, %2").arg(poolKeys).arg(places);
        return std::nullopt;
    });
    setup.journalFile = folder.path() + QStringLiteral("/draws.jsonl");
    setup.screenCap = places;
    qint64 seeds = 0;
    setup.random = [&](int) { return seedOf(seeds++); };
    DrawRules rules(setup);
    for (auto _ : state) {
        const DrawRules::Started started = rules.start(keys, {});
        const DrawRules::Stopped stopped = rules.stop();
        if (!started.ok() || stopped.winners.size() != places) {
            state.SkipWithError("the draw did not run");
            break;
        }
    }
}
BENCHMARK(BM_StartAndStop)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace signwall

BENCHMARK_MAIN();
