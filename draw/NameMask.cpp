/*
 * Masks a name for display, one star for each hidden grapheme, so that an accent or a surrogate
 * pair is not cut apart. The text is first cleaned of stray surrogates and split; a single
 * grapheme in a CJK script then sends the whole name through the CJK rule, and other names are
 * masked word by word.
 */
#include "draw/NameMask.h"

#include <QTextBoundaryFinder>

#include <vector>

namespace signwall {

namespace {

// `text` with every surrogate that is not half of a pair as U+FFFD.
QString withoutStraySurrogates(const QString& text)
{
    QString clean = text;
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const QChar c = clean.at(i);
        if (c.isHighSurrogate() && i + 1 < clean.size() && clean.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            clean[i] = QChar::ReplacementCharacter;
    }
    return clean;
}

std::vector<QString> graphemesOf(const QString& text)
{
    std::vector<QString> graphemes;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        // Leaves out empty pieces, as firstCodePoint reads the first character of each grapheme
        // unchecked.
        if (end > start)
            graphemes.push_back(text.mid(start, end - start));
        start = end;
    }
    return graphemes;
}

char32_t firstCodePoint(const QString& grapheme)
{
    const QChar c = grapheme.at(0);
    if (c.isHighSurrogate() && grapheme.size() > 1)
        return QChar::surrogateToUcs4(c, grapheme.at(1));
    return c.unicode();
}

bool isCjk(const QString& grapheme)
{
    switch (QChar::script(firstCodePoint(grapheme))) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return true;
    default:
        return false;
    }
}

bool isBlank(const QString& grapheme)
{
    return grapheme.size() == 1 && grapheme.at(0).isSpace();
}

const QString star = QStringLiteral("*");

// Shows the first character, and the last when there are at least three: 张三 becomes 张*, 欧阳小明
// becomes 欧**明. With two, showing the last as well would hide nothing.
QString maskedCjk(const std::vector<QString>& graphemes)
{
    // Blanks and middle dots stay visible and are not counted, so 阿·明 counts two and becomes 阿·*.
    const auto kept = [](const QString& g) {
        return isBlank(g) || g == u"\u00B7" || g == u"\u30FB";
    };
    qsizetype first = -1;
    qsizetype last = -1;
    qsizetype count = 0;
    for (qsizetype i = 0; i < qsizetype(graphemes.size()); ++i)
        if (!kept(graphemes[i])) {
            if (first < 0)
                first = i;
            last = i;
            ++count;
        }
    QString masked;
    for (qsizetype i = 0; i < qsizetype(graphemes.size()); ++i) {
        const QString& g = graphemes[i];
        const bool shown = kept(g) || i == first || (i == last && count >= 3) || count == 1;
        masked += shown ? g : star;
    }
    return masked;
}

// Shows the first grapheme of each word, where a blank or a hyphen starts a new one: Mary-Ann Lee
// becomes M***-A** L**.
QString maskedWords(const std::vector<QString>& graphemes)
{
    QString masked;
    bool wordStart = true;
    for (const QString& g : graphemes) {
        if (isBlank(g) || g == u"-") {
            masked += g;
            wordStart = true;
            continue;
        }
        masked += wordStart ? g : star;
        wordStart = false;
    }
    return masked;
}

} // namespace

QString maskName(const QString& name)
{
    const std::vector<QString> graphemes = graphemesOf(withoutStraySurrogates(name));
    // Mixed names take the CJK rule as a whole: Li 明 becomes L* 明.
    for (const QString& g : graphemes)
        if (isCjk(g))
            return maskedCjk(graphemes);
    return maskedWords(graphemes);
}

} // namespace signwall
