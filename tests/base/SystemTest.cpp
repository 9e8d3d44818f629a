#include "base/System.h"
#include "base/SystemPoll.h"
#include "support/FileMode.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>
#endif

namespace signwall {
namespace {

using test::TempFolder;

// A program folder as an installer may name it: Chinese, with blanks.
QString programFolderIn(const TempFolder& temp)
{
    const QString folder = temp.path() + QStringLiteral("签到 墙 2024/");
    EXPECT_TRUE(System::makeFolders(folder));
    return folder;
}

std::vector<QByteArray> namesIn(const QString& folder)
{
    std::vector<QByteArray> names;
    for (const System::FolderEntry& entry : System::listFolder(folder))
        if (!entry.isFolder)
            names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Names that Windows keeps for its devices, or trims (a last dot or blank), are pictures like any
// other: an attendee may be called "Con" or "Aux ". Each is written, read, listed, found in another
// letter case, moved without replacing, and removed by the name the listing gives.
TEST(SystemFileTest, NamesWindowsReservesAreFilesLikeAnyOther)
{
    const QString names[] = {
        QStringLiteral("CON.jpg"),
        QStringLiteral("NUL.jpg"),
        QStringLiteral("COM1.jpg"),
        QStringLiteral("LPT9.jpg"),
        QStringLiteral("aux .jpg"),
        QStringLiteral("PRN"),
        QStringLiteral("con"),
        QStringLiteral("CONOUT$"),
        QStringLiteral("ends in a dot."),
        QStringLiteral("ends in a blank "),
        QStringLiteral(" starts blank.jpg"),
        QStringLiteral("张三.jpg"),
    };
    TempFolder temp;
    const QString folder = programFolderIn(temp);
    const QString moved = folder + QStringLiteral("pic/");
    const QString other = folder + QStringLiteral("qdtmp/");
    ASSERT_TRUE(System::makeFolders(moved));
    ASSERT_TRUE(System::makeFolders(other));

    std::vector<QByteArray> expected;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString file = folder + name;
        const QByteArray content = name.toUtf8() + " content";
        ASSERT_EQ(System::writeWholeFile(file, content), 0);
        EXPECT_TRUE(System::isRegularFile(file));
        EXPECT_FALSE(System::isFolder(file));
        QByteArray bytes;
        EXPECT_EQ(System::readFile(file, 1 << 20, bytes), 0);
        EXPECT_EQ(bytes, content);
        EXPECT_EQ(System::fileIdentity(file).size, content.size());
        EXPECT_EQ(System::findIgnoringCase(folder, name.toUpper()), System::encodePath(name));
        expected.push_back(System::encodePath(name));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);

    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // A file of the same name waits in another folder: moving it over the first is refused,
        // and both stay as they were.
        ASSERT_EQ(System::writeWholeFile(other + name, "other"), 0);
        EXPECT_TRUE(System::moveNoReplace(folder + name, moved + name));
        EXPECT_FALSE(System::moveNoReplace(other + name, moved + name));
        QByteArray bytes;
        EXPECT_EQ(System::readFile(moved + name, 1 << 20, bytes), 0);
        EXPECT_EQ(bytes, name.toUtf8() + " content");
        EXPECT_EQ(System::readFile(other + name, 1 << 20, bytes), 0);
        EXPECT_EQ(bytes, "other");
        EXPECT_EQ(System::moveReplacing(other + name, moved + name), 0);
        EXPECT_EQ(System::readFile(moved + name, 1 << 20, bytes), 0);
        EXPECT_EQ(bytes, "other");
    }
    EXPECT_EQ(namesIn(moved), expected);
    EXPECT_TRUE(namesIn(folder).empty());
    EXPECT_TRUE(namesIn(other).empty());

