/*
 * Checks that an editor of settings text changes only the bytes an edit is about, and that the
 * settings reader gives back what was set. Edits go through set or remove, which hand back an
 * empty string when the edit is taken and a reason when it is refused. The resulting text is
 * compared byte for byte with an expected one; the main table also parses it anew, so editor and
 * reader must agree on quoting, comments and letter case. Each case starts from an editor of its
 * own, so none depends on another.
 */
#include "settings/SettingsEditor.h"

#include "settings/SettingsFile.h"
#include "settings/SettingsSamples.h"

#include <QHash>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace signwall {
namespace {

using test::byteOrderMark;
using test::galaSettings;
using test::withCrLf;

struct Edit {
    const char* section;
    const char* key;
    // An empty QString is not nothing: it leaves "ShowCount=" in the file, while std::nullopt
    // takes the line out.
    std::optional<QString> value; // nothing: the key is removed
};

// `text` with each of `changes` (bytes before, bytes after) made once, in order.
QByteArray changed(QByteArray text, const std::vector<std::pair<QByteArray, QByteArray>>& changes)
{
    // Each search runs over the result of the changes before it and takes the first match,
    // case-sensitively: "password=second" passes by the earlier "  Password = first".
    for (const auto& [from, to] : changes) {
        const qsizetype at = text.indexOf(from);
        // EXPECT rather than ASSERT, as ASSERT returns without a value and does not compile in a
        // function that returns one. The check below then keeps an index of -1 away from replace.
        EXPECT_GE(at, 0) << "the case expects " << from.constData();
        if (at >= 0)
            text.replace(at, from.size(), to);
    }
    return text;
}

QString applied(SettingsEditor& editor, const Edit& edit)
{
    const QString section = QString::fromUtf8(edit.section), key = QString::fromUtf8(edit.key);
    return edit.value ? editor.set(section, key, *edit.value) : editor.remove(section, key);
}

// Each edit changes exactly the lines it should and nothing else, in the file as written, the same
// file saved by a Windows editor (CRLF) and with a byte-order mark; and the reader then reads the
// value set, or none for a key removed.
TEST(SettingsEditor, EditsChangeTheirOwnLinesAndNothingElse)
{
    // The values show when quotes are added. ";x" after "= " needs them, because a blank before
    // ";" starts a comment, but "p;w#d" has no such blank and stays bare. A value with quotes of
    // its own gets a second pair, since the reader takes one pair off.
    const struct {
        const char* what;
        std::vector<Edit> edits;
        // Describes the net result, not one change per edit: in the last case three edits of
        // "join" make a single change, as the second "Events" value replaces the first in place,
        // above "PublicUrl".
        std::vector<std::pair<QByteArray, QByteArray>> changes;
    } cases[] = {
        {"a key that is there",
         {{"wall", "ShowCount", QStringLiteral("yes")}},
         {{"ShowCount=no\n", "ShowCount=yes\n"}}},
        {"names in any letter case, the comment after the value kept",
         {{"DATABASE", "SERVER", QStringLiteral("db2.example.org")}},
         {{"Server=db.example.org     ;", "Server=db2.example.org     ;"}}},
        {"a key given twice: the last line, the one the wall reads",
         {{"database", "Password", QStringLiteral("新密码")}},
         {{"password=second\n", "password=新密码\n"}}},
        {"indentation, blanks around \"=\" and the comment kept",
         {{"database", "CmdExecTimeout", QStringLiteral("20000")}},
         {{"  CmdExecTimeout = 15000   ;", "  CmdExecTimeout = 20000   ;"}}},
        {"an empty value",
         {{"wall", "ShowCount", QString()}},
         {{"ShowCount=no\n", "ShowCount=\n"}}},
        {"blanks around the value are quoted",
         {{"wall", "JoinCaption", QStringLiteral(" 扫码 签到\t")}},
         {{"JoinCaption=扫码签到\n", "JoinCaption=\" 扫码 签到\t\"\n"}}},
        {"\";\", \"#\" and quotes inside a value are written as they are",
         {{"database", "Password", QStringLiteral("p;w#d,\"x\\")}},
         {{"password=second\n", "password=p;w#d,\"x\\\n"}}},
        {"a \";\" first is quoted, the blank after \"=\" making it a comment else",
         {{"database", "CmdExecTimeout", QStringLiteral(";x")}},
         {{"= 15000   ;", "= \";x\"   ;"}}},
        {"a value in quotes keeps them",
         {{"wall", "JoinCaption", QStringLiteral("\"签到\"")}},
         {{"JoinCaption=扫码签到\n", "JoinCaption=\"\"签到\"\"\n"}}},
        {"a new key after its section's last key, before the comment that closes it",
         {{"wall", "AllowHide", QStringLiteral("yes")}},
         {{"ShowCount=no\n", "ShowCount=no\nAllowHide=yes\n"}}},
        {"a new key indented as the key before it",
         {{"database", "Database", QStringLiteral("signins")}},
         {{"; milliseconds\n", "; milliseconds\n  Database=signins\n"}}},
        {"a new key after a last line without a line end",
         {{"draw", "Prize2", QStringLiteral("二等奖, 10, 5")}},
         {{"Prize1=一等奖, 3", "Prize1=一等奖, 3\nPrize2=二等奖, 10, 5\n"}}},
        {"a new section at the end, after a blank line",
         {{"join", "PublicUrl", QStringLiteral("http://192.168.1.20:8080")}},
         {{"Prize1=一等奖, 3",
           "Prize1=一等奖, 3\n\n[join]\nPublicUrl=http://192.168.1.20:8080\n"}}},
        {"a key before any section",
         {{"", "Event", QStringLiteral("春节晚会")}},
         {{"Event=年会  ", "Event=春节晚会  "}}},
        {"a new key before any section",
         {{"", "Lang", QStringLiteral("zh")}},
         {{"; before any section\n", "; before any section\nLang=zh\n"}}},
        {"removing a key given twice takes every line of it, the comment left",
         {{"database", "PASSWORD", std::nullopt}},
         {{"  Password = first ; replaced below\n", ""}, {"password=second\n", ""}}},
        {"removing a key that is not there changes nothing",
         {{"wall", "AllowHide", std::nullopt}},
         {}},
        {"an organiser's session",
         {{"join", "Events", QStringLiteral("年会,7")},
          {"join", "PublicUrl", QStringLiteral("http://10.0.0.5:8080")},
          {"wall", "ShowCount", QStringLiteral("yes")},
          {"", "Event", std::nullopt},
          {"join", "Events", QStringLiteral("年会")}},
         {{"Event=年会          ; before any section\n", ""},
          {"ShowCount=no\n", "ShowCount=yes\n"},
          {"Prize1=一等奖, 3",
           "Prize1=一等奖, 3\n\n[join]\nEvents=年会\nPublicUrl=http://10.0.0.5:8080\n"}}},
    };
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        QByteArray (*of)(QByteArray);
    } variants[] = {
        {"as written", [](QByteArray text) { return text; }},
        {"CRLF", [](QByteArray text) { return withCrLf(text); }},
        {"with a byte-order mark", [](QByteArray text) { return byteOrderMark + text; }},
    };
    for (const auto& variant : variants) {
        for (const auto& c : cases) {
            // Names both the case and the variant, as a failure's line number is the same for all
            // of them.
            SCOPED_TRACE(testing::Message() << c.what << ", " << variant.name);
            SettingsEditor editor(variant.of(galaSettings));
            // One editor takes the edits in turn, so a later edit works on the text the earlier
            // ones left.
            for (const Edit& edit : c.edits)
                EXPECT_EQ(applied(editor, edit), QString());
            // The changes are written with "\n" and matched against the sample as it stands, so
            // the variant is applied after them; a line added to the CRLF text must therefore end
            // in CRLF too.
            EXPECT_EQ(editor.text(), variant.of(changed(galaSettings, c.changes)));
            // The last edit of each key is what the reader reads.
            QHash<QString, const Edit*> last;
            // Inserting again under the same name replaces the pointer, so five session edits
            // leave four entries. Names are case-folded because the reader ignores their case, and
            // the line break keeps section "a" with key "bc" apart from "ab" with "c".
            for (const Edit& edit : c.edits)
                last.insert(QString::fromUtf8(edit.section).toCaseFolded() + u'\n'
                                + QString::fromUtf8(edit.key).toCaseFolded(),
                            &edit);
            const SettingsFile read = SettingsFile::parse(editor.text());
            for (const Edit* edit : std::as_const(last)) {
                // Both sides are optionals: a removed key must read as nothing, and a key set to
                // an empty value must still be found, with an empty string.
                EXPECT_EQ(
                    read.value(QString::fromUtf8(edit->section), QString::fromUtf8(edit->key)),
                    edit->value)
                    << edit->key;
            }
        }
    }
}

