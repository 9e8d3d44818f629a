#include "base/WorkingFolders.h"
#include "base/WallError.h"
#include "support/TempFolder.h"
#include "support/Undeletable.h"

#include <QDir>
#include <QFile>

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
    QFile::link(program.path() + "pic/d", program.path() + "pic/link-to-d");
    QFile::link(program.path() + "outside.jpg", program.path() + "pic/link-to-file.jpg");

    PrepareWorkingFolder(program.path(), QStringLiteral("pic"));

    EXPECT_EQ(program.entries("pic"), (QStringList{".hidden-folder", "d", "link-to-d"}));
    EXPECT_EQ(program.entries("pic/d"), QStringList{"e.jpg"});
    EXPECT_TRUE(program.exists("pic/.hidden-folder/f.jpg"));
    // A link is deleted as a link: what it points at stays.
    EXPECT_TRUE(program.exists("outside.jpg"));
}

TEST_F(PrepareWorkingFolderTest, LinkToAFolderCountsAsTheFolder)
{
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
        EXPECT_TRUE(error.message().contains("not permitted") || error.message().contains("denied"))
            << error.what();
    }
    EXPECT_TRUE(program.exists("pic/c.jpg"));
}

} // namespace
} // namespace signwall
