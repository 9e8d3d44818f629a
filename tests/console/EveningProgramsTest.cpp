// The evening's two programs run by the console for real, from one folder with one signwall.ini:
// a page or a wall killed is back at once; the wall's own quit is respected; "结束" ends both and
// leaves no process behind.
#include "console/EveningPrograms.h"

#include "support/JoinProcess.h"
#include "support/WallProcess.h"

#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using State = Supervision::State;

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
    ASSERT_TRUE(test::waitUntil(20000, [&] { return evening_.pagePid() && evening_.wallPid(); }));
    EXPECT_TRUE(test::waitUntil(20000, [&] { return folder_.folder().exists("signins.db"); }));

    const qint64 firstPage = evening_.pagePid();
    ::kill(pid_t(firstPage), SIGKILL);
    EXPECT_TRUE(test::waitUntil(
        5000, [&] { return evening_.pagePid() && evening_.pagePid() != firstPage; }));
    const qint64 firstWall = evening_.wallPid();
    ::kill(pid_t(firstWall), SIGKILL);
    EXPECT_TRUE(test::waitUntil(
        5000, [&] { return evening_.wallPid() && evening_.wallPid() != firstWall; }));
    EXPECT_EQ(evening_.page().restarts(), 1);
    EXPECT_EQ(evening_.wall().restarts(), 1);
    EXPECT_EQ(evening_.wall().state(), State::Running);

    // The wall closed as its window is closed (its own "退出" ends it the same way, code 0).
    ASSERT_TRUE(test::waitUntil(20000, [&] { return folder_.folder().exists("qdtmp"); }));
    test::waitUntil(500, [] { return false; });
    const qint64 secondWall = evening_.wallPid();
    ::kill(pid_t(secondWall), SIGTERM);
    EXPECT_TRUE(test::waitUntil(10000, [&] { return evening_.wall().state() == State::Quit; }));
    test::waitUntil(1000, [] { return false; });
    EXPECT_EQ(evening_.wallPid(), 0);
    EXPECT_EQ(evening_.page().state(), State::Running);

    const qint64 lastPage = evening_.pagePid();
    evening_.stop(10s);
    ASSERT_TRUE(test::waitUntil(20000, [&] { return killed_.has_value(); }));
    EXPECT_EQ(*killed_, QStringList());
    EXPECT_TRUE(gone(lastPage));
    EXPECT_TRUE(gone(secondWall));
    EXPECT_EQ(evening_.page().state(), State::Stopped);
    test::waitUntil(500, [] { return false; });
    EXPECT_EQ(evening_.pagePid(), 0) << "started again after the end";
}

} // namespace
} // namespace signwall