    // Removed by the bytes the listing gives, as start-up empties its folders.
    for (const System::FolderEntry& entry : System::listFolder(moved))
        EXPECT_EQ(System::removeFile(System::entryPath(moved, entry.name)), 0)
            << entry.name.constData();
    EXPECT_TRUE(System::listFolder(moved).empty());
}

// A program folder deep enough that its paths pass 260 characters (Windows' old limit) is used as
// any other, from making its folders to removing its files.
// A library that opens files with the C runtime's narrow calls (libxlsxwriter) reaches a folder
// named in any script through narrowPath: on Windows in the ANSI code page, which has no Chinese
// and no emoji on a Western system, the folder's short name stands in.
TEST(SystemFileTest, NarrowPathReachesFoldersNamedInAnyScript)
{
    for (const QString& name : {QStringLiteral("签到 墙"), QStringLiteral("抽奖🎉"),
                                QStringLiteral("Tirage été"), QStringLiteral("plain")}) {
        SCOPED_TRACE(name.toStdString());
        TempFolder top;
        const QString folder = top.path() + name;
        ASSERT_TRUE(System::makeFolders(folder));
        const QByteArray narrow = System::narrowPath(folder);
        ASSERT_FALSE(narrow.isEmpty());
        std::FILE* file = std::fopen((narrow + "/made.txt").constData(), "wb");
        ASSERT_NE(file, nullptr) << narrow.toStdString();
        EXPECT_GE(std::fputs("made", file), 0);
        EXPECT_EQ(std::fclose(file), 0);
        QByteArray bytes;
        EXPECT_EQ(System::readFile(folder + "/made.txt", 64, bytes), 0);
        EXPECT_EQ(bytes, "made");
    }
}

TEST(SystemFileTest, PathsLongerThanWindowsOldLimitWork)
{
    TempFolder temp;
    QString deep = programFolderIn(temp);
    for (int i = 0; i < 6; ++i)
        deep += QString(60, QChar(u'墙')) + QLatin1Char('/');
    ASSERT_GT(deep.size(), 360);
    ASSERT_TRUE(System::makeFolders(deep + QStringLiteral("pic")));
    EXPECT_TRUE(System::isFolder(deep + QStringLiteral("pic/")));
    const QString file = deep + QStringLiteral("pic/NUL.jpg");
    ASSERT_EQ(System::replaceFileDurably(file, "picture"), 0);
    QByteArray bytes;
    EXPECT_EQ(System::readFile(file, 100, bytes), 0);
    EXPECT_EQ(bytes, "picture");
    EXPECT_EQ(System::findIgnoringCase(deep + QStringLiteral("pic"), QStringLiteral("nul.JPG")),
              QByteArray("NUL.jpg"));
    EXPECT_EQ(namesIn(deep + QStringLiteral("pic")), std::vector<QByteArray>{"NUL.jpg"});
    // "." and ".." as a path may spell them.
    EXPECT_TRUE(System::isRegularFile(deep + QStringLiteral("./pic/../pic//NUL.jpg")));
    EXPECT_EQ(System::removeFile(file), 0);
    EXPECT_FALSE(System::isRegularFile(file));
}

// What callers compare readFile's answer with: ENOENT, EISDIR, EFBIG.
TEST(SystemFileTest, ReadFileSaysWhyItReadsNothing)
{
    TempFolder temp;
    const QString folder = programFolderIn(temp);
    ASSERT_EQ(System::writeWholeFile(folder + QStringLiteral("ten"), "0123456789"), 0);
    const struct {
        const char* what;
        QString file;
        qint64 maxBytes;
        int error;
    } cases[] = {
        {"a whole file", folder + QStringLiteral("ten"), 10, 0},
        {"one byte too many", folder + QStringLiteral("ten"), 9, EFBIG},
        {"no such file", folder + QStringLiteral("none"), 10, ENOENT},
        {"no such folder", folder + QStringLiteral("none/ten"), 10, ENOENT},
        {"a folder", folder, 10, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = "left over";
        EXPECT_EQ(System::readFile(c.file, c.maxBytes, bytes), c.error);
        EXPECT_EQ(bytes, c.error == 0 ? QByteArray("0123456789") : QByteArray());
    }
    EXPECT_EQ(System::regularFileMode(folder + QStringLiteral("none")), -1);
    EXPECT_EQ(System::regularFileMode(folder), -1);
    EXPECT_EQ(System::regularFileMode(folder + QStringLiteral("ten")) & 0600, 0600);
}

// A refusal comes back as an error number the wall's rules know, with words a person can read.
TEST(SystemFileTest, RefusalsComeWithTheirNumberAndWords)
{
    TempFolder temp;
    const QString folder = programFolderIn(temp);
    const int gone = System::removeFile(folder + QStringLiteral("none.jpg"));
    EXPECT_EQ(gone, ENOENT);
    EXPECT_TRUE(System::isGoneDeniedOrInUse(gone));
    EXPECT_FALSE(System::isOutOfSpace(gone));
    EXPECT_FALSE(System::errorMessage(gone).isEmpty());
    EXPECT_EQ(System::moveReplacing(folder + QStringLiteral("none.jpg"), folder + "a.jpg"), ENOENT);
    EXPECT_TRUE(System::isOutOfSpace(ENOSPC));
    EXPECT_TRUE(System::isNameTooLong(ENAMETOOLONG));
    EXPECT_FALSE(System::errorMessage(ENOSPC).isEmpty());
    EXPECT_FALSE(System::errorMessage(EBUSY).isEmpty());
}

// Each append lands after what the file held, a new file is made on the first, and a refusal
// comes back as the system's number with nothing written.
TEST(SystemFileTest, AppendsGoToTheEndOrSayWhyNot)
{
    TempFolder temp;
    const QString folder = programFolderIn(temp);
    const QString file = folder + QStringLiteral("抽奖.jsonl");
    EXPECT_EQ(System::appendDurably(file, "{\"a\":1}\n"), 0);
    EXPECT_EQ(System::appendDurably(file, QByteArray()), 0);
    EXPECT_EQ(System::appendDurably(file, "{\"b\":2}\n"), 0);
    QByteArray bytes;
    EXPECT_EQ(System::readFile(file, 1 << 20, bytes), 0);
    EXPECT_EQ(bytes, "{\"a\":1}\n{\"b\":2}\n");
    EXPECT_EQ(System::regularFileMode(file) & 0600, 0600);

    // A file written whole before keeps its bytes ahead of the new ones.
    ASSERT_EQ(System::writeWholeFile(file, "old"), 0);
    EXPECT_EQ(System::appendDurably(file, "new"), 0);
    EXPECT_EQ(System::readFile(file, 1 << 20, bytes), 0);
    EXPECT_EQ(bytes, "oldnew");

    EXPECT_EQ(System::appendDurably(folder + QStringLiteral("none/x.jsonl"), "x"), ENOENT);
    EXPECT_NE(System::appendDurably(folder, "x"), 0);

    const QString locked = folder + QStringLiteral("locked/");
    ASSERT_TRUE(System::makeFolders(locked));
    test::ReadOnlyFolder readOnly(locked);
    if (readOnly.active()) {
        EXPECT_NE(System::appendDurably(locked + QStringLiteral("x.jsonl"), "x"), 0);
        EXPECT_FALSE(System::isRegularFile(locked + QStringLiteral("x.jsonl")));
    }
#ifndef _WIN32
    // A full disk, as Linux gives one for the asking.
    EXPECT_TRUE(System::isOutOfSpace(System::appendDurably(QStringLiteral("/dev/full"), "x")));
#endif
}

// A read-only file is deleted as any other: on Linux its own mode never kept it, and start-up
// must empty its folders on Windows too.
TEST(SystemFileTest, ReadOnlyFilesAreRemoved)
{
    TempFolder temp;
    const QString file = programFolderIn(temp) + QStringLiteral("张三.jpg");
    ASSERT_EQ(System::writeWholeFile(file, "x"), 0);
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadUser));
    EXPECT_EQ(System::removeFile(file), 0);
    EXPECT_FALSE(System::isRegularFile(file));
}

