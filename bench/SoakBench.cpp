// A long event in a few minutes: the wall's real intake tick, tile cycle, presenter and scene run
// on a fake clock through 10,000 tile changes while 2,000 attendees arrive, and every clock step's
// dirty region is painted into a window-sized image as the window would. Resident memory is read
// before the first change, once every attendee is on the list, half-way through the steady play and
// after the last change, so growth over hours of play shows as the climb over the last three.

#include "base/WorkingFolders.h"
#include "rotation/IntakeTick.h"
#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"
#include "support/HeldWorker.h"
#include "wall/AnimationClock.h"
#include "wall/TileCycle.h"
#include "wall/TileObserver.h"
#include "wall/WallPresenter.h"
#include "wall/WallScene.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace signwall;

constexpr int kAttendees = 2000;
constexpr int kTileChanges = 10000;
constexpr int kIntakeMs = 2000;
constexpr qint64 kStepNs = qint64(AnimationClock::intervalMs) * 1'000'000;
// Every this many attendees one avatar download was cut off: the wall shows a placeholder card.
constexpr int kBrokenEvery = 97;

// Kilobytes of a field of /proc/self/status (VmRSS, VmHWM); 0 where there is no such file.
double statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').constFirst().toDouble();
    }
    return 0;
}

double rssMb()
{
    return statusKb("VmRSS") / 1024.0;
}

// Display names as a sign-in service sends them: Chinese, Latin, some with emoji, some with
// characters a file name cannot hold. All differ even with letter case ignored, so every one of
// them becomes a picture of its own.
QString attendeeName(int i)
{
    static const QStringList surnames =
        QString::fromUtf8("王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 高 林 罗").split(' ');
    static const QStringList given =
        QString::fromUtf8("伟 芳 娜 敏 静 丽 强 磊 军 洋 勇 艳 杰 娟 涛 明 超 秀 霞 平").split(' ');
    static const QStringList first = {"Anna",  "Ben",  "Chloé", "David", "Eva",  "Felix",
                                      "Grace", "Hugo", "Ines",  "Jonas", "Kate", "Liam"};
    static const QStringList last = {"Müller", "Smith", "García", "Rossi", "Novak",
                                     "Dubois", "Kim",   "Silva",  "Berg",  "O'Neil"};
    static const QStringList emoji = QString::fromUtf8("😀 🎉 🌸 🚀 ☕ 🐼").split(' ');
    switch (i % 4) {
    case 0:
    case 1:
        return surnames[i % surnames.size()] + given[(i / 3) % given.size()]
               + (i % 8 == 1 ? emoji[i % emoji.size()] : QString()) + QString::number(i);
    case 2:
        return first[i % first.size()] + QLatin1Char(' ') + last[(i / 5) % last.size()]
               + QLatin1Char(' ') + QString::number(i);
    default:
        return QStringLiteral("Team A/B:%1*").arg(i);
    }
}

// A small phone-style avatar; sizes vary as real ones do.
QByteArray avatarJpeg(int i)
{
    static const int sizes[] = {96, 132, 200, 320, 480};
    const int side = sizes[i % 5];
    QImage image(side, side + (i % 3) * side / 4, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor::fromHsv((i * 37) % 360, 150, 230));
    gradient.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 200, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor::fromHsv((i * 91) % 360, 90, 250));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(image.rect().center(), side / 4, side / 3);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    if (i % kBrokenEvery == kBrokenEvery - 1)
        bytes.truncate(bytes.size() / 3);
    return bytes;
}

// Passes the cycle's news on to the presenter and counts the relocations, the tile changes.
class CountingObserver : public TileObserver {
public:
    explicit CountingObserver(TileObserver& next) : next_(next) {}
    void tileRelocated(int tile) override
    {
        ++relocations;
        next_.tileRelocated(tile);
    }
    void tileOpacityChanged(int tile) override { next_.tileOpacityChanged(tile); }
    void tileVisibilityChanged(int tile) override { next_.tileVisibilityChanged(tile); }

    long long relocations = 0;

private:
    TileObserver& next_;
};

