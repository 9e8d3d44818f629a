// signwall-join's costs, run by hand:
//   - the avatar made from a phone's 12-megapixel JPEG (goal: 40 ms at most, and within 1.2 times
//     libjpeg-turbo's djpeg decoding the same file at a quarter), and its parts;
//   - the avatars of the costliest photos within the join's bounds (goal: about a second at most);
//   - sign-ins a second with 20 phones posting a 3 MB photo at once over real HTTP (goal: 30 a
//     second on two cores), with the response times' median and 99th percentile;
//   - the resident memory through 1,000 sign-ins, which should stay flat;
//   - a real sign-in while 500 connections each trickle their header a byte a second (goal: under
//     2 s);
//   - 20 phones signing in while 300 slow heads from 30 addresses and 50 bodies held short of
//     whole press on the server, with the page's answer time meanwhile;
//   - a burst at the door: 240 phones from 40 addresses, each posting one sign-in at once.
// The clients run in this process, beside the server: on a small machine they take part of its
// cores, so the rates are a bound from below.
//
// The sign-in benchmarks run on each store: store 0 a MariaDB server of their own
// (scripts/mariadb-server), store 1 the embedded file. The two are as durable as each other: the
// server is started durable (SIGNWALL_DB_DURABLE=1: its log synced at every commit, where the
// tests' servers sync it about once a second), as the file syncs every commit. The join server
// listens on 127.0.0.1.
#include "base/PictureDecoder.h"
#include "intake/CurlFetcher.h"
#include "intake/StopSignal.h"
#include "join/AvatarMaker.h"
#include "join/DatabaseSetup.h"
#include "join/JoinHttp.h"
#include "join/JoinServer.h"
#include "join/JoinService.h"
#include "join/JoinStore.h"
#include "join/MariaDbJoinStore.h"
#include "join/PhotoFixtures.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"
#include "support/TestEnvironment.h"

#include "BenchPictures.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace signwall {
namespace {

using Clock = std::chrono::steady_clock;

const QString event = QStringLiteral("bench");

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A phone's photo: 4000 × 3000 pixels of gradients, shapes and sensor grain, taken upright with
// the phone held on its side (EXIF orientation 6), as most portraits arrive.
QByteArray phonePhoto(int quality)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    bench::photo(4000, 3000, 11).save(&buffer, "JPEG", quality);
    return test::withSegment(jpeg, 0xE1, test::exifOrientation(6));
}

const QByteArray& photoOfQuality(int quality)
{
    static std::mutex mutex;
    static std::map<int, QByteArray> made;
    std::lock_guard lock(mutex);
    QByteArray& photo = made[quality];
    if (photo.isEmpty())
        photo = phonePhoto(quality);
    return photo;
}

// What a phone's camera writes: some 3 MB.
const QByteArray& signInPhoto()
{
    return photoOfQuality(94);
}

// What the page sends when it runs its script: the photo upright, at most 1600 px, as the
// browser's JPEG at 0.9 with no metadata.
const QByteArray& pageShrunkPhoto()
{
    static const QByteArray photo = [] {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        bench::photo(1200, 1600, 12).save(&buffer, "JPEG", 90);
        return jpeg;
    }();
    return photo;
}

double residentMegabytes()
{
    return double(test::residentBytes()) / (1 << 20);
}

// Where the sign-ins are kept: a MariaDB server (store 0) or the embedded file (store 1).
enum class Store { Server, File };

// The store as an installation has it (on the server: durable, the service's user with its
// grants, init-db run; the file: made by the page as it starts) and the service and its server in
// this process on a port of 127.0.0.1. The sign-ins come from a few loopback addresses, so the
// limits per address are raised past what the benchmarks send.
struct JoinWorld {
    std::optional<test::PrivateMariaDb> db;
    test::TempFolder folder;
    SignInSettings settings;
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
    std::unique_ptr<JoinService> service;
    std::unique_ptr<JoinServer> server;
    std::string url;

