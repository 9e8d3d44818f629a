/*
 * Passes setting values to readDrawSettings through a key lookup and checks the prizes, the name
 * masking flag and the error text that come back. One test goes through SettingsFile to cover the
 * file syntax; the others look keys up in a hash through settingsOf. A failed reading has to leave
 * an error that names a key and an empty prize list. The last test leaves the settings aside and
 * checks how many winners pressSize allows for one press.
 */
#include "draw/DrawSettings.h"

#include "settings/SettingsFile.h"

#include <QHash>

#include <gtest/gtest.h>

namespace signwall {
namespace {

// The lookup is how readDrawSettings sees the hash, so a test states just the keys it cares about.
DrawSettings settingsOf(const QHash<QString, QString>& values)
{
    return readDrawSettings([&](const QString& key) -> std::optional<QString> {
        // A missing key must stay distinct from an empty value: no Prize1 means no draw and no
        // error, while an empty Prize1 is malformed.
        if (!values.contains(key))
            return std::nullopt;
        return values.value(key);
    });
}

std::vector<std::tuple<int, QString, int, int>> prizesOf(const DrawSettings& settings)
{
    // Plain tuples let one EXPECT_EQ compare number, name, winners and perPress, order included.
    std::vector<std::tuple<int, QString, int, int>> prizes;
    for (const DrawPrize& prize : settings.prizes)
        prizes.emplace_back(prize.number, prize.name, prize.winners, prize.perPress);
    return prizes;
}

// The settings file as the wall reads it, through its own reader: blanks and quotes around a
// value are the reader's, commas and the fields' blanks the draw's.
TEST(DrawSettings, ReadsPrizesInOrderFromTheSettingsFile)
{
    // The lines differ on purpose: a key in lower case, a quoted value with stray blanks, and
    // full-width commas between the fields.
    const SettingsFile file = SettingsFile::parse("[Draw]\n"
                                                  "Prize1=一等奖, 3\n"
                                                  "prize2 = \"二等奖 ,10 , 5\"\n"
                                                  "Prize3=三等奖，20，20\n"
                                                  "MaskNames=Yes\n");
    const DrawSettings settings = readDrawSettings(
        [&](const QString& key) { return file.value(QStringLiteral("Draw"), key); });
    EXPECT_EQ(settings.error, QString());
    EXPECT_TRUE(settings.offered());
    EXPECT_TRUE(settings.maskNames);
    // Prize1 names no third field and so reads as 0 per press, which pressSize takes as no limit
    // of the prize's own.
    const std::vector<std::tuple<int, QString, int, int>> expected = {
        {1, QStringLiteral("一等奖"), 3, 0},
        {2, QStringLiteral("二等奖"), 10, 5},
        {3, QStringLiteral("三等奖"), 20, 20}};
    EXPECT_EQ(prizesOf(settings), expected);
}

TEST(DrawSettings, NoPrizeIsNoDrawAndNoError)
{
    const DrawSettings settings = settingsOf({});
    EXPECT_EQ(settings.error, QString());
    EXPECT_FALSE(settings.offered());
    EXPECT_FALSE(settings.maskNames);
}

TEST(DrawSettings, MaskNamesTakesTheWallsYesAndNo)
{
    // An empty value counts as no, whereas an unknown word such as "maybe" is an error in the
    // malformed cases below.
    const struct {
        QString value;
        bool mask;
    } cases[] = {{"yes", true}, {"ON", true},   {"1", true},  {"true", true},
                 {"no", false}, {"Off", false}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // The prize line is valid, so an error here could come from MaskNames alone.
        const DrawSettings settings =
            settingsOf({{"Prize1", QStringLiteral("奖, 1")}, {"MaskNames", c.value}});
        EXPECT_EQ(settings.error, QString());
        EXPECT_EQ(settings.maskNames, c.mask);
    }
}

// Any malformed line makes the whole draw invalid, naming its key, with no prize left to offer.
TEST(DrawSettings, MalformedLineInvalidatesTheWholeDraw)
{
    // Numbers have bounds as well as a form: 100001 winners are too many, and 4 per press exceeds
    // a count of 3.
    const struct {
        const char* what;
        QHash<QString, QString> values;
        // With Prize1 and Prize3 the message names Prize3, the line after the gap; with Prize2
        // alone it names the absent Prize1.
        QString named; // what the message must name
    } cases[] = {
        {"no count", {{"Prize1", "一等奖"}}, "Prize1"},
        {"an empty line", {{"Prize1", ""}}, "Prize1"},
        {"count zero", {{"Prize1", "一等奖, 0"}}, "Prize1"},
        {"count negative", {{"Prize1", "一等奖, -3"}}, "Prize1"},
        {"count in words", {{"Prize1", "一等奖, three"}}, "Prize1"},
        {"count not whole", {{"Prize1", "一等奖, 3.5"}}, "Prize1"},
        {"count in full-width digits", {{"Prize1", "一等奖, ３"}}, "Prize1"},
        {"count too large", {{"Prize1", "一等奖, 100001"}}, "Prize1"},
        {"count far too large", {{"Prize1", "一等奖, 99999999999999"}}, "Prize1"},
        {"per press zero", {{"Prize1", "一等奖, 3, 0"}}, "Prize1"},
        {"per press above the count", {{"Prize1", "一等奖, 3, 4"}}, "Prize1"},
        {"per press empty", {{"Prize1", "一等奖, 3,"}}, "Prize1"},
        {"no name", {{"Prize1", " , 3"}}, "Prize1"},
        {"four fields", {{"Prize1", "一等奖, 3, 1, 2"}}, "Prize1"},
        {"a bad second line after a good one",
         {{"Prize1", "一等奖, 3"}, {"Prize2", "二等奖"}},
         "Prize2"},
        {"a gap", {{"Prize1", "一等奖, 3"}, {"Prize3", "三等奖, 3"}}, "Prize3"},
        {"no first prize", {{"Prize2", "二等奖, 3"}}, "Prize1"},
        {"a gap far on", {{"Prize1", "一等奖, 3"}, {"Prize99", "末等奖, 3"}}, "Prize99"},
        {"MaskNames neither yes nor no",
         {{"Prize1", "一等奖, 3"}, {"MaskNames", "maybe"}},
         "MaskNames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DrawSettings settings = settingsOf(c.values);
        EXPECT_TRUE(settings.error.contains(c.named)) << settings.error.toStdString();
        EXPECT_FALSE(settings.offered());
        // Prizes read before the bad line are dropped too, as with a good Prize1 followed by a bad
        // Prize2.
        EXPECT_TRUE(settings.prizes.empty());
    }
}

TEST(DrawSettings, PressDrawsWhatRemainsAsFarAsTheScreenShows)
{
    // The size is the smallest of the three numbers, with 0 per press left out: 5, 3 and 12 give
    // 3, while 0, 10 and 6 give 6. A screen of 0 counts as 1, so 4 remaining still give 1.
    const struct {
        int perPress;
        int remaining;
        int screenCap;
        int size;
    } cases[] = {
        {0, 10, 6, 6},  // all that remain, cut to the screen
        {0, 3, 6, 3},   // all that remain
        {5, 10, 12, 5}, // the prize's own number
        {5, 3, 12, 3},  // no more than remain
        {8, 10, 6, 6},  // nor than the screen shows
        {0, 0, 6, 0},   // nothing left
        {0, 4, 0, 1},   // a screen that shows none still draws one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.perPress << " a press, " << c.remaining << " left, "
                                        << c.screenCap << " on the screen");
        DrawPrize prize;
        // The prize's total stays at 10 throughout, so the sizes follow from the remaining count
        // passed in.
        prize.winners = 10;
        prize.perPress = c.perPress;
        EXPECT_EQ(pressSize(prize, c.remaining, c.screenCap), c.size);
    }
}

} // namespace
} // namespace signwall
