/*
 * Runs the real sign-in poller against a MariaDB server and a local HTTP server, and judges it by
 * the files that appear in the qdtmp folder. A test adds routes and sign-in rows, adjusts config_,
 * and only then calls start(), because the poller reads that configuration when it is started. The
 * poller works in the background, so results are awaited with eventually() and not read straight
 * after a change. The fixture stops the poller while the database, web server and folder still
 * exist. The quit test holds its own poller handle instead, and the large-event test also drives
 * the intake tick, carrying staged files on to the picture list.
 */
#include "intake/SignInPoller.h"

#include "base/PictureWorker.h"
#include "rotation/IntakeTick.h"
#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"

#include "support/FileMode.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using test::HttpAnswer;

// Waits up to `limit` for `done`; true if it came.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
{
    // The steady clock keeps the limit right even if the system time is changed during a test.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The condition is tested before the clock, so it runs at least once even with a zero
        // limit. The limit does not interrupt a call to done(): one that blocks can overrun it.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The wall's program folder with its staging folder, a private database and an avatar server:
// the poller as start-up starts it, with nothing faked.
class SignInPollerTest : public ::testing::Test {
protected:
    SignInPollerTest()
    {
        // Writing a placeholder file brings the staging folder into being before the poller needs
        // it.
        folder_.write(QStringLiteral("qdtmp/.keep"));
        config_.eventId = QStringLiteral("E");
        config_.programFolder = folder_.path();
        config_.settings = db_.settings();
        // The fixture and the configuration share this flag, so a test can change it while the
        // poller is running.
        config_.pictureListExists = exists_;
        config_.applicationEnding = ending_;
        // Short pauses and a 1 s stall limit keep the tests quick. Tests about real timing put
        // their own values back before starting.
        config_.rowPause = 0ms;
        config_.passPause = 50ms;
        config_.fetchLimits.stallTimeout = 1s;
    }
    ~SignInPollerTest() override
    {
        // This body runs before any member is destroyed, so the poller is stopped while its
        // database and server are still up. The pointer is null when a test was skipped or started
        // a poller of its own.
        if (poller_) {
            poller_->requestStop();
            EXPECT_TRUE(poller_->waitUntilFinished(10s));
        }
    }

    void start() { poller_ = SignInPoller::start(config_); }
    QString stagedPath(const QString& file) const
    {
        // The parts are joined without a separator, so the folder's path has to end in a slash.
        return folder_.path() + QStringLiteral("qdtmp/") + file;
    }
    QByteArray staged(const QString& file) const
    {
        QFile f(stagedPath(file));
        // The marker text tells an absent file from an empty one, which matters because an empty
        // staged file is the expected result for several failed downloads.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    bool hasStaged(const QString& file) const { return QFile::exists(stagedPath(file)); }
    void clearStaged() const
    {
        for (const QString& file : folder_.entries(QStringLiteral("qdtmp")))
            if (file != QStringLiteral(".keep"))
                QFile::remove(stagedPath(file));
    }

    test::TempFolder folder_;
    test::PrivateMariaDb db_;
    test::LocalHttpServer http_;
    PollerConfig config_;
    std::shared_ptr<std::atomic<bool>> exists_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
    // Declared last, so this handle is released before the members above it are destroyed.
    std::shared_ptr<SignInPoller> poller_;
};

// From the rows of qd_detail to the staged files, with the settings read from signwall.ini.
TEST_F(SignInPollerTest, SignInsBecomeStagedFiles)
{
    const QByteArray avatar = test::jpegBytes(24, 24);
    const std::string body = avatar.toStdString();
    http_.route("/a.jpg", HttpAnswer::ok(body));
    // The same picture under a second address, so that the final row's request can be told from
    // the earlier ones.
    http_.route("/a.jpg?last", HttpAnswer::ok(body));
    // The redirect leads to a valid picture, yet the row below expects an empty file: the test
    // fails if the redirect is followed.
    http_.route("/moved", HttpAnswer::status(302, "Found", "<html/>", "Location: /a.jpg\r\n"));
    http_.route("/empty", HttpAnswer::status(204, "No Content", ""));
    // Sends 40 bytes while passing the full body size, so the transfer ends early. The row below
    // expects exactly those 40 bytes to be kept.
    http_.route("/cut", HttpAnswer::cut(body.substr(0, 40), body.size()));
    http_.route("/silent", HttpAnswer::silent());
    // 50 << 20 is 52,428,800 bytes, or 50 MiB. Unlike the cut download, this one must leave an
    // empty file and not a partial one.
    http_.route("/huge", HttpAnswer::huge(std::size_t(50) << 20));
    // A separate folder outside the program folder, holding a readable file. The "file" row points
    // at it, and its text must not turn up in the staged result.
    const test::TempFolder elsewhere;
    const QString secret = elsewhere.write(QStringLiteral("passwd"), "root:x:0:0");
    const struct {
        QString name;
        QString pic;
        QString file;
        QByteArray bytes;
    } rows[] = {
        {QStringLiteral("张三"), http_.url("/a.jpg"), QStringLiteral("张三.jpg"), avatar},
        {QStringLiteral("小明😀"), http_.url("/a.jpg"), QStringLiteral("小明😀.jpg"), avatar},
        {QStringLiteral("A/B:C*"), http_.url("/a.jpg"), QStringLiteral("A_B_C_.jpg"), avatar},
        {QString(), http_.url("/a.jpg"), QStringLiteral(".jpg"), avatar},
        {QStringLiteral("no address"), QString(), QStringLiteral("no address.jpg"), {}},
        {QStringLiteral("missing"), http_.url("/nothing-here"), QStringLiteral("missing.jpg"), {}},
        {QStringLiteral("moved"), http_.url("/moved"), QStringLiteral("moved.jpg"), {}},
        {QStringLiteral("empty"), http_.url("/empty"), QStringLiteral("empty.jpg"), {}},
        {QStringLiteral("cut"), http_.url("/cut"), QStringLiteral("cut.jpg"), avatar.left(40)},
        {QStringLiteral("silent"), http_.url("/silent"), QStringLiteral("silent.jpg"), {}},
        {QStringLiteral("huge"), http_.url("/huge"), QStringLiteral("huge.jpg"), {}},
        {QStringLiteral("file"),
         QStringLiteral("file://") + secret,
         QStringLiteral("file.jpg"),
         {}},
        {QStringLiteral("ftp"),
         QStringLiteral("ftp://127.0.0.1:%1/a.jpg").arg(http_.port()),
         QStringLiteral("ftp.jpg"),
         {}},
        {QStringLiteral("last"), http_.url("/a.jpg?last"), QStringLiteral("last.jpg"), avatar},
    };
    // Insertion order matters: "last" goes in as the final row of this event, so its file signals
    // that the rows before it have been handled.
    for (const auto& row : rows)
        db_.addSignIn(QStringLiteral("E"), row.name, row.pic);
    // Belongs to a different event from config_.eventId, so it must not be staged although its
    // picture can be downloaded.
    db_.addSignIn(QStringLiteral("other event"), QStringLiteral("stranger"), http_.url("/a.jpg"));

    // The settings as an installation gives them: a file beside the program, owner-only.
    const SignInSettings wanted = db_.settings();
    // The user name and password go in through one two-argument arg() call, which replaces both
    // places in a single pass. With chained calls, a "%4" inside the user name would itself be
    // replaced by the password.
    folder_.write(QStringLiteral("signwall.ini"),
                  QStringLiteral("[database]\nServer=%1\nPort=%2\nUser_Name=%3\nPassword=%4\n")
                      .arg(wanted.server)
                      .arg(wanted.port)
                      .arg(wanted.userName, wanted.password)
                      .toUtf8());
    // The mode has to be set before loading, since a password is ignored when others can read the
    // file, and the poller could then not log in.
    ASSERT_TRUE(test::setFileMode(SignInSettings::fileIn(folder_.path()), 0600));
    config_.settings = SignInSettings::load(SignInSettings::fileIn(folder_.path()));
    start();

    ASSERT_TRUE(eventually([&] { return hasStaged(QStringLiteral("last.jpg")); }));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        EXPECT_EQ(staged(row.file), row.bytes);
    }
    EXPECT_FALSE(hasStaged(QStringLiteral("stranger.jpg")));
    // Downloads follow the order of signing in.
    QStringList order;
    // Cuts the path out of the request line. In "GET /a.jpg HTTP/1.1" the path starts at 4 and the
    // next space is at 10, so 6 characters are taken: "/a.jpg".
    for (const std::string& request : http_.requests())
        order << QString::fromStdString(request.substr(4, request.find(' ', 4) - 4));
    // Later passes can add more requests while the test is checking, so only the beginning is
    // compared: the first four rows share one address.
    const QStringList firstPass = order.mid(0, 4);
    EXPECT_EQ(firstPass, QStringList(4, QStringLiteral("/a.jpg")));
    // indexOf() finds the first occurrence, so this looks at the earliest requests for both. If
    // neither was requested, the sides are 0 and -1 and the check still fails.
    EXPECT_EQ(order.indexOf(QStringLiteral("/nothing-here")) + 1,
              order.indexOf(QStringLiteral("/moved")));
}

// A server that sends one byte a second never falls silent; it must still not hold every later
// attendee. With the wall's own limits it is dropped once a window brings less than 1 KiB: its
// attendee is staged with the part received (the wall shows the placeholder) and the next
// attendee follows some 15 s after the row began, not the 28 hours the trickle would take.
TEST_F(SignInPollerTest, ATricklingServerHoldsTheNextAttendeeOnlyAWindowLong)
{
    std::string picture(100'000, '\0');
    // Each run of 26 letters starts one letter later: index 25 gives 'z' and index 26 gives 'b',
    // not 'a'. The pattern repeats only after 676 bytes, so losing a block of 26 would show in the
    // prefix comparison.
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = char('a' + (i + i / 26) % 26);
    http_.route("/trickle.jpg", HttpAnswer::trickle(picture, 1s));
    http_.route("/a.jpg", HttpAnswer::ok("avatar"));
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("Slow"), http_.url("/trickle.jpg"));
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("Next"), http_.url("/a.jpg"));
    // Replaces the fixture's 1 s stall limit with the default limits, which are what this test
    // measures.
    config_.fetchLimits = FetchLimits{};
    start();

    // Timing starts when the first request is seen, so database connection time is not counted
    // against the slow server.
    ASSERT_TRUE(eventually([&] { return !http_.requests().empty(); }));
    const auto rowBegan = std::chrono::steady_clock::now();
    // 25 s leaves about 10 s of slack over the expected 15 s.
    EXPECT_TRUE(eventually([&] { return hasStaged(QStringLiteral("Next.jpg")); }, 25s));
    RecordProperty(
        "secondsUntilTheNextAttendee",
        std::to_string(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - rowBegan).count()));
    EXPECT_EQ(staged(QStringLiteral("Next.jpg")), QByteArray("avatar"));
    const QByteArray slow = staged(QStringLiteral("Slow.jpg"));
    EXPECT_FALSE(slow.isEmpty());
    EXPECT_LT(slow.size(), qsizetype(picture.size()));
    // The staged part must be an exact beginning of the picture, with nothing lost or reordered.
    EXPECT_EQ(slow.toStdString(), picture.substr(0, std::size_t(slow.size())));
}

