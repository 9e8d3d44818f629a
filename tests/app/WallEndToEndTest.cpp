#include "app/EndToEndFixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace signwall {
namespace {

using test::WallProcess;

// The whole wall on a 1280 by 800 screen. Rows inserted while it runs become pictures and cards;
// the operator's menu switches full screen and quits, also while the poller hangs in a download.
class WallEndToEndTest : public test::EndToEndFixture {
protected:
    WallEndToEndTest() : EndToEndFixture("1280x800x24") {}

    void SetUp() override
    {
        EndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        http.route("/hang.jpg", test::HttpAnswer::silent());
        writeSettings(QStringLiteral("CharacterSet=utf8\n"));
    }

    // In the lower right of the window at its first place.
    void chooseFromMenu(const QStringList& keys)
    {
        EndToEndFixture::chooseFromMenu({980, 650}, keys);
    }
};

TEST_F(WallEndToEndTest, SignInsBecomeCardsAndTheMenuDrivesTheWall)
{
    db.addSignIn("event-7", QStringLiteral("张三"), http.url("/red.jpg"));
    db.addSignIn("event-7", QStringLiteral("Tom"), http.url("/green.jpg"));
    db.addSignIn("another-event", QStringLiteral("Stranger"), http.url("/blue.jpg"));
    wall.start({WallProcess::launchCode(), "event-7"});

    ASSERT_TRUE(test::waitUntil(30000, [&] {
        return wall.folder().exists("pic/张三.jpg") && wall.folder().exists("pic/Tom.jpg");
    })) << wall.folder().entries("pic").join(',').toStdString();

    // A sign-in recorded while the wall runs comes in by itself.
    db.addSignIn("event-7", QStringLiteral("小明😀"), http.url("/blue.jpg"));
    EXPECT_TRUE(test::waitUntil(30000, [&] { return wall.folder().exists("pic/小明😀.jpg"); }));
    EXPECT_FALSE(wall.folder().exists("pic/Stranger.jpg"));

    // Three tiles have faded in: white cards over the black wall.
    EXPECT_TRUE(test::waitUntil(15000, [&] {
        const QImage shot = screenshot("e2e-wall.png");
        return whitePixels(shot, shot.rect()) > 3 * 8000;
    }));

    const QRect normal = clientArea();
    chooseFromMenu({"Down", "Return"}); // 全屏显示
    EXPECT_TRUE(test::waitUntil(5000, [&] { return clientArea() == QRect(0, 0, 1280, 800); }))
        << testing::PrintToString(clientArea());
    chooseFromMenu({"Down", "Return"}); // 全屏显示 again
    EXPECT_TRUE(test::waitUntil(5000, [&] { return clientArea() == normal; }))
        << testing::PrintToString(clientArea()) << " != " << testing::PrintToString(normal);

    // The poller is now held in a download that never answers; Quit does not wait for it.
    db.addSignIn("event-7", QStringLiteral("Hanging"), http.url("/hang.jpg"));
    ASSERT_TRUE(test::waitUntil(30000, [&] {
        for (const std::string& request : http.requests())
            if (request.find("GET /hang.jpg") != std::string::npos)
                return true;
        return false;
    }));
    chooseFromMenu({"Up"}); // 退出
    QElapsedTimer quitting;
    quitting.start();
    display.run("xdotool", {"key", "Return"});
    ASSERT_TRUE(wall.waitForExit(10000));
    const qint64 ms = quitting.elapsed();
    RecordProperty("quit_ms", int(ms));
    EXPECT_LT(ms, 3000) << "Quit waited for the download";
    EXPECT_EQ(wall.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(wall.exitCode(), 0);
    EXPECT_EQ(wall.standardOutput(), QByteArray());
    EXPECT_EQ(wall.standardError(), QByteArray());
}

} // namespace
} // namespace signwall