// A replaced file takes the bits it is given, whatever the old one had, a part file a crash left
// behind or the umask would give (0664 is wider than a usual umask lets through). Windows reads
// back only whether others may read it. (In a plain folder: Wine keeps no access list on a file
// in a folder named in Chinese.)
TEST(SystemFileTest, ReplacedFileTakesTheModeItIsGiven)
{
    const struct {
        int oldMode; // -1: no file before
        bool leftPart;
        int mode;
    } cases[] = {
        {-1, false, 0600},   {0644, false, 0600}, {0644, true, 0600},
        {0600, false, 0644}, {0600, true, 0664},  {-1, false, 0400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << "old " << std::max(c.oldMode, 0) << " mode "
                                        << c.mode << (c.leftPart ? " over a part file" : ""));
        TempFolder temp;
        const QString file = temp.path() + QStringLiteral("signwall.ini");
        if (c.oldMode >= 0) {
            ASSERT_EQ(System::writeWholeFile(file, "old"), 0);
            ASSERT_TRUE(test::setFileMode(file, c.oldMode));
        }
        if (c.leftPart) {
            ASSERT_EQ(System::writeWholeFile(file + QStringLiteral(".part"), "torn"), 0);
            ASSERT_TRUE(test::setFileMode(file + QStringLiteral(".part"), 0644));
        }
        ASSERT_EQ(System::replaceFileDurably(file, "Password=x\n", c.mode), 0);
        const int expected = test::onWindows ? ((c.mode & 077) == 0 ? 0600 : 0644) : c.mode;
        EXPECT_EQ(System::regularFileMode(file), expected);
        QByteArray bytes;
        EXPECT_EQ(System::readFile(file, 100, bytes), 0);
        EXPECT_EQ(bytes, "Password=x\n");
        EXPECT_FALSE(System::isRegularFile(file + QStringLiteral(".part")));
    }
}

