#include "join/AvatarMaker.h"

#include "PhotoFixtures.h"
#include "support/Platform.h"
#include "support/TempFolder.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>

namespace signwall {
namespace {

using test::quadrantColours;

constexpr int side = AvatarMaker::side;

using test::near;

// The avatar made from `photo`, decoded; a null image (and a failure) when there is none.
QImage avatarOf(const QByteArray& photo)
{
    const AvatarMaker::Result made = AvatarMaker::fromPhoto(photo);
    EXPECT_TRUE(made.refusal.isEmpty()) << made.refusal.toStdString();
    EXPECT_TRUE(made.jpeg.startsWith("\xFF\xD8\xFF"));
    const QImage image = QImage::fromData(made.jpeg, "JPEG");
    EXPECT_EQ(image.size(), QSize(side, side));
    return image;
}

// The four quadrants, upright, sampled well inside each.
void expectUprightQuadrants(const QImage& avatar)
{
    const QPoint samples[4] = {{side / 4, side / 4},
                               {3 * side / 4, side / 4},
                               {side / 4, 3 * side / 4},
                               {3 * side / 4, 3 * side / 4}};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(near(avatar.pixelColor(samples[i]), quadrantColours[i]))
            << "quadrant " << i << " is " << avatar.pixelColor(samples[i]).name().toStdString();
}

// A camera stores its pixels as the sensor read them and writes how to turn them in EXIF: each of
// the eight orientations comes out upright.
class ExifOrientation : public ::testing::TestWithParam<int> {};

TEST_P(ExifOrientation, TurnsThePhotoUpright)
{
    const QImage upright = test::quadrants({96, 64}, 16);
    const QByteArray jpeg = test::encoded(test::storedFor(GetParam(), upright), "jpeg");
    const QImage avatar =
        avatarOf(test::withSegment(jpeg, 0xE1, test::exifOrientation(GetParam())));
    expectUprightQuadrants(avatar);
}

INSTANTIATE_TEST_SUITE_P(AllEight, ExifOrientation, ::testing::Range(1, 9));

// The five formats the wall reads, each recognised by its content.
class PhotoFormat : public ::testing::TestWithParam<const char*> {};

TEST_P(PhotoFormat, BecomesTheAvatar)
{
    expectUprightQuadrants(avatarOf(test::encoded(test::quadrants({96, 64}, 16), GetParam())));
}

INSTANTIATE_TEST_SUITE_P(FiveFormats, PhotoFormat,
                         ::testing::Values("jpeg", "progressive jpeg", "png", "gif", "webp",
                                           "bmp"));

// The centred square of a photo, never the whole photo squeezed: the ends of the longer side are
// cut away evenly, whichever side that is.
TEST(PhotoAvatar, CutsTheCentredSquare)
{
    for (const QSize size : {QSize(1200, 800), QSize(800, 1200), QSize(900, 300)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const int longer = std::max(size.width(), size.height());
        const int shorter = std::min(size.width(), size.height());
        const int cut = (longer - shorter) / 2;
        const QImage avatar = avatarOf(test::encoded(test::quadrants(size, cut), "png"));
        expectUprightQuadrants(avatar);
        // The bands are exactly what is cut: nothing of them at the avatar's edges.
        for (const QPoint edge : {QPoint(2, side / 4), QPoint(side - 3, side / 4),
                                  QPoint(side / 4, 2), QPoint(side / 4, side - 3)})
            EXPECT_FALSE(near(avatar.pixelColor(edge), test::stripeColour, 80))
                << edge.x() << "," << edge.y();
    }
}

// A photo smaller than the avatar is enlarged to it; a transparent one lies on white.
TEST(PhotoAvatar, SmallAndTransparentPhotos)
{
    expectUprightQuadrants(avatarOf(test::encoded(test::quadrants({12, 8}), "png")));

    QImage clear(100, 100, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_TRUE(
        near(avatarOf(test::encoded(clear, "png")).pixelColor(side / 2, side / 2), Qt::white, 8));
}

// A grey JPEG is read as grey, and a photo in Display P3 (as an iPhone sends one) keeps its
// colours: its profile, in two APP2 segments here, converts them to sRGB before it is dropped.
TEST(PhotoAvatar, GreyAndProfiledJpegsKeepTheirColours)
{
    QImage grey(64, 64, QImage::Format_Grayscale8);
    grey.fill(90);
    EXPECT_TRUE(near(avatarOf(test::encoded(grey, "jpeg")).pixelColor(side / 2, side / 2),
                     QColor(90, 90, 90), 6));

    const QColor p3(40, 200, 60);
    const QColor srgb =
        QColorSpace(QColorSpace::DisplayP3).transformationToColorSpace(QColorSpace::SRgb).map(p3);
    ASSERT_FALSE(near(srgb, p3, 20)); // the profile makes a difference worth testing
    QImage flat(64, 64, QImage::Format_RGB32);
    flat.fill(p3);
    const QByteArray profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    const qsizetype half = profile.size() / 2;
    QByteArray photo = test::encoded(flat, "jpeg");
    photo = test::withSegment(photo, 0xE2, QByteArray("ICC_PROFILE\0\2\2", 14) + profile.mid(half));
    photo =
        test::withSegment(photo, 0xE2, QByteArray("ICC_PROFILE\0\1\2", 14) + profile.left(half));
    const QColor seen = avatarOf(photo).pixelColor(side / 2, side / 2);
    EXPECT_TRUE(near(seen, srgb, 6))
        << seen.name().toStdString() << " for " << srgb.name().toStdString();
}

// What the phone's photo says besides its pixels stays on the server: the output holds the JFIF
// header and the image, and no EXIF (the GPS position, the make), comment or colour profile.
TEST(PhotoAvatar, KeepsNothingButThePixels)
{
    QByteArray photo = test::encoded(test::quadrants({400, 300}), "jpeg");
    photo = test::withSegment(photo, 0xE1, test::exifWithGps());
    photo = test::withSegment(photo, 0xFE, "taken at home, 5 Quiet Lane");
    // The fixture is what a phone sends: a reader finds the position and the comment in it.
    ASSERT_TRUE(photo.contains(test::gpsMake));
    ASSERT_TRUE(test::segmentMarkers(photo).contains(0xE1));

    const QByteArray avatar = AvatarMaker::fromPhoto(photo).jpeg;
    ASSERT_FALSE(avatar.isEmpty());
    for (const quint8 marker : test::segmentMarkers(avatar)) {
        const bool application = marker >= 0xE1 && marker <= 0xEF;
        EXPECT_FALSE(application || marker == 0xFE) << "segment 0xFF" << std::hex << int(marker);
    }
    EXPECT_FALSE(avatar.contains("Exif"));
    EXPECT_FALSE(avatar.contains(test::gpsMake));
    EXPECT_FALSE(avatar.contains("Quiet Lane"));
    EXPECT_FALSE(avatar.contains(test::exifWithGps().right(48))); // the GPS rationals
    EXPECT_TRUE(QImage::fromData(avatar).text().isEmpty());
}

struct Refusal {
    const char* label;
    QByteArray photo;
    QString said;
};

void PrintTo(const Refusal& r, std::ostream* out)
{
    *out << r.label;
}

class RefusedPhoto : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedPhoto, IsRefusedWithItsReason)
{
    const AvatarMaker::Result made = AvatarMaker::fromPhoto(GetParam().photo);
    EXPECT_TRUE(made.jpeg.isEmpty());
    EXPECT_EQ(made.refusal, GetParam().said);
}

QByteArray cutOff(const QByteArray& bytes)
{
    return bytes.left(bytes.size() * 2 / 3);
}

QByteArray noisePhoto(const char* format)
{
    return test::encoded(test::noiseImage(640, 480, 7), format);
}

const QString unreadable = QStringLiteral("照片无法读取，请换一张");
const QString tooLarge = QStringLiteral("照片太大");

INSTANTIATE_TEST_SUITE_P(
    Photos, RefusedPhoto,
    ::testing::Values(
        Refusal{"Tiff", test::encoded(test::quadrants({64, 64}), "tiff"), unreadable},
        Refusal{"WebPage", "<!DOCTYPE html><html>not a photo</html>", unreadable},
        Refusal{"JpegSignatureOnly", "\xFF\xD8\xFF\xE0 and nothing of a JPEG", unreadable},
        Refusal{"CutOffJpeg", cutOff(noisePhoto("jpeg")), unreadable},
        Refusal{"CutOffProgressiveJpeg", cutOff(noisePhoto("progressive jpeg")), unreadable},
        Refusal{"CutOffPng", cutOff(noisePhoto("png")), unreadable},
        Refusal{"CutOffBmp", cutOff(noisePhoto("bmp")), unreadable},
        // 30000×30000 declared in a file of a few bytes: refused before a pixel is decoded.
        Refusal{"DecompressionBomb", test::pngDeclaring(30000, 30000), tooLarge},
        Refusal{"JustOverThePixelBound", test::pngDeclaring(10001, 10000), tooLarge},
        Refusal{"TooManyBytes", "\xFF\xD8\xFF" + QByteArray(AvatarMaker::maxPhotoBytes, '\0'),
                tooLarge}),
    [](const auto& info) { return std::string(info.param.label); });

// A CMYK JPEG (as print workflows write them) is read as Qt's reader reads it, Adobe's inverted
// values, in the same bounded pass as any other JPEG.
TEST(PhotoAvatar, CmykJpegsAreReadAsTheToolkitReadsThem)
{
    for (const bool progressive : {false, true}) {
        const QByteArray cmyk = test::flatJpeg({96, 64, test::FlatJpeg::Cmyk, progressive});
        const QImage byQt = QImage::fromData(cmyk, "JPEG");
        ASSERT_FALSE(byQt.isNull());
        EXPECT_TRUE(near(avatarOf(cmyk).pixelColor(side / 2, side / 2), byQt.pixelColor(48, 32), 2))
            << byQt.pixelColor(48, 32).name().toStdString();
    }
}

// Costly photos, each made here in a few bytes a megapixel (test::flatJpeg and the like), each
// refused or made within the bounds of AvatarMaker.h. How long each takes is printed, not
// asserted (machines differ); bench/JoinBench.cpp has the figures of the bounds' choice.
struct Costly {
    const char* label;
    QByteArray (*make)();
    enum { Made, TooLarge, Unreadable } outcome;
};

void PrintTo(const Costly& c, std::ostream* out)
{
    *out << c.label;
}

class CostlyPhoto : public ::testing::TestWithParam<Costly> {};

double cpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

TEST_P(CostlyPhoto, IsRefusedOrMadeWithinItsBounds)
{
    const QByteArray photo = GetParam().make();
    ASSERT_LE(photo.size(), 12 << 20) << "within the body's 12 MiB";
    AvatarMaker::fromPhoto(test::photo()); // the readers loaded
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMilliseconds();
    const AvatarMaker::Result made = AvatarMaker::fromPhoto(photo);
    const double cpu = cpuMilliseconds() - cpuStart;
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ costly   ] " << GetParam().label << ": " << photo.size() / 1024 << " KB, "
              << (made.jpeg.isEmpty() ? made.refusal.toStdString() : "made") << " in " << int(wall)
              << " ms (" << int(cpu) << " ms of processor)" << std::endl;
    RecordProperty("milliseconds", int(wall));
    switch (GetParam().outcome) {
    case Costly::Made:
        EXPECT_TRUE(made.refusal.isEmpty()) << made.refusal.toStdString();
        EXPECT_EQ(QImage::fromData(made.jpeg, "JPEG").size(), QSize(side, side));
        break;
    case Costly::TooLarge:
        EXPECT_EQ(made.refusal, AvatarMaker::tooLarge());
        EXPECT_TRUE(made.jpeg.isEmpty());
        break;
    case Costly::Unreadable:
        EXPECT_EQ(made.refusal, AvatarMaker::unreadable());
        EXPECT_TRUE(made.jpeg.isEmpty());
        break;
    }
}

using Jpeg = test::FlatJpeg;
using Png = test::FlatPng;

// 8160 × 6120 (a 50-megapixel phone's photo) at 4:2:0: its scans cover 2,341,920 blocks, and
// each refinement of its luma 780,300 more, so 7 of them are within the 2^23 blocks and 8 past.
QByteArray progressive50WithRefinements(int refinements)
{
    return test::flatJpeg({8160, 6120, Jpeg::Yuv420, true, refinements});
}

INSTANTIATE_TEST_SUITE_P(
    Photos, CostlyPhoto,
    ::testing::Values(
        // A progressive JPEG is held whole as its coefficients: 300 MB at 100 MP and 4:2:0, 600
        // at 4:4:4, 800 in CMYK.
        Costly{"ProgressiveJpeg100MP",
               [] {
                   return test::flatJpeg({10000, 10000, Jpeg::Yuv420, true});
               },
               Costly::TooLarge},
        Costly{"ProgressiveJpeg100MP444",
               [] {
                   return test::flatJpeg({10000, 10000, Jpeg::Yuv444, true});
               },
               Costly::TooLarge},
        Costly{"ProgressiveCmykJpeg100MP",
               [] {
                   return test::flatJpeg({10000, 10000, Jpeg::Cmyk, true});
               },
               Costly::TooLarge},
        Costly{"ProgressiveJpeg50MP", [] { return progressive50WithRefinements(0); }, Costly::Made},
        Costly{"ProgressiveJpeg25MP444",
               [] {
                   return test::flatJpeg({5700, 4300, Jpeg::Yuv444, true});
               },
               Costly::Made},
        Costly{"ProgressiveGreyJpeg80MP",
               [] {
                   return test::flatJpeg({10000, 8000, Jpeg::Grey, true});
               },
               Costly::TooLarge},
        // One scan is decoded a few rows at a time, and only the centred square into pixels.
        Costly{"BaselineJpeg100MP",
               [] {
                   return test::flatJpeg({10000, 10000, Jpeg::Yuv420, false});
               },
               Costly::Made},
        Costly{"BaselineJpegPanorama100MP",
               [] {
                   return test::flatJpeg({65500, 1526, Jpeg::Yuv420, false});
               },
               Costly::Made},
        Costly{"BaselineJpegPanoramaAtFullScale",
               [] {
                   return test::flatJpeg({65500, 1270, Jpeg::Yuv444, false});
               },
               Costly::Made},
        // Scans: each refinement of the luma's 63 AC coefficients makes the decoder visit every
        // block of the picture again, for a few hundred bytes.
        Costly{"JpegOfThousandsOfScans",
               [] {
                   return test::flatJpeg({4000, 3000, Jpeg::Yuv420, true, 3000});
               },
               Costly::Unreadable},
        Costly{"JpegScansJustWithinTheirBlocks", [] { return progressive50WithRefinements(7); },
               Costly::Made},
        Costly{"JpegScansPastTheirBlocks", [] { return progressive50WithRefinements(8); },
               Costly::Unreadable},
        // 4 scans and refinements: 200 scans are within the bound, 201 past it.
        Costly{"SmallJpegOfTheMostScans",
               [] {
                   return test::flatJpeg({64, 64, Jpeg::Yuv420, true, 196});
               },
               Costly::Made},
        Costly{"SmallJpegOfOneScanTooMany",
               [] {
                   return test::flatJpeg({64, 64, Jpeg::Yuv420, true, 197});
               },
               Costly::Unreadable},
        Costly{"SmallJpegOfThousandsOfScans",
               [] {
                   return test::flatJpeg({64, 64, Jpeg::Yuv420, true, 20000});
               },
               Costly::Unreadable},
        // PNG, GIF, WebP and BMP: 24 megapixels (5656 × 4243 is 23,998,408).
        Costly{"Png100MP",
               [] {
                   return test::flatPng({10000, 10000});
               },
               Costly::TooLarge},
        Costly{"Png100MP16BitRgba",
               [] {
                   return test::flatPng({10000, 10000, 16, 6});
               },
               Costly::TooLarge},
        Costly{"PngAtTheBound",
               [] {
                   return test::flatPng({5656, 4243});
               },
               Costly::Made},
        Costly{"PngPastTheBound",
               [] {
                   return test::flatPng({5657, 4243});
               },
               Costly::TooLarge},
        Costly{"OneBitPaletteOfAPngAtTheBound",
               [] {
                   return test::flatPng({5656, 4243, 1, 3});
               },
               Costly::Made},
        Costly{"SixteenBitPngAtItsBound",
               [] {
                   return test::flatPng({3000, 2000, 16, 6});
               },
               Costly::Made},
        Costly{"SixteenBitPngPastItsBound",
               [] {
                   return test::flatPng({3001, 2000, 16, 6});
               },
               Costly::TooLarge},
        Costly{"InterlacedPngAtItsBound",
               [] {
                   return test::flatPng({4000, 3000, 8, 6, true});
               },
               Costly::Made},
        Costly{"InterlacedPngPastItsBound",
               [] {
                   return test::flatPng({4001, 3000, 8, 6, true});
               },
               Costly::TooLarge},
        Costly{"BmpAtTheBound", [] { return test::flatBmp(5656, 4243); }, Costly::Made},
        Costly{"OneBitBmpAtTheBound", [] { return test::flatBmp(5656, 4243, false); },
               Costly::Made},
        Costly{"Bmp100MP", [] { return test::flatBmp(10000, 10000); }, Costly::TooLarge},
        Costly{"GifAtTheBound", [] { return test::flatGif(5656, 4243); }, Costly::Made},
        Costly{"GifPastTheBound", [] { return test::flatGif(5657, 4243); }, Costly::TooLarge},
        // Its reader reports the 1×1 frame, and makes the 90-megapixel screen.
        Costly{"GifOfOnePixelOnAHugeScreen", [] { return test::flatGif(1, 1, 10000, 9000); },
               Costly::TooLarge},
        Costly{"WebpPastTheBound", [] { return test::webpDeclaring(5657, 4243); },
               Costly::TooLarge},
        Costly{"Webp268MP", [] { return test::webpDeclaring(16383, 16383); }, Costly::TooLarge}),
    [](const auto& info) { return std::string(info.param.label); });

// No photo: a square of the name's own colour with its first character.
TEST(NameAvatar, IsTheNamesColourWithItsInitialInWhite)
{
    const QImage avatar = AvatarMaker::fromName(QStringLiteral("张三"));
    ASSERT_EQ(avatar.size(), QSize(side, side));
    const QColor colour = AvatarMaker::colourOf(QStringLiteral("张三"));
    EXPECT_EQ(avatar.pixel(3, 3), colour.rgb());
    EXPECT_EQ(avatar.pixel(side - 4, side - 4), colour.rgb());
    int white = 0;
    for (int y = 0; y < side; y += 4)
        for (int x = 0; x < side; x += 4)
            white += avatar.pixelColor(x, y) == QColor(Qt::white);
    // A large glyph, not a dot: several percent of the square.
    EXPECT_GT(white, (side / 4) * (side / 4) / 20);

    // The same name gives the same avatar; the maker's own JPEG is of it.
    EXPECT_EQ(AvatarMaker::fromName(QStringLiteral("张三")), avatar);
    const AvatarMaker::Result made = AvatarMaker::make({}, QStringLiteral("张三"));
    EXPECT_TRUE(made.refusal.isEmpty());
    EXPECT_TRUE(near(QImage::fromData(made.jpeg, "JPEG").pixelColor(3, 3), colour, 8));
}

// The white of the glyph alone, as a mask; equal masks for two names mean both were drawn as the
// same box, the mark of a missing font.
QImage glyphMask(const QString& name)
{
    const QImage avatar = AvatarMaker::fromName(name);
    QImage mask(avatar.size(), QImage::Format_Mono);
    for (int y = 0; y < avatar.height(); ++y)
        for (int x = 0; x < avatar.width(); ++x)
            mask.setPixel(x, y, avatar.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0);
    return mask;
}

TEST(NameAvatar, ChineseAndLatinInitialsAreRealGlyphs)
{
    EXPECT_NE(glyphMask(QStringLiteral("张三")), glyphMask(QStringLiteral("李四")));
    EXPECT_NE(glyphMask(QStringLiteral("王五")), glyphMask(QStringLiteral("赵六")));
    EXPECT_NE(glyphMask(QStringLiteral("alice")), glyphMask(QStringLiteral("bob")));
}

// An emoji keeps its own colours: pixels that are neither the background nor white.
TEST(NameAvatar, AnEmojiInitialIsDrawnInColour)
{
    if (test::underWine())
        GTEST_SKIP() << test::wineColourEmojiCrash;
    const QString name = QStringLiteral("🍊 Lin");
    const QImage avatar = AvatarMaker::fromName(name);
    const QColor background = AvatarMaker::colourOf(name);
    int orange = 0;
    for (int y = 0; y < side; y += 4)
        for (int x = 0; x < side; x += 4) {
            const QColor c = avatar.pixelColor(x, y);
            orange += c.red() > 200 && c.green() > 80 && c.green() < 190 && c.blue() < 80
                      && !near(c, background, 30);
        }
    EXPECT_GT(orange, 200);
}

TEST(NameAvatar, InitialIsTheFirstUserPerceivedCharacter)
{
    const struct {
        QString name;
        QString initial;
    } cases[] = {
        {QStringLiteral("张三"), QStringLiteral("张")},
        {QStringLiteral("alice"), QStringLiteral("A")},
        {QStringLiteral("e\u0301mile"), QStringLiteral("E\u0301")},
        {QStringLiteral("ßen"), QStringLiteral("ß")},
        {QStringLiteral("👨‍👩‍👧 family"), QStringLiteral("👨‍👩‍👧")},
        {QStringLiteral("🇨🇳中国"), QStringLiteral("🇨🇳")},
        {QStringLiteral("👍🏽ok"), QStringLiteral("👍🏽")},
        {QStringLiteral("𠮷野家"), QStringLiteral("𠮷")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AvatarMaker::initialOf(c.name), c.initial) << c.name.toStdString();
}

// The colour belongs to the name, not to the run: pinned, so that a hash seeded per process (as
// qHash is) fails here. Names differ in colour.
TEST(NameAvatar, ColourIsTheNamesOwnOnEveryRun)
{
    EXPECT_EQ(AvatarMaker::colourOf(QStringLiteral("张三")).name(), QStringLiteral("#56a72b"));
    QSet<int> hues;
    for (const char* name : {"张三", "李四", "王五", "赵六", "alice", "bob", "carol", "dave"})
        hues.insert(AvatarMaker::colourOf(QString::fromUtf8(name)).hslHue());
    EXPECT_GE(hues.size(), 7);
}

} // namespace
} // namespace signwall
