#include "join/NameRule.h"

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

struct NameCase {
    const char* label;
    QByteArray typed; // the form field's bytes
    std::optional<QString> stored;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.label;
}

QByteArray repeated(const char* utf8, int times)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i)
        bytes += utf8;
    return bytes;
}

std::optional<QString> kept(const QByteArray& utf8)
{
    return QString::fromUtf8(utf8);
}

const std::optional<QString> refused;

class NameRuleCase : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameRuleCase, StoresTheTrimmedNameOrRefusesIt)
{
    EXPECT_EQ(NameRule::fromUtf8(GetParam().typed), GetParam().stored);
}

const NameCase cases[] = {
    // Names as people type them, kept exactly.
    {"Chinese", "张三", kept("张三")},
    {"BlanksTrimmed", "  张三 ", kept("张三")},
    {"FullWidthSpaceTrimmed", "\u3000张三\u3000", kept("张三")},
    {"TrailingNewlineTrimmed", "张三\r\n", kept("张三")},
    {"InnerSpaceKept", "Tom  Lee", kept("Tom  Lee")},
    {"ComposedAccent", "Zoë", kept("Zoë")},
    {"CombiningAccent", "Zoe\u0308", kept("Zoe\u0308")},
    {"Emoji", "🎉 Lin", kept("🎉 Lin")},
    {"EmojiJoinedByZwj", "👨‍👩‍👧", kept("👨‍👩‍👧")},
    {"EmojiWithSkinTone", "👍🏽", kept("👍🏽")},
    {"FlagOfScotlandTags", "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
     kept("🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F")},
    {"PersianWithZwnj", "مریم\u200Cجان", kept("مریم\u200Cجان")},
    {"Arabic", "علي", kept("علي")},
    // Only text to the database and the wall: stored as typed.
    {"SqlLooking", "'); DROP TABLE qd_detail;--", kept("'); DROP TABLE qd_detail;--")},
    {"ScriptTag", "<script>alert(1)</script>", kept("<script>alert(1)</script>")},
    {"QuotesAndBackslash", "O'Brien \"\\\"", kept("O'Brien \"\\\"")},
    {"PercentAndUnderscore", "100%_x", kept("100%_x")},
    // The length, in code points.
    {"ThirtyTwoChinese", repeated("字", 32), kept(repeated("字", 32))},
    {"ThirtyThreeChinese", repeated("字", 33), refused},
    {"ThirtyTwoEmoji", repeated("😀", 32), kept(repeated("😀", 32))},
    {"ThirtyThreeEmoji", repeated("😀", 33), refused},
    {"ThirtyTwoAfterTrimming", "  " + repeated("a", 32) + "  ", kept(repeated("a", 32))},
    {"StackedMarks", "e" + repeated("\u0301", 40), refused},
    // Empty or blank.
    {"Empty", "", refused},
    {"Spaces", "   ", refused},
    {"FullWidthSpace", "\u3000", refused},
    {"TabsAndNewlines", "\t\n", refused},
    {"LoneJoiner", "\u200D", refused},
    {"LoneMark", "\u0301", refused},
    // Nothing a wall would show: fillers, zero-width and tag characters alone.
    {"HangulFiller", "\u3164", refused},
    {"HangulChoseongFiller", "\u115F", refused},
    {"HangulJungseongFiller", "\u1160", refused},
    {"HalfwidthHangulFiller", "\uFFA0", refused},
    {"BrailleBlank", "\u2800", refused},
    {"FillersAndSpaces", "\u3164 \u2800\u3000\uFFA0", refused},
    {"FillerWithMark", "\u3164\u0301", refused},
    {"ZeroWidthNonJoinerAlone", "\u200C\u200C", refused},
    {"TagsAlone", "\U000E0067\U000E0062\U000E007F", refused},
    {"FillerBesideLetters", "张\u3164三", kept("张\u3164三")},
    // Tags only spell a subdivision's flag: 🏴, tag letters, the cancel tag.
    {"FlagBeforeAName", "🏴\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F Rhys",
     kept("🏴\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F Rhys")},
    {"TagsAfterALetter", "Ewan\U000E0067\U000E0062\U000E007F", refused},
    {"FlagTagsNotEnded", "🏴\U000E0067\U000E0062 Ewan", refused},
    {"FlagCancelTagOnly", "🏴\U000E007F", refused},
    {"TagsAfterAnEndedFlag",
     "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F\U000E0067", refused},
    {"TagsInsideAName", "Ew\U000E0061an", refused},
    // A joiner only between emoji.
    {"RainbowFlagZwjAfterSelector", "🏳️‍🌈", kept("🏳️‍🌈")},
    {"SkinToneZwj", "👩🏽‍💻 Wen", kept("👩🏽‍💻 Wen")},
    {"HeartOnFire", "❤️‍🔥", kept("❤️‍🔥")},
    {"ZwjBetweenLetters", "Tom\u200DLee", refused},
    {"ZwjAfterEmojiAtTheEnd", "Lin 😀\u200D", refused},
    {"ZwjBeforeEmoji", "Lin\u200D😀", refused},
    {"DoubleZwj", "👨\u200D\u200D👩", refused},
    // Control characters (Unicode Cc), inside the name.
    {"Tab", "张\t三", refused},
    {"Newline", "张\n三", refused},
    {"Nul", QByteArray("张\0三", 7), refused},
    {"Escape", "\x1b[31mred", refused},
    {"C1NextLine", "a\u0085b", refused},
    {"Delete", "a\x7f", refused},
    {"LineSeparator", "a\u2028b", refused},
    // Format characters (Cf) that change how a name shows or hide in it.
    {"RightToLeftOverride", "\u202Egnp.exe", refused},
    {"RightToLeftIsolate", "a\u2067b", refused},
    {"ZeroWidthSpace", "Tom\u200BLee", refused},
    {"ByteOrderMark", "\xEF\xBB\xBFTom", refused},
    {"SoftHyphen", "Tom\u00ADLee", refused},
    // Bytes that are not UTF-8.
    {"NotUtf8", "\xFF\xFE", refused},
    {"CutOffSequence", "张\xE4\xB8", refused},
    {"OverlongSlash", "a\xC0\xAF", refused},
    {"EncodedSurrogate", "a\xED\xA0\x80", refused},
    {"Latin1", "Zo\xEB", refused},
};

