#include "base/WallScreen.h"

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

// A laptop with the projector to its right, as Screen= is meant for; another with the projector
// to its left, where the desktop's coordinates are negative.
const QList<WallScreen> laptopAndProjector = {
    {QStringLiteral("eDP-1"), QRect(0, 0, 1920, 1080)},
    {QStringLiteral("HDMI-1"), QRect(1920, 0, 1280, 720)},
};
const QList<WallScreen> projectorOnTheLeft = {
    {QStringLiteral("eDP-1"), QRect(0, 0, 1920, 1080)},
    {QStringLiteral("HDMI-1"), QRect(-1280, -200, 1280, 720)},
};

// Which screen, and where on it the window goes before it is shown full screen: the wall's usual
// place (0,106) from that screen's corner. Names compare exactly.
TEST(WallScreen, TheNamedScreenIsTheOneTheWallOpensOn)
{
    const QPoint usual(0, 106);
    const struct {
        const char* what;
        QList<WallScreen> screens;
        QString name;
        std::optional<qsizetype> screen; // none: the wall starts as without the key
        QPoint topLeft;
    } cases[] = {
        {"the projector", laptopAndProjector, "HDMI-1", 1, {1920, 106}},
        {"the laptop's own", laptopAndProjector, "eDP-1", 0, {0, 106}},
        {"a projector on the left", projectorOnTheLeft, "HDMI-1", 1, {-1280, -94}},
        {"Xvfb's one screen", {{"screen", QRect(0, 0, 1280, 800)}}, "screen", 0, {0, 106}},
        {"not plugged in", laptopAndProjector, "HDMI-9", std::nullopt, {}},
        {"another letter case", laptopAndProjector, "hdmi-1", std::nullopt, {}},
        {"a name's beginning", laptopAndProjector, "HDMI", std::nullopt, {}},
        {"no name", laptopAndProjector, "", std::nullopt, {}},
        // A platform that names no screen: an empty Screen= still means no choice.
        {"no name, an unnamed screen", {{"", QRect(0, 0, 800, 600)}}, "", std::nullopt, {}},
        {"no screens", {}, "HDMI-1", std::nullopt, {}},
        {"two of one name: the first",
         {{"DP-1", QRect(0, 0, 800, 600)}, {"DP-1", QRect(800, 0, 800, 600)}},
         "DP-1",
         0,
         {0, 106}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<WallScreen::Placement> placement =
            WallScreen::place(c.screens, c.name, usual);
        ASSERT_EQ(placement.has_value(), c.screen.has_value());
        if (!placement)
            continue;
        EXPECT_EQ(placement->screen, *c.screen);
        EXPECT_EQ(placement->topLeft, c.topLeft);
        EXPECT_TRUE(c.screens[placement->screen].geometry.contains(placement->topLeft));
    }
}

} // namespace
} // namespace signwall
