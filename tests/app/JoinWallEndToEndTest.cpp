#include "app/EndToEndFixture.h"
#include "support/BrowserSignIn.h"
#include "support/JoinProcess.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace signwall {
namespace {

using test::WallProcess;

const QString event = QStringLiteral("活动1");
// The photo: one saturated colour that nothing else on the wall has (the background is black,
// the cards white, their shadows grey).
constexpr QRgb photoColour = qRgb(230, 20, 190);

// Pixels of `shot` in `area` that are the photo's colour at any opacity over the black wall:
// red well above green, blue in the photo's proportion to red. A card that has only started to
// fade in counts.
int photoPixels(const QImage& shot, QRect area)
{
    area &= shot.rect();
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            found += r >= 40 && g * 4 < r && b * 10 >= r * 6 && b * 10 <= r * 10;
        }
    return found;
}

// The two programs of an event side by side, meeting only in the database: signwall-join serving
// the page of 活动1, the real wall showing 活动1 on a private X server, both on one private
// MariaDB. A phone's sign-in in headless Chromium becomes a card on the wall.
class JoinWallEndToEndTest : public test::EndToEndFixture {
protected:
    JoinWallEndToEndTest() : EndToEndFixture("1280x800x24") {}

    void SetUp() override
    {
        if (const QString missing = test::BrowserSignIn::missing(); !missing.isEmpty())
            GTEST_SKIP() << "no browser to drive: " << missing.toStdString();
        EndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        db.createJoinUser();
        join.writeSettings(db.settings(), QLatin1String(test::PrivateMariaDb::joinUser),
                           QLatin1String(test::PrivateMariaDb::joinPassword), {event});
        ASSERT_EQ(join.initDb(), 0) << join.standardError().toStdString();
        ASSERT_TRUE(join.start()) << join.standardError().toStdString();
        writeSettings();
    }

    test::JoinProcess join;
    test::TempFolder files;
};

TEST_F(JoinWallEndToEndTest, ABrowserSignInBecomesACardWithItsPhoto)
{
    wall.start({WallProcess::launchCode(), event});
    const QRect window = clientArea();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_EQ(photoPixels(screenshot("join-wall-before.png"), window), 0);

    const QString photo = files.write("photo.jpg", test::jpegBytes(1200, 900, photoColour));
    const QString name = QStringLiteral("小红");
    test::BrowserSignIn browser;
    browser.start(join.pageUrl(event),
                  {"--scripts", "on", "--phone", "--name", name, "--photo", photo});

    // The screen, from the tap on: when the photo's colour first shows. The picture in pic/ keeps
    // the time the wall's poller wrote its download.
    const QString picture = wall.folder().path() + QStringLiteral("pic/") + name + ".jpg";
    std::optional<qint64> onScreenAt;
    bool browserEnded = false;
    QElapsedTimer waited;
    waited.start();
    while (!onScreenAt && waited.elapsed() < 90000) {
        if (photoPixels(screenshot("join-wall-e2e.png"), window) >= 100)
            onScreenAt = QDateTime::currentMSecsSinceEpoch();
        if (!browserEnded && !browser.running()) {
            browserEnded = true;
            browser.finish(0);
            if (browser.result().value("after").toObject().value("done").toString().isEmpty())
                break; // the sign-in failed: nothing is coming
        }
    }
    ASSERT_TRUE(browser.finish(60000)) << browser.result().value("failure").toString().toStdString()
                                       << browser.errors().toStdString();
    const QJsonObject after = browser.result().value("after").toObject();
    ASSERT_EQ(after.value("done").toString(), QStringLiteral("签到成功"))
        << after.value("error").toString().toStdString();
    ASSERT_TRUE(onScreenAt) << "the photo never showed on the wall";

    // The card is the attendee's: the photo whole on a card, not a placeholder. The wall keeps
    // the picture under the name.
    const QImage shot = screenshot("join-wall-e2e.png");
    EXPECT_GE(photoPixels(shot, window), 3000);
    ASSERT_TRUE(QFileInfo::exists(picture));

    const qint64 signedInAt = qint64(browser.result().value("signedInAt").toDouble() * 1000);
    const qint64 downloadedAt = QFileInfo(picture).lastModified().toMSecsSinceEpoch();
    const qint64 toScreen = *onScreenAt - signedInAt;
    const qint64 toDownloaded = downloadedAt - signedInAt;
    RecordProperty("sign_in_to_download_ms", int(toDownloaded));
    RecordProperty("sign_in_to_screen_ms", int(toScreen));
    std::printf("signed in -> downloaded by the wall: %lld ms, -> seen on screen: %lld ms\n",
                static_cast<long long>(toDownloaded), static_cast<long long>(toScreen));
    // The wall's own steps with one attendee: the poller's next pass (2 s between passes, half a
    // second for the row) downloads it within some 2.5 s, and the next intake tick (every 2 s)
    // takes it in and starts the card's fade-in: some 4.5 s in all, against a goal of 6 s. The
    // screenshots see it late by their own time; the bounds only say that nothing hung.
    EXPECT_LT(toDownloaded, 2500 + 4000);
    EXPECT_LT(toScreen, 6000 + 6000);
}

} // namespace
} // namespace signwall
