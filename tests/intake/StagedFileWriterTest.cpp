#include "intake/StagedFileWriter.h"

#include "base/WorkingFolders.h"

#include "support/SmallDisk.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

namespace signwall {
namespace {

using Staged = StagedFileWriter::Staged;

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
        ASSERT_EQ(writer.write(c.name, c.bytes), Staged::Whole);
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
    ASSERT_EQ(writer.write(name, test::jpegBytes()), Staged::Whole);
    EXPECT_EQ(read(name + QStringLiteral(".jpg")), test::jpegBytes());
}

TEST_F(StagedFileWriterTest, ReplacesAnEarlierFileOfTheName)
{
    const StagedFileWriter writer(staging());
    ASSERT_EQ(writer.write(QStringLiteral("Tom"), QByteArray(5000, 'a')), Staged::Whole);
    ASSERT_EQ(writer.write(QStringLiteral("Tom"), QByteArray("short")), Staged::Whole);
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
        EXPECT_EQ(StagedFileWriter(c.folder).write(c.name, QByteArray("bytes")), Staged::Nothing);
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
        // The names are matched here, not by a QDir name filter: that is a regular expression,
        // and with Qt 6.4 on MinGW a thread that ran one crashes as it ends, in Qt's clean-up of
        // the thread's PCRE2 JIT stack.
        QDir dir(staging());
        dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
        while (!done) {
            dir.refresh();
            for (const QFileInfo& info : dir.entryInfoList()) {
                if (!info.fileName().endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
                    continue;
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

// A disk without room for the whole avatar still gets the attendee's file, holding what fitted (an
// empty or cut-off file is a broken picture: the wall shows the placeholder), and never a part
// file; once there is room, the next write stages the whole avatar over it.
struct FullDiskCase {
    const char* what;
    qint64 room; // left on the disk before the write
};

void PrintTo(const FullDiskCase& c, std::ostream* out)
{
    *out << c.what;
}

class StagedFileWriterFullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(StagedFileWriterFullDiskTest, StagesWhatFitsThenTheWholeFileOnceThereIsRoom)
{
    test::SmallDisk disk(64);
    if (!disk.ok())
        GTEST_SKIP() << "no tmpfs of our own here (it takes root)";
    const QString staging = disk.path() + QStringLiteral("qdtmp/");
    ASSERT_TRUE(QDir().mkpath(staging));
    QByteArray avatar(30 * 1024, '\0');
    for (qsizetype i = 0; i < avatar.size(); ++i)
        avatar[i] = char(i * 131 % 251);
    const auto staged = [&] {
        QFile file(staging + QStringLiteral("Anna.jpg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    const auto files = [&] {
        return QDir(staging).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    };

    ASSERT_TRUE(disk.fill());
    disk.giveBack(GetParam().room);
    const StagedFileWriter writer(staging);
    EXPECT_EQ(writer.write(QStringLiteral("Anna"), avatar), Staged::Partly);
    const QByteArray part = staged();
    EXPECT_LE(part.size(), GetParam().room);
    EXPECT_EQ(part.isEmpty(), GetParam().room == 0);
    EXPECT_EQ(part, avatar.left(part.size()));
    EXPECT_EQ(files(), QStringList{QStringLiteral("Anna.jpg")});

    disk.giveBack();
    EXPECT_EQ(writer.write(QStringLiteral("Anna"), avatar), Staged::Whole);
    EXPECT_EQ(staged(), avatar);
    EXPECT_EQ(files(), QStringList{QStringLiteral("Anna.jpg")});
}

INSTANTIATE_TEST_SUITE_P(Room, StagedFileWriterFullDiskTest,
                         ::testing::Values(FullDiskCase{"none", 0},
                                           FullDiskCase{"for_a_part", 16 * 1024}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
} // namespace signwall
