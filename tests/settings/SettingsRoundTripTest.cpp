#include "settings/SettingsEditor.h"

#include "settings/SettingsFile.h"
#include "settings/SettingsSamples.h"

#include <QHash>

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace signwall {
namespace {

using test::byteOrderMark;
using test::galaSettings;

// What values and names are made of: the reader's special characters among letters, digits,
// Chinese, a character beyond the BMP and the ideographic space (no blank to the reader).
const char* const pieces[] = {"a", "Z", "7", " ",  " ", "\t", "\"", "\"", ";",    ";",  "#",  "=",
                              ":", "[", "]", "\\", ",", "/",  "扫", "码", "签到", "　", "𠀀", "é"};

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    QString pieceString(int most)
    {
        QString text;
        for (int n = below(most + 1); n > 0; --n)
            text += QString::fromUtf8(pieces[below(int(std::size(pieces)))]);
        return text;
    }

    // A value the reader can hold, made so: never a blank right before a ";".
    QString holdable() { return withoutComment(pieceString(12)); }

    // One it cannot: a blank before a ";", a line break or a NUL put into a holdable one, or one
    // too long for any line.
    QString unholdable()
    {
        QString value = holdable();
        static const QString breaks[] = {QStringLiteral(" ;"), QStringLiteral("\t;"),
                                         QStringLiteral("\n"), QStringLiteral("\r"),
                                         QString(QChar(0))};
        const int kind = below(int(std::size(breaks)) + 1);
        if (kind == int(std::size(breaks)))
            return value + QString(SettingsFile::maxLineBytes, QChar(u'x'));
        return value.insert(below(int(value.size()) + 1), breaks[kind]);
    }

    QString section()
    {
        static const char* const known[] = {"database", "DATABASE", "wall", "Draw", "join", "抽奖",
                                            "",         "a b",      "x;y",  "[x",   "a=b",  "a/b"};
        if (below(2) == 0)
            return QString::fromUtf8(known[below(int(std::size(known)))]);
        return name(pieceString(5).remove(u']'));
    }

    QString key()
    {
        static const char* const known[] = {"Password", "password", "ShowCount", "名字", "a b",
                                            "a;b",      "a#b",      "x[y]",      "b/c"};
        if (below(2) == 0)
            return QString::fromUtf8(known[below(int(std::size(known)))]);
        QString key = name(pieceString(5).remove(u'=').remove(u':'));
        if (key.isEmpty() || key.front() == u'[' || key.front() == u';' || key.front() == u'#')
            key.prepend(u'k');
        return key;
    }

private:
    static QString withoutComment(QString text)
    {
        for (qsizetype i = 1; i < text.size();)
            if (text[i] == u';' && (text[i - 1] == u' ' || text[i - 1] == u'\t'))
                text.remove(i, 1);
            else
                ++i;
        return text;
    }

    // A name as the editor takes one: no tab, no blank before a ";", none around it.
    static QString name(QString text)
    {
        text = withoutComment(text.remove(u'\t'));
        while (text.startsWith(u' '))
            text.remove(0, 1);
        while (text.endsWith(u' '))
            text.chop(1);
        return text;
    }

    std::mt19937 random_;
};

QByteArray withoutMark(const QByteArray& text)
{
    return text.startsWith(byteOrderMark) ? text.sliced(byteOrderMark.size()) : text;
}

QString modelKey(const QString& section, const QString& key)
{
    return section.toCaseFolded() + u'\n' + key.toCaseFolded();
}

// Whether `part`'s lines are `whole`'s with some left out, the rest in their order.
bool keepsOrder(const std::vector<QByteArray>& whole, const std::vector<QByteArray>& part)
{
    std::size_t at = 0;
    for (const QByteArray& line : whole)
        if (at < part.size() && part[at] == line)
            ++at;
    return at == part.size();
}

// Thousands of random settings set and removed on sample files: every value the reader can hold
// is read back exactly as it was given, every other one is refused with the text unchanged, the
// keys nobody edited keep their values, an edit changes one run of lines (a line in place, or up
// to three new ones: a blank line, a header, the key) and a removal only takes lines out; a CRLF
// file stays CRLF and a byte-order mark stays first. Seeded, so that a failure comes again.
TEST(SettingsEditorRoundTrip, ReaderReadsBackEveryValueItCanHold)
{
    Generator generate(20240214);
    const QByteArray starts[] = {galaSettings, test::withCrLf(galaSettings),
                                 byteOrderMark + galaSettings, QByteArray()};
    for (int round = 0; round < 4000 && !HasFailure(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const QByteArray& start = starts[round % std::size(starts)];
        SettingsEditor editor(start);
        QHash<QString, std::pair<QString, std::optional<QString>>> model; // with section, key
        if (!start.isEmpty())
            for (const test::SampleKey& known : test::galaKeys) {
                const QString section = QString::fromUtf8(known.section);
                const QString key = QString::fromUtf8(known.key);
                model.insert(modelKey(section, key),
                             {section + u'\n' + key, QString::fromUtf8(known.value)});
            }
        for (int step = 1 + generate.below(8); step > 0 && !HasFailure(); --step) {
            QString section = generate.section(), key = generate.key();
            if (!model.isEmpty() && generate.below(2) == 0) {
                const QStringList known =
                    model.value(model.keys()[generate.below(int(model.size()))]).first.split(u'\n');
                section = known[0];
                key = known[1];
            }
            const QByteArray before = editor.text();
            const bool existed = SettingsFile::parse(before).value(section, key).has_value();
            const int kind = generate.below(10);
            const QString value = kind < 6 ? generate.holdable() : generate.unholdable();
            SCOPED_TRACE(testing::Message()
                         << "[" << section.toStdString() << "] " << key.toStdString()
                         << (kind < 8 ? " = " + value.toStdString() : " out") << "\nin:\n"
                         << before.toStdString());
            if (kind < 6) {
                ASSERT_EQ(editor.set(section, key, value), QString());
                model.insert(modelKey(section, key), {section + u'\n' + key, value});
                // The byte-order mark apart, which stays first when a line goes before the first.
                QByteArray whole = withoutMark(before);
                const QByteArray after = withoutMark(editor.text());
                const QByteArray eol = before.contains("\r\n") ? "\r\n" : "\n";
                if (!whole.isEmpty() && !whole.endsWith('\n') && after.startsWith(whole + eol))
                    whole += eol;
                const auto [replaced, added] = test::changedRun(whole, after);
                if (existed)
                    EXPECT_TRUE(replaced == added && replaced <= 1) << replaced << " " << added;
                else
                    EXPECT_TRUE(replaced == 0 && added >= 1 && added <= 3)
                        << replaced << " " << added;
            } else if (kind < 8) {
                EXPECT_NE(editor.set(section, key, value), QString());
                EXPECT_EQ(editor.text(), before);
            } else {
                ASSERT_EQ(editor.remove(section, key), QString());
                model.insert(modelKey(section, key), {section + u'\n' + key, std::nullopt});
                EXPECT_TRUE(keepsOrder(test::linesOf(before), test::linesOf(editor.text())));
            }
            const SettingsFile read = SettingsFile::parse(editor.text());
            for (const auto& [names, expected] : std::as_const(model)) {
                const QStringList parts = names.split(u'\n');
                EXPECT_EQ(read.value(parts[0], parts[1]), expected)
                    << "[" << parts[0].toStdString() << "] " << parts[1].toStdString();
            }
        }
        const QByteArray& text = editor.text();
        if (start.contains("\r\n")) {
            std::vector<QByteArray> lines = test::linesOf(text);
            if (!text.endsWith('\n'))
                lines.pop_back(); // the last line, still without a line end
            for (const QByteArray& line : lines)
                EXPECT_TRUE(line.endsWith('\r')) << line.constData();
        }
        EXPECT_EQ(text.startsWith(byteOrderMark), start.startsWith(byteOrderMark));
        EXPECT_EQ(text.lastIndexOf(byteOrderMark), start.startsWith(byteOrderMark) ? 0 : -1);
    }
}

} // namespace
} // namespace signwall
