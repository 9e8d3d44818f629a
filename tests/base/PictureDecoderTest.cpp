#include "base/PictureDecoder.h"
#include "support/TempFolder.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace signwall {
namespace {

using test::TempFolder;

QByteArray bigJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 50);
    return bytes;
}

TEST(PictureDecoderTest, RecognisesThePictureByItsContentNotItsName)
{
    TempFolder folder;
    const QString png = folder.write("x.jpg", test::pngBytes(40, 30, 0x00ff00));
    QString error;
    const QImage image = PictureDecoder::decodeWithin(png, QSize(1920, 1080), &error);
    ASSERT_FALSE(image.isNull()) << error.toStdString();
    EXPECT_EQ(image.size(), QSize(40, 30)); // never enlarged
    EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(0x00ff00));

    const QImage tile = PictureDecoder::decodeWholeStretched(png, QSize(111, 111));
    EXPECT_EQ(tile.size(), QSize(111, 111)); // stretched, proportions not kept
}

TEST(PictureDecoderTest, WhatIsNotAPictureFailsWithAMessageNamingTheFile)
{
    TempFolder folder;
    const QString cases[] = {
        folder.write("text.jpg", "hello, not a picture"),
        folder.write("empty.jpg", ""),
        folder.path() + "missing.jpg",
    };
    for (const QString& path : cases) {
        QString error;
        EXPECT_TRUE(PictureDecoder::decodeWithin(path, QSize(100, 100), &error).isNull());
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(PictureDecoder::decodeWholeStretched(path, QSize(111, 111)).isNull());
    }
}

