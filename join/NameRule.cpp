#include "join/NameRule.h"

#include <QStringDecoder>

namespace signwall::NameRule {

namespace {

// Format characters (Unicode category Cf) that text needs: the zero-width joiner that binds
// emoji sequences (👨‍👩‍👧) and the non-joiner of Persian and Indic spelling, and the
// tags that spell a subdivision's flag (🏴 of Scotland). Every other format character is refused:
// the bidirectional overrides and isolates (U+202A..U+202E, U+2066..U+2069) would turn the rest of
// a name around on the wall, and the invisible ones (U+200B, U+2060, U+FEFF, the soft hyphen) let
// two names look alike.
bool isNeededFormat(char32_t c)
{
    return c == 0x200C || c == 0x200D || (c >= 0xE0020 && c <= 0xE007F);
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

// Whether `c` shows something by itself: not a blank, a combining mark or a joiner.
bool isVisible(char32_t c)
{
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

} // namespace

QString refusal()
{
    return QStringLiteral("请填写姓名 (1–32 字)");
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
    int count = 0;
    bool visible = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name.at(i).unicode(), name.at(i + 1).unicode());
            ++i;
        }
        if (isRefused(c) || ++count > maxCodePoints)
            return std::nullopt;
        visible = visible || isVisible(c);
    }
    if (!visible)
        return std::nullopt;
    return name;
}

} // namespace signwall::NameRule
