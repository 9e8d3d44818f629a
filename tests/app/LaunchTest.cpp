#include "app/LaunchCheck.h"
#include "support/WallProcess.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

using test::WallProcess;

struct LaunchCase {
    const char* what;
    QStringList arguments;
    bool accepted;
};

// The launch code is a build setting; the cases are built around whatever it is.
std::vector<LaunchCase> launchCases()
{
    const QString code = builtInLaunchCode();
    QString otherDigit = code;
    otherDigit[3] = code[3] == QLatin1Char('9') ? QLatin1Char('0') : QChar(code[3].unicode() + 1);
    return {
        {"no argument", {}, false},
        {"one argument", {code}, false},
        {"three arguments", {code, "event", "extra"}, false},
        {"another digit", {otherDigit, "event"}, false},
        {"leading space", {" " + code, "event"}, false},
        {"trailing space", {code + " ", "event"}, false},
        {"five digits", {code + "0", "event"}, false},
        {"three digits", {code.left(3), "event"}, false},
        {"empty event id", {code, ""}, false},
        {"arguments swapped", {"event", code}, false},
        {"toolkit option as third argument", {code, "event", "-platform"}, false},
        {"valid", {code, "event-1"}, true},
        {"valid with a Chinese event id", {code, "年会 2026"}, true},
        {"valid with an option-like event id", {code, "-reverse"}, true},
    };
}

TEST(LaunchCheckTest, AcceptsExactlyTheCodeAndANonEmptyEventId)
{
    EXPECT_EQ(builtInLaunchCode().size(), 4);
    for (const LaunchCase& c : launchCases()) {
        const std::optional<QString> eventId = acceptLaunch(c.arguments, builtInLaunchCode());
        EXPECT_EQ(eventId.has_value(), c.accepted) << c.what;
        if (eventId) {
            EXPECT_EQ(*eventId, c.arguments.at(1)) << c.what;
        }
    }
}

// The real program: a refused launch ends at once with exit code 0, prints nothing and touches
// no folder; an accepted one prepares both working folders and keeps running.
TEST(LaunchTest, RealProgramRefusesSilentlyAndStartsOnlyWhenAccepted)
{
    for (const LaunchCase& c : launchCases()) {
        SCOPED_TRACE(c.what);
        WallProcess wall;
        // No display for a refused launch: it must not even need one.
        wall.environment().insert("QT_QPA_PLATFORM", c.accepted ? "offscreen" : "xcb");
        wall.environment().remove("DISPLAY");
        wall.start(c.arguments);
        if (!c.accepted) {
            ASSERT_TRUE(wall.waitForExit(10000));
            EXPECT_EQ(wall.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(wall.exitCode(), 0);
            EXPECT_FALSE(wall.folder().exists("pic"));
            EXPECT_FALSE(wall.folder().exists("qdtmp"));
        } else {
            EXPECT_TRUE(test::waitUntil(10000, [&] {
                return wall.folder().exists("pic") && wall.folder().exists("qdtmp");
            }));
            EXPECT_TRUE(wall.running()) << "exit code " << wall.exitCode();
            wall.kill();
        }
        EXPECT_EQ(wall.standardOutput(), QByteArray());
        EXPECT_EQ(wall.standardError(), QByteArray());
    }
}

} // namespace
} // namespace signwall
