#include "settings/SettingsEditor.h"

#include "base/System.h"
#include "settings/SettingsFile.h"
#include "support/FileMode.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

QByteArray contentOf(const QString& file)
{
    QByteArray bytes;
    EXPECT_EQ(System::readFile(file, SettingsFile::maxFileBytes, bytes), 0);
    return bytes;
}

// A saved file is readable by its owner alone whenever it holds a password, so that the wall uses
// it; otherwise it keeps the bits it had, never opened wider. (Windows tells only whether others
// may read it: 0600 or 0644.)
TEST(SettingsEditorSave, FileHoldingAPasswordIsTheOwnersAlone)
{
    const QByteArray longPassword = "[join]\nPassword=" + QByteArray(200, 'p') + "\n";
    const struct {
        const char* what;
        int oldMode; // -1: no file before
        QByteArray before;
        const char* section;
        const char* key;
        std::optional<QString> value; // nothing: removed
        int mode;
    } cases[] = {
        {"a new file", -1, "", "wall", "ShowCount", QStringLiteral("yes"), 0644},
        {"a new file with a password", -1, "", "database", "Password", QStringLiteral("x"), 0600},
        {"a password set in an open file", 0644, "[database]\nServer=db\n", "join", "Password",
         QStringLiteral("密码"), 0600},
        {"an open file keeps its bits", 0640, "[wall]\n", "wall", "ShowCount",
         QStringLiteral("yes"), 0640},
        {"a private file stays private", 0600, "[wall]\n", "wall", "ShowCount",
         QStringLiteral("yes"), 0600},
        {"a password someone left in an open file", 0644, "[Database]\npassword=old\n", "wall",
         "ShowCount", QStringLiteral("yes"), 0600},
        {"an empty password is none", 0644, "[database]\nPassword=\n", "wall", "ShowCount",
         QStringLiteral("yes"), 0644},
        {"an earlier line still holds it", 0644, "[database]\nPassword=old\nPassword=\n", "wall",
         "ShowCount", QStringLiteral("yes"), 0600},
        {"a line too long to read still holds it", 0644, longPassword, "wall", "ShowCount",
         QStringLiteral("yes"), 0600},
        {"a password taken out leaves the file private", 0600, "[database]\nPassword=x\n",
         "database", "Password", std::nullopt, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder;
        QString file = folder.path() + QStringLiteral("signwall.ini");
        if (c.oldMode >= 0) {
            file = folder.write(QStringLiteral("signwall.ini"), c.before);
            ASSERT_TRUE(test::setFileMode(file, c.oldMode));
        }
        SettingsEditor editor = SettingsEditor::open(file);
        ASSERT_EQ(editor.error(), QString());
        const QString section = QString::fromUtf8(c.section), key = QString::fromUtf8(c.key);
        ASSERT_EQ(c.value ? editor.set(section, key, *c.value) : editor.remove(section, key),
                  QString());
        ASSERT_EQ(editor.save(), QString());
        const int expected = test::onWindows ? ((c.mode & 077) == 0 ? 0600 : 0644) : c.mode;
        EXPECT_EQ(System::regularFileMode(file), expected);
        EXPECT_EQ(contentOf(file), editor.text());
        EXPECT_EQ(SettingsFile::read(file).value(section, key), c.value);
    }
}

// A file someone else changed, made or removed after the editor read it is never overwritten: the
// save is refused with the reason and their file stays. Their bytes are what counts: a file
// written again as it was is still the one the edits were made on.
TEST(SettingsEditorSave, FileChangedMeanwhileIsNotOverwritten)
{
    const QByteArray before = "[wall]\nShowCount=no\n";
    const struct {
        const char* what;
        bool existed;
        std::optional<QByteArray> meanwhile; // nothing: removed
        const char* reason;                  // a part of it; empty when the save goes through
    } cases[] = {
        {"changed", true, QByteArray("[wall]\nShowCount=no\nAllowHide=yes\n"), "changed since"},
        {"removed", true, std::nullopt, "removed since"},
        {"made", false, QByteArray("[join]\nEvents=7\n"), "made since"},
        {"written again as it was", true, before, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder;
        const QString file = folder.path() + QStringLiteral("signwall.ini");
        if (c.existed) {
            ASSERT_EQ(System::writeWholeFile(file, before), 0);
        }
        SettingsEditor editor = SettingsEditor::open(file);
        ASSERT_EQ(
            editor.set(QStringLiteral("wall"), QStringLiteral("ShowCount"), QStringLiteral("yes")),
            QString());
        if (c.meanwhile) {
            ASSERT_EQ(System::writeWholeFile(file, *c.meanwhile), 0);
        } else {
            ASSERT_EQ(System::removeFile(file), 0);
        }

        const QString why = editor.save();
        if (*c.reason == '\0') {
            EXPECT_EQ(why, QString());
            EXPECT_EQ(contentOf(file), editor.text());
            continue;
        }
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
        if (c.meanwhile) {
            EXPECT_EQ(contentOf(file), *c.meanwhile);
        } else {
            EXPECT_FALSE(System::isRegularFile(file));
        }
        EXPECT_FALSE(System::isRegularFile(file + QStringLiteral(".part")));

        // Read again, the same edit is saved over their file.
        SettingsEditor again = SettingsEditor::open(file);
        ASSERT_EQ(
            again.set(QStringLiteral("wall"), QStringLiteral("ShowCount"), QStringLiteral("yes")),
            QString());
        EXPECT_EQ(again.save(), QString());
        EXPECT_EQ(
            SettingsFile::read(file).value(QStringLiteral("wall"), QStringLiteral("ShowCount")),
            QStringLiteral("yes"));
    }
}

// An editor saves again after its own save without reading the file anew, writes nothing when
// nothing changed, and takes no edit of a file it could not read.
TEST(SettingsEditorSave, SavesFollowTheEditorsOwnAndOnlyWhatItRead)
{
    test::TempFolder folder;
    const QString file = folder.write(QStringLiteral("signwall.ini"), "[wall]\nShowCount=no\n");
    SettingsEditor editor = SettingsEditor::open(file);
    ASSERT_EQ(
        editor.set(QStringLiteral("wall"), QStringLiteral("ShowCount"), QStringLiteral("yes")),
        QString());
    ASSERT_EQ(editor.save(), QString());
    ASSERT_EQ(
        editor.set(QStringLiteral("wall"), QStringLiteral("AllowHide"), QStringLiteral("yes")),
        QString());
    ASSERT_EQ(editor.save(), QString());
    EXPECT_EQ(contentOf(file), "[wall]\nShowCount=yes\nAllowHide=yes\n");

    const System::FileIdentity saved = System::fileIdentity(file);
    EXPECT_EQ(SettingsEditor::open(file).save(), QString());
    EXPECT_EQ(System::fileIdentity(file), saved);

    SettingsEditor notAFile = SettingsEditor::open(folder.path());
    EXPECT_FALSE(notAFile.error().isEmpty());
    EXPECT_EQ(
        notAFile.set(QStringLiteral("wall"), QStringLiteral("ShowCount"), QStringLiteral("yes")),
        notAFile.error());
    EXPECT_EQ(notAFile.save(), notAFile.error());
    EXPECT_TRUE(System::isFolder(folder.path()));

    SettingsEditor inMemory("[wall]\n");
    EXPECT_EQ(
        inMemory.set(QStringLiteral("wall"), QStringLiteral("ShowCount"), QStringLiteral("yes")),
        QString());
    EXPECT_FALSE(inMemory.save().isEmpty());
}

} // namespace
} // namespace signwall
