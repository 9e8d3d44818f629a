#include "intake/PollSignIns.h"

#include "base/WorkingFolders.h"

#include "intake/AvatarFetcher.h"
#include "intake/SignInSource.h"
#include "intake/StopSignal.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <variant>

namespace signwall {
namespace {

using namespace std::chrono_literals;

// Hands out one scripted result per pass: rows, or a failure. After the script, every pass fails.
class ScriptedSource final : public SignInSource {
public:
    using Pass = std::variant<std::vector<SignInRow>, std::runtime_error>;
    std::deque<Pass> passes;
    std::function<void(int)> onRead; // called with the pass number (1, 2, ...) before answering
    int reads = 0;

    std::vector<SignInRow> readSignIns(const QString& eventId) override
    {
        lastEventId = eventId;
        ++reads;
        if (onRead)
            onRead(reads);
        if (passes.empty())
            throw std::runtime_error("no more passes");
        Pass pass = std::move(passes.front());
        passes.pop_front();
        if (auto* error = std::get_if<std::runtime_error>(&pass))
            throw *error;
        return std::get<std::vector<SignInRow>>(pass);
    }
    QString lastEventId;
};

// Appends the bytes scripted for an address (so a buffer the poller forgot to empty shows), and
// reports success for addresses starting with "ok".
class ScriptedFetcher final : public AvatarFetcher {
public:
    std::map<QString, QByteArray> bodies;
    std::function<void(const QString&)> onFetch;
    QStringList fetched;

    bool fetch(const QString& address, QByteArray& body) override
    {
        fetched << address;
        if (onFetch)
            onFetch(address);
        if (address == QStringLiteral("throws"))
            throw std::runtime_error("download blew up");
        body.append(bodies[address]);
        return address.startsWith(QStringLiteral("ok"));
    }
};

SignInRow row(const QString& name, const QString& pic)
{
    return SignInRow{QStringLiteral("openid"), name, pic};
}

class PollSignInsTest : public ::testing::Test {
protected:
    PollSignInsTest()
    {
        folder_.write(QStringLiteral("qdtmp/.keep"));
        config_.eventId = QStringLiteral("event-7");
        config_.programFolder = folder_.path();
        config_.pictureListExists = exists_;
        config_.applicationEnding = ending_;
        config_.rowPause = 0ms;
        config_.passPause = 0ms;
    }

    // Runs the poller on this thread; the script must make it end.
    void run() { PollSignIns(config_, stop_, source_, fetcher_); }
    // Ends the poller when pass `n` begins.
    void stopAtPass(int n)
    {
        source_.onRead = [this, n](int pass) {
            if (pass == n)
                stop_.request();
        };
    }

