#include "join/NameRule.h"

#include "base/WorkingFolders.h"

#include <QStringDecoder>

#include <vector>

namespace signwall::NameRule {

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t waveyBlackFlag = 0x1F3F4; // 🏴, the base of a subdivision's flag
constexpr char32_t cancelTag = 0xE007F;

bool isTag(char32_t c)
{
    return c >= 0xE0020 && c <= 0xE007F;
}

// Format characters (Unicode category Cf) that text needs: the zero-width joiner that binds
// emoji sequences (👨‍👩‍👧), the non-joiner of Persian and Indic spelling, and the tags
// that spell a subdivision's flag (🏴 of Scotland); where each may stand is checked in
// accepted(). Every other format character is refused: the bidirectional overrides and isolates
// (U+202A..U+202E, U+2066..U+2069) would turn the rest of a name around on the wall, and the
// invisible ones (U+200B, U+2060, U+FEFF, the soft hyphen) let two names look alike.
bool isNeededFormat(char32_t c)
{
    return c == 0x200C || c == zeroWidthJoiner || isTag(c);
}

bool isRefused(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0, DEL, C1: tab, newline, NUL, ESC...
    case QChar::Separator_Line:      // U+2028: a line break on the card
    case QChar::Separator_Paragraph: // U+2029
    case QChar::Other_Surrogate:     // half of a pair, not a character
        return true;
    case QChar::Other_Format:
        return !isNeededFormat(c);
    default:
        return false;
    }
}

// Letters and symbols that fonts draw as nothing: the Hangul fillers, which only pad a syllable
// block, and the blank Braille cell. A name of only these is a blank card on the wall.
bool isFiller(char32_t c)
{
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800;
}

// Whether `c` shows something by itself: not a blank, a filler, a combining mark or a joiner.
bool isVisible(char32_t c)
{
    if (isFiller(c))
        return false;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return false;
    default:
        return true;
    }
}

// The pictographs an emoji ZWJ sequence joins (Unicode's Extended_Pictographic, by its blocks):
// Qt has no emoji property, and a block a little wider than the property costs nothing here.
bool isPictograph(char32_t c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF && !(c >= 0x1F1E6 && c <= 0x1F1FF)
            && !(c >= 0x1F3FB && c <= 0x1F3FF))
           || (c >= 0x1FC00 && c <= 0x1FFFD) || (c >= 0x2190 && c <= 0x21FF)
           || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x25A0 && c <= 0x27BF)
           || (c >= 0x2900 && c <= 0x297F) || (c >= 0x2B00 && c <= 0x2BFF) || c == 0x00A9
           || c == 0x00AE || c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x24C2
           || c == 0x3030 || c == 0x303D || c == 0x3297 || c == 0x3299;
}

// What may follow an emoji inside it: the emoji presentation selector (U+FE0F), a skin tone
// (U+1F3FB..U+1F3FF), the keycap's enclosing mark (U+20E3).
bool isEmojiModifier(char32_t c)
{
    return c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x20E3;
}

std::vector<char32_t> codePoints(const QString& text)
{
    std::vector<char32_t> points;
    points.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
            ++i;
        }
        points.push_back(c);
    }
    return points;
}

// Whether the joiner at `at` stands between two emoji, as in a family, the rainbow flag (after
// the presentation selector) or a coder of a skin tone. Anywhere else it shows nothing and only
// makes a name differ from the one it looks like.
bool joinsEmoji(const std::vector<char32_t>& points, size_t at)
{
    size_t before = at;
    while (before > 0 && isEmojiModifier(points[before - 1]))
        --before;
    return before > 0 && isPictograph(points[before - 1]) && at + 1 < points.size()
           && isPictograph(points[at + 1]);
}

// The length of the tag sequence that starts at `at` and ends a subdivision's flag (🏴 then tag
// letters then U+E007F); 0 when the tags at `at` are none such.
size_t flagTags(const std::vector<char32_t>& points, size_t at)
{
    if (at == 0 || points[at - 1] != waveyBlackFlag)
        return 0;
    size_t end = at;
    while (end < points.size() && isTag(points[end]) && points[end] != cancelTag)
        ++end;
    if (end == at || end == points.size() || points[end] != cancelTag)
        return 0;
    return end + 1 - at;
}

} // namespace

QString refusal()
{
    return QStringLiteral("请填写姓名 (1–32 字)");
}

QString taken()
{
    return QStringLiteral("已有同名来宾签到，请在姓名后加上区分（如部门）");
}

std::optional<QString> fromUtf8(QByteArrayView typed)
{
    // A byte sequence that is not UTF-8 is refused rather than mended with U+FFFD: the name stored
    // would not be the name sent. A byte-order mark is kept as a character, and refused with the
    // other invisible ones.
    // Stateless: a sequence cut off at the end is an error, not something to wait for.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(typed);
    if (utf8.hasError())
        return std::nullopt;
    return accepted(text);
}

std::optional<QString> accepted(const QString& typed)
{
    const QString name = typed.trimmed();
    const std::vector<char32_t> points = codePoints(name);
    if (points.size() > size_t(maxCodePoints))
        return std::nullopt;
    bool visible = false;
    for (size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (isRefused(c))
            return std::nullopt;
        if (c == zeroWidthJoiner && !joinsEmoji(points, i))
            return std::nullopt;
        if (isTag(c)) {
            const size_t tags = flagTags(points, i);
            if (tags == 0)
                return std::nullopt;
            i += tags - 1;
            continue;
        }
        visible = visible || isVisible(c);
    }
    if (!visible)
        return std::nullopt;
    return name;
}

QString wallKey(const QString& name)
{
    return MakePictureName(name).toCaseFolded();
}

} // namespace signwall::NameRule