    explicit JoinWorld(Store store)
    {
        if (store == Store::Server) {
            db.emplace(test::PrivateMariaDb::Durability::Durable);
            if (db->value(QStringLiteral("SELECT @@innodb_flush_log_at_trx_commit"))
                != QStringLiteral("1"))
                throw std::runtime_error("the benchmark's MariaDB server is not durable");
            db->createJoinUser();
            settings = db->settings();
            settings.join.userName = QLatin1String(test::PrivateMariaDb::joinUser);
            settings.join.password = QLatin1String(test::PrivateMariaDb::joinPassword);
        } else {
            settings.file = folder.path() + QStringLiteral("signins.db");
            settings.cmdExecTimeoutMs = 15'000;
        }
        settings.join.listen = QStringLiteral("127.0.0.1:0");
        settings.join.publicUrl = QStringLiteral("http://127.0.0.1:8080");
        settings.join.events = QStringList{event};
        settings.join.perAddressPerMinute = 1'000'000;
        settings.join.idleSeconds = 15;
        settings.join.maxConnections = 512;
        settings.join.maxPerAddress = 600;
        if (store == Store::Server) {
            MariaDbJoinStore setup(settings, stop);
            DatabaseSetup::run(setup.connection());
        } else {
            openJoinStore(settings, stop)->prepare();
        }
        service = std::make_unique<JoinService>(settings, stop);
        server = std::make_unique<JoinServer>(*service, settings);
        url = "http://127.0.0.1:" + std::to_string(server->port()) + "/e/" + event.toStdString();
    }
    ~JoinWorld()
    {
        stop->request();
        server.reset();
    }
};

JoinWorld& world(Store store = Store::Server)
{
    static std::optional<JoinWorld> server;
    static std::optional<JoinWorld> file;
    std::optional<JoinWorld>& instance = store == Store::Server ? server : file;
    if (!instance)
        instance.emplace(store);
    return *instance;
}

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// A phone: its own connection, and a new cookie for each sign-in so that each is a new attendee.
class Phone {
public:
    // From `from`, a loopback address (127.0.0.1 when empty).
    explicit Phone(std::string from = {}) : curl_(curl_easy_init()), from_("host!" + from)
    {
        headers_ = curl_slist_append(nullptr, "Expect:");
        if (!from.empty())
            curl_easy_setopt(curl_, CURLOPT_INTERFACE, from_.c_str());
    }
    ~Phone()
    {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // Posts the form; the HTTP status (303 for a sign-in stored), or 0 when the exchange failed.
    long signIn(const std::string& url, const QByteArray& photo, int number)
    {
        const QByteArray token =
            QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0')
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                  .rightJustified(16, '0');
        const QByteArray cookie = JoinService::plainCookieName + QByteArray("=") + token;
        // Each sign-in a new attendee: the page refuses a name another phone signed in with.
        static std::atomic<int> serial{0};
        const QByteArray name = QStringLiteral("来宾 %1-%2").arg(number).arg(serial++).toUtf8();
        curl_mime* form = curl_mime_init(curl_);
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "name");
        curl_mime_data(part, name.constData(), size_t(name.size()));
        part = curl_mime_addpart(form);
        curl_mime_name(part, "photo");
        curl_mime_filename(part, "IMG_0001.JPG");
        curl_mime_type(part, "image/jpeg");
        curl_mime_data(part, photo.constData(), size_t(photo.size()));
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_MIMEPOST, form);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_COOKIE, cookie.constData());
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        long status = 0;
        if (curl_easy_perform(curl_) == CURLE_OK)
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_setopt(curl_, CURLOPT_MIMEPOST, nullptr);
        curl_mime_free(form);
        return status;
    }

private:
    CURL* curl_;
    std::string from_;
    curl_slist* headers_ = nullptr;
};

struct Load {
    int signedIn = 0;
    int failed = 0;
    double seconds = 0;
    std::vector<double> responseSeconds;
};