// The sign-in is stored while the server is up, then the server is stopped before the poller
// starts, so its first attempts must fail. Half a second is ten times the pass pause. The poller
// must still be running then, and must stage the row once the server returns. Skipped on a shared
// server, which the test must not stop.
TEST_F(SignInPollerTest, KeepsTryingUntilTheServerIsThere)
{
    if (!test::PrivateMariaDb::ownsServer())
        GTEST_SKIP() << "stops the server: " << test::PrivateMariaDb::sharedServer;
    http_.route("/a.jpg", HttpAnswer::ok("avatar"));
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("Anna"), http_.url("/a.jpg"));
    db_.stop();
    start();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(hasStaged(QStringLiteral("Anna.jpg")));
    EXPECT_FALSE(poller_->finished());
    db_.start();
    EXPECT_TRUE(eventually([&] { return hasStaged(QStringLiteral("Anna.jpg")); }));
}

// Waiting for the first file proves that the poller had a working connection before the restart.
// The second sign-in is added only afterwards, so it can arrive only through a query made on the
// restarted server.
TEST_F(SignInPollerTest, CarriesOnAfterAServerRestart)
{
    if (!test::PrivateMariaDb::ownsServer())
        GTEST_SKIP() << "restarts the server: " << test::PrivateMariaDb::sharedServer;
    http_.route("/a.jpg", HttpAnswer::ok("avatar"));
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("Anna"), http_.url("/a.jpg"));
    start();
    ASSERT_TRUE(eventually([&] { return hasStaged(QStringLiteral("Anna.jpg")); }));
    db_.stop();
    db_.start();
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("Ben"), http_.url("/a.jpg"));
    EXPECT_TRUE(eventually([&] { return hasStaged(QStringLiteral("Ben.jpg")); }));
}

