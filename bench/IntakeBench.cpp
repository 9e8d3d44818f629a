// The poller's own cost per sign-in row, with its pauses set to zero: one pass reads the event's
// rows from a private MariaDB server, downloads each avatar and writes each staged file. Run for
// 100 and 1000 rows so that growth with the number of rows shows.
//
// Starts its own MariaDB server (scripts/mariadb-server) and avatar server on 127.0.0.1.
#include "intake/AvatarFetcher.h"
#include "intake/CurlFetcher.h"
#include "intake/PollSignIns.h"
#include "intake/SignInPoller.h"
#include "intake/SignInSources.h"
#include "intake/SignInStore.h"
#include "intake/StopSignal.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/SignInFile.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace signwall {
namespace {

// Servers shared by every benchmark of the run, with the events already filled: the same rows on
// the server and in the embedded file.
struct BenchWorld {
    test::PrivateMariaDb db;
    test::SignInFile file;
    test::LocalHttpServer http;
    QByteArray avatar = test::jpegBytes(96, 96);

    BenchWorld()
    {
        http.route("/avatar.jpg", test::HttpAnswer::ok(avatar.toStdString()));
        for (int rows : {100, 1000, 5000}) {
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
            file.exec(QStringLiteral("BEGIN"));
            for (int i = 0; i < rows; ++i)
                file.addSignIn(QStringLiteral("bench-%1").arg(rows),
                               QStringLiteral("attendee %1").arg(i), http.url("/avatar.jpg"),
                               QStringLiteral("o%1").arg(i));
            file.exec(QStringLiteral("COMMIT"));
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

// The query alone, on the poller's open connection to each store: the server (store 0) and the
// embedded file (store 1).
void BM_ReadSignIns(benchmark::State& state)
{
    BenchWorld& w = world();
    const int rows = int(state.range(0));
    const SignInSettings settings = state.range(1) == 0 ? w.db.settings() : w.file.settings();
    const auto source =
        openSignInSource(settings, std::make_shared<StopSignal>(), SignInStore::longestLogin);
    const QString eventId = QStringLiteral("bench-%1").arg(rows);
    for (auto _ : state)
        benchmark::DoNotOptimize(source->readSignIns(eventId));
    perRow(state, rows);
}
BENCHMARK(BM_ReadSignIns)
    ->ArgNames({"rows", "store"})
    ->ArgsProduct({{100, 1000, 5000}, {0, 1}})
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

// How long a new sign-in waits for its staged file at an event of N attendees, with
// RefetchAvatars=yes (every avatar downloaded on every pass) and =no (a whole avatar once a run).
// The pauses are modelled at a hundredth of their length (5 ms a row, 20 ms a pass) with the
// sign-ins and avatars in memory, so the figures are the poller's own loop; `wait_s` and
// `worst_s` are scaled back to real seconds. Each sample signs in at a random moment of a pass,
// once the first pass has brought every attendee in.
class GrowingEvent final : public SignInSource {
public:
    explicit GrowingEvent(int attendees)
    {
        for (int i = 0; i < attendees; ++i)
            rows_.push_back({QStringLiteral("o"), QStringLiteral("attendee %1").arg(i),
                             QStringLiteral("avatar")});
    }
    std::vector<SignInRow> readSignIns(const QString&) override
    {
        std::lock_guard lock(mutex_);
        ++passes_;
        return rows_;
    }
    void signIn(const QString& name)
    {
        std::lock_guard lock(mutex_);
        rows_.push_back({QStringLiteral("o"), name, QStringLiteral("avatar")});
    }
    int passes()
    {
        std::lock_guard lock(mutex_);
        return passes_;
    }

private:
    std::mutex mutex_;
    std::vector<SignInRow> rows_;
    int passes_ = 0;
};

class MemoryAvatar final : public AvatarFetcher {
public:
    bool fetch(const QString&, QByteArray& body) override
    {
        body = avatar_;
        return true;
    }

private:
    QByteArray avatar_ = test::jpegBytes(96, 96);
};

void BM_NewSignInWait(benchmark::State& state)
{
    constexpr double scale = 100.0; // modelled pauses are this many times shorter
    const int attendees = int(state.range(0));
    test::TempFolder folder;
    folder.write(QStringLiteral("qdtmp/.keep"));
    PollerConfig config;
    config.eventId = QStringLiteral("event");
    config.programFolder = folder.path();
    config.settings.refetchAvatars = state.range(1) != 0;
    config.rowPause = std::chrono::milliseconds(5);
    config.passPause = std::chrono::milliseconds(20);
    GrowingEvent event(attendees);
    MemoryAvatar fetcher;
    StopSignal stop;
    std::thread poller([&] { PollSignIns(config, stop, event, fetcher); });
    while (event.passes() < 2)
        QThread::msleep(1);

    std::mt19937 random(7);
    const double passSeconds = config.settings.refetchAvatars ? attendees * 0.005 + 0.02 : 0.02;
    double total = 0, worst = 0;
    int samples = 0;
    for (auto _ : state) {
        QThread::usleep(unsigned(random() % unsigned(passSeconds * 1e6)));
        const QString name = QStringLiteral("newcomer %1").arg(samples);
        const QString staged = folder.path() + QStringLiteral("qdtmp/") + name + ".jpg";
        const auto signedIn = std::chrono::steady_clock::now();
        event.signIn(name);
        while (!QFile::exists(staged))
            QThread::usleep(200);
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signedIn).count();
        state.SetIterationTime(waited);
        total += waited * scale;
        worst = std::max(worst, waited * scale);
        ++samples;
    }
    stop.request();
    poller.join();
    state.counters["wait_s"] = total / samples;
    state.counters["worst_s"] = worst;
}
BENCHMARK(BM_NewSignInWait)
    ->ArgNames({"attendees", "refetch"})
    ->Args({100, 1})
    ->Args({100, 0})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
