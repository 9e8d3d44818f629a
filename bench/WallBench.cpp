// What one step of the tiles' clock costs to paint while tiles change, without and with the
// overlay (join panel and count), next to one full-window draw of the background, and what
// building one relocated tile's sprite costs.

#include "base/PictureDecoder.h"
#include "wall/TileSprite.h"
#include "wall/WallScene.h"

#include "BenchPictures.h"

#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace signwall;

constexpr int kClockMs = 10;
constexpr int kIntakeMs = 2000;
constexpr double kFadeDelay = 0.2;

// Generated avatars and background, shared by every benchmark of the run.
struct Pictures {
    QTemporaryDir folder;
    std::vector<QString> avatars;
    QString bigAvatar;
    QImage background;

    Pictures()
    {
        for (int i = 0; i < tileCount; ++i) {
            avatars.push_back(folder.filePath(QString("avatar%1.jpg").arg(i)));
            bench::photo(640, 640, 100 + i).save(avatars.back(), "JPEG", 85);
        }
        bigAvatar = folder.filePath("big.jpg");
        bench::photo(4000, 3000, 7).save(bigAvatar, "JPEG", 90);
        background = bench::photo(1920, 1080, 3);
    }
    static Pictures& get()
    {
        static Pictures pictures;
        return pictures;
    }
};

// A tile's look with its avatar decoded as the picture worker decodes it (none for an empty
// `picture`).
TileLook randomLook(std::mt19937& random, const QString& picture, int tile, qreal dpr)
{
    TileLook look;
    look.name = QStringLiteral("签到 %1 号").arg(tile);
    look.turn = int(random() % 30) - 15;
    look.scale = float(int(random() % 30) / 100.0 + 1.3);
    look.shadowOpacity = tile == 1 ? 0.9 : 0.4;
    look.fillInset = tile >= 12 ? 0.5 : 0.0;
    if (!picture.isEmpty())
        look.picture =
            PictureDecoder::decodeWholeStretched(picture, TileSprite::pictureSize(look.scale, dpr));
    return look;
}

// The wall in steady play: every 2 s one tile fades out over 2 or 3 s, moves to a random place
// with a new sprite and fades in again, each fade after a 0.2 s delay; the clock steps every 10 ms.
class PlayedWall {
public:
    explicit PlayedWall(QSize size) : scene_(size, 1), random_(2024)
    {
        const Pictures& pictures = Pictures::get();
        scene_.setBackground(pictures.background);
        // Built up front: a relocation's sprite cost is BM_BuildSprite's, not the paint's.
        for (int i = 0; i < 48; ++i)
            pool_.push_back(TileSprite::build(
                randomLook(random_, pictures.avatars[size_t(i % tileCount)], i % tileCount + 1, 1),
                1));
        for (int i = 0; i < tileCount; ++i) {
            duration_[size_t(i)] = 2 + double(random_() % 2);
            scene_.place(i, pool_[size_t(i)], randomPlace());
            scene_.setOpacity(i, 1);
        }
    }

    WallScene& scene() { return scene_; }

    // Advances the wall by one clock step; returns what it made stale.
    QRegion step()
    {
        QRegion dirty;
        elapsedMs_ += kClockMs;
        if (elapsedMs_ % kIntakeMs == 0) {
            Fade& fade = fades_[size_t(cursor_)];
            fade = {true, true, kFadeDelay, duration_[size_t(cursor_)]};
            cursor_ = (cursor_ + 1) % tileCount; // the intake tick's tile cursor: all 24 in turn
        }
        for (int i = 0; i < tileCount; ++i) {
            Fade& fade = fades_[size_t(i)];
            if (!fade.running)
                continue;
            if (fade.delay > 0) {
                fade.delay -= kClockMs / 1000.0;
                if (fade.delay <= 0)
                    fade.t = fade.out ? duration_[size_t(i)] : 0;
            } else {
                fade.t += (fade.out ? -1 : 1) * kClockMs / 1000.0;
            }
            fade.t = std::clamp(fade.t, 0.0, duration_[size_t(i)]);
            if (fade.delay <= 0)
                dirty += scene_.setOpacity(i, fade.t / duration_[size_t(i)]);
            const bool ended =
                fade.delay <= 0 && (fade.out ? fade.t <= 0 : fade.t >= duration_[size_t(i)]);
            if (ended && fade.out) {
                duration_[size_t(i)] = 2 + double(random_() % 2);
                dirty += scene_.place(i, pool_[size_t(next_++ % pool_.size())], randomPlace());
                dirty += scene_.raise(i);
                fade = {true, false, kFadeDelay, 0};
            } else if (ended) {
                fade.running = false;
            }
        }
        return dirty;
    }

private:
    struct Fade {
        bool running = false;
        bool out = false;
        double delay = 0;
        double t = 0;
    };

    QPointF randomPlace()
    {
        const QSize size = scene_.windowSize();
        return QPointF(double(random_() % unsigned(size.width() - 196)),
                       double(random_() % unsigned(size.height() - 220)));
    }

    WallScene scene_;
    std::mt19937 random_;
    std::vector<TileSprite> pool_;
    std::array<Fade, tileCount> fades_{};
    std::array<double, tileCount> duration_{};
    long long elapsedMs_ = 0;
    int cursor_ = 0;
    size_t next_ = tileCount;
};

