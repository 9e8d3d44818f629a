// The evening's two programs run by the console for real, from one folder with one signwall.ini:
// a page or a wall killed is back at once; the wall's own quit is respected; "结束" ends both and
// leaves no process behind.
#include "console/EveningPrograms.h"

#include "support/JoinProcess.h"
#include "support/WallProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using State = Supervision::State;

bool runUntil(const std::function<bool()>& done, int ms = 20'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

bool gone(qint64 pid)
{
    return pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
}

class EveningProgramsTest : public ::testing::Test {
protected:
    EveningProgramsTest()
    {
        // The organiser's folder: both programs and their one settings file.
        folder_.writeFileSettings(QStringLiteral("signins.db"), {QStringLiteral("年会")});
        const QString wall = folder_.folder().path() + QStringLiteral("signwall");
        QFile::copy(test::WallProcess::builtProgram(), wall);
        QFile::setPermissions(wall, QFile::permissions(wall) | QFile::ExeOwner);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QObject::connect(&evening_, &EveningPrograms::allStopped,
                         [this](const QStringList& killed) { killed_ = killed; });
    }

    test::JoinProcess folder_;
    EveningPrograms evening_{folder_.folder().path(), test::WallProcess::launchCode()};
    std::optional<QStringList> killed_;
};

TEST_F(EveningProgramsTest, KilledProgramsComeBackTheWallsOwnQuitStaysAndTheEndLeavesNone)
{
    evening_.start(QStringLiteral("年会"), true);
    ASSERT_TRUE(runUntil([&] { return evening_.pagePid() && evening_.wallPid(); }));
    EXPECT_TRUE(runUntil([&] { return folder_.folder().exists("signins.db"); }));

    const qint64 firstPage = evening_.pagePid();
    ::kill(pid_t(firstPage), SIGKILL);
    EXPECT_TRUE(
        runUntil([&] { return evening_.pagePid() && evening_.pagePid() != firstPage; }, 5000));
    const qint64 firstWall = evening_.wallPid();
    ::kill(pid_t(firstWall), SIGKILL);
    EXPECT_TRUE(
        runUntil([&] { return evening_.wallPid() && evening_.wallPid() != firstWall; }, 5000));
    EXPECT_EQ(evening_.page().restarts(), 1);
    EXPECT_EQ(evening_.wall().restarts(), 1);
    EXPECT_EQ(evening_.wall().state(), State::Running);

    // The wall closed as its window is closed (its own "退出" ends it the same way, code 0).
    ASSERT_TRUE(runUntil([&] { return folder_.folder().exists("qdtmp"); }));
    runUntil([] { return false; }, 500);
    const qint64 secondWall = evening_.wallPid();
    ::kill(pid_t(secondWall), SIGTERM);
    EXPECT_TRUE(runUntil([&] { return evening_.wall().state() == State::Quit; }, 10000));
    runUntil([] { return false; }, 1000);
    EXPECT_EQ(evening_.wallPid(), 0);
    EXPECT_EQ(evening_.page().state(), State::Running);

    const qint64 lastPage = evening_.pagePid();
    evening_.stop(10s);
    ASSERT_TRUE(runUntil([&] { return killed_.has_value(); }));
    EXPECT_EQ(*killed_, QStringList());
    EXPECT_TRUE(gone(lastPage));
    EXPECT_TRUE(gone(secondWall));
    EXPECT_EQ(evening_.page().state(), State::Stopped);
    runUntil([] { return false; }, 500);
    EXPECT_EQ(evening_.pagePid(), 0) << "started again after the end";
}

} // namespace
} // namespace signwall