INSTANTIATE_TEST_SUITE_P(Names, NameRuleCase, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Text handed over as a QString may hold half a surrogate pair, which no UTF-8 can.
TEST(NameRule, HalfASurrogatePairIsRefused)
{
    EXPECT_EQ(NameRule::accepted(QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b")),
              std::nullopt);
    EXPECT_EQ(NameRule::accepted(QStringLiteral("a") + QChar(0xDE00)), std::nullopt);
}

// The wall keeps one card per picture name, compared without regard to letter case.
TEST(NameRule, TheWallKeyIsTheWallsComparison)
{
    const struct {
        QString a;
        QString b;
        bool same;
    } cases[] = {
        {QStringLiteral("ada"), QStringLiteral("ADA"), true},
        {QStringLiteral("Zoë Ek"), QStringLiteral("ZOË EK"), true},
        {QStringLiteral("A/B"), QStringLiteral("a:b"), true}, // one file name, "A_B"
        {QStringLiteral("ΣΟΦΙΑ"), QStringLiteral("σοφια"), true},
        {QStringLiteral("Ada"), QStringLiteral("Adam"), false},
        {QStringLiteral("张三"), QStringLiteral("张 三"), false},
        {QStringLiteral("Zoë"), QStringLiteral("Zoe\u0308"), false}, // the wall does not normalise
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameRule::wallKey(c.a) == NameRule::wallKey(c.b), c.same)
            << c.a.toStdString() << " / " << c.b.toStdString();
}

TEST(NameRule, RefusalSaysWhatIsAsked)
{
    EXPECT_EQ(NameRule::refusal(), QStringLiteral("请填写姓名 (1–32 字)"));
}

} // namespace
} // namespace signwall