// The paint's own processor time: the machine is shared, and wall-clock time would count the
// moments another process had the core.
double threadSeconds()
{
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
#else
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

QImage windowImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

// Iteration time is the processor time of painting one clock step's dirty region into a
// window-sized image. In the same loop, every 25th step also times one full-window background
// draw, so `step_vs_background` compares the two under the same machine load. The third argument
// turns the overlay on (the join panel and the count, which tiles pass under); a twin wall without
// it then plays the very same steps in the same loop, so `vs_overlay_off` is the overlay's share
// under the same load too.
void BM_PaintStep(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const bool overlay = state.range(2) != 0;
    PlayedWall wall(size);
    std::unique_ptr<PlayedWall> twin;
    QImage twinWindow;
    if (overlay) {
        wall.scene().setOverlay({QStringLiteral("https://example.org/signin?event=demo-event"),
                                 QStringLiteral("扫码签到"), true});
        wall.scene().setSignInCount(tileCount);
        twin = std::make_unique<PlayedWall>(size);
        twinWindow = windowImage(size);
    }
    state.SetLabel(overlay ? "overlay on" : "overlay off");
    QImage window = windowImage(size);
    {
        QPainter painter(&window);
        wall.scene().paint(painter, QRect(QPoint(), size));
    }
    WallScene bare(size, 1);
    bare.setBackground(Pictures::get().background);
    QImage bareWindow = windowImage(size);
    const QRegion whole(QRect(QPoint(), size));

    // Start in steady play, with fades overlapping as they do after the first few changes.
    for (int i = 0; i < 1000; ++i) {
        wall.step();
        if (twin)
            twin->step();
    }
    double pixels = 0, stepSeconds = 0, backgroundSeconds = 0, twinSeconds = 0;
    long long steps = 0;
    int backgroundDraws = 0;
    for (auto _ : state) {
        const QRegion dirty = wall.step();
        const double start = threadSeconds();
        QPainter painter(&window);
        wall.scene().paint(painter, dirty);
        painter.end();
        const double spent = threadSeconds() - start;
        state.SetIterationTime(spent);
        stepSeconds += spent;
        for (const QRect& r : dirty)
            pixels += double(r.width()) * r.height();
        benchmark::DoNotOptimize(window.constBits());

        if (twin) {
            const QRegion same = twin->step();
            const double before = threadSeconds();
            QPainter twinPainter(&twinWindow);
            twin->scene().paint(twinPainter, same);
            twinPainter.end();
            twinSeconds += threadSeconds() - before;
            benchmark::DoNotOptimize(twinWindow.constBits());
        }

        if (++steps % 25 == 0) {
            const double before = threadSeconds();
            QPainter full(&bareWindow);
            bare.paint(full, whole);
            full.end();
            backgroundSeconds += threadSeconds() - before;
            ++backgroundDraws;
            benchmark::DoNotOptimize(bareWindow.constBits());
        }
    }
    state.counters["dirty_share"] = pixels / double(steps) / (double(size.width()) * size.height());
    if (backgroundDraws > 0) {
        const double background = backgroundSeconds / backgroundDraws;
        state.counters["background_us"] = background * 1e6;
        state.counters["step_vs_background"] = stepSeconds / double(steps) / background;
    }
    if (twin && twinSeconds > 0)
        state.counters["vs_overlay_off"] = stepSeconds / twinSeconds;
}

void BM_BackgroundDraw(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    WallScene scene(size, 1);
    scene.setBackground(Pictures::get().background);
    QImage window = windowImage(size);
    const QRegion whole(QRect(QPoint(), size));
    for (auto _ : state) {
        QPainter painter(&window);
        scene.paint(painter, whole);
        painter.end();
        benchmark::DoNotOptimize(window.constBits());
    }
}

// A relocated tile's whole cost with a photo as phones send it: its decode (on the picture worker)
// and its sprite (on the display thread).
void BM_BuildSprite(benchmark::State& state)
{
    const qreal dpr = qreal(state.range(0));
    std::mt19937 random(11);
    state.counters["jpeg_MB"] = double(QFileInfo(Pictures::get().bigAvatar).size()) / 1e6;
    for (auto _ : state) {
        TileSprite sprite =
            TileSprite::build(randomLook(random, Pictures::get().bigAvatar, 2, dpr), dpr);
        benchmark::DoNotOptimize(sprite.image().constBits());
    }
}

// The same without the avatar: what a sprite costs once its picture is decoded.
void BM_BuildSpriteWithoutPicture(benchmark::State& state)
{
    const qreal dpr = qreal(state.range(0));
    std::mt19937 random(11);
    for (auto _ : state) {
        TileSprite sprite = TileSprite::build(randomLook(random, QString(), 2, dpr), dpr);
        benchmark::DoNotOptimize(sprite.image().constBits());
    }
}

BENCHMARK(BM_PaintStep)
    ->Args({1019, 600, 0})
    ->Args({1019, 600, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->UseManualTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackgroundDraw)->Args({1019, 600})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildSpriteWithoutPicture)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSprite)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
