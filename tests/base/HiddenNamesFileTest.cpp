#include "base/HiddenNamesFile.h"
#include "base/System.h"
#include "support/FileMode.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace signwall {
namespace {

using test::TempFolder;

QByteArray contentOf(const QString& file)
{
    QByteArray bytes;
    EXPECT_EQ(System::readFile(file, 1 << 20, bytes), 0);
    return bytes;
}

// Names go out and come back byte for byte, whatever they hold: Chinese, emoji, a name whose
// bytes are not UTF-8 (a file named on an old system), one that is just blanks.
TEST(HiddenNamesFile, NamesComeBackByteForByte)
{
    TempFolder folder;
    const QString file = HiddenNamesFile::path(folder.path());
    EXPECT_EQ(file, folder.path() + "hidden.txt");
    const QStringList names = {QStringLiteral("张三"), QStringLiteral("小明😀"),
                               System::decodePath("Ren\xe9 M\xfcller"), QStringLiteral(" "),
                               QStringLiteral("Dr. A. Smith jr")};
    EXPECT_EQ(HiddenNamesFile::write(file, names), QString());
    EXPECT_EQ(contentOf(file), QByteArray("张三\n小明😀\nRen\xe9 M\xfcller\n \nDr. A. Smith jr\n"));
    const HiddenNamesFile::Reading reading = HiddenNamesFile::read(file);
    EXPECT_TRUE(reading.exists);
    EXPECT_EQ(reading.error, QString());
    EXPECT_EQ(reading.names, names);
    EXPECT_FALSE(folder.exists("hidden.txt.part"));

    // Written whole again: the list as it is now, nothing of the old one.
    EXPECT_EQ(HiddenNamesFile::write(file, {QStringLiteral("Tom")}), QString());
    EXPECT_EQ(contentOf(file), QByteArray("Tom\n"));
}

// What an operator's editor may make of the file.
TEST(HiddenNamesFile, ReadsWhatEditorsWrite)
{
    const struct {
        const char* what;
        QByteArray content;
        QStringList names;
    } cases[] = {
        {"empty", "", {}},
        {"no last newline", "Tom\nAnn", {"Tom", "Ann"}},
        {"Windows line ends and a byte-order mark", "\xEF\xBB\xBFTom\r\nAnn\r\n", {"Tom", "Ann"}},
        {"a line holding only a newline", "\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const HiddenNamesFile::Reading reading =
            HiddenNamesFile::read(folder.write("hidden.txt", c.content));
        EXPECT_TRUE(reading.exists);
        EXPECT_EQ(reading.error, QString());
        EXPECT_EQ(reading.names, c.names);
    }
}

TEST(HiddenNamesFile, MissingFileHidesNobody)
{
    TempFolder folder;
    const HiddenNamesFile::Reading reading = HiddenNamesFile::read(folder.path() + "hidden.txt");
    EXPECT_FALSE(reading.exists);
    EXPECT_TRUE(reading.names.isEmpty());
    EXPECT_EQ(reading.error, QString());
}

// A file that is there and cannot be read is an error that names the file and says why; a named
// pipe is refused at once, not waited on for a writer.
TEST(HiddenNamesFile, UnreadableFileIsAnErrorNamingItAndWhy)
{
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
        const char* why;
    } cases[] = {
        {"folder", [](const QString& f) { QDir().mkpath(f); }, "it is a folder"},
#ifndef _WIN32 // Windows keeps no named pipe in its file system
        {"named pipe", [](const QString& f) { ::mkfifo(QFile::encodeName(f).constData(), 0644); },
         "not a regular file"},
#endif
        {"too large",
         [](const QString& f) {
             System::writeWholeFile(f, QByteArray(HiddenNamesFile::maxFileBytes + 1, 'x'));
         },
         "larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const QString file = folder.path() + "hidden.txt";
        c.make(file);
        QElapsedTimer timer;
        timer.start();
        const HiddenNamesFile::Reading reading = HiddenNamesFile::read(file);
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_TRUE(reading.exists);
        EXPECT_TRUE(reading.error.contains(file)) << reading.error.toStdString();
        EXPECT_TRUE(reading.error.contains(QString::fromUtf8(c.why)))
            << reading.error.toStdString();
    }
}

TEST(HiddenNamesFile, FileThatMayNotBeReadIsAnError)
{
    if (test::permissionsStopNothing())
        GTEST_SKIP() << "root reads any file";
    TempFolder folder;
    const QString file = folder.write("hidden.txt", "Tom\n");
    ASSERT_TRUE(test::setFileMode(file, 0200));
    if (QFile readable(file); readable.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "this file system lets the file be read all the same (Wine keeps access "
                        "lists but does not enforce them)";
    const HiddenNamesFile::Reading reading = HiddenNamesFile::read(file);
    EXPECT_TRUE(reading.error.contains(file));
    EXPECT_TRUE(reading.error.contains(System::errorMessage(EACCES)));
}

// A failed write says why and leaves the old list as it was, with no part file behind.
TEST(HiddenNamesFile, FailedWriteKeepsTheOldFile)
{
    TempFolder folder;
    const QString file = folder.write("hidden.txt", "Tom\n");
    test::ReadOnlyFolder readOnly(folder.path());
    if (!readOnly.active())
        GTEST_SKIP() << "cannot make a read-only folder here";
    EXPECT_FALSE(HiddenNamesFile::write(file, {"Tom", "Ann"}).isEmpty());
    EXPECT_EQ(contentOf(file), QByteArray("Tom\n"));
    EXPECT_FALSE(folder.exists("hidden.txt.part"));
}

} // namespace
} // namespace signwall
