#include "base/JoinCode.h"
#include "support/QrReader.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

// What attendees will scan: every address comes back from a real QR decoder byte for byte,
// punctuation of queries and non-ASCII included, with error correction M or better.
TEST(JoinCode, AddressesReadBackExactly)
{
    const QString addresses[] = {
        QStringLiteral("https://example.org/signin?event=demo-event"),
        QStringLiteral("https://example.org/s?a=1&b=2;c=3#top"),
        QStringLiteral("HTTPS://EXAMPLE.ORG/SIGNIN?EVENT=A1"), // an upper-case run packs tighter
        QStringLiteral("https://example.org/签到?活动=春节联欢"),
        QStringLiteral("1234567890"),
        QStringLiteral("https://example.org/")
            + QString(180, QLatin1Char('x')), // as long as a settings line allows
    };
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        const JoinCode code = JoinCode::encode(address);
        ASSERT_EQ(code.problem(), JoinCode::Problem::None);
        EXPECT_EQ(code.address(), address);
        EXPECT_EQ(code.modules(), 17 + 4 * code.version());
        EXPECT_TRUE(code.correction() == 'M' || code.correction() == 'Q'
                    || code.correction() == 'H')
            << code.correction();
        EXPECT_EQ(test::readQrCodes(code.render(JoinCode::smallestModulePixels)),
                  QStringList{address});
    }
}

// The correction is raised while the code keeps its size: a short address gets more than M, an
// address that fills the largest code at M stays at M.
TEST(JoinCode, CorrectionIsRaisedWhenItCostsNoSize)
{
    const JoinCode shortCode = JoinCode::encode(QStringLiteral("https://ex.org/j?e=7"));
    EXPECT_NE(shortCode.correction(), 'M');
    const JoinCode largest = JoinCode::encode(QString(2331, QLatin1Char('a')));
    EXPECT_EQ(largest.problem(), JoinCode::Problem::None);
    EXPECT_EQ(largest.version(), 40);
    EXPECT_EQ(largest.correction(), 'M');
}

TEST(JoinCode, EmptyOrOverlongAddressGivesNoCode)
{
    const struct {
        const char* what;
        QString address;
        JoinCode::Problem problem;
    } cases[] = {
        {"empty", QString(), JoinCode::Problem::Empty},
        {"one byte past the largest code at M", QString(2332, QLatin1Char('a')),
         JoinCode::Problem::TooLong},
        {"far too long", QString(10000, QLatin1Char('a')), JoinCode::Problem::TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JoinCode code = JoinCode::encode(c.address);
        EXPECT_EQ(code.problem(), c.problem);
        EXPECT_TRUE(code.isNull());
        EXPECT_TRUE(code.render(4).isNull());
        EXPECT_EQ(code.modulePixelsWithin(1000), 0);
    }
}

// Each module is a whole square of pixels, pure black or white, inside a white quiet zone of four
// modules; the module size is the largest that fits the space.
TEST(JoinCode, RenderingIsWholePixelsWithAQuietZone)
{
    const JoinCode code = JoinCode::encode(QStringLiteral("https://example.org/signin?event=9"));
    const int side = code.modules() + 2 * JoinCode::quietModules;
    for (const int module : {1, 3, 7}) {
        SCOPED_TRACE(module);
        const QImage image = code.render(module);
        ASSERT_EQ(image.size(), QSize(side * module, side * module));
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int mx = x / module - JoinCode::quietModules;
                const int my = y / module - JoinCode::quietModules;
                const bool inCode =
                    mx >= 0 && my >= 0 && mx < code.modules() && my < code.modules();
                const int expected = inCode && code.isDark(mx, my) ? 0 : 255;
                ASSERT_EQ(qGray(image.pixel(x, y)), expected) << x << "," << y;
            }
        }
        EXPECT_EQ(code.modulePixelsWithin(side * module), module);
        EXPECT_EQ(code.modulePixelsWithin(side * module + side - 1), module);
        EXPECT_EQ(code.modulePixelsWithin(side * module - 1), module - 1);
    }
    // The finder pattern's corner: dark at the code's top-left module.
    EXPECT_TRUE(code.isDark(0, 0));
    EXPECT_FALSE(code.isDark(7, 7));
}

} // namespace
} // namespace signwall
