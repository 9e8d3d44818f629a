#include "base/PictureDecoder.h"
#include "support/TempFolder.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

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

    const QImage tile = PictureDecoder::decodeStretched(png, QSize(111, 111));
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
        EXPECT_TRUE(PictureDecoder::decodeStretched(path, QSize(111, 111)).isNull());
    }
}

TEST(PictureDecoderTest, LargePhotosAreDecodedStraightToTheSizeTheyAreShownAt)
{
    TempFolder folder;
    // Past the image reader's allocation limit at full size (8000 x 6000 x 4 bytes).
    const QString huge = folder.write("huge.jpg", bigJpeg(8000, 6000));
    const QImage tile = PictureDecoder::decodeStretched(huge, QSize(177, 177));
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
    EXPECT_FALSE(PictureDecoder::decodeStretched(hugePng, QSize(177, 177)).isNull());
}

} // namespace
} // namespace signwall