// A file moved into place, or rewritten with another size, is another version; the same file
// looked at twice is the same one.
TEST(SystemFileTest, FileIdentityTellsVersionsApart)
{
    TempFolder temp;
    const QString folder = programFolderIn(temp);
    const QString file = folder + QStringLiteral("CON.jpg");
    EXPECT_EQ(System::fileIdentity(file), System::FileIdentity{});
    EXPECT_EQ(System::fileIdentity(file).size, -1);
    ASSERT_EQ(System::writeWholeFile(file, "first"), 0);
    const System::FileIdentity first = System::fileIdentity(file);
    EXPECT_EQ(first.size, 5);
    EXPECT_EQ(System::fileIdentity(file), first);

    ASSERT_EQ(System::writeWholeFile(folder + QStringLiteral("new"), "first"), 0);
    ASSERT_EQ(System::moveReplacing(folder + QStringLiteral("new"), file), 0);
    const System::FileIdentity second = System::fileIdentity(file);
    EXPECT_NE(second, first);
    EXPECT_NE(second.inode, first.inode);

    ASSERT_EQ(System::writeWholeFile(file, "longer"), 0);
    EXPECT_NE(System::fileIdentity(file), second);
}

// The stop signal's wake: nothing to read until it is signalled, then readable for good.
TEST(SystemWakeTest, SignalledWakeStaysReadable)
{
    const System::Descriptor wake = System::openWakeDescriptor();
    ASSERT_NE(wake, System::noDescriptor);
    pollfd entry{};
    entry.fd = wake;
    entry.events = POLLIN;
    EXPECT_EQ(System::pollOnce(&entry, 1, 0), 0);
    EXPECT_EQ(entry.revents, 0);
    System::signalWake(wake);
    for (int round = 0; round < 2; ++round) {
        entry.revents = 0;
        EXPECT_EQ(System::pollOnce(&entry, 1, 5000), 1);
        EXPECT_TRUE(entry.revents & POLLIN);
    }
    System::signalWake(wake); // a second stop request changes nothing
    EXPECT_EQ(System::pollOnce(&entry, 1, 0), 1);
    System::closeDescriptor(wake);
}

TEST(SystemSecretTest, RandomBytesDiffer)
{
    const QByteArray a = System::randomBytes(32);
    const QByteArray b = System::randomBytes(32);
    EXPECT_EQ(a.size(), 32);
    EXPECT_EQ(b.size(), 32);
    EXPECT_NE(a, b);
}

// A password read from the environment is gone from it, also for the programs the wall starts.
TEST(SystemSecretTest, ErasedVariableIsGoneForGood)
{
    qputenv("SIGNWALL_SYSTEM_TEST_SECRET", "hunter2");
    qputenv("SIGNWALL_SYSTEM_TEST_SECRET_KEPT", "kept");
    ASSERT_TRUE(QProcessEnvironment::systemEnvironment().contains("SIGNWALL_SYSTEM_TEST_SECRET"));
    System::eraseEnvironmentVariable("SIGNWALL_SYSTEM_TEST_SECRET");
    EXPECT_FALSE(qEnvironmentVariableIsSet("SIGNWALL_SYSTEM_TEST_SECRET"));
    const QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    EXPECT_FALSE(inherited.contains("SIGNWALL_SYSTEM_TEST_SECRET"));
    // Only that one: a variable whose name starts the same stays.
    EXPECT_EQ(inherited.value("SIGNWALL_SYSTEM_TEST_SECRET_KEPT"), "kept");
    qunsetenv("SIGNWALL_SYSTEM_TEST_SECRET_KEPT");
}

