#include "support/TempFolder.h"
#include "support/WallProcess.h"
#include "support/XvfbDisplay.h"

#include <QThread>

#include <gtest/gtest.h>

namespace signwall {
namespace {

using test::WallProcess;
using test::XvfbDisplay;

QStringList validArguments()
{
    return {WallProcess::launchCode(), QStringLiteral("event-1")};
}

TEST(StartupTest, LeftoversOfAnEarlierRunAreDeletedAndSubFoldersStay)
{
    WallProcess wall;
    const test::TempFolder& f = wall.folder();
    f.write("pic/a.jpg", test::jpegBytes());
    f.write("pic/b.txt", "x");
    f.write("pic/.c.jpg", "x");
    f.write("pic/d/e.jpg", "x");
    f.write("qdtmp/Anna.jpg", test::jpegBytes());
    f.write("qdtmp/.Anna.jpg.part", "half");
    f.write("qdtmp/sub/keep.jpg", "x");

    wall.start(validArguments());
    ASSERT_TRUE(test::waitUntil(10000,
                                [&] {
                                    return f.entries("pic") == QStringList{"d"}
                                           && f.entries("qdtmp") == QStringList{"sub"};
                                }))
        << f.entries("pic").join(',').toStdString() << " | "
        << f.entries("qdtmp").join(',').toStdString();
    EXPECT_TRUE(f.exists("pic/d/e.jpg"));
    EXPECT_TRUE(f.exists("qdtmp/sub/keep.jpg"));
    QThread::msleep(300);
    EXPECT_TRUE(wall.running());
    wall.kill();
    EXPECT_EQ(wall.standardOutput(), QByteArray());
    EXPECT_EQ(wall.standardError(), QByteArray());
}

TEST(StartupTest, PngSavedAsBjJpgIsLoadedByItsContent)
{
    WallProcess wall;
    wall.folder().write("bj.jpg", test::pngBytes(64, 48, 0x208040));
    wall.start(validArguments());
    EXPECT_TRUE(test::waitUntil(10000, [&] { return wall.folder().exists("qdtmp"); }));
    QThread::msleep(500);
    EXPECT_TRUE(wall.running());
    wall.kill();
    EXPECT_EQ(wall.standardError(), QByteArray());
}

// A start-up error shows one box titled "Application Error" that an operator closes with OK;
// the program then ends with exit code 1. Run under a real X server, as on the operator's PC.
// (The box's exact text comes from the working-folder and picture-decoding rules, tested on their
// own; a screenshot of the box is left in the build folder for a look.)
class StartupErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!display.ok())
            GTEST_SKIP() << "Xvfb is not available";
    }

    void startOnDisplay(WallProcess& wall)
    {
        wall.environment().insert("QT_QPA_PLATFORM", "xcb");
        wall.environment().insert("DISPLAY", display.display());
        wall.start(validArguments());
    }

    // Waits for the error box and closes it with the Return key (OK has the focus), as an operator
    // would. False when no such box appeared. The box can be named before it takes keys (on a busy
    // machine the window manager is still mapping it), so a key that did not close it is pressed
    // again, as an operator would.
    bool closeErrorBox(WallProcess& wall, const QString& screenshotName)
    {
        const QString box = display.waitForWindow("^Application Error$", 15000);
        if (box.isEmpty())
            return false;
        display.run("xdotool", {"windowfocus", "--sync", box});
        display.screenshot(QString::fromLocal8Bit(qgetenv("SIGNWALL_BINARY_DIR")) + "/"
                           + screenshotName);
        for (int press = 0; press < 5; ++press) {
            display.run("xdotool", {"windowfocus", "--sync", box});
            display.run("xdotool", {"key", "Return"});
            if (wall.waitForExit(2000))
                break;
        }
        return true;
    }

    static void expectExitOneSilently(WallProcess& wall)
    {
        ASSERT_TRUE(wall.waitForExit(10000));
        EXPECT_EQ(wall.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(wall.exitCode(), 1);
        EXPECT_EQ(wall.standardOutput(), QByteArray());
        EXPECT_EQ(wall.standardError(), QByteArray());
    }

    XvfbDisplay display;
};

TEST_F(StartupErrorTest, FileStandingWhereThePictureFolderGoes)
{
    WallProcess wall;
    wall.folder().write("pic", "a file, not a folder");
    startOnDisplay(wall);
    ASSERT_TRUE(closeErrorBox(wall, "startup-error-folder.png"));
    expectExitOneSilently(wall);
    EXPECT_FALSE(wall.folder().exists("qdtmp"));
}

TEST_F(StartupErrorTest, BackgroundThatIsNotAPicture)
{
    struct Case {
        const char* what;
        QByteArray content;
    };
    for (const Case& c : {Case{"text", "this is not a picture"}, Case{"empty", ""}}) {
        SCOPED_TRACE(c.what);
        WallProcess wall;
        wall.folder().write("bj.jpg", c.content);
        startOnDisplay(wall);
        ASSERT_TRUE(
            closeErrorBox(wall, QStringLiteral("startup-error-background-%1.png").arg(c.what)));
        expectExitOneSilently(wall);
        // The folders were prepared before the background failed; what was done stays done.
        EXPECT_TRUE(wall.folder().exists("qdtmp"));
    }
}

} // namespace
} // namespace signwall
