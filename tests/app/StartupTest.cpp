#include "base/System.h"
#include "support/SanitizerReports.h"
#include "support/TempFolder.h"
#include "support/WallProcess.h"
#include "support/XvfbDisplay.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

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

// A stop request from outside (the organiser's console ending the evening, a system shutting
// down, Ctrl-C in a terminal) ends the wall as closing its window does: exit code 0, silently,
// not killed in the middle of what it was doing.
TEST(StartupTest, AStopRequestEndsTheWallAsClosingItsWindowDoes)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        WallProcess wall;
        wall.start(validArguments());
        ASSERT_TRUE(test::waitUntil(10000, [&] { return wall.folder().exists("qdtmp"); }));
        QThread::msleep(300); // the window shown and the event loop running
        ASSERT_EQ(::kill(pid_t(wall.pid()), signal), 0);
        ASSERT_TRUE(wall.waitForExit(10000));
        EXPECT_EQ(wall.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(wall.exitCode(), 0);
        EXPECT_EQ(wall.standardOutput(), QByteArray());
        EXPECT_EQ(wall.standardError(), QByteArray());
    }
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

    void startOnDisplay(WallProcess& wall, const QStringList& wrapper = {})
    {
        wall.environment().insert("QT_QPA_PLATFORM", "xcb");
        wall.environment().insert("DISPLAY", display.display());
        wall.start(validArguments(), wrapper);
    }

    // Waits for the error box and closes it with the Return key (OK has the focus), as an operator
    // would. False when no such box appeared. The box can be named before it takes keys (on a busy
    // machine the window manager is still mapping it), so a key that did not close it is pressed
    // again, as an operator would.
    bool closeErrorBox(WallProcess& wall, const QString& screenshotName)
    {
        // A busy machine (the suite runs two tests at a time, some with servers) can take its
        // time to start a program and map its first window.
        const QString box = display.waitForWindow("^Application Error$", 40000);
        if (box.isEmpty()) {
            ADD_FAILURE() << "no error box; the wall "
                          << (wall.running() ? "is still running"
                                             : "ended with code " + std::to_string(wall.exitCode()))
                          << ", standard error: " << wall.standardError().toStdString();
            return false;
        }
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

    // `sanitizerMayTalk`: in a build with AddressSanitizer, the sanitizer itself writes warnings
    // to standard error when it finds no /proc; the plain build checks that the wall says nothing.
    static void expectExitOneSilently(WallProcess& wall, bool sanitizerMayTalk = false)
    {
        ASSERT_TRUE(wall.waitForExit(10000));
        EXPECT_EQ(wall.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(wall.exitCode(), 1);
        EXPECT_EQ(wall.standardOutput(), QByteArray());
        if (!sanitizerMayTalk)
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

// Without its own path (no /proc) the wall cannot know its folder. It must not fall back to the
// folder it was started in and empty that folder's pic/ and qdtmp/: it shows the error box and
// ends with exit code 1.
TEST_F(StartupErrorTest, NoProcFailsTheStartInsteadOfEmptyingTheCurrentFolder)
{
    test::TempFolder elsewhere;
    elsewhere.write("pic/keep.jpg", "another folder's file");
    elsewhere.write("qdtmp/keep.jpg", "another folder's file");
    WallProcess wall;
    wall.setWorkingDirectory(elsewhere.path());
    // A private mount namespace with an empty /proc: the program runs as it would without one.
    const QStringList noProc = {"unshare",
                                "--mount",
                                "--propagation",
                                "private",
                                "sh",
                                "-c",
                                "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
    if (QProcess::execute("unshare", {"--mount", "true"}) != 0)
        GTEST_SKIP() << "cannot make a mount namespace here";
    startOnDisplay(wall, noProc);
    ASSERT_TRUE(closeErrorBox(wall, "startup-error-no-proc.png"));
#if defined(__SANITIZE_ADDRESS__)
    expectExitOneSilently(wall, true);
#else
    expectExitOneSilently(wall);
#endif
    EXPECT_TRUE(elsewhere.exists("pic/keep.jpg"));
    EXPECT_TRUE(elsewhere.exists("qdtmp/keep.jpg"));
    EXPECT_FALSE(wall.folder().exists("pic"));
}

// With no display to open the window on, the toolkit gives up; the wall ends as a failed start
// does, with exit code 1 and nothing printed, not with an abort.
TEST(StartupTest, NoDisplayEndsWithExitCodeOneSilently)
{
    WallProcess wall;
    wall.environment().insert("QT_QPA_PLATFORM", "xcb");
    wall.environment().remove("DISPLAY");
    wall.environment().remove("WAYLAND_DISPLAY");
    wall.start(validArguments());
    ASSERT_TRUE(wall.waitForExit(15000));
    EXPECT_EQ(wall.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(wall.exitCode(), 1);
    EXPECT_EQ(wall.standardOutput(), QByteArray());
    EXPECT_EQ(wall.standardError(), QByteArray());
}

// A program folder whose name is not UTF-8 (a Latin-1 "café") is used as it is: the working
// folders are made inside it, not beside it under a mangled name.
TEST(StartupTest, ProgramFolderThatIsNotUtf8IsUsedAsItIs)
{
    test::TempFolder parent;
    const QByteArray odd = QFile::encodeName(parent.path()) + "caf\xe9";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    QByteArray program;
    ASSERT_EQ(System::readFile(WallProcess::builtProgram(), 1ll << 30, program), 0);
    const QString folder = System::decodePath(odd) + QStringLiteral("/");
    ASSERT_EQ(System::writeWholeFile(folder + QStringLiteral("signwall"), program), 0);
    ASSERT_EQ(::chmod((odd + "/signwall").constData(), 0755), 0);
    ASSERT_EQ(System::writeWholeFile(folder + QStringLiteral("bj.jpg"), test::jpegBytes()), 0);

    // Started by its bytes, as a launcher would start it: a script spells the path in octal.
    test::TempFolder launcher;
    QByteArray spelt;
    for (const char c : odd + "/signwall")
        spelt += QByteArray::number(uchar(c), 8).rightJustified(3, '0').prepend('\\');
    const QString script =
        launcher.write("start", "#!/bin/sh\nexec \"$(printf '" + spelt + "')\" \"$@\"\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
    QProcess wall;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const test::SanitizerReports sanitizerReports; // the wall's standard error goes nowhere
    sanitizerReports.directInto(env);
    wall.setProcessEnvironment(env);
    wall.start(script, {WallProcess::launchCode(), "event-1"});
    ASSERT_TRUE(wall.waitForStarted(10000));
    EXPECT_TRUE(test::waitUntil(10000, [&] { return System::isFolder(folder + "qdtmp"); }));
    EXPECT_TRUE(System::isFolder(folder + "pic"));
    QThread::msleep(300);
    EXPECT_EQ(wall.state(), QProcess::Running);
    wall.kill();
    wall.waitForFinished(5000);
    sanitizerReports.expectNone(QStringLiteral("signwall"));
    EXPECT_EQ(wall.readAllStandardError(), QByteArray());
    const std::vector<System::FolderEntry> entries = System::listFolder(parent.path());
    ASSERT_EQ(entries.size(), 1u); // no second folder under a mangled name
    EXPECT_EQ(entries.front().name, QByteArray("caf\xe9"));
}

} // namespace
} // namespace signwall
