#include "intake/StagedFileWriter.h"

#include "base/WorkingFolders.h"

#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace signwall {
namespace {

class StagedFileWriterTest : public ::testing::Test {
protected:
    StagedFileWriterTest() { folder_.write(QStringLiteral("qdtmp/.keep")); }
    QString staging() const { return folder_.path() + QStringLiteral("qdtmp/"); }
    QByteArray read(const QString& name) const
    {
        QFile file(staging() + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QStringList files() const
    {
        QStringList names = folder_.entries(QStringLiteral("qdtmp"));
        names.removeAll(QStringLiteral(".keep"));
        return names;
    }

    test::TempFolder folder_;
};

TEST_F(StagedFileWriterTest, WritesTheWholeBufferUnderThePictureName)
{
    const StagedFileWriter writer(staging());
    const struct {
        QString name;
        QByteArray bytes;
    } cases[] = {
        {QStringLiteral("Anna"), test::jpegBytes()},
        {QStringLiteral("张三"), QByteArray("<html>not a picture</html>")},
        {QStringLiteral("小明😀"), QByteArray(300'000, '\x7f')},
        {QString(), QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ASSERT_TRUE(writer.write(c.name, c.bytes));
        EXPECT_EQ(read(c.name + QStringLiteral(".jpg")), c.bytes);
    }
    // Nothing else is left in the folder: no part file, no temporary.
    EXPECT_EQ(files(), (QStringList{QStringLiteral(".jpg"), QStringLiteral("Anna.jpg"),
                                    QStringLiteral("小明😀.jpg"), QStringLiteral("张三.jpg")}));
}

// A display name of 90 Chinese characters (270 bytes) is past the file system's 255: its picture
// name is cut so that the staged file, and the part file written before it, both fit.
TEST_F(StagedFileWriterTest, TheLongestPictureNameIsWritten)
{
    const StagedFileWriter writer(staging());
    const QString name = MakePictureName(QString(90, QChar(0x5f20)));
    ASSERT_TRUE(writer.write(name, test::jpegBytes()));
    EXPECT_EQ(read(name + QStringLiteral(".jpg")), test::jpegBytes());
}

TEST_F(StagedFileWriterTest, ReplacesAnEarlierFileOfTheName)
{
    const StagedFileWriter writer(staging());
    ASSERT_TRUE(writer.write(QStringLiteral("Tom"), QByteArray(5000, 'a')));
    ASSERT_TRUE(writer.write(QStringLiteral("Tom"), QByteArray("short")));
    EXPECT_EQ(read(QStringLiteral("Tom.jpg")), QByteArray("short"));
}

TEST_F(StagedFileWriterTest, FailsWithoutLeavingAnything)
{
    const struct {
        const char* what;
        QString folder;
        QString name;
    } cases[] = {
        {"staging folder missing", folder_.path() + QStringLiteral("gone/"), QStringLiteral("A")},
        {"name too long for the file system", staging(), QString(300, QLatin1Char('n'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(StagedFileWriter(c.folder).write(c.name, QByteArray("bytes")));
        EXPECT_TRUE(files().isEmpty()) << files().join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(folder_.path() + QStringLiteral("gone")));
}

// What the intake tick lists ("*.jpg" in any letter case, hidden files too) is only ever a
// complete file, however the listing and the writes interleave.
TEST_F(StagedFileWriterTest, AListingOfJpgFilesNeverSeesAHalfWrittenOne)
{
    const QByteArray big(2 << 20, 'z');
    std::atomic<bool> done{false};
    std::atomic<int> seenShort{0};
    std::atomic<int> seen{0};
    std::thread tick([&] {
        QDir dir(staging());
        dir.setNameFilters({QStringLiteral("*.jpg")});
        dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
        while (!done) {
            dir.refresh();
            for (const QFileInfo& info : dir.entryInfoList()) {
                ++seen;
                if (info.size() != big.size())
                    ++seenShort;
            }
        }
    });
    const StagedFileWriter writer(staging());
    for (int i = 0; i < 40; ++i)
        writer.write(QStringLiteral("Anna"), big);
    done = true;
    tick.join();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(seenShort.load(), 0);
}

} // namespace
} // namespace signwall