TEST(PictureDecoderTest, LargePhotosAreDecodedStraightToTheSizeTheyAreShownAt)
{
    TempFolder folder;
    // Past the image reader's allocation limit at full size (8000 x 6000 x 4 bytes).
    const QString huge = folder.write("huge.jpg", bigJpeg(8000, 6000));
    const QImage tile = PictureDecoder::decodeWholeStretched(huge, QSize(177, 177));
    ASSERT_FALSE(tile.isNull());
    EXPECT_EQ(tile.size(), QSize(177, 177));
    EXPECT_EQ(QColor(tile.pixel(88, 88)).red() > 150, true);

    QString error;
    const QImage background = PictureDecoder::decodeWithin(huge, QSize(1920, 1080), &error);
    ASSERT_FALSE(background.isNull()) << error.toStdString();
    EXPECT_EQ(background.size(), QSize(1440, 1080)); // proportions kept, fits the bound

    // A PNG cannot decode scaled: it is read at full size, past the reader's default limit.
    const QString hugePng = folder.write("huge-png.jpg", test::pngBytes(8000, 6000, 0x2040c0));
    const QImage pngBackground = PictureDecoder::decodeWithin(hugePng, QSize(1920, 1080), &error);
    ASSERT_FALSE(pngBackground.isNull()) << error.toStdString();
    EXPECT_EQ(QColor(pngBackground.pixel(10, 10)), QColor(0x2040c0));
    EXPECT_FALSE(PictureDecoder::decodeWholeStretched(hugePng, QSize(177, 177)).isNull());
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage noise(int width, int height)
{
    return test::noiseImage(width, height, 12345);
}

// GIF, which Qt reads but cannot write: one red pixel.
const QByteArray kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00,"
                      "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                      35);

// The wall reads five formats, each by its content; every other format, however well the toolkit
// could read it, is not a picture (each decoder is attack surface for addresses attendees control).
TEST(PictureDecoderTest, ReadsJpegPngGifWebpAndBmpOnly)
{
    const QImage red = [] {
        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(QColor(255, 0, 0));
        return image;
    }();
    struct Case {
        const char* format;
        QByteArray bytes;
        bool read;
    };
    const Case cases[] = {
        {"jpeg", encoded(red, "JPEG"), true},
        {"png", encoded(red, "PNG"), true},
        {"gif", kGif, true},
        {"webp", encoded(red, "WEBP"), true},
        {"bmp", encoded(red, "BMP"), true},
        {"tiff", encoded(red, "TIFF"), false},
        {"ico", encoded(red, "ICO"), false},
        {"ppm", encoded(red, "PPM"), false},
        {"xpm", encoded(red, "XPM"), false},
        {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", false},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        if (!c.read && c.bytes.isEmpty())
            continue; // a toolkit without this format's plugin (Windows: TIFF) cannot read it
                      // either
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = folder.write(QStringLiteral("avatar.jpg"), c.bytes);
        const PictureDecoder::Examination found = PictureDecoder::examine(path);
        EXPECT_EQ(found.kind == PictureDecoder::Examination::Whole, c.read)
            << found.reason().toStdString();
        const QImage tile = PictureDecoder::decodeWholeStretched(path, QSize(20, 20));
        EXPECT_EQ(!tile.isNull(), c.read);
        if (c.read) {
            EXPECT_EQ(found.format, QByteArray(c.format));
            EXPECT_GT(QColor(tile.pixel(10, 10)).red(), 200);
        } else {
            EXPECT_EQ(found.kind, PictureDecoder::Examination::NotAPicture);
            EXPECT_TRUE(found.reason().contains("not a picture"));
        }
    }
}

// A picture that declares more than 100 megapixels is refused before a pixel is decoded, with its
// size in the reason; a 36-megapixel phone photo still loads.
TEST(PictureDecoderTest, DecompressionBombsAreRefusedAsTooLarge)
{
    TempFolder folder;
    const QString bomb = folder.write("bomb.jpg", test::pngDeclaring(30000, 30000));
    const QString justOver = folder.write("over.jpg", test::pngDeclaring(10001, 10000));
    for (const QString& path : {bomb, justOver}) {
        const PictureDecoder::Examination found = PictureDecoder::examine(path);
        EXPECT_EQ(found.kind, PictureDecoder::Examination::TooLarge);
        EXPECT_TRUE(PictureDecoder::decodeWholeStretched(path, QSize(111, 111)).isNull());
        QString error;
        EXPECT_TRUE(PictureDecoder::decodeWithin(path, QSize(1920, 1080), &error).isNull());
        EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
    }
    EXPECT_TRUE(PictureDecoder::examine(bomb).reason().contains(QStringLiteral("30000×30000")));

    const QString phone = folder.write("phone.jpg", bigJpeg(7000, 5200));
    EXPECT_EQ(PictureDecoder::examine(phone).kind, PictureDecoder::Examination::Whole);
    EXPECT_FALSE(PictureDecoder::decodeWholeStretched(phone, QSize(111, 111)).isNull());
}

// A GIF's reader reports the size of its first frame when the logical screen is ten times larger,
// and makes a picture of the screen: a 1×1 frame on a screen of 110 megapixels is that large.
TEST(PictureDecoderTest, AGifIsAsLargeAsTheScreenItsReaderMakes)
{
    QByteArray onAHugeScreen = kGif;
    onAHugeScreen.replace(6, 4, QByteArray("\xf8\x2a\x10\x27", 4)); // 11000 × 10000
    const PictureDecoder::Examination found = PictureDecoder::examineBytes(onAHugeScreen);
    EXPECT_EQ(found.kind, PictureDecoder::Examination::TooLarge);
    EXPECT_EQ(found.size, QSize(11000, 10000));
    EXPECT_EQ(PictureDecoder::examineBytes(kGif).kind, PictureDecoder::Examination::Whole);
}

// The bounds of a decode beyond the wall's rules are the caller's: by default a progressive JPEG
// decodes whatever its memory and scans; within Limits it is refused past them, as too large past
// the JPEG library's memory and as not a picture past its scans.
TEST(PictureDecoderTest, LimitsBoundAJpegsMemoryAndScans)
{
    QByteArray progressive;
    QBuffer buffer(&progressive);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(noise(1000, 800)));
    const auto asShown = [](QSize shown) { return shown; };
    PictureDecoder::Examination found;
    EXPECT_EQ(PictureDecoder::decodeWholeBytes(progressive, asShown, found).size(),
              QSize(1000, 800));
    EXPECT_EQ(found.kind, PictureDecoder::Examination::Whole);

    PictureDecoder::Limits limits;
    limits.jpegMemory = 1'000'000; // its coefficients alone are 2.4 MB at 4:2:0
    EXPECT_TRUE(PictureDecoder::decodeWholeBytes(progressive, asShown, found, limits).isNull());
    EXPECT_EQ(found.kind, PictureDecoder::Examination::TooLarge);
    EXPECT_TRUE(found.reason().contains(QStringLiteral("more than 1 MB to decode")))
        << found.reason().toStdString();

    limits = {};
    limits.jpegScans = 2;
    EXPECT_TRUE(PictureDecoder::decodeWholeBytes(progressive, asShown, found, limits).isNull());
    EXPECT_EQ(found.kind, PictureDecoder::Examination::NotAPicture);
    limits = {};
    limits.jpegScanBlocks = 1000 * 800 / 64; // each scan covers a share of its 18,750 blocks
    EXPECT_TRUE(PictureDecoder::decodeWholeBytes(progressive, asShown, found, limits).isNull());
    EXPECT_EQ(found.kind, PictureDecoder::Examination::NotAPicture);
    limits.jpegScanBlocks = 1000 * 800 / 64 * 12;
    EXPECT_FALSE(PictureDecoder::decodeWholeBytes(progressive, asShown, found, limits).isNull());

    // The pixel bounds, for any format and for all but JPEG.
    limits = {};
    limits.pixels = 1000 * 800 - 1;
    EXPECT_TRUE(PictureDecoder::decodeWholeBytes(progressive, asShown, found, limits).isNull());
    EXPECT_EQ(found.kind, PictureDecoder::Examination::TooLarge);
    limits = {};
    limits.otherPixels = 1000 * 800 - 1;
    EXPECT_FALSE(PictureDecoder::decodeWholeBytes(progressive, asShown, found, limits).isNull());
    const QByteArray png = encoded(noise(1000, 800), "PNG");
    EXPECT_TRUE(PictureDecoder::decodeWholeBytes(png, asShown, found, limits).isNull());
    EXPECT_EQ(found.kind, PictureDecoder::Examination::TooLarge);
    EXPECT_TRUE(found.reason().startsWith(QStringLiteral("too large (1000×800")))
        << found.reason().toStdString();
}

// The centred square of a picture as shown, at most `side`: of a JPEG (decoded there alone, at a
// quarter of its size) and of a PNG (decoded whole and cut).
TEST(PictureDecoderTest, TheCentredSquareIsCutFromThePictureAsShown)
{
    QImage picture(1600, 1000, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    {
        QPainter painter(&picture);
        painter.fillRect(0, 0, 300, 1000, QColor(255, 0, 0)); // cut away: the bands at the ends
        painter.fillRect(1300, 0, 300, 1000, QColor(255, 0, 0));
        painter.fillRect(300, 0, 500, 500, QColor(0, 255, 0)); // the square's top left quarter
    }
    for (const char* format : {"JPEG", "PNG"}) {
        SCOPED_TRACE(format);
        PictureDecoder::Examination found;
        const QImage square =
            PictureDecoder::decodeCentredSquare(encoded(picture, format), 250, found);
        ASSERT_EQ(square.size(), QSize(250, 250)) << found.reason().toStdString();
        const auto near = [](QColor seen, QColor expected) {
            return std::abs(seen.red() - expected.red()) < 40
                   && std::abs(seen.green() - expected.green()) < 40
                   && std::abs(seen.blue() - expected.blue()) < 40;
        };
        for (const int x : {3, 246})
            EXPECT_FALSE(near(square.pixelColor(x, 200), QColor(255, 0, 0))) << x;
        EXPECT_TRUE(near(square.pixelColor(60, 60), QColor(0, 255, 0)));
        EXPECT_TRUE(near(square.pixelColor(190, 190), QColor(0, 0, 255)));

        // Smaller than `side`: its own shorter side.
        EXPECT_EQ(PictureDecoder::decodeCentredSquare(encoded(picture, format), 4000, found).size(),
                  QSize(1000, 1000));
    }
}

// A JPEG is whole when the JPEG library decodes it to its end. Stray bytes between segments, as
// some editors write them, do not make it cut off; data that ends inside the picture does.
TEST(PictureDecoderTest, CutOffJpegsAreToldFromOnesWithStrayBytes)
{
    const QByteArray whole = encoded(noise(200, 150), "JPEG");
    QByteArray stray = whole;
    const qsizetype quantTable = stray.indexOf("\xFF\xDB");
    ASSERT_GT(quantTable, 2);
    stray.insert(quantTable, QByteArray("\x00\x13junk", 6));
    const QByteArray tail = whole + QByteArray("trailing bytes after the end");

    struct Case {
        const char* what;
        QByteArray bytes;
        PictureDecoder::Examination::Kind kind;
    };
    const Case cases[] = {
        {"whole", whole, PictureDecoder::Examination::Whole},
        {"stray bytes between segments", stray, PictureDecoder::Examination::Whole},
        {"bytes after the end", tail, PictureDecoder::Examination::Whole},
        {"cut in the image data", whole.left(whole.size() * 6 / 10),
         PictureDecoder::Examination::CutOff},
        {"cut just before the end", whole.chopped(2), PictureDecoder::Examination::CutOff},
        {"cut in the header", whole.left(40), PictureDecoder::Examination::NotAPicture},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.write("a.jpg", c.bytes);
        EXPECT_EQ(PictureDecoder::examine(path).kind, c.kind);
        EXPECT_EQ(PictureDecoder::decodes(path), c.kind == PictureDecoder::Examination::Whole);
        EXPECT_EQ(PictureDecoder::decodeWholeStretched(path, QSize(16, 16)).isNull(),
                  c.kind != PictureDecoder::Examination::Whole);
    }
}

// A BMP as a writer lays it out: the file header, one of two info headers, the colour table or the
// bit masks, then the pixel rows (padded to 4 bytes, or run-length coded).
struct BmpShape {
    const char* what;
    int infoSize; // 12: the old OS/2 header with 16-bit fields; 40: the Windows one
    int bitsPerPixel;
    int width;
    int height;              // negative: rows stored top-down
    quint32 compression = 0; // 0 none, 1 RLE8, 3 bit fields
};

void PrintTo(const BmpShape& shape, std::ostream* out)
{
    *out << shape.what;
}

void putLe(QByteArray& bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += char((value >> (8 * i)) & 0xFF);
}

QByteArray bmpBytes(const BmpShape& s)
{
    QByteArray table; // greys from black to white
    if (s.bitsPerPixel <= 8) {
        const int last = (1 << s.bitsPerPixel) - 1;
        for (int i = 0; i <= last; ++i)
            putLe(table, quint32(i * 255 / last) * 0x010101u, s.infoSize == 12 ? 3 : 4);
    }
    if (s.compression == 3)
        for (const quint32 mask : {0xF800u, 0x07E0u, 0x001Fu})
            putLe(table, mask, 4);

    const int rows = std::abs(s.height);
    QByteArray pixels;
    if (s.compression == 1) {
        for (int y = 0; y < rows; ++y) {
            pixels += char(s.width);             // a run of the whole row ...
            pixels += char(y * 17 % 256);        // ... in one colour
            pixels += QByteArray("\x00\x00", 2); // end of the row
        }
        pixels += QByteArray("\x00\x01", 2); // end of the picture
    } else {
        const int rowBytes = (s.bitsPerPixel * s.width + 31) / 32 * 4;
        for (int i = 0; i < rowBytes * rows; ++i)
            pixels += char(i * 37 % 251);
    }

    QByteArray info;
    putLe(info, quint32(s.infoSize), 4);
    if (s.infoSize == 12) {
        putLe(info, quint32(s.width), 2);
        putLe(info, quint32(s.height), 2);
        putLe(info, 1, 2);
        putLe(info, quint32(s.bitsPerPixel), 2);
    } else {
        putLe(info, quint32(s.width), 4);
        putLe(info, quint32(s.height), 4);
        putLe(info, 1, 2);
        putLe(info, quint32(s.bitsPerPixel), 2);
        putLe(info, s.compression, 4);
        putLe(info, quint32(pixels.size()), 4);
        putLe(info, 2835, 4); // 72 dpi
        putLe(info, 2835, 4);
        putLe(info, 0, 4);
        putLe(info, 0, 4);
    }
    const quint32 pixelsAt = quint32(14 + info.size() + table.size());
    QByteArray file("BM");
    putLe(file, pixelsAt + quint32(pixels.size()), 4);
    putLe(file, 0, 4);
    putLe(file, pixelsAt, 4);
    return file + info + table + pixels;
}

// A BMP reader fills the rows a file lacks with whatever its buffer held and calls the picture
// decoded: only the pixel data the header declares tells a whole BMP from one cut short, at every
// bit depth, in both row orders, in both headers, uncompressed or run-length coded.
class BmpCompletenessTest : public ::testing::TestWithParam<BmpShape> {};

TEST_P(BmpCompletenessTest, WholeOnlyWhenTheFileHoldsTheDeclaredPixels)
{
    const QByteArray whole = bmpBytes(GetParam());
    const qsizetype pixelsAt = qsizetype(quint8(whole[10])) | (qsizetype(quint8(whole[11])) << 8);
    struct Variant {
        const char* what;
        QByteArray bytes;
        PictureDecoder::Examination::Kind kind;
    };
    const Variant variants[] = {
        {"whole", whole, PictureDecoder::Examination::Whole},
        {"bytes after the pixels", whole + QByteArray(7, 'x'), PictureDecoder::Examination::Whole},
        {"one byte short", whole.chopped(1), PictureDecoder::Examination::CutOff},
        {"half the pixels", whole.left(pixelsAt + (whole.size() - pixelsAt) / 2),
         PictureDecoder::Examination::CutOff},
    };
    TempFolder folder;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        const QString path = folder.write("avatar.jpg", v.bytes);
        const PictureDecoder::Examination found = PictureDecoder::examine(path);
        EXPECT_EQ(found.format, QByteArray("bmp"));
        EXPECT_EQ(found.kind, v.kind) << found.reason().toStdString();
        EXPECT_EQ(PictureDecoder::decodeWholeStretched(path, QSize(16, 16)).isNull(),
                  v.kind != PictureDecoder::Examination::Whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BmpCompletenessTest,
                         ::testing::Values(BmpShape{"1bit_bottom_up", 40, 1, 13, 7},
                                           BmpShape{"4bit_top_down", 40, 4, 13, -7},
                                           BmpShape{"8bit_bottom_up", 40, 8, 13, 7},
                                           BmpShape{"16bit_bit_fields_top_down", 40, 16, 13, -7, 3},
                                           BmpShape{"24bit_bottom_up", 40, 24, 13, 7},
                                           BmpShape{"24bit_top_down", 40, 24, 13, -7},
                                           BmpShape{"32bit_bottom_up", 40, 32, 13, 7},
                                           BmpShape{"32bit_top_down", 40, 32, 13, -7},
                                           BmpShape{"os2_header_8bit", 12, 8, 13, 7},
                                           BmpShape{"os2_header_24bit", 12, 24, 13, 7},
                                           BmpShape{"rle8_bottom_up", 40, 8, 13, 7, 1}),
                         [](const ::testing::TestParamInfo<BmpShape>& info) {
                             return std::string(info.param.what);
                         });

// The file that was reported: 273 bytes of a 16 by 16 picture of 24 bits, whose header declares
// 822. The check called it fine and the wall showed it with made-up pixels.
TEST(PictureDecoderTest, A273ByteBmpThatDeclares822IsCutOff)
{
    const QByteArray whole = bmpBytes({"24bit", 40, 24, 16, 16});
    ASSERT_EQ(whole.size(), 822);
    TempFolder folder;
    const QString path = folder.write("avatar.jpg", whole.left(273));
    const PictureDecoder::Examination found = PictureDecoder::examine(path);
    EXPECT_EQ(found.kind, PictureDecoder::Examination::CutOff);
    EXPECT_EQ(found.reason(), QStringLiteral("cut off: the BMP ends before the picture does"));
    EXPECT_FALSE(PictureDecoder::decodes(path));
}

} // namespace
} // namespace signwall
