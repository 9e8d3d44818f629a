// signwall-join's costs, run by hand:
//   - the avatar made from a phone's 12-megapixel JPEG (goal: 40 ms at most), and its parts;
//   - sign-ins a second with 20 phones posting a 3 MB photo at once over real HTTP (goal: 30 a
//     second on two cores), with the response times' median and 99th percentile;
//   - the resident memory through 1,000 sign-ins, which should stay flat;
//   - a real sign-in while 500 connections each trickle their header a byte a second (goal: under
//     2 s).
// The clients run in this process, beside the server: on a small machine they take part of its
// cores, so the rates are a bound from below.
//
// Starts its own MariaDB server (scripts/mariadb-server) and the join server on 127.0.0.1.
#include "base/PictureDecoder.h"
#include "intake/CurlFetcher.h"
#include "intake/StopSignal.h"
#include "join/AvatarMaker.h"
#include "join/DatabaseSetup.h"
#include "join/JoinServer.h"
#include "join/JoinService.h"
#include "join/JoinStore.h"
#include "join/PhotoFixtures.h"
#include "support/PrivateMariaDb.h"
#include "support/TestEnvironment.h"

#include "BenchPictures.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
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
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The database as an installation has it (the service's user with its grants, init-db run) and
// the service and its server in this process on a port of 127.0.0.1. Every sign-in comes from
// 127.0.0.1, so the limits per address are raised past what the benchmarks send.
struct JoinWorld {
    test::PrivateMariaDb db;
    SignInSettings settings;
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
    std::unique_ptr<JoinService> service;
    std::unique_ptr<JoinServer> server;
    std::string url;

    JoinWorld()
    {
        db.createJoinUser();
        settings = db.settings();
        settings.join.userName = QLatin1String(test::PrivateMariaDb::joinUser);
        settings.join.password = QLatin1String(test::PrivateMariaDb::joinPassword);
        settings.join.listen = QStringLiteral("127.0.0.1:0");
        settings.join.publicUrl = QStringLiteral("http://127.0.0.1:8080");
        settings.join.events = QStringList{event};
        settings.join.perAddressPerMinute = 1'000'000;
        settings.join.idleSeconds = 15;
        settings.join.maxConnections = 512;
        settings.join.maxPerAddress = 600;
        {
            JoinStore setup(settings, stop);
            DatabaseSetup::run(setup.connection());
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

JoinWorld& world()
{
    static JoinWorld instance;
    return instance;
}

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// A phone: its own connection, and a new cookie for each sign-in so that each is a new attendee.
class Phone {
public:
    Phone() : curl_(curl_easy_init()) { headers_ = curl_slist_append(nullptr, "Expect:"); }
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
        const QByteArray name = QStringLiteral("来宾 %1").arg(number).toUtf8();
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
Load signIns(int phones, int count, const QByteArray& photo = signInPhoto())
{
    JoinWorld& w = world();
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

// Its first part: the decode, judged whole, upright, at the size the avatar is cut from.
void BM_AvatarPartDecode(benchmark::State& state)
{
    const QByteArray& photo = signInPhoto();
    const auto shorterSide640 = [](QSize shown) {
        const int shorter = std::min(shown.width(), shown.height());
        return QSize(shown.width() * 640 / shorter, shown.height() * 640 / shorter);
    };
    for (auto _ : state) {
        PictureDecoder::Examination found;
        const QImage image = PictureDecoder::decodeWholeBytes(photo, shorterSide640, found);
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

// 20 phones, each posting a photo again as soon as it has its answer: the camera's 3 MB
// (scripts off), or the page's shrunk one. Each iteration is 200 sign-ins. `per_s` is sign-ins
// stored a second; `p50_ms` and `p99_ms` are response times.
void BM_SignInsFromTwentyPhones(benchmark::State& state)
{
    constexpr int phones = 20;
    constexpr int perIteration = 200;
    const QByteArray& photo = state.range(0) ? pageShrunkPhoto() : signInPhoto();
    signIns(phones, phones, photo); // the database connections opened
    std::vector<double> times;
    int signedIn = 0;
    int failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const Load load = signIns(phones, perIteration, photo);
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
    ->ArgName("page_shrunk")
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
