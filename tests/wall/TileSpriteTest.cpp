#include "RenderTestSupport.h"

#include "support/Platform.h"
#include "wall/TileSprite.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

namespace signwall::test {
namespace {

constexpr QRgb kBlue = 0xFF2040E0;
constexpr QRgb kWhite = 0xFFFFFFFF;

// The card's absolute corners as the window's layout defines them, written out independently of
// the sprite's own transform: centre of the scaled card plus or minus the turned half-extents.
TEST(TileSpriteGeometry, CardTransformCarriesCornersToTheLayoutsAbsoluteRectangle)
{
    struct Case {
        double scale;
        int turn;
    };
    for (const Case c :
         {Case{1.0, 0}, Case{1.3, 14}, Case{1.59, -15}, Case{1.45, 7}, Case{1.3, -1}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " turn " << c.turn);
        const double w = 121, h = 145, t = c.turn * std::numbers::pi / 180;
        const double cx = c.scale * w / 2, cy = c.scale * h / 2;
        const double a = c.scale / 2 * (w * std::cos(t) - h * std::sin(t));
        const double b = c.scale / 2 * (w * std::sin(t) + h * std::cos(t));
        const QTransform transform = TileSprite::cardTransform(c.scale, c.turn);
        const QPointF topLeft = transform.map(QPointF(0, 0));
        const QPointF bottomRight = transform.map(QPointF(w, h));
        EXPECT_NEAR(topLeft.x(), cx - a, 1e-9);
        EXPECT_NEAR(topLeft.y(), cy - b, 1e-9);
        EXPECT_NEAR(bottomRight.x(), cx + a, 1e-9);
        EXPECT_NEAR(bottomRight.y(), cy + b, 1e-9);
        // A clockwise turn moves the top-right corner down.
        const QPointF topRight = transform.map(QPointF(w, 0));
        if (c.turn > 0) {
            EXPECT_GT(topRight.y(), topLeft.y());
        }
    }
}

struct Placement {
    double scale;
    int turn;
    qreal dpr;
};

void PrintTo(const Placement& p, std::ostream* out)
{
    *out << "scale " << p.scale << ", turn " << p.turn << ", ratio " << p.dpr;
}

std::string placementName(const testing::TestParamInfo<Placement>& info)
{
    const Placement& p = info.param;
    return "scale" + std::to_string(int(std::lround(p.scale * 100))) + "_turn"
           + (p.turn < 0 ? "Minus" + std::to_string(-p.turn) : std::to_string(p.turn)) + "_ratio"
           + std::to_string(int(std::lround(p.dpr * 10)));
}

class TileSpritePlacement : public testing::TestWithParam<Placement> {
protected:
    TempFolder folder;
};

TEST_P(TileSpritePlacement, DrawsCardPictureAndShadowWhereTheTransformPutsThem)
{
    const Placement p = GetParam();
    TileLook look;
    look.scale = p.scale;
    look.turn = p.turn;
    look.picture = decodedAvatar(solidPicture(folder, "blue.jpg", kBlue), look.scale, p.dpr);
    const TileSprite sprite = TileSprite::build(look, p.dpr);
    const QImage& image = sprite.image();
    ASSERT_FALSE(sprite.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.devicePixelRatio(), p.dpr);
    EXPECT_FALSE(showsPlaceholder(sprite, look));

    struct Point {
        QPointF local;
        QRgb expected;
    };
    const Point points[] = {{{60.5, 60.5}, kBlue}, {{12, 12}, kBlue},   {{109, 109}, kBlue},
                            {{60.5, 130}, kWhite}, {{118, 72}, kWhite}, {{2.5, 72}, kWhite}};
    for (const Point& point : points) {
        const QRgb pixel = image.pixel(spritePixel(sprite, look, point.local));
        EXPECT_TRUE(near(pixel, point.expected, 12) && qAlpha(pixel) == 255)
            << "card point " << point.local.x() << "," << point.local.y() << " is "
            << rgbText(pixel).toStdString();
    }

    // The shadow shows beyond the card and reaches no more than 6 logical pixels past its rounded
    // edge (one device pixel more for the antialiased edge). Distances are measured in card
    // coordinates, then scaled.
    const QTransform toCard = TileSprite::cardTransform(p.scale, p.turn).inverted();
    const QRectF core(8, 8, 121 - 16, 145 - 16); // the card less its corner radius
    double furthest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                continue;
            const QPointF at =
                toCard.map((QPointF(x + 0.5, y + 0.5) + sprite.deviceOffset()) / p.dpr);
            const double dx = std::max({core.left() - at.x(), at.x() - core.right(), 0.0});
            const double dy = std::max({core.top() - at.y(), at.y() - core.bottom(), 0.0});
            furthest = std::max(furthest, (std::hypot(dx, dy) - 8) * p.scale);
        }
    }
    EXPECT_GT(furthest, 3.0);
    EXPECT_LE(furthest, 6.0 + 1.0 / p.dpr);

