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
// deleted without being decoded, so a tick's cost does not grow with the wall's size.
TEST_F(IntakeTickTest, WholePictureIsDecodedOnceOnly)
{
    const QByteArray first = jpegBytes(8, 8, 0x00ff00);
    stage("Ann.jpg", first);
    runTick();
    for (int pass = 0; pass < 5; ++pass) {
        stage("Ann.jpg", jpegBytes(8, 8, 0x0000ff));
        runTick();
        EXPECT_THAT(staged(), IsEmpty());
    }
    EXPECT_EQ(files->decoded, QStringList{program.path() + "pic/Ann.jpg"});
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
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(contentOf("pic/Tom.jpg"), whole);
    EXPECT_EQ(list.names(), QStringList{"Tom"});
}

// With the checks away from the display thread, a tick never decodes: a new picture is checked
// later, and a whole copy of a broken one stays staged until its answer comes, then takes the
// broken picture's place. A broken copy goes. The picture moved in is checked once more, in case
// the poller put a newer copy in place meanwhile.
class IntakeTickCheckedLater : public IntakeTickFixture {
protected:
    IntakeTickCheckedLater() { checkLater = true; }

    // Answers the oldest check that is waiting, as the worker would.
    void answerCheck()
    {
        ASSERT_FALSE(checks.empty());
        Check check = checks.front();
        checks.erase(checks.begin());
        check.whole(PictureDecoder::decodes(check.file));
    }
};

TEST_F(IntakeTickCheckedLater, AWholeCopyReplacesABrokenPictureOnceItsCheckAnswers)
{
    const QByteArray broken = cut(photoJpeg(), 0.5);
    const QByteArray whole = jpegBytes(8, 8, 0x00ff00);
    stage("Tom.jpg", broken);
    runTick();
    EXPECT_EQ(list.names(), QStringList{"Tom"});
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].file, program.path() + "pic/Tom.jpg");
    answerCheck();

    stage("Tom.jpg", whole);
    runTick();
    runTick(); // asked once only, however many ticks pass
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].file, program.path() + "qdtmp/Tom.jpg");
    EXPECT_EQ(contentOf("qdtmp/Tom.jpg"), whole);
    EXPECT_EQ(contentOf("pic/Tom.jpg"), broken);
    answerCheck();
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(contentOf("pic/Tom.jpg"), whole);
    ASSERT_EQ(checks.size(), 1u); // the picture now in place
    EXPECT_EQ(checks[0].file, program.path() + "pic/Tom.jpg");
    answerCheck();

    // Whole now: later copies go at once, with no check.
    stage("Tom.jpg", broken);
    runTick();
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_TRUE(checks.empty());
    EXPECT_EQ(contentOf("pic/Tom.jpg"), whole);
    EXPECT_TRUE(files->decoded.isEmpty()); // the tick itself never decoded
}

TEST_F(IntakeTickCheckedLater, ABrokenCopyOfABrokenPictureGoesWhenItsCheckAnswers)
{
    stage("Ann.jpg", QByteArray());
    runTick();
    answerCheck();
    stage("Ann.jpg", "<html>404</html>");
    runTick();
    EXPECT_EQ(staged(), QStringList{"Ann.jpg"});
    answerCheck();
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_TRUE(contentOf("pic/Ann.jpg").isEmpty());
    EXPECT_TRUE(checks.empty());
}

// The window can go while a check is under way; the answer then finds nothing to change.
TEST_F(IntakeTickCheckedLater, AnAnswerAfterTheTickWentIsDropped)
{
    stage("Ann.jpg", QByteArray());
    runTick();
    ASSERT_EQ(checks.size(), 1u);
    tick.reset();
    answerCheck();
    SUCCEED();
}

} // namespace
} // namespace signwall::test
