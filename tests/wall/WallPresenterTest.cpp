#include "wall/WallPresenter.h"

#include "base/PictureWorker.h"
#include "base/System.h"
#include "support/HeldWorker.h"
#include "wall/TileCycle.h"

#include "CycleTestSupport.h"
#include "RenderTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace signwall::test {
namespace {

constexpr QRgb kRed = 0xFFE02020;
constexpr QRgb kGreen = 0xFF20C040;
constexpr QRgb kWhite = 0xFFFFFFFF;

// The cycle, the scene and the presenter as the window wires them, with a picture worker that
// answers each decode when the test says: what a slow decode looks like.
class WallPresenterTest : public ::testing::Test {
protected:
    WallPresenterTest()
    {
        solidPicture(program, QStringLiteral("pic/A.jpg"), kRed);
        solidPicture(program, QStringLiteral("pic/B.jpg"), kGreen);
        program.write(QStringLiteral("pic/Cut.jpg"), jpegBytes(300, 200).left(400));
        cycle.makeAllTransparent();
        cycle.setObserver(presenter.get());
    }

    void give(const QStringList& names)
    {
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            folder.add(*it + QStringLiteral(".jpg"));
            list.insertAtCursor(*it);
        }
    }

    void runClock(double seconds)
    {
        for (int i = 0; i < int(seconds * 100 + 0.5); ++i) {
            time.pass(0.010);
            clock.tick();
        }
    }

    // The turn and scale tile `tile`'s sprite was built with.
    TileLook lookOf(int tile)
    {
        const Tile& t = cycle.tile(tile);
        TileLook look;
        look.scale = t.card.scale;
        look.turn = t.card.angle;
        return look;
    }

    // The colour at the middle of the picture area of tile `tile`'s sprite.
    QRgb pictureColour(int tile)
    {
        const TileSprite& sprite = scene.sprite(tile - 1);
        return sprite.image().pixel(spritePixel(sprite, lookOf(tile), QPointF(60, 60)));
    }

    bool showsPlaceholder(int tile)
    {
        return test::showsPlaceholder(scene.sprite(tile - 1), lookOf(tile));
    }

    TempFolder program;
    FakeTime time;
    AnimationClock clock{time.source()};
    PictureFolder folder{program.path() + QStringLiteral("pic/")};
    PictureList list;
    ScriptedDraw draw;
    TileCycle cycle{list, folder, clock, draw.function(), [] { return QSize(1035, 639); }};
    WallScene scene{QSize(1019, 600), 1};
    HeldWorker worker;
    std::unique_ptr<WallPresenter> presenter = std::make_unique<WallPresenter>(
        cycle, scene, [](const QRegion&) {}, worker);
};

// A relocated tile does not wait for its decode: it is built at once, white where the picture
// goes (not the placeholder, which says the picture is broken), and built again when it comes.
TEST_F(WallPresenterTest, ATileIsShownAtOnceAndGetsItsPictureWhenItIsDecoded)
{
    give({"A"});
    cycle.startFadeOut(1); // a transparent tile relocates at once

    ASSERT_EQ(worker.waiting(), 1);
    EXPECT_FALSE(scene.sprite(0).isNull());
    EXPECT_FALSE(showsPlaceholder(1));
    EXPECT_TRUE(near(pictureColour(1), kWhite)) << rgbText(pictureColour(1)).toStdString();

    worker.runNext();
    EXPECT_TRUE(near(pictureColour(1), kRed, 12)) << rgbText(pictureColour(1)).toStdString();
}

// What the worker says of a picture that does not decode is the placeholder, as before.
TEST_F(WallPresenterTest, APictureThatDoesNotDecodeShowsThePlaceholderWhenTheAnswerComes)
{
    give({"Cut"});
    cycle.startFadeOut(1);
    ASSERT_EQ(worker.waiting(), 1);
    EXPECT_FALSE(showsPlaceholder(1));
    worker.runNext();
    EXPECT_TRUE(showsPlaceholder(1));
}

// A tile that moved on to another name before its decode came keeps waiting for the new one:
// the late answer never puts the old picture on it.
TEST_F(WallPresenterTest, ALateAnswerNeverPutsAnOldPictureOnATileThatMovedOn)
{
    give({"A", "B"});
    cycle.startFadeOut(1);
    runClock(4); // fade-in done
    cycle.startFadeOut(1);
    runClock(4); // fade-out done: relocated with B
    ASSERT_EQ(worker.waiting(), 2);

    worker.runNext(); // A's picture, for nobody now
    EXPECT_TRUE(near(pictureColour(1), kWhite));
    worker.runNext();
    EXPECT_TRUE(near(pictureColour(1), kGreen, 12)) << rgbText(pictureColour(1)).toStdString();
}