    QStringList staged() const
    {
        QStringList names = folder_.entries(QStringLiteral("qdtmp"));
        names.removeAll(QStringLiteral(".keep"));
        return names;
    }
    QByteArray stagedBytes(const QString& file) const
    {
        QFile f(folder_.path() + QStringLiteral("qdtmp/") + file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

public: // the stop-condition cases reach the flags from their own functions
    test::TempFolder folder_;
    PollerConfig config_;
    std::shared_ptr<std::atomic<bool>> exists_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
    StopSignal stop_;
    ScriptedSource source_;
    ScriptedFetcher fetcher_;
};

// With RefetchAvatars=no a name whose whole avatar came in this run is skipped from then on (no
// download, no staged file); an avatar that came broken, cut off or refused is fetched again on
// every pass, so that the placeholder can still give way to the picture. Names compare as the
// picture folder compares them, without regard to letter case.
TEST_F(PollSignInsTest, WithoutRefetchingAWholeAvatarIsDownloadedOncePerRun)
{
    config_.settings.refetchAvatars = false;
    const QByteArray jpeg = test::jpegBytes(16, 16);
    fetcher_.bodies = {{QStringLiteral("ok-anna"), jpeg},
                       {QStringLiteral("ok-ben-cut"), jpeg.left(jpeg.size() / 2)},
                       {QStringLiteral("ok-cleo-page"), "<html>sign in first</html>"},
                       {QStringLiteral("dan-404"), jpeg},
                       {QStringLiteral("ok-dan"), jpeg},
                       {QStringLiteral("ok-eve"), jpeg}};
    const std::vector<SignInRow> first = {
        row(QStringLiteral("Anna"), QStringLiteral("ok-anna")),
        row(QStringLiteral("Ben"), QStringLiteral("ok-ben-cut")),
        row(QStringLiteral("Cleo"), QStringLiteral("ok-cleo-page")),
        row(QStringLiteral("Dan"), QStringLiteral("dan-404")),
    };
    source_.passes.push_back(first);
    std::vector<SignInRow> second = first;
    second[3].pic = QStringLiteral("ok-dan"); // Dan's avatar works now
    second.push_back(row(QStringLiteral("ANNA"), QStringLiteral("ok-anna")));
    second.push_back(row(QStringLiteral("Eve"), QStringLiteral("ok-eve")));
    source_.passes.push_back(second);
    source_.passes.push_back(second);
    source_.onRead = [this](int pass) {
        if (pass == 2 || pass == 3)
            for (const QString& file : staged())
                QFile::remove(folder_.path() + QStringLiteral("qdtmp/") + file);
        if (pass == 4)
            stop_.request();
    };
    run();

    EXPECT_EQ(fetcher_.fetched,
              QStringList({"ok-anna", "ok-ben-cut", "ok-cleo-page", "dan-404", // pass 1
                           "ok-ben-cut", "ok-cleo-page", "ok-dan", "ok-eve",   // pass 2
                           "ok-ben-cut", "ok-cleo-page"}));                    // pass 3
    // The last pass wrote only what it fetched.
    EXPECT_EQ(staged(), QStringList({"Ben.jpg", "Cleo.jpg"}));
}

// A disk with no room for an avatar still gets the attendee's file, empty, so the attendee comes
// onto the wall with the placeholder. That file is not a whole avatar: with RefetchAvatars=no the
// name is fetched again on the next pass, which, with room on the disk again, stages it whole.
TEST_F(PollSignInsTest, AFullDiskStagesAnEmptyFileAndTheAvatarIsFetchedAgain)
{
    test::SmallDisk disk(64);
    if (!disk.ok())
        GTEST_SKIP() << "no tmpfs of our own here (it takes root)";
    const QString anna = disk.path() + QStringLiteral("qdtmp/Anna.jpg");
    ASSERT_TRUE(QDir().mkpath(disk.path() + QStringLiteral("qdtmp")));
    config_.programFolder = disk.path();
    config_.settings.refetchAvatars = false;
    const QByteArray jpeg = test::jpegBytes(16, 16);
    fetcher_.bodies = {{QStringLiteral("ok-anna"), jpeg}};
    const std::vector<SignInRow> rows = {row(QStringLiteral("Anna"), QStringLiteral("ok-anna"))};
    source_.passes = {rows, rows, rows};
    const auto read = [&] {
        QFile file(anna);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    QByteArray stagedWhenFull;
    source_.onRead = [&](int pass) {
        if (pass == 2) {
            stagedWhenFull = read();
            QFile::remove(anna); // the intake tick took it
            disk.giveBack();
        }
        if (pass == 4)
            stop_.request();
    };
    ASSERT_TRUE(disk.fill());
    run();

    EXPECT_EQ(stagedWhenFull, QByteArray());
    // Passes 1 and 2; the third skips the name, whole since the second.
    EXPECT_EQ(fetcher_.fetched, QStringList({"ok-anna", "ok-anna"}));
    EXPECT_EQ(read(), jpeg);
}

// The default fetches every row on every pass, as always.
TEST_F(PollSignInsTest, ByDefaultEveryAvatarIsFetchedOnEveryPass)
{
    ASSERT_TRUE(config_.settings.refetchAvatars);
    fetcher_.bodies = {{QStringLiteral("ok-anna"), test::jpegBytes(16, 16)}};
    const std::vector<SignInRow> rows = {row(QStringLiteral("Anna"), QStringLiteral("ok-anna"))};
    source_.passes.push_back(rows);
    source_.passes.push_back(rows);
    stopAtPass(3);
    run();
    EXPECT_EQ(fetcher_.fetched, QStringList({"ok-anna", "ok-anna"}));
}

TEST_F(PollSignInsTest, EveryRowBecomesAStagedFileOfWhatTheDownloadKept)
{
    fetcher_.bodies = {{QStringLiteral("ok-anna"), "anna's avatar"},
                       {QStringLiteral("cut-ben"), "leading part"},
                       {QStringLiteral("ok-tom-1"), "first tom"},
                       {QStringLiteral("ok-tom-2"), "second tom"}};
    source_.passes.push_back(std::vector<SignInRow>{
        row(QStringLiteral("Anna"), QStringLiteral("ok-anna")),
        row(QStringLiteral("Ben"), QStringLiteral("cut-ben")),    // failed, part kept
        row(QStringLiteral("Cleo"), QStringLiteral("not-found")), // failed, nothing kept
        row(QStringLiteral("A/B:C*"), QStringLiteral("ok-anna")), // name made safe
        row(QString(), QStringLiteral("")),                       // NULL name, no address
        row(QStringLiteral("Dan"), QStringLiteral("throws")),     // row skipped
        row(QStringLiteral("Tom"), QStringLiteral("ok-tom-1")),
        row(QStringLiteral("Tom"), QStringLiteral("ok-tom-2")), // replaces the first
    });
    stopAtPass(2);
    run();

    EXPECT_EQ(source_.lastEventId, QStringLiteral("event-7"));
    EXPECT_EQ(staged(), (QStringList{QStringLiteral(".jpg"), QStringLiteral("A_B_C_.jpg"),
                                     QStringLiteral("Anna.jpg"), QStringLiteral("Ben.jpg"),
                                     QStringLiteral("Cleo.jpg"), QStringLiteral("Tom.jpg")}));
    // Each file holds its own row's bytes only: the buffer is emptied before every row.
    EXPECT_EQ(stagedBytes(QStringLiteral("Anna.jpg")), QByteArray("anna's avatar"));
    EXPECT_EQ(stagedBytes(QStringLiteral("Ben.jpg")), QByteArray("leading part"));
    EXPECT_EQ(stagedBytes(QStringLiteral("Cleo.jpg")), QByteArray());
    EXPECT_EQ(stagedBytes(QStringLiteral("A_B_C_.jpg")), QByteArray("anna's avatar"));
    EXPECT_EQ(stagedBytes(QStringLiteral(".jpg")), QByteArray());
    EXPECT_EQ(stagedBytes(QStringLiteral("Tom.jpg")), QByteArray("second tom"));
}

// Every pass reads everything again and writes every file again: the poller keeps no record.
TEST_F(PollSignInsTest, EveryPassStartsAfresh)
{
    const std::vector<SignInRow> rows{row(QStringLiteral("Anna"), QStringLiteral("ok-a"))};
    fetcher_.bodies[QStringLiteral("ok-a")] = "a";
    source_.passes = {rows, std::runtime_error("connection lost"), rows, std::vector<SignInRow>{}};
    source_.onRead = [this](int pass) {
        QFile::remove(folder_.path() + QStringLiteral("qdtmp/Anna.jpg")); // the tick took it
        if (pass == 5)
            stop_.request();
    };
    run();
    EXPECT_EQ(source_.reads, 5);
    EXPECT_EQ(fetcher_.fetched.size(), 2); // passes 1 and 3
    EXPECT_TRUE(staged().isEmpty());       // the last pass had no rows
}

// The roster holds the picture names of the last read that came back whole, in its order and as
// often as they signed in, before any avatar of that read is downloaded; a failed read leaves the
// last one standing.
TEST_F(PollSignInsTest, TheRosterHoldsTheLastCompleteRead)
{
    config_.roster = std::make_shared<SignInRoster>();
    const std::vector<SignInRow> first{row(QStringLiteral("Anna"), QStringLiteral("ok-a")),
                                       row(QStringLiteral("A/B:C*"), QStringLiteral("ok-b")),
                                       row(QStringLiteral("Anna"), QStringLiteral("ok-a"))};
    const std::vector<SignInRow> second{row(QStringLiteral("Bo"), QStringLiteral("ok-c"))};
    source_.passes = {first, std::runtime_error("connection lost"), second};
    std::vector<SignInRoster::Snapshot> seen; // at the start of each read and of each download
    source_.onRead = [&](int pass) {
        seen.push_back(config_.roster->snapshot());
        if (pass == 4)
            stop_.request();
    };
    fetcher_.onFetch = [&](const QString&) { seen.push_back(config_.roster->snapshot()); };
    run();

    ASSERT_EQ(seen.size(), 8u); // 4 reads, 3 + 1 downloads
    EXPECT_EQ(seen[0].reads, 0u);
    const QStringList firstNames{QStringLiteral("Anna"), MakePictureName(QStringLiteral("A/B:C*")),
                                 QStringLiteral("Anna")};
    for (int i : {1, 2, 3, 4, 5}) { // downloads of pass 1, then reads 2 (failed) and 3
        EXPECT_EQ(seen[i].reads, 1u) << i;
        EXPECT_EQ(seen[i].names, firstNames) << i;
    }
    EXPECT_EQ(seen[6].reads, 2u); // the download of pass 3
    EXPECT_EQ(seen[6].names, QStringList{QStringLiteral("Bo")});
    EXPECT_EQ(seen[7].reads, 2u); // read 4 fails before it is answered
}

TEST_F(PollSignInsTest, StagingFolderMissingSkipsRowsUntilItIsBack)
{
    const std::vector<SignInRow> rows{row(QStringLiteral("Anna"), QStringLiteral("ok-a"))};
    fetcher_.bodies[QStringLiteral("ok-a")] = "a";
    source_.passes = {rows, rows, rows};
    QDir(folder_.path() + QStringLiteral("qdtmp")).removeRecursively();
    source_.onRead = [this](int pass) {
        if (pass == 2) {
            EXPECT_FALSE(QFile::exists(folder_.path() + QStringLiteral("qdtmp/Anna.jpg")));
            QDir(folder_.path()).mkdir(QStringLiteral("qdtmp"));
        }
        if (pass == 3)
            stop_.request();
    };
    run();
    EXPECT_EQ(stagedBytes(QStringLiteral("Anna.jpg")), QByteArray("a"));
}

// Where each stop condition is seen: the picture list at the top of a pass only; the end of the
// application and the stop request after every row and every pass.
TEST_F(PollSignInsTest, StopsWhereEachConditionIsSeen)
{
    const std::vector<SignInRow> rows{row(QStringLiteral("A"), QStringLiteral("ok-a")),
                                      row(QStringLiteral("B"), QStringLiteral("ok-b")),
                                      row(QStringLiteral("C"), QStringLiteral("ok-c"))};
    const struct {
        const char* what;
        std::function<void(PollSignInsTest&, const QString&)> duringFetch;
        int reads;
        QStringList fetched;
    } cases[] = {
        {"picture list gone during a pass: the pass ends, the next does not begin",
         [](PollSignInsTest& t, const QString& a) {
             if (a == QStringLiteral("ok-b"))
                 t.exists_->store(false);
         },
         1,
         {QStringLiteral("ok-a"), QStringLiteral("ok-b"), QStringLiteral("ok-c")}},
        {"application ending: seen after the row",
         [](PollSignInsTest& t, const QString& a) {
             if (a == QStringLiteral("ok-b"))
                 t.ending_->store(true);
         },
         1,
         {QStringLiteral("ok-a"), QStringLiteral("ok-b")}},
        {"stop request: the row under way is not written",
         [](PollSignInsTest& t, const QString& a) {
             if (a == QStringLiteral("ok-b"))
                 t.stop_.request();
         },
         1,
         {QStringLiteral("ok-a"), QStringLiteral("ok-b")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PollSignInsTest& t = *this;
        exists_->store(true);
        ending_->store(false);
        source_.reads = 0;
        source_.passes = {rows, rows, rows};
        fetcher_.fetched.clear();
        for (const QString& file : staged())
            QFile::remove(folder_.path() + QStringLiteral("qdtmp/") + file);
        fetcher_.onFetch = [&t, &c](const QString& a) { c.duringFetch(t, a); };
        run();
        EXPECT_EQ(source_.reads, c.reads);
        EXPECT_EQ(fetcher_.fetched, c.fetched);
        EXPECT_TRUE(QFile::exists(folder_.path() + QStringLiteral("qdtmp/A.jpg")));
        if (stop_.requested()) {
            EXPECT_FALSE(QFile::exists(folder_.path() + QStringLiteral("qdtmp/B.jpg")));
            break; // the stop request is the last case: it cannot be taken back
        }
    }
}

TEST_F(PollSignInsTest, NoPassWithoutAPictureList)
{
    exists_->store(false);
    run();
    EXPECT_EQ(source_.reads, 0);
}

TEST_F(PollSignInsTest, PausesAfterEveryRowAndEveryPass)
{
    config_.rowPause = 100ms;
    config_.passPause = 250ms;
    source_.passes = {std::vector<SignInRow>{row(QStringLiteral("A"), QStringLiteral("ok")),
                                             row(QStringLiteral("B"), QStringLiteral("ok"))},
                      std::vector<SignInRow>{}};
    std::vector<std::chrono::steady_clock::time_point> reads;
    source_.onRead = [&](int pass) {
        reads.push_back(std::chrono::steady_clock::now());
        if (pass == 3)
            stop_.request();
    };
    run();
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_GE(reads[1] - reads[0], 2 * 100ms + 250ms); // two rows, then the pass
    EXPECT_GE(reads[2] - reads[1], 250ms);             // a pass without rows
}

// Quit never waits for a pause to run out.
TEST_F(PollSignInsTest, StopRequestCutsAPauseShort)
{
    const struct {
        const char* what;
        std::chrono::milliseconds rowPause, passPause;
        std::vector<SignInRow> rows;
    } cases[] = {
        {"row pause", 60s, 0ms, {row(QStringLiteral("A"), QStringLiteral("ok"))}},
        {"pass pause", 0ms, 60s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StopSignal stop;
        config_.rowPause = c.rowPause;
        config_.passPause = c.passPause;
        source_.passes = {c.rows};
        source_.onRead = nullptr;
        std::thread quit([&stop] {
            std::this_thread::sleep_for(200ms);
            stop.request();
        });
        const auto began = std::chrono::steady_clock::now();
        PollSignIns(config_, stop, source_, fetcher_);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
        quit.join();
    }
}

} // namespace
} // namespace signwall