// `count` sign-ins from `phones` phones at once, each posting its next as soon as it has its
// answer.
Load signIns(int phones, int count, const QByteArray& photo = signInPhoto(),
             Store store = Store::Server)
{
    JoinWorld& w = world(store);
    std::atomic<int> next{0};
    std::mutex mutex;
    Load load;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < phones; ++p) {
        threads.emplace_back([&] {
            Phone phone;
            std::vector<double> times;
            int ok = 0;
            int failed = 0;
            for (int n = next++; n < count; n = next++) {
                const auto sent = Clock::now();
                const long status = phone.signIn(w.url, photo, n);
                times.push_back(secondsSince(sent));
                (status == 303 ? ok : failed)++;
            }
            std::lock_guard lock(mutex);
            load.signedIn += ok;
            load.failed += failed;
            load.responseSeconds.insert(load.responseSeconds.end(), times.begin(), times.end());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    load.seconds = secondsSince(start);
    return load;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[at];
}

// The whole of AvatarMaker::make for a phone's photo: decode at a quarter, turn upright, cut the
// square, scale, encode. Quality 94 is some 3 MB, 97 some 5 MB.
void BM_AvatarFromPhonePhoto(benchmark::State& state)
{
    const QByteArray& photo = photoOfQuality(int(state.range(0)));
    for (auto _ : state) {
        const AvatarMaker::Result avatar = AvatarMaker::make(photo, QStringLiteral("来宾"));
        if (avatar.jpeg.isEmpty())
            state.SkipWithError("the photo was refused");
        benchmark::DoNotOptimize(avatar.jpeg.data());
    }
    state.counters["photo_MB"] = double(photo.size()) / (1 << 20);
}
BENCHMARK(BM_AvatarFromPhonePhoto)
    ->ArgName("quality")
    ->Arg(94)
    ->Arg(97)
    ->UseRealTime()
    ->MeasureProcessCPUTime() // the toolkit's smooth scaling runs on its thread pool
    ->Unit(benchmark::kMillisecond);

// Beside it, libjpeg-turbo's own djpeg decoding the same file at a quarter of its size to a PPM
// thrown away: the decode alone, as a whole process (goal: the avatar within 1.2 times this).
// `cpu_ms` is djpeg's processor time.
void BM_DjpegQuarterOfPhonePhoto(benchmark::State& state)
{
    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (djpeg.isEmpty()) {
        state.SkipWithError("no djpeg (apt-get install libjpeg-turbo-progs)");
        return;
    }
    const QByteArray& photo = photoOfQuality(int(state.range(0)));
    QTemporaryFile file;
    if (!file.open() || file.write(photo) != photo.size() || !file.flush()) {
        state.SkipWithError("cannot write the photo to a temporary file");
        return;
    }
    const std::string program = djpeg.toStdString();
    const std::string path = file.fileName().toStdString();
    double cpuSeconds = 0;
    for (auto _ : state) {
        const char* argv[] = {program.c_str(), "-scale",     "1/4",  "-outfile",
                              "/dev/null",     path.c_str(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ)
            != 0) {
            state.SkipWithError("djpeg did not start");
            break;
        }
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)
            || WEXITSTATUS(status) != 0) {
            state.SkipWithError("djpeg failed");
            break;
        }
        cpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                      + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    state.counters["cpu_ms"] =
        benchmark::Counter(cpuSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["photo_MB"] = double(photo.size()) / (1 << 20);
}
BENCHMARK(BM_DjpegQuarterOfPhonePhoto)
    ->ArgName("quality")
    ->Arg(94)
    ->Arg(97)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same of the photo the page sends.
void BM_AvatarFromPageShrunkPhoto(benchmark::State& state)
{
    const QByteArray& photo = pageShrunkPhoto();
    for (auto _ : state)
        benchmark::DoNotOptimize(AvatarMaker::make(photo, QStringLiteral("来宾")).jpeg.data());
    state.counters["photo_MB"] = double(photo.size()) / (1 << 20);
}
BENCHMARK(BM_AvatarFromPageShrunkPhoto)->UseRealTime()->Unit(benchmark::kMillisecond);

// Its first part: the decode, judged whole and within the join's bounds, upright, of the centred
// square the avatar is scaled from (the JPEG library decodes that square alone, at a quarter).
void BM_AvatarPartDecode(benchmark::State& state)
{
    const QByteArray& photo = signInPhoto();
    for (auto _ : state) {
        PictureDecoder::Examination found;
        const QImage image = PictureDecoder::decodeCentredSquare(photo, AvatarMaker::side, found,
                                                                 AvatarMaker::photoLimits());
        if (image.isNull())
            state.SkipWithError("the photo does not decode");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_AvatarPartDecode)->UseRealTime()->Unit(benchmark::kMillisecond);

// Its last part: the 640 × 640 JPEG written.
void BM_AvatarPartEncode(benchmark::State& state)
{
    const QImage square = bench::photo(640, 640, 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(AvatarMaker::encode(square).data());
}
BENCHMARK(BM_AvatarPartEncode)->UseRealTime()->Unit(benchmark::kMillisecond);

// The costliest photos within the join's bounds (AvatarMaker.h), each a few hundred KB, and one
// just past each bound of work (refused once the bound is reached, so after the work up to it).
// The goal: none takes a core for more than about a second.
struct CostlyPhoto {
    const char* name;
    QByteArray (*make)();
};
const CostlyPhoto costlyPhotos[] = {
    {"progressive JPEG 50 MP (150 MB of coefficients)",
     [] {
         return test::flatJpeg({8160, 6120, test::FlatJpeg::Yuv420, true});
     }},
    {"it and 7 refinement scans (within 2^23 blocks)",
     [] {
         return test::flatJpeg({8160, 6120, test::FlatJpeg::Yuv420, true, 7});
     }},
    {"it and 8 refinement scans (past them: refused)",
     [] {
         return test::flatJpeg({8160, 6120, test::FlatJpeg::Yuv420, true, 8});
     }},
    {"JPEG 12 MP of 3000 scans (refused)",
     [] {
         return test::flatJpeg({4000, 3000, test::FlatJpeg::Yuv420, true, 3000});
     }},
    {"baseline JPEG 100 MP",
     [] {
         return test::flatJpeg({10000, 10000});
     }},
    {"PNG 24 MP",
     [] {
         return test::flatPng({5656, 4243});
     }},
    {"PNG 12 MP interlaced RGBA",
     [] {
         return test::flatPng({4000, 3000, 8, 6, true});
     }},
    {"PNG 6 MP 16-bit RGBA",
     [] {
         return test::flatPng({3000, 2000, 16, 6});
     }},
    {"GIF 24 MP", [] { return test::flatGif(5656, 4243); }},
    {"BMP 24 MP RLE8", [] { return test::flatBmp(5656, 4243); }},
};

void BM_AvatarFromCostlyPhoto(benchmark::State& state)
{
    const CostlyPhoto& costly = costlyPhotos[state.range(0)];
    const QByteArray photo = costly.make();
    state.SetLabel(costly.name);
    for (auto _ : state)
        benchmark::DoNotOptimize(AvatarMaker::fromPhoto(photo).jpeg.data());
    state.counters["photo_KB"] = double(photo.size()) / 1024;
}
BENCHMARK(BM_AvatarFromCostlyPhoto)
    ->DenseRange(0, std::size(costlyPhotos) - 1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// 20 phones, each posting a photo again as soon as it has its answer: the camera's 3 MB
// (scripts off), or the page's shrunk one, on each store. Each iteration is 200 sign-ins. `per_s`
// is sign-ins stored a second; `p50_ms` and `p99_ms` are response times.
void BM_SignInsFromTwentyPhones(benchmark::State& state)
{
    constexpr int phones = 20;
    constexpr int perIteration = 200;
    const QByteArray& photo = state.range(0) ? pageShrunkPhoto() : signInPhoto();
    const Store store = state.range(1) ? Store::File : Store::Server;
    signIns(phones, phones, photo, store); // the database connections opened
    std::vector<double> times;
    int signedIn = 0;
    int failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const Load load = signIns(phones, perIteration, photo, store);
        state.SetIterationTime(load.seconds);
        signedIn += load.signedIn;
        failed += load.failed;
        seconds += load.seconds;
        times.insert(times.end(), load.responseSeconds.begin(), load.responseSeconds.end());
    }
    state.counters["per_s"] = signedIn / seconds;
    state.counters["p50_ms"] = percentile(times, 0.50) * 1000;
    state.counters["p99_ms"] = percentile(times, 0.99) * 1000;
    state.counters["failed"] = failed;
    state.counters["photo_MB"] = double(photo.size()) / (1 << 20);
}
BENCHMARK(BM_SignInsFromTwentyPhones)
    ->ArgNames({"page_shrunk", "store"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A burst at the door: 240 phones at once, six behind each of 40 addresses (127.0.0.2 to
// 127.0.0.41, as phones behind a venue's access points), each posting one sign-in with the page's
// shrunk photo as soon as all are ready, on each store. Each iteration is a new burst of new
// attendees, its time until the last has its answer. `per_s` is sign-ins stored a second; `p50_ms`
// and `p99_ms` are response times; `failed` the sign-ins not stored, by status in `status_<n>` (0:
// no answer).
void BM_SignInBurst(benchmark::State& state)
{
    constexpr int phones = 240;
    constexpr int addresses = 40;
    const QByteArray& photo = pageShrunkPhoto();
    const Store store = state.range(0) ? Store::File : Store::Server;
    JoinWorld& w = world(store);
    signIns(20, 20, photo, store); // the database connections opened
    std::vector<double> times;
    std::map<long, int> statuses;
    int signedIn = 0;
    int failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable ready;
        int waiting = 0;
        bool go = false;
        Clock::time_point start;
        std::vector<double> answered(phones);
        std::vector<long> status(phones);
        std::vector<std::thread> threads;
        for (int p = 0; p < phones; ++p)
            threads.emplace_back([&, p] {
                Phone phone("127.0.0." + std::to_string(2 + p % addresses));
                {
                    std::unique_lock lock(mutex);
                    ++waiting;
                    ready.notify_all();
                    ready.wait(lock, [&] { return go; });
                }
                status[size_t(p)] = phone.signIn(w.url, photo, 200'000 + p);
                answered[size_t(p)] = secondsSince(start);
            });
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return waiting == phones; });
            start = Clock::now();
            go = true;
        }
        ready.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        const double took = *std::max_element(answered.begin(), answered.end());
        state.SetIterationTime(took);
        seconds += took;
        times.insert(times.end(), answered.begin(), answered.end());
        for (long s : status) {
            (s == 303 ? signedIn : failed)++;
            if (s != 303)
                ++statuses[s];
        }
    }
    state.counters["per_s"] = signedIn / seconds;
    state.counters["p50_ms"] = percentile(times, 0.50) * 1000;
    state.counters["p99_ms"] = percentile(times, 0.99) * 1000;
    state.counters["failed"] = failed;
    for (const auto& [s, count] : statuses)
        state.counters["status_" + std::to_string(s)] = count;
}
BENCHMARK(BM_SignInBurst)
    ->ArgName("store")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The process's resident memory (server and phones) after 100, 500, 1000 and 2000 sign-ins from
// 20 phones; flat when nothing piles up per sign-in.
void BM_ResidentMemoryThroughSignIns(benchmark::State& state)
{
    constexpr int phones = 20;
    for (auto _ : state) {
        int done = 0;
        int failed = 0;
        const auto start = Clock::now();
        for (int upTo : {100, 500, 1000, 2000}) {
            const Load load = signIns(phones, upTo - done);
            done = upTo;
            failed += load.failed;
            state.counters["rss_MB_" + std::to_string(upTo)] = residentMegabytes();
        }
        state.SetIterationTime(secondsSince(start));
        state.counters["failed"] = failed;
    }
}
BENCHMARK(BM_ResidentMemoryThroughSignIns)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Connections that each send their header a byte a second, never finishing it: each keeps
// clear of the idle time-out and holds its place.
class Trickle {
public:
    Trickle(quint16 port, int connections)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < connections; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                sockets_.push_back(fd);
            else if (fd >= 0)
                close(fd);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Trickle()
    {
        stopping_ = true;
        thread_.join();
        for (int fd : sockets_)
            close(fd);
    }

    int connected() const { return int(sockets_.size()); }
    // Those the server has not closed by the last byte sent.
    int open() const { return open_; }

private:
    void run()
    {
        static const QByteArray header = "GET /e/bench HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Wait: ";
        for (int sent = 0; !stopping_; ++sent) {
            const char byte = sent < header.size() ? header[sent] : 'a';
            int open = 0;
            for (int fd : sockets_)
                if (send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++open;
            open_ = open;
            for (int i = 0; i < 20 && !stopping_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::vector<int> sockets_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    std::thread thread_;
};

// A phone's sign-in with a 3 MB photo, on a connection of its own, while 500 connections trickle:
// one every 2 s for 30 s, past the idle time-out. `worst_s` is the slowest; `open_at_end` the
// trickling connections the server still held.
void BM_SignInDuringSlowloris(benchmark::State& state)
{
    JoinWorld& w = world();
    const QByteArray& photo = signInPhoto();
    for (auto _ : state) {
        Trickle trickle(w.server->port(), 500);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        double worst = 0;
        double total = 0;
        int failed = 0;
        constexpr int samples = 15;
        for (int i = 0; i < samples; ++i) {
            Phone phone;
            const auto sent = Clock::now();
            if (phone.signIn(w.url, photo, i) != 303)
                ++failed;
            const double seconds = secondsSince(sent);
            worst = std::max(worst, seconds);
            total += seconds;
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        state.SetIterationTime(total / samples);
        state.counters["worst_s"] = worst;
        state.counters["failed"] = failed;
        state.counters["connected"] = trickle.connected();
        state.counters["open_at_end"] = trickle.open();
    }
}
BENCHMARK(BM_SignInDuringSlowloris)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Attackers that never finish: `count` connections spread over `addresses` loopback addresses
// (127.<net>.0.1 ...), each sending `head` and then a byte a second; one that the server cuts is
// opened again at once, as an attacker would.
class Pressure {
public:
    Pressure(quint16 port, int net, int addresses, int count, QByteArray head, QByteArray body = {})
        : port_(port), head_(std::move(head)), body_(std::move(body))
    {
        for (int i = 0; i < count; ++i)
            slots_.push_back(
                {-1, "127." + std::to_string(net) + ".0." + std::to_string(1 + i % addresses)});
        thread_ = std::thread([this] { run(); });
    }
    ~Pressure()
    {
        stopping_ = true;
        thread_.join();
        for (Slot& slot : slots_)
            if (slot.fd >= 0)
                close(slot.fd);
    }
    int reopened() const { return reopened_; }

private:
    struct Slot {
        int fd;
        std::string from;
    };

    bool open(Slot& slot)
    {
        slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, slot.from.c_str(), &local.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (slot.fd < 0 || bind(slot.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || connect(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || send(slot.fd, head_.constData(), size_t(head_.size()), MSG_NOSIGNAL)
                   != head_.size()) {
            if (slot.fd >= 0)
                close(slot.fd);
            slot.fd = -1;
            return false;
        }
        for (qsizetype sent = 0; sent < body_.size();) {
            const ssize_t n =
                send(slot.fd, body_.constData() + sent, size_t(body_.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        return true;
    }

    void run()
    {
        for (Slot& slot : slots_)
            open(slot);
        while (!stopping_) {
            const char byte = 'a';
            for (Slot& slot : slots_) {
                if (slot.fd >= 0 && send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    continue;
                if (slot.fd >= 0 && errno == EAGAIN)
                    continue;
                if (slot.fd >= 0)
                    close(slot.fd);
                reopened_ += open(slot) ? 1 : 0;
            }
            for (int i = 0; i < 20 && !stopping_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    quint16 port_;
    QByteArray head_;
    QByteArray body_;
    std::vector<Slot> slots_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

// 20 phones posting the page's shrunk photo, while 300 slow heads from 30 addresses and 50 bodies
// held one byte short of whole (3 MB each, from 50 addresses) press on the server with the
// installed limits, and a visitor reads the page every 100 ms. `per_s`, `p50_ms`, `p99_ms`: the
// sign-ins; `page_p50_ms`, `page_p99_ms`, `page_failed`: the page views; `rss_peak_MB`: the
// process's (server and clients) at its highest.
void BM_SignInsUnderPressure(benchmark::State& state)
{
    JoinWorld& w = world(state.range(0) ? Store::File : Store::Server);
    const QByteArray& photo = pageShrunkPhoto();
    constexpr qint64 heldBytes = 3 << 20;
    const QByteArray slowHead = "GET /e/bench HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Wait: ";
    const QByteArray heldHead = "POST /e/bench HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "multipart/form-data; boundary=xyzzy\r\nContent-Length: "
                                + QByteArray::number(heldBytes) + "\r\n\r\n";
    QByteArray heldBody = "--xyzzy\r\nContent-Disposition: form-data; name=\"photo\"; "
                          "filename=\"p.jpg\"\r\n\r\n";
    heldBody.append(QByteArray(heldBytes - heldBody.size() - 2, 'x'));
    for (auto _ : state) {
        // The installed limits, on a server of their own.
        SignInSettings settings = w.settings;
        settings.join.perAddressPerMinute = 1'000'000;
        settings.join.maxConnections = 512;
        settings.join.maxPerAddress = 16;
        settings.join.headerSeconds = 10;
        settings.join.bodySeconds = 120;
        settings.join.maxBufferedMB = 256;
        JoinService service(settings, w.stop);
        JoinServer server(service, settings);
        const std::string url =
            "http://127.0.0.1:" + std::to_string(server.port()) + "/e/" + event.toStdString();

        Pressure slow(server.port(), 10, 30, 300, slowHead);
        Pressure held(server.port(), 11, 50, 50, heldHead, heldBody);
        std::this_thread::sleep_for(std::chrono::seconds(3));

        std::atomic<bool> done{false};
        std::atomic<double> peak{residentMegabytes()};
        std::vector<double> pageTimes;
        int pageFailed = 0;
        std::thread visitor([&] {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(curl, CURLOPT_INTERFACE, "host!127.0.12.1");
            while (!done) {
                const auto sent = Clock::now();
                long status = 0;
                if (curl_easy_perform(curl) == CURLE_OK)
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
                pageTimes.push_back(secondsSince(sent));
                pageFailed += status == 200 ? 0 : 1;
                peak = std::max(peak.load(), residentMegabytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            curl_easy_cleanup(curl);
        });

        std::atomic<int> next{0};
        std::mutex mutex;
        std::vector<double> times;
        int signedIn = 0;
        int failed = 0;
        std::map<long, int> statuses;
        const auto start = Clock::now();
        std::vector<std::thread> phones;
        for (int p = 0; p < 20; ++p)
            phones.emplace_back([&, p] {
                Phone phone("127.0.13." + std::to_string(p + 1)); // each on a Wi-Fi of its own
                for (int n = next++; n < 400; n = next++) {
                    const auto sent = Clock::now();
                    const long status = phone.signIn(url, photo, 100'000 + n);
                    std::lock_guard lock(mutex);
                    times.push_back(secondsSince(sent));
                    (status == 303 ? signedIn : failed)++;
                    ++statuses[status];
                }
            });
        for (std::thread& phone : phones)
            phone.join();
        const double seconds = secondsSince(start);
        done = true;
        visitor.join();
        state.SetIterationTime(seconds);
        state.counters["per_s"] = signedIn / seconds;
        state.counters["p50_ms"] = percentile(times, 0.50) * 1000;
        state.counters["p99_ms"] = percentile(times, 0.99) * 1000;
        state.counters["failed"] = failed;
        state.counters["page_p50_ms"] = percentile(pageTimes, 0.50) * 1000;
        state.counters["page_p99_ms"] = percentile(pageTimes, 0.99) * 1000;
        state.counters["page_failed"] = pageFailed;
        state.counters["rss_peak_MB"] = peak.load();
        state.counters["slow_reopened"] = slow.reopened();
        for (const auto& [status, count] : statuses)
            state.counters["status_" + std::to_string(status)] = count;
    }
}
BENCHMARK(BM_SignInsUnderPressure)
    ->ArgName("store")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace signwall

int main(int argc, char** argv)
{
    signwall::test::prepareTestEnvironment();
    // signwall-join's own: a QGuiApplication, for the fonts of a generated avatar.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    signwall::CurlFetcher::initialiseLibrary();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
