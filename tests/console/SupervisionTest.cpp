// The console's keeping of the page and the wall while the event runs: which end is started
// again and when, and what the organiser reads.
#include "console/Supervision.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using Clock = Supervision::Clock;
using Program = Supervision::Program;
using State = Supervision::State;
using Kind = ProgramEnd::Kind;

const Clock::time_point t0 = Clock::time_point() + 1000h;

// Which ends are started again: everything the page does, and everything of the wall but its
// own "退出" (exit code 0). A wall that failed its start (code 1) or crashed comes back.
TEST(SupervisionTest, WhichEndsAreStartedAgain)
{
    const struct {
        Program program;
        ProgramEnd end;
        State then;
    } cases[] = {
        {Program::Page, {Kind::Exited, 0, {}}, State::Restarting},
        {Program::Page, {Kind::Exited, 1, QStringLiteral("port 8080 is taken")}, State::Restarting},
        {Program::Page, {Kind::Crashed, 0, {}}, State::Restarting},
        {Program::Page, {Kind::FailedToStart, 0, {}}, State::Restarting},
        {Program::Wall, {Kind::Exited, 0, {}}, State::Quit},
        {Program::Wall, {Kind::Exited, 1, {}}, State::Restarting},
        {Program::Wall, {Kind::Crashed, 0, {}}, State::Restarting},
        {Program::Wall, {Kind::FailedToStart, 0, {}}, State::Restarting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "program " << int(c.program) << ", end "
                                        << int(c.end.kind) << " code " << c.end.code);
        Supervision s(c.program);
        s.started(t0);
        s.ended(c.end, t0 + 5s);
        EXPECT_EQ(s.state(), c.then);
        EXPECT_EQ(s.restartDue(t0 + 5s), c.then == State::Restarting) << "the first comes at once";
    }
}

// A program that keeps failing is started again after 0, 1, 2, 4, 8, 16, 30, 30 s; one that ran
// a minute before it ended is started at once again, and the pauses begin anew.
TEST(SupervisionTest, RestartsBackOffWhileTheyFailAndNotAfterAHealthyRun)
{
    Supervision page(Program::Page);
    Clock::time_point now = t0;
    page.started(now);
    std::vector<long> pauses;
    for (int i = 0; i < 8; ++i) {
        now += 2s;
        page.ended({Kind::Exited, 1, QStringLiteral("端口已被占用")}, now);
        ASSERT_TRUE(page.restartAt());
        pauses.push_back(long(
            std::chrono::duration_cast<std::chrono::seconds>(*page.restartAt() - now).count()));
        EXPECT_FALSE(page.restartDue(*page.restartAt() - 1ms));
        now = *page.restartAt();
        ASSERT_TRUE(page.restartDue(now));
        page.started(now);
    }
    EXPECT_EQ(pauses, (std::vector<long>{0, 1, 2, 4, 8, 16, 30, 30}));
    EXPECT_EQ(page.restarts(), 8);

    now += Supervision::healthyRun;
    page.ended({Kind::Crashed, 0, {}}, now);
    EXPECT_TRUE(page.restartDue(now));
    page.started(now);
    now += 1s;
    page.ended({Kind::Crashed, 0, {}}, now);
    EXPECT_EQ(*page.restartAt() - now, 1s);
}

// The organiser's "结束" stops the keeping: an end reported after it (the stop itself) starts
// nothing, and the next "开始" begins with no pause and no count.
TEST(SupervisionTest, AfterTheOrganisersStopNothingIsStartedAgain)
{
    Supervision wall(Program::Wall);
    wall.started(t0);
    wall.ended({Kind::Crashed, 0, {}}, t0 + 1s);
    wall.started(t0 + 1s);
    wall.stopped();
    wall.ended({Kind::Exited, 0, {}}, t0 + 2s);
    EXPECT_EQ(wall.state(), State::Stopped);
    EXPECT_FALSE(wall.restartDue(t0 + 1h));
    wall.started(t0 + 3s);
    EXPECT_EQ(wall.restarts(), 0);
    wall.ended({Kind::Crashed, 0, {}}, t0 + 4s);
    EXPECT_TRUE(wall.restartDue(t0 + 4s));
}

// What the organiser reads: the state, and for a program waiting to come back, when and why.
TEST(SupervisionTest, TheOrganiserReadsTheStateAndWhy)
{
    Supervision page(Program::Page);
    EXPECT_EQ(page.describe(t0), QStringLiteral("未运行"));
    page.started(t0);
    EXPECT_EQ(page.describe(t0), QStringLiteral("运行中"));
    page.ended({Kind::Exited, 1, QStringLiteral("端口 8080 已被占用")}, t0 + 1s);
    page.started(t0 + 1s);
    page.ended({Kind::Exited, 1, QStringLiteral("端口 8080 已被占用")}, t0 + 2s);
    EXPECT_EQ(page.describe(t0 + 2s),
              QStringLiteral("1 秒后重新启动；上次已结束（退出码 1）：端口 8080 已被占用"));
    page.started(t0 + 3s);
    EXPECT_EQ(page.describe(t0 + 3s), QStringLiteral("运行中（已重新启动 2 次）"));

    Supervision wall(Program::Wall);
    wall.started(t0);
    wall.ended({Kind::Exited, 0, {}}, t0 + 1s);
    EXPECT_EQ(wall.describe(t0 + 1s), QStringLiteral("已退出（墙上的“退出”）"));
}

} // namespace
} // namespace signwall
