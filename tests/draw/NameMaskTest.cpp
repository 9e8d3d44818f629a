#include "draw/NameMask.h"

#include "base/System.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

// Whether `text` holds a surrogate that is not half of a pair.
bool hasStraySurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return true;
    }
    return false;
}

TEST(NameMask, ShowsFirstCharactersAndStarsTheRest)
{
    const struct {
        const char* what;
        QString name;
        QString masked;
    } cases[] = {
        {"Chinese, three", QStringLiteral("张小三"), QStringLiteral("张*三")},
        {"Chinese, two", QStringLiteral("张三"), QStringLiteral("张*")},
        {"Chinese, one", QStringLiteral("张"), QStringLiteral("张")},
        {"Chinese, four", QStringLiteral("欧阳小明"), QStringLiteral("欧**明")},
        {"a transcribed name's middle dot", QStringLiteral("阿依古丽·买买提"),
         QStringLiteral("阿***·**提")},
        {"a blank between two", QStringLiteral("张 三"), QStringLiteral("张 *")},
        {"Korean", QStringLiteral("김민준"), QStringLiteral("김*준")},
        {"Japanese kana", QStringLiteral("さくら"), QStringLiteral("さ*ら")},
        {"Chinese with an emoji last", QStringLiteral("小明😀"), QStringLiteral("小*😀")},
        {"a flag before a Chinese name", QStringLiteral("🇨🇳李华"), QStringLiteral("🇨🇳*华")},
        {"Chinese and Latin: the Chinese rule", QStringLiteral("張三 Tom"),
         QStringLiteral("張* **m")},
        {"two words", QStringLiteral("Tom Lee"), QStringLiteral("T** L**")},
        {"one word", QStringLiteral("Tom"), QStringLiteral("T**")},
        {"one letter", QStringLiteral("X"), QStringLiteral("X")},
        {"hyphens split words", QStringLiteral("Jean-Luc Picard"),
         QStringLiteral("J***-L** P*****")},
        {"dots do not", QStringLiteral("Dr. A. Smith"), QStringLiteral("D** A* S****")},
        {"blanks around the name stay", QStringLiteral(" Tom "), QStringLiteral(" T** ")},
        {"an accent of its own is part of its letter", QStringLiteral("Jose\u0301"),
         QStringLiteral("J***")},
        {"an accented letter", QStringLiteral("Zoë"), QStringLiteral("Z**")},
        {"one emoji", QStringLiteral("😀"), QStringLiteral("😀")},
        {"emoji only", QStringLiteral("😀😀😀"), QStringLiteral("😀**")},
        {"a joined family is one character", QStringLiteral("👨‍👩‍👧 Tom"),
         QStringLiteral("👨‍👩‍👧 T**")},
        {"a skin tone belongs to its emoji", QStringLiteral("👍🏽Ann"),
         QStringLiteral("👍🏽***")},
        {"a byte that is no UTF-8", System::decodePath("Ren\xe9"), QStringLiteral("R***")},
        {"nothing but such a byte", System::decodePath("\xe9"), QStringLiteral("\uFFFD")},
        {"a stray high surrogate first", QString(QChar(0xD83D)) + QStringLiteral("ab"),
         QStringLiteral("\uFFFD**")},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString masked = maskName(c.name);
        EXPECT_EQ(masked, c.masked) << masked.toStdString();
        EXPECT_FALSE(hasStraySurrogate(masked));
    }
}

} // namespace
} // namespace signwall
