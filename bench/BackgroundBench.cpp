// How long a new background takes to make ready: decoded, saved as bj.jpg at its own size (JPEG,
// written and synced) and scaled to the screen, for a phone photo (`png100mp:0`, 4000 by 3000
// JPEG) and for the largest picture the wall takes (`png100mp:1`, a 100-megapixel PNG), on a
// 1920 by 1080 projector. This is the time the room would have looked at a frozen screen had the
// menu's handler done the work; the window hands it to the picture worker, so it is now only how
// long the old background stays up.
// Run by hand: build/bench/background_bench (about a minute).

#include "app/BackgroundFile.h"

#include "BenchPictures.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace signwall;

QByteArray encoded(bool largest)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (largest)
        bench::photo(1000, 1000, 7)
            .scaled(10000, 10000, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .save(&buffer, "PNG");
    else
        bench::photo(4000, 3000, 7).save(&buffer, "JPEG", 92);
    return bytes;
}

void BM_PrepareBackground(benchmark::State& state)
{
    const bool largest = state.range(0) != 0;
    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("chosen.jpg"));
    const QByteArray bytes = encoded(largest);
    QFile file(chosen);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        state.SkipWithError("cannot write the chosen picture");
        return;
    }
    file.close();
    const QString target = folder.filePath(QStringLiteral("bj.jpg"));
    for (auto _ : state) {
        const PreparedBackground prepared = prepareBackground(chosen, target, QSize(1920, 1080));
        if (prepared.shown.isNull() || !prepared.error.isEmpty()) {
            state.SkipWithError("the background was not made ready");
            return;
        }
        benchmark::DoNotOptimize(prepared.shown.constBits());
    }
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
    state.counters["saved_MB"] = double(QFile(target).size()) / 1e6;
}
BENCHMARK(BM_PrepareBackground)
    ->ArgName("png100mp")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
