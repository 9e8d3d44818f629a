#include "rotation/IntakeTickFixture.h"

#include "base/PictureDecoder.h"

#include <QBuffer>
#include <QImage>

#include <gmock/gmock.h>

namespace signwall::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A JPEG with detail in it, so that its coded data, not its headers, make up most of the file and
// a cut lands in the middle of the picture: the reader then fills the missing rows with grey
// instead of failing.
QByteArray photoJpeg()
{
    QImage image(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, x * y % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

QByteArray cut(const QByteArray& bytes, double share)
{
    return bytes.left(int(bytes.size() * share));
}

// A JPEG carrying a whole small JPEG (with its own end marker) in an application segment, the way
// cameras embed a thumbnail.
QByteArray jpegWithThumbnail()
{
    const QByteArray thumbnail = jpegBytes(8, 8);
    const int length = 2 + int(thumbnail.size());
    QByteArray bytes = QByteArray::fromHex("ffd8ffef");
    bytes.append(char(length >> 8)).append(char(length & 0xff)).append(thumbnail);
    return bytes + photoJpeg().mid(2);
}

struct DecodeCase {
    std::string label;
    std::function<QByteArray()> bytes;
    bool decodes;
};

class PictureDecodesTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PictureDecodesTest, WholePicturesOnly)
{
    TempFolder folder;
    const QString file = folder.write("x.jpg", GetParam().bytes());
    EXPECT_EQ(PictureDecoder::decodes(file), GetParam().decodes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PictureDecodesTest,
    ::testing::Values(
        DecodeCase{"Jpeg", [] { return photoJpeg(); }, true},
        DecodeCase{"SmallJpeg", [] { return jpegBytes(); }, true},
        DecodeCase{"Png", [] { return pngBytes(40, 30); }, true},
        DecodeCase{"Empty", [] { return QByteArray(); }, false},
        DecodeCase{"Text", [] { return QByteArray("<html>502 Bad Gateway</html>"); }, false},
        DecodeCase{"JpegCutInHalf", [] { return cut(photoJpeg(), 0.5); }, false},
        DecodeCase{"JpegCutNearItsEnd", [] { return cut(photoJpeg(), 0.95); }, false},
        DecodeCase{"JpegWithoutEndMarker", [] { return photoJpeg().chopped(2); }, false},
        DecodeCase{"PngCutInHalf", [] { return cut(pngBytes(40, 30), 0.5); }, false},
        DecodeCase{"PngWithoutEndChunk", [] { return pngBytes(40, 30).chopped(12); }, false},
        // Bytes after the end of a JPEG are common (some phones append data) and harmless.
        DecodeCase{"JpegWithTrailingBytes", [] { return photoJpeg() + QByteArray(64, 'x'); }, true},
        DecodeCase{"JpegWithThumbnail", [] { return jpegWithThumbnail(); }, true},
        // The thumbnail's end marker is not the file's.
        DecodeCase{"JpegWithThumbnailCut", [] { return cut(jpegWithThumbnail(), 0.7); }, false}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.label; });

// --- A name whose picture came in broken ---------------------------------------------------

struct BrokenCase {
    std::string label;
    QByteArray bytes;
};

class IntakeBrokenPictureTest : public IntakeTickCases<BrokenCase> {};

// A failed download still puts the attendee on the wall; a later whole copy of the same name takes
// the broken picture's place, in its place in the list. After that the picture is never replaced.
TEST_P(IntakeBrokenPictureTest, LaterWholeCopyReplacesIt)
{
    const QByteArray broken = GetParam().bytes;
    const QByteArray whole = jpegBytes(8, 8, 0x00ff00);
    list.insertAtCursor("Waiting");
    stage("Tom.jpg", broken);
    runTick();
    ASSERT_EQ(list.names(), QStringList({"Tom", "Waiting"}));
    ASSERT_EQ(contentOf("pic/Tom.jpg"), broken);

    // Another failed download of the name: nothing to gain, the copy goes.
    stage("TOM.jpg", broken);
    runTick();
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(contentOf("pic/Tom.jpg"), broken);

    stage("tom.JPG", whole);
    runTick();
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(pictures(), QStringList{"Tom.jpg"});
    EXPECT_EQ(contentOf("pic/Tom.jpg"), whole);
    EXPECT_EQ(list.names(), QStringList({"Tom", "Waiting"}));
    EXPECT_THAT(log, ElementsAre("disarm", "fade 3", "arm"));

    stage("Tom.jpg", pngBytes(8, 8, 0xff0000));
    runTick();
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(contentOf("pic/Tom.jpg"), whole);
    EXPECT_EQ(list.names(), QStringList({"Tom", "Waiting"}));
}

INSTANTIATE_TEST_SUITE_P(Downloads, IntakeBrokenPictureTest,
                         ::testing::Values(BrokenCase{"Empty", {}},
                                           BrokenCase{"ErrorPage", "<html>404</html>"},
                                           BrokenCase{"CutOff", cut(photoJpeg(), 0.5)}),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                             return info.param.label;
                         });

using IntakeTickTest = IntakeTickFixture;

// The poller rewrites every attendee on every pass: the copies of a picture known to be whole are
// deleted without a check, so a tick's cost does not grow with the wall's size.
TEST_F(IntakeTickTest, WholePictureIsCheckedOnceOnly)
{
    const QByteArray first = jpegBytes(8, 8, 0x00ff00);
    stage("Ann.jpg", first);
    runTick();
    for (int pass = 0; pass < 5; ++pass) {
        stage("Ann.jpg", jpegBytes(8, 8, 0x0000ff));
        runTick();
        EXPECT_THAT(staged(), IsEmpty());
    }
    EXPECT_EQ(worker.handedOver(), 1);
    EXPECT_EQ(contentOf("pic/Ann.jpg"), first);
}

TEST_F(IntakeTickTest, WholeCopyThatCannotReplaceStaysStaged)
{
    stage("Tom.jpg", QByteArray());
    runTick();
    const QByteArray whole = jpegBytes();
    stage("Tom.jpg", whole);
    files->refuseReplace = true;
    runTick();
    EXPECT_EQ(contentOf("qdtmp/Tom.jpg"), whole);
    EXPECT_TRUE(contentOf("pic/Tom.jpg").isEmpty());

    files->refuseReplace = false;
    runTick();
    EXPECT_THAT(stagingFolder(), IsEmpty());
    EXPECT_EQ(contentOf("pic/Tom.jpg"), whole);
    EXPECT_EQ(list.names(), QStringList{"Tom"});
}

// --- Checks whose answers are late ------------------------------------------------------------
// The worker may be busy with large decodes for several ticks; the poller goes on staging copies
// meanwhile. The tick itself never decodes.

class IntakeTickLateAnswers : public IntakeTickFixture {
protected:
    IntakeTickLateAnswers() { holdAnswers = true; }
};

// The first check of a new picture has not answered when a whole copy of the name comes. It may be
// the only one: with RefetchAvatars=no the poller never downloads a whole avatar twice. Deleted as
// a copy of a whole picture, it would leave the attendee's placeholder up for the whole event.
TEST_F(IntakeTickLateAnswers, AWholeCopyWaitsForTheFirstCheckAndThenMendsThePicture)
{
    const QByteArray broken = cut(photoJpeg(), 0.5);
    const QByteArray whole = jpegBytes(8, 8, 0x00ff00);
    stage("Tom.jpg", broken);
    runTick();
    EXPECT_EQ(list.names(), QStringList{"Tom"});
    ASSERT_EQ(worker.waiting(), 1);

    stage("Tom.jpg", whole);
    runTick();
    runTick();
    EXPECT_EQ(contentOf("qdtmp/Tom.jpg"), whole);
    EXPECT_EQ(worker.waiting(), 1); // nothing asked about the copy before the first answer

    worker.runAll(); // the picture in the folder is broken
    runTick();
    runTick(); // the copy is asked about once, however many ticks pass
    EXPECT_EQ(worker.waiting(), 1);
    EXPECT_EQ(contentOf("pic/Tom.jpg"), broken);
    worker.runAll();
    EXPECT_THAT(stagingFolder(), IsEmpty());
    EXPECT_EQ(contentOf("pic/Tom.jpg"), whole);
    EXPECT_EQ(list.names(), QStringList{"Tom"});

    // Whole now: later copies go at once, with no check.
    stage("Tom.jpg", broken);
    runTick();
    EXPECT_THAT(stagingFolder(), IsEmpty());
    EXPECT_EQ(worker.waiting(), 0);
    EXPECT_EQ(contentOf("pic/Tom.jpg"), whole);
}

// An answer speaks of the bytes that were checked, not of whatever the poller put at the copy's
// path after the check: the worker has judged one copy when the poller writes the next, and only
// then does the display thread take the answer.
// Made when a case runs: pictures need the application object the test main makes.
using Bytes = QByteArray (*)();
QByteArray wholeJpeg()
{
    return jpegBytes(8, 8, 0x00ff00);
}
QByteArray wholePng()
{
    return pngBytes(8, 8, 0xff0000);
}
QByteArray errorPage()
{
    return "<html>502</html>";
}

struct NewerCopyCase {
    std::string label;
    Bytes checked; // the copy under check
    Bytes newer;   // staged by the poller while the check runs
    Bytes shownAtLast;
};

class IntakeNewerCopyTest : public IntakeTickCases<NewerCopyCase> {
protected:
    void SetUp() override
    {
        holdAnswers = true;
        IntakeTickFixture::SetUp();
    }
};

TEST_P(IntakeNewerCopyTest, TheAnswerActsOnTheCheckedCopyOnly)
{
    const NewerCopyCase& c = GetParam();
    stage("Tom.jpg", QByteArray());
    runTick();
    worker.runAll(); // broken
    stage("Tom.jpg", c.checked());
    runTick();
    ASSERT_EQ(worker.waiting(), 1);
    worker.runJobs();
    stage("Tom.jpg", c.newer());
    worker.deliverAnswers();
    for (int i = 0; i < 3; ++i) {
        runTick();
        worker.runAll();
    }
    EXPECT_EQ(contentOf("pic/Tom.jpg"), c.shownAtLast());
    EXPECT_THAT(stagingFolder(), IsEmpty());
    EXPECT_EQ(list.names(), QStringList{"Tom"});
}

INSTANTIATE_TEST_SUITE_P(
    Copies, IntakeNewerCopyTest,
    ::testing::Values(
        // "Broken" must not throw away the whole copy that came after the broken one.
        NewerCopyCase{"BrokenThenWhole", errorPage, wholeJpeg, wholeJpeg},
        // "Whole" moves in the copy it judged; the broken one after it then goes as a copy of a
        // whole picture.
        NewerCopyCase{"WholeThenBroken", wholeJpeg, errorPage, wholeJpeg},
        NewerCopyCase{"WholeThenWhole", wholeJpeg, wholePng, wholeJpeg}),
    [](const ::testing::TestParamInfo<NewerCopyCase>& info) { return info.param.label; });

TEST_F(IntakeTickLateAnswers, ABrokenCopyOfABrokenPictureGoesWhenItsCheckAnswers)
{
    stage("Ann.jpg", QByteArray());
    runTick();
    worker.runAll();
    stage("Ann.jpg", "<html>404</html>");
    runTick();
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(stagingFolder().size(), 1); // the copy under check
    worker.runAll();
    EXPECT_THAT(stagingFolder(), IsEmpty());
    EXPECT_TRUE(contentOf("pic/Ann.jpg").isEmpty());
    EXPECT_EQ(worker.waiting(), 0);
}

// The window can go while a check is under way: the answer then finds nothing to change, and the
// copy under check is left for the next start-up to clear with the staging folder.
TEST_F(IntakeTickLateAnswers, AnAnswerAfterTheTickWentChangesNothing)
{
    stage("Ann.jpg", QByteArray());
    runTick();
    worker.runAll();
    stage("Ann.jpg", jpegBytes());
    runTick();
    ASSERT_EQ(worker.waiting(), 1);
    const QStringList before = stagingFolder();
    tick.reset();
    worker.runAll();
    EXPECT_EQ(stagingFolder(), before);
    EXPECT_TRUE(contentOf("pic/Ann.jpg").isEmpty());
}

} // namespace
} // namespace signwall::test
