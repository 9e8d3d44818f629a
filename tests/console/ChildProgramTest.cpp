// The console's child programs for real: the page and the wall stopped as their users stop them
// (Ctrl-C, the window closed) and ending by themselves; a program that will not stop is killed
// past the bound; an end the console did not ask for says how it ended and the last line printed.
#include "console/ChildProgram.h"

#include "support/JoinProcess.h"
#include "support/TempFolder.h"
#include "support/WallProcess.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using StopAs = ChildProgram::StopAs;

struct Watched {
    std::optional<ProgramEnd> ended;
    std::optional<bool> stoppedKilled;
};

void watch(ChildProgram& program, Watched& watched)
{
    QObject::connect(&program, &ChildProgram::ended,
                     [&watched](const ProgramEnd& end) { watched.ended = end; });
    QObject::connect(&program, &ChildProgram::stopped,
                     [&watched](bool killed) { watched.stoppedKilled = killed; });
}

// The page stopped as Ctrl-C stops it, and the wall as closing its window does: each ends by
// itself, well within the bound, and nothing is reported as a crash.
TEST(ChildProgramTest, ThePageAndTheWallStopAsTheirUsersStopThem)
{
    test::JoinProcess pageFolder;
    pageFolder.writeFileSettings(QStringLiteral("signins.db"), {QStringLiteral("E")});
    ChildProgram page(pageFolder.folder().path() + QStringLiteral("signwall-join"),
                      pageFolder.folder().path(), StopAs::Interrupt);
    Watched pageWatched;
    watch(page, pageWatched);
    page.start({});
    ASSERT_TRUE(test::waitUntil(20000, [&] {
        return page.lastLine().startsWith(QStringLiteral("sign-in page"));
    })) << page.lastLine().toStdString();

    test::WallProcess wallFolder;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ChildProgram wall(wallFolder.folder().path() + QStringLiteral("signwall"),
                      wallFolder.folder().path(), StopAs::CloseWindow);
    Watched wallWatched;
    watch(wall, wallWatched);
    wall.start({test::WallProcess::launchCode(), QStringLiteral("E")});
    ASSERT_TRUE(test::waitUntil(20000, [&] { return wallFolder.folder().exists("qdtmp"); }));
    test::waitUntil(300, [] { return false; }); // its event loop running

    page.stop(10s);
    wall.stop(10s);
    ASSERT_TRUE(test::waitUntil(
        20000, [&] { return pageWatched.stoppedKilled && wallWatched.stoppedKilled; }));
    EXPECT_EQ(*pageWatched.stoppedKilled, false);
    EXPECT_EQ(*wallWatched.stoppedKilled, false);
    EXPECT_FALSE(pageWatched.ended);
    EXPECT_FALSE(wallWatched.ended);
}

// A program that ignores both requests is killed once the bound has passed, and says so.
TEST(ChildProgramTest, AProgramThatWillNotStopIsKilledPastTheBound)
{
    for (const StopAs stopAs : {StopAs::Interrupt, StopAs::CloseWindow}) {
        const test::TempFolder folder;
        ChildProgram stubborn(QStringLiteral("sh"), folder.path(), stopAs);
        Watched watched;
        watch(stubborn, watched);
        stubborn.start({QStringLiteral("-c"),
                        QStringLiteral("trap '' INT TERM; echo ready; while :; do sleep 1; done")});
        ASSERT_TRUE(
            test::waitUntil(20000, [&] { return stubborn.lastLine() == QStringLiteral("ready"); }));
        QElapsedTimer timer;
        timer.start();
        stubborn.stop(400ms);
        ASSERT_TRUE(test::waitUntil(20000, [&] { return watched.stoppedKilled.has_value(); }));
        EXPECT_TRUE(*watched.stoppedKilled);
        EXPECT_GE(timer.elapsed(), 350);
        EXPECT_FALSE(stubborn.running());
    }
}

// Ends the console did not ask for: how it ended, its code, the last line it printed.
TEST(ChildProgramTest, AnEndItDidNotAskForSaysHowAndTheLastLine)
{
    using Kind = ProgramEnd::Kind;
    const struct {
        const char* what;
        QString program;
        QStringList arguments;
        Kind kind;
        int code;
        QString lastLine; // empty: not compared
    } cases[] = {
        {"exits with a reason",
         QStringLiteral("sh"),
         {QStringLiteral("-c"),
          QStringLiteral("echo serving; echo 'signwall-join: port 8080 is taken' >&2; exit 3")},
         Kind::Exited,
         3,
         QStringLiteral("signwall-join: port 8080 is taken")},
        {"a last line without its end",
         QStringLiteral("sh"),
         {QStringLiteral("-c"), QStringLiteral("printf 'half a line'; exit 1")},
         Kind::Exited,
         1,
         QStringLiteral("half a line")},
        {"crashes",
         QStringLiteral("sh"),
         {QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")},
         Kind::Crashed,
         -1,
         {}},
        {"is not there",
         QStringLiteral("/nonexistent/signwall-join"),
         {},
         Kind::FailedToStart,
         -1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempFolder folder;
        ChildProgram program(c.program, folder.path(), StopAs::Interrupt);
        Watched watched;
        watch(program, watched);
        program.start(c.arguments);
        ASSERT_TRUE(test::waitUntil(20000, [&] { return watched.ended.has_value(); }));
        EXPECT_EQ(watched.ended->kind, c.kind);
        if (c.code >= 0)
            EXPECT_EQ(watched.ended->code, c.code);
        if (!c.lastLine.isEmpty())
            EXPECT_EQ(watched.ended->lastLine.toStdString(), c.lastLine.toStdString());
        EXPECT_FALSE(watched.stoppedKilled);
    }
}

} // namespace
} // namespace signwall