void BM_Soak(benchmark::State& state)
{
    const QSize window(int(state.range(0)), int(state.range(1)));

    // Setup, not measured: the program folder and every attendee's avatar, ready to be staged.
    QTemporaryDir folder;
    const QString path = folder.path() + QLatin1Char('/');
    PrepareWorkingFolder(path, WorkingFolders::pictureFolderName);
    PrepareWorkingFolder(path, WorkingFolders::stagingFolderName);
    QDir().mkpath(path + QStringLiteral("downloads"));
    std::vector<QString> downloaded, staged;
    for (int i = 0; i < kAttendees; ++i) {
        const QString file = WorkingFolders::pictureFileName(MakePictureName(attendeeName(i)));
        downloaded.push_back(path + QStringLiteral("downloads/") + file);
        staged.push_back(WorkingFolders::stagingFolder(path) + file);
        QFile out(downloaded.back());
        out.open(QIODevice::WriteOnly);
        out.write(avatarJpeg(i));
    }
    QImage background(window, QImage::Format_RGB32);
    {
        QPainter painter(&background);
        QLinearGradient gradient(0, 0, window.width(), window.height());
        gradient.setColorAt(0, QColor(20, 40, 90));
        gradient.setColorAt(1, QColor(120, 30, 60));
        painter.fillRect(background.rect(), gradient);
    }

    qint64 fakeNs = 0;
    PictureList pictureList;
    PictureFolder pictureFolder(WorkingFolders::pictureFolder(path));
    AnimationClock clock([&fakeNs] { return fakeNs; });
    WallScene scene(window, 1);
    scene.setBackground(background);
    std::mt19937 random(2024);
    TileCycle cycle(
        pictureList, pictureFolder, clock, [&random](int n) { return int(random() % unsigned(n)); },
        [window] { return window; });
    QRegion dirty;
    // The picture work runs on this thread, answered as the worker would between two clock
    // steps: the soak measures what the wall keeps, not when a decode lands.
    test::HeldWorker worker;
    WallPresenter presenter(
        cycle, scene, [&dirty](const QRegion& region) { dirty += region; }, worker);
    CountingObserver observer(presenter);
    cycle.setObserver(&observer);
    cycle.makeAllTransparent();
    IntakeTick intake(
        path, pictureList, pictureFolder,
        IntakeTick::Window{{}, {}, [&cycle](int tile) { cycle.startFadeOut(tile); }, [](int) {}},
        worker);
    QImage screen(window, QImage::Format_ARGB32_Premultiplied);
    auto paintDirty = [&] {
        if (dirty.isEmpty())
            return;
        QPainter painter(&screen);
        scene.paint(painter, dirty);
        painter.end();
        dirty = QRegion();
    };
    paintDirty();

    const double rssStart = rssMb();
    // Once every attendee is on the list, and half-way through the steady play after that: with
    // the end, three points that tell a one-time warm-up from a steady climb.
    double rssAllIn = 0, rssMidway = 0;
    long long steps = 0;
    for (auto _ : state) {
        for (int tick = 0; tick < kTileChanges; ++tick) {
            // The poller's part: one attendee's avatar lands in the staging folder per tick
            // until all have signed in.
            if (tick < kAttendees)
                QFile::rename(downloaded[size_t(tick)], staged[size_t(tick)]);
            intake.run();
            worker.runAll();
            paintDirty();
            if (tick == kAttendees - 1)
                rssAllIn = rssMb();
            if (tick == (kAttendees + kTileChanges) / 2 - 1)
                rssMidway = rssMb();
            // Until the next tick the clock steps every 10 ms while some fade runs, and the
            // window repaints what each step made stale.
            for (qint64 t = 0; t < kIntakeMs; t += AnimationClock::intervalMs) {
                fakeNs += kStepNs;
                if (clock.runCount() == 0)
                    continue;
                clock.tick();
                worker.runAll();
                paintDirty();
                ++steps;
            }
        }
        // The last changes finish their fades.
        while (clock.runCount() > 0) {
            fakeNs += kStepNs;
            clock.tick();
            paintDirty();
            ++steps;
        }
        benchmark::DoNotOptimize(screen.constBits());
    }
    const double rssEnd = rssMb();

    state.counters["rss_start_MB"] = rssStart;
    state.counters["rss_all_names_MB"] = rssAllIn;
    state.counters["rss_6k_changes_MB"] = rssMidway;
    state.counters["rss_end_MB"] = rssEnd;
    state.counters["rss_peak_MB"] = statusKb("VmHWM") / 1024.0;
    state.counters["tile_changes"] = double(observer.relocations);
    state.counters["names"] = pictureList.count();
    state.counters["painted_steps"] = double(steps);
    state.counters["event_hours"] = double(fakeNs) / 1e9 / 3600.0;
    cycle.setObserver(nullptr);
}

BENCHMARK(BM_Soak)->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