    // Its logical bounds cover every device pixel it draws, wherever the card stands.
    for (const QPointF position : {QPointF(17, 23), QPointF(-40, 300), QPointF(0.5, 0.25)}) {
        const QRect pixels = sprite.deviceRect(position);
        const QRectF covered(QPointF(pixels.topLeft()) / p.dpr, QSizeF(pixels.size()) / p.dpr);
        EXPECT_TRUE(QRectF(sprite.boundsAt(position)).contains(covered));
    }
}

INSTANTIATE_TEST_SUITE_P(ScalesTurnsAndRatios, TileSpritePlacement,
                         testing::Values(Placement{1.3, 0, 1}, Placement{1.59, -15, 1},
                                         Placement{1.45, 14, 2}, Placement{1.3, 7, 1.5}),
                         placementName);

TEST(TileSpriteRatio, HighDpiSpriteHasTwiceThePixelsForTheSameLogicalSize)
{
    TileLook look;
    look.scale = 1.5;
    look.turn = 9;
    const TileSprite one = TileSprite::build(look, 1);
    const TileSprite two = TileSprite::build(look, 2);
    EXPECT_NEAR(two.image().width(), 2 * one.image().width(), 3);
    EXPECT_NEAR(two.image().height(), 2 * one.image().height(), 3);
    EXPECT_EQ(TileSprite::pictureSize(1.5, 2), QSize(333, 333));
    EXPECT_EQ(TileSprite::pictureSize(1.59, 1), QSize(176, 176));
}

class TileSpritePicture : public testing::Test {
protected:
    TileLook lookFor(const QString& file, const QString& name = QStringLiteral("Anna"))
    {
        TileLook look;
        look.name = name;
        look.scale = 1.3;
        if (!file.isEmpty())
            look.picture = decodedAvatar(file, look.scale, 1);
        return look;
    }
    QRgb at(const TileSprite& sprite, const TileLook& look, QPointF local)
    {
        return sprite.image().pixel(spritePixel(sprite, look, local));
    }
    int inkInLabel(const TileSprite& sprite, const TileLook& look)
    {
        int ink = 0;
        for (double y = 117; y < 140; y += 0.5)
            for (double x = 6; x < 115; x += 0.5)
                ink += isTextInk(at(sprite, look, QPointF(x, y)));
        return ink;
    }

    TempFolder folder;
};

