#include "base/WorkingFolders.h"
#include "base/System.h"
#include "base/WallError.h"
#include "support/Platform.h"
#include "support/TempFolder.h"
#include "support/Undeletable.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

namespace signwall {
namespace {

using test::TempFolder;

TEST(MakePictureNameTest, ReplacesWhatAFileNameCannotHoldAndKeepsEverythingElse)
{
    struct Case {
        QString displayName;
        QString pictureName;
    };
    const Case cases[] = {
        {QStringLiteral("张三"), QStringLiteral("张三")},
        {QStringLiteral("A/B:C*"), QStringLiteral("A_B_C_")},
        {QStringLiteral("a\"b*c/d:e<f>g?h\\i|j"), QStringLiteral("a_b_c_d_e_f_g_h_i_j")},
        {QStringLiteral("line\nbreak\ttab\r"), QStringLiteral("line_break_tab_")},
        {QString(QChar(0)) + QStringLiteral("x") + QChar(0x1f), QStringLiteral("_x_")},
        {QStringLiteral(" Dr. Tom  "), QStringLiteral(" Dr. Tom  ")},
        {QStringLiteral("Tom"), QStringLiteral("Tom")},
        {QStringLiteral("小明😀"), QStringLiteral("小明😀")},
        {QStringLiteral(".."), QStringLiteral("..")},
        {QString(), QString()},
        // DEL and characters past the control range stay.
        {QStringLiteral("a\x7f") + QChar(0xa0), QStringLiteral("a\x7f") + QChar(0xa0)},
    };
    for (const Case& c : cases) {
        const QString made = MakePictureName(c.displayName);
        EXPECT_EQ(made, c.pictureName) << c.displayName.toStdString();
        EXPECT_EQ(made.size(), c.displayName.size());
    }
}

// A name too long for a file name is cut between two characters and marked with "…", so that the
// picture file, and the poller's temporary file beside it, can be written and the attendee shows.
TEST(MakePictureNameTest, NamesTooLongForAFileNameAreCutAndMarked)
{
    const QString ninetyChinese = QString(90, QChar(0x5f20));           // 270 bytes in UTF-8
    const QString ninetyOneChinese = QString(91, QChar(0x5f20));        // shares the cut form
    const QString family = QStringLiteral("👨‍👩‍👧‍👦"); // one character of 25 bytes
    struct Case {
        const char* what;
        QString displayName;
    };
    const Case cases[] = {
        {"90 Chinese characters", ninetyChinese},
        {"300 letters", QString(300, QLatin1Char('a'))},
        {"emoji families", family.repeated(12)},
        {"letters then Chinese", QString(249, QLatin1Char('a')) + ninetyChinese},
        {"just past the limit", QString(252, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString made = MakePictureName(c.displayName);
        const QByteArray fileName = WorkingFolders::pictureFileName(made).toUtf8();
        EXPECT_LE(fileName.size(), 255);
        EXPECT_GE(fileName.size(), 255 - 3 - 25); // cut no shorter than a character needs
        EXPECT_TRUE(made.endsWith(QStringLiteral("…")));
        // Whole characters only: what stays before the mark starts the display name.
        EXPECT_TRUE(c.displayName.startsWith(made.chopped(1)));
        EXPECT_EQ(QString::fromUtf8(fileName).toUtf8(), fileName);
    }
    EXPECT_EQ(MakePictureName(family.repeated(12)).chopped(1).size() % family.size(), 0);
    EXPECT_EQ(MakePictureName(ninetyChinese), MakePictureName(ninetyOneChinese));
    // Up to the limit a name stays whole.
    EXPECT_EQ(MakePictureName(QString(251, QLatin1Char('c'))), QString(251, QLatin1Char('c')));

    // The long name really is a file the wall can write and read.
    TempFolder folder;
    const QString path =
        folder.path() + WorkingFolders::pictureFileName(MakePictureName(ninetyChinese));
    EXPECT_EQ(System::writeWholeFile(path, "x"), 0);
    EXPECT_TRUE(System::isRegularFile(path));
}

// File names are bytes: whatever the file system gives comes back to it unchanged.
TEST(SystemPathTest, NamesThatAreNotUtf8RoundTrip)
{
    if (!test::namesAreBytes)
        GTEST_SKIP() << test::namesAreUtf16;
    const QByteArray cases[] = {
        "plain",
        "\xe5\xbc\xa0\xe4\xb8\x89",  // 张三 in UTF-8
        "caf\xe9",                   // café in Latin-1
        "\xd5\xc5\xc8\xfd",          // 张三 in GBK
        "\xf0\x9f\x98\x80 and \xff", // an emoji, then a byte that is never UTF-8
        "\xc0\xaf",                  // an overlong "/"
        "\xed\xa0\x80",              // a surrogate spelt in UTF-8
        "\xe5\xbc",                  // a character cut short
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toHex().constData());
        const QString path = System::decodePath(bytes);
        EXPECT_EQ(System::encodePath(path), bytes);
        EXPECT_FALSE(System::displayText(path).contains(QChar(0xDCE9)));
    }
    EXPECT_EQ(System::decodePath("\xe5\xbc\xa0\xe4\xb8\x89"), QStringLiteral("张三"));
    EXPECT_EQ(System::displayText(System::decodePath("caf\xe9")), QStringLiteral("caf\uFFFD"));

    // A folder so named is a folder the calls find and fill.
    TempFolder folder;
    const QString odd = folder.path() + System::decodePath("caf\xe9") + QStringLiteral("/");
    PrepareWorkingFolder(odd, QStringLiteral("pic"));
    EXPECT_TRUE(System::isFolder(odd + QStringLiteral("pic")));
    ASSERT_EQ(System::writeWholeFile(odd + QStringLiteral("BJ.jpg"), "x"), 0);
    EXPECT_EQ(WorkingFolders::findBackgroundFile(odd), odd + QStringLiteral("BJ.jpg"));
    const std::vector<System::FolderEntry> entries = System::listFolder(folder.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().name, QByteArray("caf\xe9"));
}

// The background is the regular file named bj.jpg in any letter case; a folder so named is none.
TEST(BackgroundFileTest, FoundInAnyLetterCaseAndOnlyAsAFile)
{
    struct Case {
        const char* what;
        std::function<void(TempFolder&)> make;
        QString found;          // the file name found, empty for none
        bool caseApart = false; // needs names that differ only in letter case
    };
    const Case cases[] = {
        {"none", [](TempFolder&) {}, QString()},
        {"bj.jpg", [](TempFolder& f) { f.write("bj.jpg", "x"); }, QStringLiteral("bj.jpg")},
        {"BJ.JPG", [](TempFolder& f) { f.write("BJ.JPG", "x"); }, QStringLiteral("BJ.JPG")},
        {"a folder", [](TempFolder& f) { QDir().mkpath(f.path() + "bj.jpg"); }, QString()},
        {"a folder and Bj.Jpg",
         [](TempFolder& f) {
             QDir().mkpath(f.path() + "bj.jpg");
             f.write("Bj.Jpg", "x");
         },
         QStringLiteral("Bj.Jpg"), true},
        {"the exact name first",
         [](TempFolder& f) {
             f.write("BJ.jpg", "x");
             f.write("bj.jpg", "x");
         },
         QStringLiteral("bj.jpg"), true},
    };
    for (const Case& c : cases) {
        if (c.caseApart && !test::namesKeepCaseApart)
            continue; // one name on Windows: the cases above already cover it
        SCOPED_TRACE(c.what);
        TempFolder program;
        c.make(program);
        const QString found = WorkingFolders::findBackgroundFile(program.path());
        const QString expected = c.found.isEmpty() ? QString() : program.path() + c.found;
        // Where names fold case, any spelling names the file on disk.
        EXPECT_EQ(found.compare(expected,
                                test::namesKeepCaseApart ? Qt::CaseSensitive : Qt::CaseInsensitive),
                  0)
            << found.toStdString();
        EXPECT_EQ(found.isEmpty(), expected.isEmpty());
    }
}

class PrepareWorkingFolderTest : public ::testing::Test {
protected:
    TempFolder program;
};

TEST_F(PrepareWorkingFolderTest, CreatesMissingFolder)
{
    PrepareWorkingFolder(program.path(), QStringLiteral("pic"));
    PrepareWorkingFolder(program.path(), QStringLiteral("qdtmp"));
    EXPECT_TRUE(QFileInfo(program.path() + "pic").isDir());
    EXPECT_TRUE(program.entries("pic").isEmpty());
    EXPECT_TRUE(QFileInfo(program.path() + "qdtmp").isDir());
}

TEST_F(PrepareWorkingFolderTest, DeletesEveryFileHiddenOnesTooAndKeepsSubFolders)
{
    program.write("pic/a.jpg", "x");
    program.write("pic/b.txt", "x");
    program.write("pic/.c.jpg", "x");
    program.write("pic/d/e.jpg", "x");
    program.write("pic/.hidden-folder/f.jpg", "x");
    program.write("outside.jpg", "x");
    if (test::symbolicLinks) {
        QFile::link(program.path() + "pic/d", program.path() + "pic/link-to-d");
        QFile::link(program.path() + "outside.jpg", program.path() + "pic/link-to-file.jpg");
    }

    PrepareWorkingFolder(program.path(), QStringLiteral("pic"));

    const QStringList kept = test::symbolicLinks ? QStringList{".hidden-folder", "d", "link-to-d"}
                                                 : QStringList{".hidden-folder", "d"};
    EXPECT_EQ(program.entries("pic"), kept);
    EXPECT_EQ(program.entries("pic/d"), QStringList{"e.jpg"});
    EXPECT_TRUE(program.exists("pic/.hidden-folder/f.jpg"));
    // A link is deleted as a link: what it points at stays.
    EXPECT_TRUE(program.exists("outside.jpg"));
}

TEST_F(PrepareWorkingFolderTest, LinkToAFolderCountsAsTheFolder)
{
    if (!test::symbolicLinks)
        GTEST_SKIP() << test::noSymbolicLinks;
    program.write("real/old.jpg", "x");
    ASSERT_TRUE(QFile::link(program.path() + "real", program.path() + "pic"));
    PrepareWorkingFolder(program.path(), QStringLiteral("pic"));
    EXPECT_TRUE(program.entries("real").isEmpty());
}

TEST_F(PrepareWorkingFolderTest, FileStandingInTheWayGivesTheFolderMessage)
{
    program.write("pic", "not a folder");
    try {
        PrepareWorkingFolder(program.path(), QStringLiteral("pic"));
        FAIL() << "no error";
    } catch (const WallError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("不能创建文件夹") + program.path() + "pic");
        EXPECT_FALSE(error.message().endsWith('/'));
    }
}

TEST_F(PrepareWorkingFolderTest, MissingParentsAreCreated)
{
    const QString deeper = program.path() + "a/b/";
    PrepareWorkingFolder(deeper, QStringLiteral("qdtmp"));
    EXPECT_TRUE(QFileInfo(deeper + "qdtmp").isDir());
}

TEST_F(PrepareWorkingFolderTest, UndeletableFileEndsPreparationWithTheFileSystemsMessage)
{
    // Files are deleted in listing order; make every file but one deletable and check that the
    // error names the one that stays and says why.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        program.write(QStringLiteral("pic/") + name, "x");
    test::Undeletable stuck(program.path() + "pic/c.jpg");
    if (!stuck.active())
        GTEST_SKIP() << "cannot make a file undeletable here";

    try {
        PrepareWorkingFolder(program.path(), QStringLiteral("pic"));
        FAIL() << "no error";
    } catch (const WallError& error) {
        EXPECT_TRUE(error.message().contains(program.path() + "pic/c.jpg")) << error.what();
        // Linux refuses by permission; Windows because another handle holds the file.
        EXPECT_TRUE(error.message().contains("not permitted") || error.message().contains("denied")
                    || error.message().contains("Sharing violation", Qt::CaseInsensitive))
            << error.what();
    }
    EXPECT_TRUE(program.exists("pic/c.jpg"));
}

} // namespace
} // namespace signwall