// Where the file has no place for the key yet (each set to 7): empty, only comments, a byte-order
// mark before a first section, a key of no section when none is there.
TEST(SettingsEditor, NewKeysFindTheirPlaceInFilesWithoutOne)
{
    // A new section is set off by one blank line, but one already there is not doubled and none is
    // put at the start of the text. Line ends follow the file, and a byte-order mark stays in
    // front.
    const struct {
        QByteArray before;
        const char* section;
        const char* key;
        QByteArray after;
    } cases[] = {
        {"", "wall", "ShowCount", "[wall]\nShowCount=7\n"},
        {"; only a comment", "wall", "ShowCount", "; only a comment\n\n[wall]\nShowCount=7\n"},
        {"[wall]\r\n\r\n", "join", "Events", "[wall]\r\n\r\n[join]\r\nEvents=7\r\n"},
        {byteOrderMark + "[wall]\nShowCount=no\n", "", "Event",
         byteOrderMark + "Event=7\n[wall]\nShowCount=no\n"},
        {"[Wall]\n; nothing yet\n", "wall", "ShowCount", "[Wall]\nShowCount=7\n; nothing yet\n"},
        {byteOrderMark, "wall", "ShowCount", byteOrderMark + "[wall]\nShowCount=7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.constData());
        SettingsEditor editor(c.before);
        EXPECT_EQ(
            editor.set(QString::fromUtf8(c.section), QString::fromUtf8(c.key), QStringLiteral("7")),
            QString());
        EXPECT_EQ(editor.text(), c.after);
    }
}

// What the reader could not read back as given is refused with its reason, and the text stays as
// it was. The longest line the reader takes is measured without its indentation and with its
// comment: 2 + 17 + 164 + 17 bytes are taken, one more is not.
TEST(SettingsEditor, WhatTheReaderCannotHoldIsRefusedWithItsReason)
{
    // The limit counts UTF-8 bytes, not characters: 54 times 3 bytes plus 2 is 164 bytes in only
    // 56 characters.
    const QString longest = QString(54, QChar(u'签')) + QStringLiteral("ab");
    SettingsEditor fits(galaSettings);
    EXPECT_EQ(fits.set(QStringLiteral("database"), QStringLiteral("CmdExecTimeout"), longest),
              QString());
    // The reader leaves out a line that is too long, so reading the value back proves the editor's
    // limit is not above the reader's.
    EXPECT_EQ(SettingsFile::parse(fits.text())
                  .value(QStringLiteral("database"), QStringLiteral("CmdExecTimeout")),
              longest);
    SettingsEditor newFits(galaSettings);
    // "JoinUrl=" is 8 bytes, so 190 more make 198, the longest line taken; the table below has 191
    // refused.
    EXPECT_EQ(newFits.set(QStringLiteral("wall"), QStringLiteral("JoinUrl"), QString(190, u'u')),
              QString());

    // With its two brackets the header is 199 bytes, one too many. The array must outlive the
    // table, which keeps only a pointer into it.
    const QByteArray longSection(197, 'w');
    const struct {
        // Refused names are those that would read as something else: "a:b" set to "x" would give
        // the line "a:b=x", read as key "a" with value "b=x".
        const char* section;
        const char* key;
        // Held as a QString because a NUL would end a C string early and the lone surrogate 0xD800
        // has no valid UTF-8 form.
        QString value;
        const char* reason; // a part of the reason given
    } cases[] = {
        {"wall", "JoinCaption", QStringLiteral("扫码 ;签到"), "comment"},
        {"wall", "JoinCaption", QStringLiteral("a\t;b"), "comment"},
        {"wall", "JoinCaption", QStringLiteral("\"a ;b\""), "comment"},
        {"wall", "JoinCaption", QStringLiteral("two\nlines"), "line break"},
        {"wall", "JoinCaption", QStringLiteral("cr\r"), "line break"},
        {"wall", "JoinCaption", QString(QChar(u'a')) + QChar(0) + QChar(u'b'), "NUL"},
        {"wall", "JoinCaption", QString(QChar(0xD800)), "Unicode"},
        {"database", "CmdExecTimeout", longest + QLatin1Char('c'), "199 bytes"},
        {"wall", "JoinUrl", QString(191, u'u'), "199 bytes"},
        {"wall", "", QStringLiteral("x"), "needs a name"},
        {"wall", " ShowCount", QStringLiteral("x"), "blanks"},
        {"wall", "a=b", QStringLiteral("x"), "\"=\""},
        {"wall", "a:b", QStringLiteral("x"), "\":\""},
        {"wall", "[x", QStringLiteral("x"), "section"},
        {"wall", ";x", QStringLiteral("x"), "comment"},
        {"wall", "#x", QStringLiteral("x"), "comment"},
        {"wall", "a ;b", QStringLiteral("x"), "comment"},
        {"wall", "a\tb", QStringLiteral("x"), "control character"},
        {"wall]", "ShowCount", QStringLiteral("x"), "\"]\""},
        {" wall", "ShowCount", QStringLiteral("x"), "blanks"},
        {"wall ;x", "ShowCount", QStringLiteral("x"), "comment"},
        {"wall\nx", "ShowCount", QStringLiteral("x"), "control character"},
        {longSection.constData(), "ShowCount", QStringLiteral("x"), "199 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "[" << c.section << "] " << c.key << " = " << c.value.toStdString());
        SettingsEditor editor(galaSettings);
        const QString why =
            editor.set(QString::fromUtf8(c.section), QString::fromUtf8(c.key), c.value);
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
        EXPECT_EQ(editor.text(), galaSettings);
    }
}

// After a NUL byte the reader reads nothing, so no edit could be read back where it belongs.
TEST(SettingsEditor, FileWithANulByteTakesNoEdit)
{
    // The length is given because the constructor would otherwise stop at the NUL. 7 + 13 + 1 + 6
    // is 27, which leaves out the last line break.
    const QByteArray text("[wall]\nShowCount=no\n\0[join]\n", 27);
    SettingsEditor editor(text);
    EXPECT_TRUE(
        editor.set(QStringLiteral("wall"), QStringLiteral("ShowCount"), QStringLiteral("yes"))
            .contains(QLatin1String("line 3")));
    // Removing is refused as well, although it would write no new value.
    EXPECT_FALSE(editor.remove(QStringLiteral("wall"), QStringLiteral("ShowCount")).isEmpty());
    EXPECT_EQ(editor.text(), text);
}

} // namespace
} // namespace signwall