TEST_F(TileSpritePicture, PictureIsStretchedToTheSquareWithoutKeepingProportions)
{
    QImage halves(640, 480, QImage::Format_RGB32);
    halves.fill(Qt::red);
    for (int y = 0; y < 480; ++y)
        for (int x = 320; x < 640; ++x)
            halves.setPixel(x, y, kBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    halves.save(&buffer, "PNG");
    const TileLook look = lookFor(folder.write("halves.jpg", bytes));
    const TileSprite sprite = TileSprite::build(look, 1);
    EXPECT_TRUE(near(at(sprite, look, {30, 60}), 0xFFFF0000, 12));
    EXPECT_TRUE(near(at(sprite, look, {90, 60}), kBlue, 12));
    // Kept proportions would leave white bands above and below a 111 by 83 picture.
    EXPECT_TRUE(near(at(sprite, look, {30, 7}), 0xFFFF0000, 12));
    EXPECT_TRUE(near(at(sprite, look, {90, 114}), kBlue, 12));
}

// Whatever keeps the avatar from decoding, the attendee still appears: the card, a stand-in
// picture and the name.
TEST_F(TileSpritePicture, UndecodableAvatarShowsPlaceholderAndName)
{
    const QByteArray jpeg = jpegBytes(64, 64, 0x336699);
    // A photo-like picture whose download broke off two thirds of the way: the JPEG reader would
    // still make a picture of it, with the missing rows grey.
    QImage photo(240, 240, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * y) % 256, (y * 5) % 256));
    QByteArray photoBytes;
    QBuffer buffer(&photoBytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 90);
    struct Case {
        const char* what;
        QString file;
    };
    const Case cases[] = {
        {"missing file", folder.path() + "nobody.jpg"},
        {"empty file", folder.write("empty.jpg")},
        {"not a picture", folder.write("text.jpg", "<html>404 Not Found</html>")},
        {"cut off after the header", folder.write("cut.jpg", jpeg.left(120))},
        {"cut off in the picture",
         folder.write("half.jpg", photoBytes.left(photoBytes.size() * 2 / 3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TileLook look = lookFor(c.file);
        const TileSprite sprite = TileSprite::build(look, 1);
        EXPECT_TRUE(showsPlaceholder(sprite, look));
        const QRgb corner = at(sprite, look, {10, 10});
        EXPECT_TRUE(qRed(corner) == qGreen(corner) && qGreen(corner) == qBlue(corner)
                    && qRed(corner) > 180 && qRed(corner) < 250)
            << "placeholder background is " << rgbText(corner).toStdString();
        EXPECT_TRUE(near(at(sprite, look, {118, 60}), kWhite, 2)) << "the card is still white";
        EXPECT_GT(inkInLabel(sprite, look), 20) << "the name is still written";
    }
}

TEST_F(TileSpritePicture, TileWithoutPictureYetShowsPlainCard)
{
    const TileLook look = lookFor(QString(), QString());
    const TileSprite sprite = TileSprite::build(look, 1);
    EXPECT_FALSE(showsPlaceholder(sprite, look));
    EXPECT_TRUE(near(at(sprite, look, {60, 60}), kWhite, 0));
}

// JPEG decodes straight to the small size; other formats decode at full size first, which the
// image reader's default allocation limit (128 MB) would refuse for a big PNG.
TEST_F(TileSpritePicture, VeryLargePicturesStillShow)
{
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"8000 by 6000 JPEG", jpegBytes(8000, 6000, 0x2040E0)},
        {"8000 by 6000 PNG", pngBytes(8000, 6000, 0x2040E0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TileLook look = lookFor(folder.write("big.jpg", c.bytes));
        const TileSprite sprite = TileSprite::build(look, 1);
        EXPECT_FALSE(showsPlaceholder(sprite, look));
        EXPECT_TRUE(near(at(sprite, look, {60, 60}), kBlue, 12));
    }
}

// Missing glyphs come out as identical boxes; real ones differ from each other.
TEST_F(TileSpritePicture, ChineseNamesDrawRealGlyphs)
{
    const TileLook small = lookFor(QString(), QStringLiteral("小"));
    const TileLook bright = lookFor(QString(), QStringLiteral("明"));
    const TileSprite a = TileSprite::build(small, 1);
    const TileSprite b = TileSprite::build(bright, 1);
    EXPECT_GT(inkInLabel(a, small), 10);
    EXPECT_GT(inkInLabel(b, bright), 10);
    int differing = 0;
    for (double y = 117; y < 140; y += 0.5)
        for (double x = 6; x < 115; x += 0.5)
            differing += at(a, small, {x, y}) != at(b, bright, {x, y});
    EXPECT_GT(differing, 20);
}

// The emoji font's glyphs are colour bitmaps; they must survive the card's turn and scale.
TEST_F(TileSpritePicture, EmojiDrawInColourAtEveryTurn)
{
    if (underWine())
        GTEST_SKIP() << wineColourEmojiCrash;
    for (const int turn : {0, 11, -15}) {
        SCOPED_TRACE(turn);
        TileLook look = lookFor(QString(), QStringLiteral("小明\U0001F600"));
        look.turn = turn;
        look.scale = 1.59;
        const TileSprite sprite = TileSprite::build(look, 1);
        int yellow = 0;
        for (double y = 117; y < 140; y += 0.5)
            for (double x = 6; x < 115; x += 0.5) {
                const QRgb p = at(sprite, look, {x, y});
                yellow += qRed(p) > 200 && qGreen(p) > 140 && qBlue(p) < 110;
            }
        EXPECT_GT(yellow, 10);
        EXPECT_GT(inkInLabel(sprite, look), 10);
    }
}

// A name too long for the 24-high label wraps and is drawn whole: its lines rise over the
// picture's lower edge instead of being cut off or elided. The ink of the whole name matches the
// ink of its words drawn one by one.
TEST_F(TileSpritePicture, LongNameWrapsAndIsDrawnWhole)
{
    const QString white = solidPicture(folder, "white.jpg", kWhite);
    auto inkOnCard = [&](const QString& name, int* overPicture = nullptr) {
        const TileLook look = lookFor(white, name);
        const TileSprite sprite = TileSprite::build(look, 1);
        int ink = 0;
        for (double y = 0; y < 145; y += 0.5)
            for (double x = 0; x < 121; x += 0.5) {
                const bool text = isTextInk(at(sprite, look, {x, y}));
                ink += text;
                if (overPicture && y < 116)
                    *overPicture += text;
            }
        return ink;
    };
    int overPicture = 0;
    const int whole =
        inkOnCard(QStringLiteral("Maximilian Alexander Montgomery-Fitzgerald"), &overPicture);
    const int words = inkOnCard(QStringLiteral("Maximilian"))
                      + inkOnCard(QStringLiteral("Alexander"))
                      + inkOnCard(QStringLiteral("Montgomery-Fitzgerald"));
    EXPECT_GT(overPicture, 10);
    EXPECT_NEAR(whole, words, words * 0.1);
    // A single word wider than the label is broken, not run off the card's sides.
    const QString wide = QStringLiteral("Wolfeschlegelsteinhausenbergerdorff");
    EXPECT_NEAR(inkOnCard(wide),
                inkOnCard(QStringLiteral("Wolfeschlegelstein"))
                    + inkOnCard(QStringLiteral("hausenbergerdorff")),
                inkOnCard(wide) * 0.12);
}

} // namespace
} // namespace signwall::test
