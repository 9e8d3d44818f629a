// The poller's own cost per sign-in row, with its pauses set to zero: one pass reads the event's
// rows from a private MariaDB server, downloads each avatar and writes each staged file. Run for
// 100 and 1000 rows so that growth with the number of rows shows.
//
// Starts its own MariaDB server (scripts/mariadb-server) and avatar server on 127.0.0.1.
#include "intake/AvatarFetcher.h"
#include "intake/CurlFetcher.h"
#include "intake/PollSignIns.h"
#include "intake/SignInPoller.h"
#include "intake/SignInStore.h"
#include "intake/StopSignal.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>

namespace signwall {
namespace {

// Servers shared by every benchmark of the run, with the events already filled.
struct BenchWorld {
    test::PrivateMariaDb db;
    test::LocalHttpServer http;
    QByteArray avatar = test::jpegBytes(96, 96);

    BenchWorld()
    {
        http.route("/avatar.jpg", test::HttpAnswer::ok(avatar.toStdString()));
        for (int rows : {100, 1000}) {
            QString values;
            for (int i = 0; i < rows; ++i) {
                values += QStringLiteral("%1('bench-%2','o%3','attendee %3','%4',"
                                         "TIMESTAMP('2024-05-01') + INTERVAL %3 SECOND)")
                              .arg(i ? QStringLiteral(",") : QString())
                              .arg(rows)
                              .arg(i)
                              .arg(http.url("/avatar.jpg"));
            }
            db.exec(QStringLiteral("INSERT INTO wx_tavrin.qd_detail (qdid, openid, name, pic, "
                                   "qdrq) VALUES ")
                    + values);
        }
    }
};

BenchWorld& world()
{
    static BenchWorld instance;
    return instance;
}

// Ends the poller after one pass: the picture list is gone when the second pass would begin.
class OnePass final : public SignInSource {
public:
    OnePass(SignInSource& source, std::atomic<bool>& exists) : source_(source), exists_(exists) {}
    std::vector<SignInRow> readSignIns(const QString& eventId) override
    {
        exists_ = false;
        return source_.readSignIns(eventId);
    }

private:
    SignInSource& source_;
    std::atomic<bool>& exists_;
};

class MemoryFetcher final : public AvatarFetcher {
public:
    explicit MemoryFetcher(QByteArray bytes) : bytes_(std::move(bytes)) {}
    bool fetch(const QString&, QByteArray& body) override
    {
        body = bytes_;
        return true;
    }

private:
    QByteArray bytes_;
};

// Wall-clock time per row: the poller's cost is mostly waiting on sockets and the disk.
void perRow(benchmark::State& state, int rows)
{
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["per_row"] = benchmark::Counter(
        rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One whole pass: query, download over local HTTP, staged file written.
void BM_PollerPass(benchmark::State& state)
{
    BenchWorld& w = world();
    const int rows = int(state.range(0));
    const bool realDownloads = state.range(1) != 0;
    test::TempFolder folder;
    folder.write(QStringLiteral("qdtmp/.keep"));
    auto stop = std::make_shared<StopSignal>();
    auto exists = std::make_shared<std::atomic<bool>>(true);
    PollerConfig config;
    config.eventId = QStringLiteral("bench-%1").arg(rows);
    config.programFolder = folder.path();
    config.settings = w.db.settings();
    config.pictureListExists = exists;
    config.rowPause = std::chrono::milliseconds(0);
    config.passPause = std::chrono::milliseconds(0);
    SignInStore store(config.settings, stop);
    OnePass source(store, *exists);
    CurlFetcher curl(config.fetchLimits, QString(), stop);
    MemoryFetcher memory(w.avatar);
    AvatarFetcher& fetcher = realDownloads ? static_cast<AvatarFetcher&>(curl) : memory;

    for (auto _ : state) {
        *exists = true;
        PollSignIns(config, *stop, source, fetcher);
    }
    perRow(state, rows);
}
BENCHMARK(BM_PollerPass)
    ->ArgNames({"rows", "http"})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The query alone, on the poller's open connection.
void BM_ReadSignIns(benchmark::State& state)
{
    BenchWorld& w = world();
    const int rows = int(state.range(0));
    SignInStore store(w.db.settings(), std::make_shared<StopSignal>());
    const QString eventId = QStringLiteral("bench-%1").arg(rows);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.readSignIns(eventId));
    perRow(state, rows);
}
BENCHMARK(BM_ReadSignIns)
    ->ArgName("rows")
    ->Arg(100)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What an operator sees: with the real pauses (500 ms a row, 2000 ms a pass), how long the 50th
// sign-in of a 50-row event takes from its insert to its staged file. One sample, inserted 3 s
// into a pass: it waits for the rest of that pass, the pass pause and the 49 rows before it in
// the next pass; the worst case is about 0.5 s x 49 + 2 s + 0.5 s x 49, some 51 s.
void BM_FiftiethRowLatency(benchmark::State& state)
{
    BenchWorld& w = world();
    test::TempFolder folder;
    folder.write(QStringLiteral("qdtmp/.keep"));
    const QString eventId = QStringLiteral("latency-50");
    w.db.exec(QStringLiteral("DELETE FROM wx_tavrin.qd_detail WHERE qdid = 'latency-50'"));
    for (int i = 0; i < 49; ++i)
        w.db.addSignIn(eventId, QStringLiteral("early %1").arg(i), w.http.url("/avatar.jpg"));
    PollerConfig config;
    config.eventId = eventId;
    config.programFolder = folder.path();
    config.settings = w.db.settings();
    config.pictureListExists = std::make_shared<std::atomic<bool>>(true);
    auto poller = SignInPoller::start(config);
    // Let the first pass get under way, as on a wall that has been running for a while.
    QThread::msleep(3000);
    const QString last = folder.path() + QStringLiteral("qdtmp/fiftieth.jpg");
    for (auto _ : state) {
        const auto inserted = std::chrono::steady_clock::now();
        w.db.addSignIn(eventId, QStringLiteral("fiftieth"), w.http.url("/avatar.jpg"));
        while (!QFile::exists(last))
            QThread::msleep(5);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - inserted).count());
    }
    poller->requestStop();
    poller->waitUntilFinished(std::chrono::seconds(5));
}
BENCHMARK(BM_FiftiethRowLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace signwall

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("SIGNWALL_SOURCE_DIR"))
        qputenv("SIGNWALL_SOURCE_DIR", SIGNWALL_SOURCE_DIR_DEFAULT);
    if (!qEnvironmentVariableIsSet("SIGNWALL_BINARY_DIR"))
        qputenv("SIGNWALL_BINARY_DIR", SIGNWALL_BINARY_DIR_DEFAULT);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    signwall::CurlFetcher::initialiseLibrary();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