// The advice that makes a settings file private names the file as the technician types it.
TEST(SystemAdviceTest, OwnerOnlyCommandNamesTheFile)
{
#ifdef _WIN32
    const QString command = System::ownerOnlyCommand(QStringLiteral("C:/签到 墙/signwall.ini"));
    EXPECT_TRUE(command.startsWith(
        QStringLiteral("icacls \"C:\\签到 墙\\signwall.ini\" /inheritance:r /grant:r \"")))
        << command.toStdString();
    EXPECT_TRUE(command.endsWith(QStringLiteral(":F\""))) << command.toStdString();
#else
    EXPECT_EQ(System::ownerOnlyCommand(QStringLiteral("/srv/签到 墙/signwall.ini")),
              QStringLiteral("chmod 600 /srv/签到 墙/signwall.ini"));
#endif
}

#ifdef _WIN32
// The password rule on Windows: a settings file that the users of the computer at large may read
// is "readable by others". The access lists are built here, as Wine cannot give a file one.
TEST(SystemAccessListTest, OthersWhoMayReadMakeTheFileOpen)
{
    const struct {
        const char* sddl;
        int mode;
    } cases[] = {
        {"D:", 0600},                                     // nobody
        {"D:(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)", 0600}, // the owner, SYSTEM, administrators
        {"D:(A;;FA;;;S-1-5-21-1-2-3-1001)", 0600},        // one user
        {"D:(A;;FR;;;WD)", 0644},                         // Everyone
        {"D:(A;;FR;;;BU)", 0644},                         // Users
        {"D:(A;;0x1;;;AU)", 0644},                        // Authenticated Users, the data alone
        {"D:(A;;GR;;;BG)", 0644},                         // Guests, a generic right
        {"D:(A;;GA;;;BU)", 0644},
        {"D:(A;;FW;;;WD)(A;;0x80;;;BU)", 0600}, // writing, reading attributes: not the data
        {"D:(D;;FR;;;WD)(A;;FR;;;BU)", 0600},   // denied to everyone first
        {"D:(D;;FR;;;BU)(A;;FR;;;BU)", 0600},
        {"D:(D;;FR;;;BU)(A;;FR;;;AU)", 0644}, // denied to Users, not to the others
        {"D:(A;;FR;;;BU)(D;;FR;;;WD)", 0644}, // allowed before the denial
        {"D:(A;OICIIO;FR;;;BU)", 0600},       // only for what a folder holds
        {"D:(A;OICIID;FR;;;BU)", 0644},       // inherited from the folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sddl);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        EXPECT_EQ(System::modeOfAccessList(present ? dacl : nullptr), c.mode);
        LocalFree(descriptor);
    }
    // A null DACL lets everyone in. (Wine's SDDL reader gives no null DACL for NO_ACCESS_CONTROL.)
    EXPECT_EQ(System::modeOfAccessList(nullptr), 0644);
}

// Windows keeps a file that another program holds open from being replaced: the move says so,
// with an error the intake tick passes over until its next round.
TEST(SystemFileTest, TargetHeldOpenIsNotReplaced)
{
    TempFolder temp;
    const QString folder = programFolderIn(temp);
    ASSERT_EQ(System::writeWholeFile(folder + QStringLiteral("new.jpg"), "new"), 0);
    ASSERT_EQ(System::writeWholeFile(folder + QStringLiteral("old.jpg"), "old"), 0);
    QFile held(folder + QStringLiteral("old.jpg"));
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    const int error = System::moveReplacing(folder + QStringLiteral("new.jpg"),
                                            folder + QStringLiteral("old.jpg"));
    EXPECT_TRUE(error == EACCES || error == EBUSY) << error;
    EXPECT_TRUE(System::isGoneDeniedOrInUse(error));
    held.close();
    EXPECT_EQ(System::moveReplacing(folder + QStringLiteral("new.jpg"),
                                    folder + QStringLiteral("old.jpg")),
              0);
}
#else
// The launch arguments as the launcher gave them, in UTF-8 on Linux. (On Windows they are read
// from the command line, whatever main() was handed.)
TEST(SystemLaunchTest, ArgumentsComeAsGiven)
{
    char program[] = "signwall";
    char code[] = "8264";
    char event[] = "签到 2024";
    char* argv[] = {program, code, event, nullptr};
    EXPECT_EQ(System::launchArguments(3, argv),
              (QStringList{QStringLiteral("8264"), QStringLiteral("签到 2024")}));
    EXPECT_TRUE(System::launchArguments(1, argv).isEmpty());
}
#endif

} // namespace
} // namespace signwall
