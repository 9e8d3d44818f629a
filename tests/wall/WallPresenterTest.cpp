#include "wall/WallPresenter.h"

#include "base/PictureDecoder.h"
#include "base/PictureWorker.h"
#include "wall/TileCycle.h"

#include "CycleTestSupport.h"
#include "RenderTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace signwall::test {
namespace {

constexpr QRgb kRed = 0xFFE02020;
constexpr QRgb kGreen = 0xFF20C040;
constexpr QRgb kWhite = 0xFFFFFFFF;

// The cycle, the scene and the presenter as the window wires them, with the picture worker
// replaced by a hand that answers each decode when the test says: what a slow decode looks like.
class WallPresenterTest : public ::testing::Test {
protected:
    struct Request {
        QString file;
        QSize size;
        std::function<void(QImage)> done;
    };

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

    // Answers the request at `index` as the worker would.
    void answer(std::size_t index)
    {
        const Request request = requests.at(index);
        request.done(PictureDecoder::decodeWholeStretched(request.file, request.size));
    }

    void runClock(double seconds)
    {
        for (int i = 0; i < int(seconds * 100 + 0.5); ++i) {
            time.pass(0.010);
            clock.tick();
        }
    }

    // The colour at the middle of the picture area of tile `tile`'s sprite.
    QRgb pictureColour(int tile)
    {
        const Tile& t = cycle.tile(tile);
        TileLook look;
        look.scale = t.card.scale;
        look.turn = t.card.angle;
        const TileSprite& sprite = scene.sprite(tile - 1);
        return sprite.image().pixel(spritePixel(sprite, look, QPointF(60, 60)));
    }

    TempFolder program;
    FakeTime time;
    AnimationClock clock{time.source()};
    PictureFolder folder{program.path() + QStringLiteral("pic/")};
    PictureList list;
    ScriptedDraw draw;
    TileCycle cycle{list, folder, clock, draw.function(), [] { return QSize(1035, 639); }};
    WallScene scene{QSize(1019, 600), 1};
    std::vector<Request> requests;
    std::unique_ptr<WallPresenter> presenter = std::make_unique<WallPresenter>(
        cycle, scene, [](const QRegion&) {},
        [this](const QString& file, QSize size, std::function<void(QImage)> done) {
            requests.push_back({file, size, std::move(done)});
        });
};

// A relocated tile does not wait for its decode: it is built at once, white where the picture
// goes (not the placeholder, which says the picture is broken), and built again when it comes.
TEST_F(WallPresenterTest, ATileIsShownAtOnceAndGetsItsPictureWhenItIsDecoded)
{
    give({"A"});
    cycle.startFadeOut(1); // a transparent tile relocates at once

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].file, program.path() + "pic/A.jpg");
    EXPECT_EQ(requests[0].size, TileSprite::pictureSize(cycle.tile(1).card.scale, 1));
    EXPECT_TRUE(presenter->waitsForPicture(1));
    EXPECT_FALSE(scene.sprite(0).isNull());
    EXPECT_FALSE(scene.sprite(0).showsPlaceholder());
    EXPECT_TRUE(near(pictureColour(1), kWhite)) << rgbText(pictureColour(1)).toStdString();

    answer(0);
    EXPECT_FALSE(presenter->waitsForPicture(1));
    EXPECT_TRUE(near(pictureColour(1), kRed, 12)) << rgbText(pictureColour(1)).toStdString();
}

// What the worker says of a picture that does not decode is the placeholder, as before.
TEST_F(WallPresenterTest, APictureThatDoesNotDecodeShowsThePlaceholderWhenTheAnswerComes)
{
    give({"Cut"});
    cycle.startFadeOut(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(scene.sprite(0).showsPlaceholder());
    answer(0);
    EXPECT_TRUE(scene.sprite(0).showsPlaceholder());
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
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].file.endsWith("B.jpg"));

    answer(0); // A's picture, for nobody now
    EXPECT_TRUE(presenter->waitsForPicture(1));
    EXPECT_TRUE(near(pictureColour(1), kWhite));
    answer(1);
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
    ASSERT_EQ(requests.size(), 1u);
    answer(0);
    EXPECT_FALSE(presenter->waitsForPicture(1));
    EXPECT_FALSE(presenter->waitsForPicture(2));
    EXPECT_TRUE(near(pictureColour(2), kRed, 12));

    draw.script = {15, 0, 0, 700, 100};
    cycle.startFadeOut(3);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_FALSE(presenter->waitsForPicture(3));
    EXPECT_TRUE(near(pictureColour(3), kRed, 12));
}

// The window may go while a decode is under way; its answer then finds nobody and does nothing.
TEST_F(WallPresenterTest, AnAnswerAfterThePresenterWentIsDropped)
{
    give({"A"});
    cycle.startFadeOut(1);
    ASSERT_EQ(requests.size(), 1u);
    cycle.setObserver(nullptr);
    presenter.reset();
    answer(0); // must not touch the presenter that is gone
    SUCCEED();
}

// The real worker: the decode happens on its thread and the answer comes as a queued call on
// this one, the thread of the event loop; a client that is gone gets no answer.
TEST(PictureWorkerTest, AnswersComeBackOnTheDisplayThreadOnlyWhileTheClientLives)
{
    TempFolder folder;
    const QString red = solidPicture(folder, QStringLiteral("red.jpg"), kRed);
    const QString cut = folder.write(QStringLiteral("cut.jpg"), jpegBytes(300, 200).left(400));

    auto client = std::make_unique<PictureWorker::Client>();
    QImage decoded;
    std::optional<bool> redWhole, cutWhole;
    bool onThisThread = true;
    const Qt::HANDLE self = QThread::currentThreadId();
    client->decode(red, QSize(30, 20), [&](QImage image) {
        decoded = std::move(image);
        onThisThread = onThisThread && QThread::currentThreadId() == self;
    });
    client->check(red, [&](bool whole) { redWhole = whole; });
    client->check(cut, [&](bool whole) {
        cutWhole = whole;
        onThisThread = onThisThread && QThread::currentThreadId() == self;
    });
    const QDeadlineTimer deadline(10000);
    while ((!cutWhole || decoded.isNull() || !redWhole) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(cutWhole && redWhole);
    EXPECT_TRUE(onThisThread);
    EXPECT_EQ(decoded.size(), QSize(30, 20));
    EXPECT_TRUE(near(decoded.pixel(15, 10), kRed, 12));
    EXPECT_TRUE(*redWhole);
    EXPECT_FALSE(*cutWhole);

    bool answered = false;
    client->check(red, [&](bool) { answered = true; });
    client.reset();
    const QDeadlineTimer settle(3000);
    while (PictureWorker::pending() > 0 && !settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace signwall::test