// Statements are slowed to far beyond the 300 ms limit, so passes time out without yielding a row.
// With the 50 ms pause, a failed pass takes roughly 350 ms, and 1.5 s covers about four of them.
// Staging after speedUp() shows that the time-outs did not end the poller.
TEST_F(SignInPollerTest, SlowStatementCostsPassesNotThePoller)
{
    http_.route("/a.jpg", HttpAnswer::ok("avatar"));
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("Anna"), http_.url("/a.jpg"));
    config_.settings.cmdExecTimeoutMs = 300;
    db_.slowDown(30);
    start();
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(hasStaged(QStringLiteral("Anna.jpg")));
    db_.speedUp();
    EXPECT_TRUE(eventually([&] { return hasStaged(QStringLiteral("Anna.jpg")); }));
}

// A refused login must neither end the poller nor lead to a download: without a login no row is
// read, so the web server sees no request.
TEST_F(SignInPollerTest, WrongPasswordFailsQuietlyForEver)
{
    http_.route("/a.jpg", HttpAnswer::ok("avatar"));
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("Anna"), http_.url("/a.jpg"));
    config_.settings.password = QStringLiteral("not the password");
    start();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(hasStaged(QStringLiteral("Anna.jpg")));
    EXPECT_FALSE(poller_->finished());
    EXPECT_TRUE(http_.requests().empty());
}

