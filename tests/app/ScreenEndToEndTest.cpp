#include "app/EndToEndFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace signwall {
namespace {

using test::WallProcess;

// The real wall under a private X server with a window manager, whose one screen Qt names
// "screen". One screen cannot show the wall landing on the projector rather than the laptop: the
// choice of screen and place is WallScreen's, tested on its own.
class ScreenEndToEndTest : public test::EndToEndFixture {
protected:
    ScreenEndToEndTest() : EndToEndFixture("1280x800x24") {}

    // Starts the wall afresh with `wallKeys` in [wall] (none: no [wall] at all) and returns its
    // client area once it is `expected`, or what it is when it does not get there.
    QRect startAndWaitFor(const QString& wallKeys, const std::function<bool(QRect)>& expected)
    {
        wall.kill();
        // The wall prints nothing, with the key as without.
        EXPECT_EQ(wall.standardOutput(), QByteArray());
        EXPECT_EQ(wall.standardError(), QByteArray());
        writeSettings(wallKeys.isEmpty() ? QString() : "[wall]\n" + wallKeys);
        wall.start({WallProcess::launchCode(), "event-7"});
        QRect area;
        test::waitUntil(10000, [&] { return expected(area = clientArea()); });
        return area;
    }
};

TEST_F(ScreenEndToEndTest, TheNamedScreenIsFullScreenAtStartAndAnAbsentOneChangesNothing)
{
    const QRect fullScreen(0, 0, 1280, 800);
    auto usualWindow = [](QRect area) { return area.size() == QSize(1019, 600); };

    const QRect usual = startAndWaitFor({}, usualWindow);
    ASSERT_TRUE(usualWindow(usual)) << testing::PrintToString(usual);

    // Not there: the window the wall has without the key, where it has it, and nothing said.
    const QRect absent =
        startAndWaitFor("Screen=HDMI-9\n", [&](QRect area) { return area == usual; });
    EXPECT_EQ(absent, usual);

    const QRect named =
        startAndWaitFor("Screen=screen\n", [&](QRect area) { return area == fullScreen; });
    EXPECT_EQ(named, fullScreen);
    // As if the operator had chosen "全屏显示": choosing it now leaves full screen.
    chooseFromMenu({640, 400}, {"Down", "Return"});
    EXPECT_TRUE(test::waitUntil(5000, [&] { return usualWindow(clientArea()); }))
        << testing::PrintToString(clientArea());

    wall.kill();
    EXPECT_EQ(wall.standardOutput(), QByteArray());
    EXPECT_EQ(wall.standardError(), QByteArray());
}

} // namespace
} // namespace signwall
