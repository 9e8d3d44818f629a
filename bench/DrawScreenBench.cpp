// The draw screen on the display thread, with pools of 300 and 5,000 attendees whose avatars are
// phone-sized JPEGs (640 by 640, as signwall-join makes them), at 1920 by 1080 and 3840 by 2160:
//   open_ms     from the menu's "抽奖" to the screen painted (open() and its first paint)
//   longest_ms  the display thread's longest stretch away from its event loop while 50 places
//               roll for 5 s (the rolling cards, their painting, the answers of the decodes)
//   median_ms   the median of the longest stretch of each 100 ms of the run
//   grown_MB    the resident memory the screen added (decoded avatars are kept within a bound)
// Run by hand: build/bench/draw_screen_bench (about a minute; the avatars are made once).

#include "app/DrawScreen.h"
#include "base/PictureWorker.h"
#include "base/SilentMessages.h"
#include "draw/DrawJournal.h"
#include "draw/DrawRules.h"
#include "wall/NameLabel.h"

#include "BenchPictures.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using namespace signwall;

constexpr int kMostAttendees = 5000;

// 5,000 avatar files, each a different photo-like picture, made once for every run.
const QString& avatarFolder()
{
    static QTemporaryDir folder;
    static bool made = false;
    if (!made) {
        made = true;
        for (int i = 0; i < kMostAttendees; ++i) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            bench::photo(640, 640, unsigned(i)).save(&buffer, "JPEG", 85);
            QFile file(folder.filePath(QStringLiteral("p%1.jpg").arg(i)));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
    }
    static const QString path = folder.path() + QLatin1Char('/');
    return path;
}

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1 << 20) : 0;
}

// A window of the given size on the offscreen platform that the screen covers, as TfrmMain does.
void BM_DrawScreenRolling(benchmark::State& state)
{
    const int attendees = int(state.range(0));
    const QSize size = state.range(1) ? QSize(3840, 2160) : QSize(1920, 1080);
    const QString avatars = avatarFolder();
    QStringList keys;
    for (int i = 0; i < attendees; ++i)
        keys << QStringLiteral("p%1").arg(i);

    for (auto _ : state) {
        QTemporaryDir program;
        DrawRules::Setup setup;
        setup.settings.prizes = {DrawPrize{1, QStringLiteral("一等奖"), 50, 0}};
        setup.journalFile = DrawJournal::path(program.path() + QLatin1Char('/'));
        setup.screenCap = 50;
        DrawRules rules(setup);
        QWidget window;
        window.resize(size);
        window.show();
        const QImage background = bench::photo(size.width(), size.height(), 7);

        DrawScreen::Wiring wiring;
        wiring.signedIn = [&] { return keys; };
        wiring.hasRead = [] { return true; };
        wiring.hidden = [] { return QStringList(); };
        wiring.nameOf = [](const QString& key) { return QStringLiteral("张小") + key; };
        wiring.pictureOf = [&](const QString& key) { return avatars + key + ".jpg"; };
        wiring.paintBackground = [&](QPainter& painter, const QRegion& region) {
            for (const QRect& rect : region)
                painter.drawImage(rect, background, rect);
        };
        wiring.back = [] {};
        wiring.workbookFile = program.filePath(QStringLiteral("winners.xlsx"));
        DrawScreen screen(rules, wiring, PictureWorker::thread(), &window);
        QCoreApplication::processEvents();
        const double rssBefore = residentMegabytes();

        QElapsedTimer opening;
        opening.start();
        screen.open();
        screen.repaint();
        const double openMs = double(opening.nsecsElapsed()) / 1e6;

        // Start, then watch the event loop for 5 s: a zero-length timer fires whenever the loop is
        // free, so the gaps between its firings are the display thread's stretches away.
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(&screen, &space);
        std::vector<double> windows; // the longest stretch of each 100 ms
        double longest = 0;
        double windowLongest = 0;
        QElapsedTimer run;
        run.start();
        QElapsedTimer sinceLast;
        sinceLast.start();
        qint64 windowStart = 0;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const double gap = double(sinceLast.nsecsElapsed()) / 1e6;
            sinceLast.restart();
            longest = std::max(longest, gap);
            windowLongest = std::max(windowLongest, gap);
            if (run.elapsed() - windowStart >= 100) {
                windows.push_back(windowLongest);
                windowLongest = 0;
                windowStart = run.elapsed();
            }
        });
        probe.start();
        while (run.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        probe.stop();
        QKeyEvent stop(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(&screen, &stop);
        QCoreApplication::processEvents();

        std::sort(windows.begin(), windows.end());
        state.SetIterationTime(openMs / 1000);
        state.counters["open_ms"] = openMs;
        state.counters["longest_ms"] = longest;
        state.counters["median_ms"] = windows.empty() ? 0 : windows[windows.size() / 2];
        state.counters["grown_MB"] = residentMegabytes() - rssBefore;
    }
}
BENCHMARK(BM_DrawScreenRolling)
    ->ArgNames({"pool", "uhd"})
    ->ArgsProduct({{300, kMostAttendees}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    signwall::installSilentMessageHandler();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    signwall::NameLabel::warmUpFonts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