TEST_F(SignInPollerTest, EndsByItselfOnceThePictureListIsGone)
{
    http_.route("/a.jpg", HttpAnswer::ok("avatar"));
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("Anna"), http_.url("/a.jpg"));
    start();
    ASSERT_TRUE(eventually([&] { return hasStaged(QStringLiteral("Anna.jpg")); }));
    // Nothing calls requestStop() before the wait, so clearing this flag alone must end the
    // poller. The file awaited above shows that it was already at work.
    exists_->store(false);
    EXPECT_TRUE(poller_->waitUntilFinished(10s));
}

// Quit sets the stop request and lets go of the poller at once; the poller must end promptly
// however busy it is, and on its own: nobody waits for it or keeps its handle.
TEST_F(SignInPollerTest, QuitEndsThePollerPromptlyWhateverItIsWaitingFor)
{
    const struct {
        const char* what;
        bool slowQuery;
        const char* path;
    } cases[] = {
        {"a download that never answers", false, "/silent"},
        {"a download that trickles", false, "/trickle"},
        {"a statement that takes a minute", true, "/a.jpg"},
    };
    http_.route("/silent", HttpAnswer::silent());
    http_.route("/trickle", HttpAnswer::trickle(std::string(100'000, 'x'), 50ms));
    http_.route("/a.jpg", HttpAnswer::ok("avatar"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db_.clearSignIns();
        db_.addSignIn(QStringLiteral("E"), QStringLiteral("Anna"), http_.url(c.path));
        // A copy, so the changed limits stay out of config_. The flags in it are still shared.
        PollerConfig config = config_;
        config.fetchLimits = FetchLimits{}; // the real 15 s stall limit
        // Keeps the statement limit well beyond the 5 s allowed below, so a time-out cannot be
        // mistaken for a prompt stop.
        config.settings.cmdExecTimeoutMs = 60'000;
        if (c.slowQuery)
            db_.slowDown(60);
        // The server keeps its request list across the cases, so a new request is recognised by
        // the count growing.
        const std::size_t requestsBefore = http_.requests().size();
        std::shared_ptr<SignInPoller> poller = SignInPoller::start(config);
        // The stop must come while the poller is really busy. For the slow statement that is seen
        // in the server's process list, because no download has begun yet.
        ASSERT_TRUE(eventually([&] {
            return c.slowQuery
                       ? db_.value(QStringLiteral("SELECT COUNT(*) FROM information_schema."
                                                  "processlist WHERE user = 'wall' AND info "
                                                  "LIKE 'SELECT openid%'"))
                             == QStringLiteral("1")
                       : http_.requests().size() > requestsBefore;
        }));
        std::weak_ptr<SignInPoller> watch = poller;
        const auto quit = std::chrono::steady_clock::now();
        poller->requestStop();
        // The test's own handle must go first, or the weak pointer could never expire. Expiry then
        // means that the last owner, including the poller's own side, has let go.
        poller.reset();
        EXPECT_TRUE(eventually([&] { return watch.expired(); }, 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - quit, 5s);
        if (c.slowQuery)
            db_.speedUp();
    }
}

// At a large event with RefetchAvatars=no: 120 attendees are on the wall, and a new sign-in,
// whenever it lands in a pass, reaches the picture folder within 6 s, with the wall's own pauses
// (500 ms a row downloaded, 2 s a pass) and the intake tick every 2 s. No whole avatar is
// requested twice.
TEST_F(SignInPollerTest, WithoutRefetchingANewSignInArrivesWithinSecondsAtALargeEvent)
{
    constexpr int attendees = 120;
    const std::string avatar = test::jpegBytes(24, 24).toStdString();
    // The three extra routes, 120 to 122, are kept for the newcomers.
    for (int i = 0; i < attendees + 3; ++i)
        http_.route("/avatar/" + std::to_string(i) + ".jpg", HttpAnswer::ok(avatar));
    for (int i = 0; i < attendees; ++i)
        db_.addSignIn(QStringLiteral("E"), QStringLiteral("attendee %1").arg(i),
                      http_.url("/avatar/" + std::to_string(i) + ".jpg"));
    config_.settings.refetchAvatars = false;
    config_.rowPause = 500ms;
    config_.passPause = 2000ms;
    folder_.write(QStringLiteral("pic/.keep"));

    // The intake tick as the window runs it, every 2 s on this thread, with its pause and the
    // wall's picture worker, whose answers this thread's event loop delivers.
    PictureList list;
    PictureFolder pictures(folder_.path() + QStringLiteral("pic/"));
    // The first three window callbacks do nothing here; the last one really sleeps, so the tick's
    // own pauses count towards the measured time.
    IntakeTick tick(
        folder_.path(), list, pictures,
        IntakeTick::Window{[] {}, [] {}, [](int) {}, [](int ms) { QThread::msleep(ms); }},
        PictureWorker::thread());
    auto nextTick = std::chrono::steady_clock::now();
    const auto runTicksUntil = [&](const std::function<bool()>& done,
                                   std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            if (std::chrono::steady_clock::now() >= nextTick) {
                tick.run();
                // Advancing from the planned time and not from now keeps the 2 s rhythm. After a
                // delay, the overdue tick runs at once.
                nextTick += 2s;
            }
            // Without this the picture worker's answers would not be delivered and the list would
            // not fill.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    start();
    // At 500 ms a row, 120 downloads need at least about 60 s, so the limit is twice that.
    ASSERT_TRUE(runTicksUntil([&] { return list.count() == attendees; }, 120s))
        << list.count() << " of " << attendees;

    // New sign-ins at different moments of the passes that follow.
    for (int k = 0; k < 3; ++k) {
        // Waits 300, 1000 and 1700 ms, to land at different points of a pass. No tick or event is
        // handled on this thread meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(700 * k + 300));
        const QString name = QStringLiteral("newcomer %1").arg(k);
        const auto signedIn = std::chrono::steady_clock::now();
        db_.addSignIn(QStringLiteral("E"), name,
                      http_.url("/avatar/" + std::to_string(attendees + k) + ".jpg"));
        EXPECT_TRUE(runTicksUntil([&] { return list.names().contains(name); }, 6s))
            << name.toStdString() << " not on the wall within 6 s";
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - signedIn);
        RecordProperty(("newcomer_" + std::to_string(k) + "_ms").c_str(), int(waited.count()));
    }

    std::map<std::string, int> requests;
    for (const std::string& request : http_.requests())
        ++requests[request.substr(4, request.find(' ', 4) - 4)];
    // 123 distinct paths means that each attendee's and newcomer's picture was requested. The
    // counts of one then show that the repeated passes did not download any again.
    EXPECT_EQ(requests.size(), std::size_t(attendees + 3));
    for (const auto& [path, count] : requests)
        EXPECT_EQ(count, 1) << path;
}

} // namespace
} // namespace signwall