// One decode serves every tile that waits for the same picture, and a picture decoded a moment
// ago is used again without a decode: a short list of names costs the worker almost nothing.
TEST_F(WallPresenterTest, OnePictureIsDecodedOnceForEveryTileThatShowsIt)
{
    give({"A"});
    draw.script = {15, 0, 0, 0, 0}; // tile 1: no turn, smallest scale, top-left corner
    cycle.startFadeOut(1);
    draw.script = {15, 0, 0, 400, 300};
    cycle.startFadeOut(2); // same picture, same size
    ASSERT_EQ(worker.waiting(), 1);
    worker.runNext();
    EXPECT_TRUE(near(pictureColour(1), kRed, 12));
    EXPECT_TRUE(near(pictureColour(2), kRed, 12));

    draw.script = {15, 0, 0, 700, 100};
    cycle.startFadeOut(3);
    EXPECT_EQ(worker.handedOver(), 1);
    EXPECT_TRUE(near(pictureColour(3), kRed, 12));
}

// The window may go while a decode is under way; its answer then finds nobody and does nothing.
TEST_F(WallPresenterTest, AnAnswerAfterThePresenterWentIsDropped)
{
    give({"A"});
    cycle.startFadeOut(1);
    ASSERT_EQ(worker.waiting(), 1);
    const QImage before = scene.sprite(0).image();
    cycle.setObserver(nullptr);
    presenter.reset();
    worker.runNext(); // must not touch the presenter that is gone (the sanitizers would say so)
    EXPECT_EQ(scene.sprite(0).image(), before);
}

// The intake tick replaces a broken picture with a whole copy under the same name. A tile that
// shows the name afterwards gets the whole picture, not the placeholder kept for the broken file.
TEST_F(WallPresenterTest, AMendedPictureIsShownNotThePlaceholderKeptForTheBrokenOne)
{
    give({"Tom"});
    program.write(QStringLiteral("pic/Tom.jpg"), jpegBytes(300, 200).left(400));
    draw.script = {15, 0, 0, 0, 0};
    cycle.startFadeOut(1);
    worker.runAll();
    ASSERT_TRUE(showsPlaceholder(1));

    // As the tick does it: the whole copy is moved over the broken file, same name, same size on
    // the wall.
    const QString copy = solidPicture(program, QStringLiteral("qdtmp/Tom.jpg"), kGreen);
    ASSERT_EQ(System::moveReplacing(copy, program.path() + "pic/Tom.jpg"), 0);
    draw.script = {15, 0, 0, 400, 300};
    cycle.startFadeOut(2);
    worker.runAll();
    EXPECT_FALSE(showsPlaceholder(2));
    EXPECT_TRUE(near(pictureColour(2), kGreen, 12)) << rgbText(pictureColour(2)).toStdString();
}

// The real worker: the decode happens on its thread and the answer comes as a queued call on
// this one, the thread of the event loop; work whose context is gone gets no answer.
TEST(PictureWorkerTest, AnswersComeBackOnTheDisplayThreadOnlyWhileTheContextLives)
{
    TempFolder folder;
    const QString red = solidPicture(folder, QStringLiteral("red.jpg"), kRed);
    const QString cut = folder.write(QStringLiteral("cut.jpg"), jpegBytes(300, 200).left(400));
    PictureWorker& worker = PictureWorker::thread();

    QObject context;
    QImage decoded;
    std::optional<bool> redWhole, cutWhole;
    bool onThisThread = true;
    const Qt::HANDLE self = QThread::currentThreadId();
    worker.decode(&context, red, QSize(30, 20), [&](QImage image) {
        decoded = std::move(image);
        onThisThread = onThisThread && QThread::currentThreadId() == self;
    });
    worker.check(&context, red, [&](bool whole) { redWhole = whole; });
    worker.check(&context, cut, [&](bool whole) {
        cutWhole = whole;
        onThisThread = onThisThread && QThread::currentThreadId() == self;
    });
    ASSERT_TRUE(waitUntil(10000, [&] { return cutWhole && !decoded.isNull() && redWhole; }));
    EXPECT_TRUE(onThisThread);
    EXPECT_EQ(decoded.size(), QSize(30, 20));
    EXPECT_TRUE(near(decoded.pixel(15, 10), kRed, 12));
    EXPECT_TRUE(*redWhole);
    EXPECT_FALSE(*cutWhole);

    // Checks are answered in the order they were handed over: once the later one's answer is in,
    // the earlier one's has had its turn.
    bool answered = false;
    auto going = std::make_unique<QObject>();
    worker.check(going.get(), red, [&](bool) { answered = true; });
    going.reset();
    bool later = false;
    worker.check(&context, red, [&](bool) { later = true; });
    ASSERT_TRUE(waitUntil(10000, [&] { return later; }));
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace signwall::test
