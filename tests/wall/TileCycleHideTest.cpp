#include "TileCycleTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace signwall {
namespace {

using TileCycleHideTest = test::TileCycleTest;

// The names of the tiles that have a picture, by tile number.
QStringList shownNames(const TileCycle& cycle, int tiles)
{
    QStringList names;
    for (int n = 1; n <= tiles; ++n)
        names << cycle.tile(n).picture.hint;
    return names;
}

// A hidden name leaves every tile that shows it within one fade, through the cycle's own path,
// and the tiles come back with the names that follow; the other tiles go on undisturbed.
TEST_F(TileCycleHideTest, EveryTileShowingTheNameFadesOutAndComesBackWithTheNextName)
{
    for (int n = 1; n <= 5; ++n)
        cycle.startFadeOut(n); // at rest: relocated at once, A B C A B
    ASSERT_EQ(shownNames(cycle, 5), (QStringList{"A", "B", "C", "A", "B"}));
    runClock(3.5);         // every fade-in done
    cycle.startFadeOut(5); // tile 5 is leaving already when the name is hidden
    runClock(0.5);
    ASSERT_EQ(card(1).opacity, 1.0);

    ASSERT_TRUE(list.hide(QStringLiteral("b")));
    cycle.takeOff(QStringLiteral("b"));
    for (int n : {2, 5}) {
        EXPECT_TRUE(cycle.tile(n).fade.running()) << n;
        EXPECT_TRUE(cycle.tile(n).fade.reverse()) << n;
    }
    EXPECT_FALSE(cycle.tile(1).fade.running());
    EXPECT_FALSE(cycle.tile(4).fade.running());

    // One delay and the longest fade (3 s) later, no tile shows the name.
    runClock(FadeAnimation::delay + 3.0 + 0.05);
    const QStringList names = shownNames(cycle, 5);
    EXPECT_FALSE(names.contains(QStringLiteral("B"))) << names.join(',').toStdString();
    EXPECT_EQ(names[0], QStringLiteral("A"));
    EXPECT_EQ(names[2], QStringLiteral("C"));
    EXPECT_EQ(names[3], QStringLiteral("A"));
    EXPECT_TRUE(card(2).visible); // back, fading in with another name
    EXPECT_FALSE(cycle.tile(2).fade.reverse());
    EXPECT_EQ(cycle.tile(2).label, names[1]);

    // Nor does it come back over the next changes.
    for (int round = 0; round < 10; ++round) {
        cycle.startFadeOut(round % 5 + 1);
        runClock(3.5);
        EXPECT_FALSE(shownNames(cycle, 5).contains(QStringLiteral("B")));
    }
}

// A tile still transparent at the start of its fade-in shows nothing of the name yet: it takes
// the next name at once instead of fading in and out first.
TEST_F(TileCycleHideTest, TileWaitingToFadeInTakesTheNextNameAtOnce)
{
    cycle.startFadeOut(1); // A, fade-in waiting out its delay
    ASSERT_EQ(card(1).opacity, 0.0);
    list.hide(QStringLiteral("A"));
    cycle.takeOff(QStringLiteral("A"));
    EXPECT_EQ(cycle.tile(1).picture.hint, QStringLiteral("B"));
    EXPECT_FALSE(cycle.tile(1).fade.reverse());
    EXPECT_TRUE(cycle.tile(1).fade.running());
}

// Hiding the last names leaves the wall as an empty list leaves it: the tiles fade out and stay
// transparent, holding nothing of the hidden people; a name that signs in later comes in at the
// next tile change without any card flashing up first.
TEST_F(TileCycleHideTest, LastNamesHiddenLeaveTheTilesTransparentAndAtRest)
{
    for (int n = 1; n <= 3; ++n)
        cycle.startFadeOut(n);
    runClock(3.5);
    cycle.startFadeOut(2); // mid fade-out
    runClock(1.0);
    cycle.startFadeOut(3);
    cycle.startFadeOut(3); // restarted: still in its delay
    for (const char* name : {"A", "B", "C"}) {
        list.hide(QString::fromLatin1(name));
        cycle.takeOff(QString::fromLatin1(name));
    }
    ASSERT_EQ(list.count(), 0);
    runClock(10);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(card(n).opacity, 0.0);
        EXPECT_TRUE(card(n).visible);
        EXPECT_FALSE(cycle.tile(n).fade.running());
        EXPECT_TRUE(cycle.tile(n).picture.file.isEmpty());
        EXPECT_TRUE(cycle.tile(n).label.isEmpty());
    }
    EXPECT_EQ(clock.runCount(), 0);

    folder.add(QStringLiteral("D.jpg"));
    list.insertAtCursor(QStringLiteral("D"));
    observer.events.clear();
    cycle.startFadeOut(2);
    EXPECT_EQ(cycle.tile(2).picture.hint, QStringLiteral("D"));
    EXPECT_EQ(card(2).opacity, 0.0); // fading in from transparent, not out from opaque
    EXPECT_FALSE(cycle.tile(2).fade.reverse());
}

// A card part way through its fade-in when its name is hidden turns round where it stands: it
// never shows brighter than when the operator hid it, it takes no delay and no longer than the
// way back to transparent, and it comes back with the next name as a card that faded out does.
class TileCycleHalfFadedInTest : public test::TileCycleTest,
                                 public ::testing::WithParamInterface<double> {};

TEST_P(TileCycleHalfFadedInTest, HiddenCardFadesOutFromWhereItStands)
{
    cycle.startFadeOut(1); // at rest: relocated at once with A, fading in
    const double duration = cycle.tile(1).fade.duration();
    runClock(FadeAnimation::delay);
    runClock(GetParam() * duration);
    const double atHide = card(1).opacity;
    ASSERT_GT(atHide, 0.0);
    ASSERT_LT(atHide, 1.0);

    ASSERT_TRUE(list.hide(QStringLiteral("a")));
    observer.events.clear();
    cycle.takeOff(QStringLiteral("a"));
    const test::RecordingObserver::Event relocated{test::RecordingObserver::Relocated, 1};
    const auto isRelocated = [&] { return std::ranges::count(observer.events, relocated) > 0; };

    double previous = atHide;
    double seconds = 0.0;
    while (!isRelocated() && seconds < 4.0) {
        runClock(0.01);
        seconds += 0.01;
        if (isRelocated())
            break;
        EXPECT_LE(card(1).opacity, previous) << "at " << seconds << " s";
        previous = card(1).opacity;
    }
    ASSERT_TRUE(isRelocated());
    // Back to transparent in the time the fade-in took to get where it was.
    EXPECT_LE(seconds, atHide * duration + 0.02);

    EXPECT_EQ(cycle.tile(1).picture.hint, QStringLiteral("B"));
    EXPECT_EQ(cycle.tile(1).label, QStringLiteral("B"));
    EXPECT_EQ(card(1).opacity, 0.0);
    EXPECT_TRUE(card(1).visible);
    EXPECT_TRUE(cycle.tile(1).fade.running());
    EXPECT_FALSE(cycle.tile(1).fade.reverse());
}

INSTANTIATE_TEST_SUITE_P(WhereTheFadeInStands, TileCycleHalfFadedInTest,
                         ::testing::Values(0.1, 0.5, 0.9));

} // namespace
} // namespace signwall
