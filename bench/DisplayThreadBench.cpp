// How long the display thread stays away from its event loop while the real tile cycle runs with
// large avatars: every relocation needs its avatar decoded, on the display thread itself
// (`worker:0`, as the wall did before the picture worker) or on the picture worker (`worker:1`),
// with phone photos (`png100mp:0`, 4000 by 3000 JPEG) or 100-megapixel PNGs (`png100mp:1`), at
// pixel ratio 1 or 2. Each run lets 15 tiles change, one every 2 s, with the animation clock and
// the painting of what changed, and reports the longest stretch in each 2 s period:
//   longest_ms  the longest stretch of the run
//   median_ms   the median over the periods of each period's longest stretch
// Run by hand: build/bench/display_thread_bench (some five minutes).

#include "base/PictureWorker.h"
#include "base/WorkingFolders.h"
#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"
#include "wall/AnimationClock.h"
#include "wall/RandomSource.h"
#include "wall/TileCycle.h"
#include "wall/WallPresenter.h"
#include "wall/WallScene.h"

#include "BenchPictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace signwall;

constexpr int kNames = 30;
constexpr int kRelocations = 15;

// The avatars, made once: 4000 by 3000 phone photos as JPEG (six different ones, each under five
// names), or 100-megapixel PNGs.
class Avatars {
public:
    static const QString& folder(int kind)
    {
        static Avatars avatars;
        return kind == 0 ? avatars.jpeg_ : avatars.png_;
    }

private:
    Avatars()
    {
        jpeg_ = make(QStringLiteral("jpeg"), [](int i) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            bench::photo(4000, 3000, 40 + unsigned(i)).save(&buffer, "JPEG", 92);
            return bytes;
        });
        png_ = make(QStringLiteral("png"), [](int i) {
            QImage image = bench::photo(1000, 1000, 80 + unsigned(i))
                               .scaled(10000, 10000, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        });
    }

    QString make(const QString& kind, const std::function<QByteArray(int)>& encode)
    {
        const QString folder = dir_.path() + QLatin1Char('/') + kind + QStringLiteral("/pic/");
        QDir().mkpath(folder);
        std::vector<QByteArray> distinct;
        for (int i = 0; i < 6; ++i)
            distinct.push_back(encode(i));
        for (int i = 0; i < kNames; ++i) {
            QFile file(folder + QStringLiteral("attendee %1.jpg").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(distinct[std::size_t(i) % distinct.size()]);
        }
        return folder;
    }

    QTemporaryDir dir_;
    QString jpeg_;
    QString png_;
};

// The stretches the display thread spends away from its event loop, seen as the gaps between the
// firings of a timer due every millisecond: whatever runs in between (a clock step, a relocation
// and its sprite, a paint, a delivered decode) delays the next firing by as long as it runs.
class StretchMeter {
public:
    StretchMeter()
    {
        probe_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe_, &QTimer::timeout, [this] {
            if (since_.isValid())
                periodLongest_ = std::max(periodLongest_, since_.nsecsElapsed() / 1e6);
            since_.start();
        });
        probe_.start(1);
    }

    void endPeriod()
    {
        periods_.push_back(periodLongest_);
        periodLongest_ = 0;
    }

    // Each period's longest stretch, in whole milliseconds, in order.
    std::string periods() const
    {
        std::string text;
        for (const double period : periods_)
            text += (text.empty() ? "" : " ") + std::to_string(std::lround(period));
        return text;
    }
    double longest() const { return *std::max_element(periods_.begin(), periods_.end()); }
    double median() const
    {
        std::vector<double> sorted = periods_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

private:
    QTimer probe_;
    QElapsedTimer since_;
    double periodLongest_ = 0;
    std::vector<double> periods_;
};

// The picture work done where it is handed over, as the wall did before the picture worker.
class OnTheDisplayThread : public PictureWorker {
protected:
    void add(Priority, std::function<void()> job, std::function<void()> deliver) override
    {
        job();
        deliver();
    }
};

// args: avatar kind (0 JPEG 4000x3000, 1 PNG 100 MP), pixel ratio, decode on the worker (0 or 1)
void BM_DisplayThreadStretch(benchmark::State& state)
{
    const QString& folderPath = Avatars::folder(int(state.range(0)));
    const qreal dpr = qreal(state.range(1));
    const bool onWorker = state.range(2) != 0;
    for (auto _ : state) {
        PictureFolder folder(folderPath);
        PictureList list;
        for (int i = 0; i < kNames; ++i) {
            const QString name = QStringLiteral("attendee %1").arg(i);
            folder.add(WorkingFolders::pictureFileName(name));
            list.insertAtCursor(name);
        }
        const QSize window(1920, 1080);
        AnimationClock clock;
        WallScene scene(window, dpr);
        TileCycle cycle(list, folder, clock, RandomSource::drawFunction(),
                        [window] { return window; });
        QRegion dirty;
        OnTheDisplayThread inPlace;
        WallPresenter presenter(
            cycle, scene, [&dirty](const QRegion& region) { dirty += region; },
            onWorker ? PictureWorker::thread() : static_cast<PictureWorker&>(inPlace));
        cycle.setObserver(&presenter);
        cycle.makeAllTransparent();

        // The window: what changed is painted at the screen's rate.
        QImage screen((QSizeF(window) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        screen.setDevicePixelRatio(dpr);
        QTimer paint;
        QObject::connect(&paint, &QTimer::timeout, [&] {
            if (dirty.isEmpty())
                return;
            QPainter painter(&screen);
            scene.paint(painter, dirty);
            dirty = QRegion();
        });
        paint.start(16);

        StretchMeter meter;
        int tile = 0;
        int relocations = 0;
        QEventLoop loop;
        QTimer intake;
        QObject::connect(&intake, &QTimer::timeout, [&] {
            if (relocations > 0)
                meter.endPeriod();
            if (relocations++ == kRelocations) {
                loop.quit();
                return;
            }
            tile = tile % tileCount + 1;
            cycle.startFadeOut(tile);
        });
        intake.start(2000);
        QElapsedTimer elapsed;
        elapsed.start();
        loop.exec();
        state.SetIterationTime(elapsed.nsecsElapsed() / 1e9);
        state.counters["longest_ms"] = meter.longest();
        state.counters["median_ms"] = meter.median();
        state.SetLabel(meter.periods());
        cycle.setObserver(nullptr);
    }
}

BENCHMARK(BM_DisplayThreadStretch)
    ->ArgNames({"png100mp", "dpr", "worker"})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({0, 2, 0})
    ->Args({0, 2, 1})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
