// signwall-check's sections on the sign-in store, whichever store the settings name: the server's
// and the embedded file's cases from one table where they agree, and the file's own failures.
#include "check/InstallationCheck.h"

#include "intake/SqliteDatabase.h"
#include "intake/StopSignal.h"
#include "support/FileMode.h"
#include "support/SignInFile.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace signwall {
namespace {

using test::TestSignInStore;
using Verdict = CheckFinding::Verdict;

// Joins the what, details, reason and fix of every finding, in report order, so a search in the
// result can match a word from any finding. Section and verdict are left out, so tests that care
// about those read the finding itself.
QString all(const CheckReport& report)
{
    QStringList lines;
    for (const CheckFinding& f : report.findings())
        lines << QStringList{f.what, f.details.join(QLatin1Char('\n')), f.reason, f.fix}.join(
            QLatin1Char('\n'));
    return lines.join(QLatin1Char('\n'));
}

// The [database] lines that name the store of `settings`, as an organiser writes them.
QByteArray databaseLines(const SignInSettings& settings)
{
    QString text = QStringLiteral("[database]\n");
    // Server and File are tested independently, and a store that sets just one of them gets just
    // that one's lines. A settings object with both would give both, which the check refuses as
    // two sign-in stores.
    if (!settings.server.isEmpty())
        text += QStringLiteral("Server=%1\nPort=%2\nUser_Name=%3\nPassword=%4\n")
                    .arg(settings.server)
                    .arg(settings.port)
                    .arg(settings.userName, settings.password);
    if (!settings.file.isEmpty())
        text += QStringLiteral("File=%1\n").arg(settings.file);
    // Written for either kind of store, as the time limit applies to a server and to a file alike;
    // the value is in milliseconds.
    text += QStringLiteral("CmdExecTimeout=%1\n").arg(settings.cmdExecTimeoutMs);
    return text.toUtf8();
}

// The first failed finding, or nothing.
std::optional<CheckFinding> firstFailure(const CheckReport& report)
{
    // Findings are searched in the order the check reported them, so a failure in Settings hides a
    // later one in Database. Warnings and skipped findings are passed over.
    for (const CheckFinding& f : report.findings())
        if (f.verdict == Verdict::Failed)
            return f;
    return std::nullopt;
}

// Runs the whole check on a settings file written into the caller's folder. A relative File= is
// therefore looked up in that same folder, which must outlive the call.
CheckReport check(const test::TempFolder& folder, const QByteArray& settings,
                  const QString& eventId)
{
    const QString file = folder.write(QStringLiteral("signwall.ini"), settings);
    // The settings may hold the store's password, so the file is readable and writable by its
    // owner alone. EXPECT is used because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(test::setFileMode(file, 0600));
    InstallationCheck installation(file, eventId);
    installation.setAvatarCount(0); // the avatars are the Avatars section's, tested apart
    return installation.run();
}

// Each TEST_P runs once for each store kind, and GoogleTest builds a new fixture for each run, so
// no sign-ins or settings files carry over between runs.
class StoreCheckTest : public ::testing::TestWithParam<TestSignInStore::Kind> {
protected:
    // GetParam() already works in a member initializer, because GoogleTest sets the parameter
    // before it constructs the fixture.
    std::unique_ptr<TestSignInStore> store_ = TestSignInStore::make(GetParam());
    test::TempFolder folder_;
};

TEST_P(StoreCheckTest, ReadsTheEventsSignInsAsTheWallDoes)
{
    store_->addSignIn(QStringLiteral("Gala"), QStringLiteral("a"), QStringLiteral("http://h/a"));
    // The null avatar address is what the passing cases count: two sign-ins for the event, one of
    // them without an address.
    store_->addSignIn(QStringLiteral("Gala"), QStringLiteral("b"), QString());
    const QByteArray settings = databaseLines(store_->settings());
    // "gala " differs from the stored "Gala" in letter case and by a trailing blank, yet must find
    // the same two sign-ins from either store. "Other" matches nothing, and that alone must fail
    // the check.
    const struct {
        QString eventId;
        QString found;
        bool passes;
    } cases[] = {
        {QStringLiteral("Gala"), QStringLiteral("sign-in query: 2 sign-ins for event \"Gala\""),
         true},
        {QStringLiteral("gala "), QStringLiteral("2 sign-ins"), true},
        {QStringLiteral("Other"), QStringLiteral("no sign-ins for event \"Other\""), false},
    };
    for (const auto& c : cases) {
        const CheckReport report = check(folder_, settings, c.eventId);
        const QString text = all(report);
        EXPECT_EQ(report.passed(), c.passes) << text.toStdString();
        EXPECT_TRUE(text.contains(c.found)) << text.toStdString();
        if (c.passes) {
            EXPECT_TRUE(text.contains(QStringLiteral("1 of them without an avatar address")));
            EXPECT_EQ(report.count(Verdict::Warning), 0) << text.toStdString();
        }
    }
}

// The last argument names each run after its store kind. GoogleTest needs these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, StoreCheckTest,
                         ::testing::Values(TestSignInStore::Kind::Server,
                                           TestSignInStore::Kind::File),
                         [](const auto& info) { return std::string(test::nameOf(info.param)); });

// Each way the embedded file can be wrong fails the Database section with why and what to do.
TEST(FileStoreCheckTest, NamesWhatIsWrongWithTheFile)
{
    test::TempFolder folder;
    // The absolute path, used to prepare and clean up the file and to search the report. The
    // settings get only the bare file name.
    const QString there = folder.path() + QStringLiteral("signins.db");
    const auto withFile = [&](const QString& file) {
        return QStringLiteral("[database]\nFile=%1\nCmdExecTimeout=300\n").arg(file).toUtf8();
    };
    const struct {
        const char* what;
        // Called inside the loop, after the cleanup, and not while the table is built. The lambdas
        // capture the folder and path by reference, so both are declared before the table.
        std::function<void()> prepare;
        QStringList words;
    } cases[] = {
        {"no file",
         [] {},
         {QStringLiteral("no sign-in store at"), QStringLiteral("signwall-join")}},
        {"a folder",
         [&] { folder.write(QStringLiteral("signins.db/x")); },
         {QStringLiteral("is a folder")}},
        {"a text file",
         [&] { folder.write(QStringLiteral("signins.db"), "[database]\n"); },
         {QStringLiteral("not a sign-in store"), QStringLiteral("not a SQLite database")}},
        {"an empty file",
         [&] { folder.write(QStringLiteral("signins.db")); },
         {QStringLiteral("is empty")}},
        {"no sign-in table",
         [&] {
             // A valid SQLite database that lacks only the expected table, which sets this case
             // apart from the text file. The object goes out of scope when the lambda returns,
             // before the check opens the file.
             SqliteDatabase other(there, SqliteDatabase::Access::ReadWriteCreate,
                                  std::make_shared<StopSignal>());
             other.execute("CREATE TABLE notes (text TEXT)", std::chrono::seconds(5));
         },
         {QStringLiteral("no sign-in table"), QStringLiteral("qd_detail")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one path, and the one before may have left a file or a folder there.
        // QFile::remove deletes only a file and removeRecursively only a folder, so both are
        // called and their results ignored.
        QFile::remove(there);
        QDir(there).removeRecursively();
        c.prepare();
        // File= relative to the settings' folder, as the organiser writes it.
        const CheckReport report =
            check(folder, withFile(QStringLiteral("signins.db")), QStringLiteral("E"));
        const std::optional<CheckFinding> failure = firstFailure(report);
        ASSERT_TRUE(failure) << all(report).toStdString();
        // As this is the first failure, it also shows that the settings themselves were accepted.
        EXPECT_EQ(failure->section, QStringLiteral("Database")) << all(report).toStdString();
        EXPECT_FALSE(failure->fix.isEmpty());
        const QString text = all(report);
        for (const QString& word : c.words)
            EXPECT_TRUE(text.contains(word)) << word.toStdString() << " not in\n"
                                             << text.toStdString();
        // File= held only the relative name, so finding the full path here proves it was resolved
        // against the settings' folder.
        EXPECT_TRUE(text.contains(there)) << "the path as the wall resolves it";
    }
}

TEST(FileStoreCheckTest, FileLockedByAnotherProgramIsNamed)
{
    test::SignInFile store;
    // In this mode SQLite keeps its file lock after a transaction ends, until the connection
    // closes. The write and COMMIT below thus leave the file locked, and the store must stay alive
    // while the check runs.
    store.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
    store.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    store.exec(QStringLiteral("INSERT INTO qd_detail (qdid, qdrq) VALUES ('X', '0')"));
    store.exec(QStringLiteral("COMMIT"));
    test::TempFolder folder;
    const CheckReport report = check(
        folder,
        QStringLiteral("[database]\nFile=%1\nCmdExecTimeout=300\n").arg(store.path()).toUtf8(),
        QStringLiteral("E"));
    const std::optional<CheckFinding> failure = firstFailure(report);
    ASSERT_TRUE(failure) << all(report).toStdString();
    EXPECT_TRUE(failure->reason.contains(QStringLiteral("locked"))) << all(report).toStdString();
    // The reason has to name the setting that limits the wait, here 300 ms, as well as the lock.
    EXPECT_TRUE(failure->reason.contains(QStringLiteral("CmdExecTimeout")));
}

// The file's layout: the current one is said to be readable by any SQLite tool; the first
// release's is read all the same, with a warning that says what brings it up to date.
TEST(FileStoreCheckTest, SaysWhichLayoutTheFileHas)
{
    test::SignInFile current;
    current.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QStringLiteral("http://h/a"));
    test::TempFolder old;
    const QString oldFile = old.path() + QStringLiteral("signins.db");
    // Makes an old-layout file with 4 sign-ins for event E, the number the end of the loop looks
    // for.
    test::makeFirstLayoutFile(oldFile, 4, {QStringLiteral("E")});
    const struct {
        QString file;
        Verdict verdict;
        QStringList words;
    } cases[] = {
        {current.path(), Verdict::Passed, {QStringLiteral("layout 1: any SQLite tool reads it")}},
        {oldFile,
         Verdict::Warning,
         {QStringLiteral("the first release's layout"), QStringLiteral("start signwall-join"),
          QStringLiteral("keeping every sign-in")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        test::TempFolder folder;
        const CheckReport report =
            check(folder, QStringLiteral("[database]\nFile=%1\n").arg(c.file).toUtf8(),
                  QStringLiteral("E"));
        // A warning is not a failure, so the old layout must pass this line too.
        EXPECT_FALSE(firstFailure(report)) << all(report).toStdString();
        std::optional<CheckFinding> layout;
        for (const CheckFinding& f : report.findings())
            if (f.what.contains(QStringLiteral("layout")))
                layout = f;
        ASSERT_TRUE(layout) << all(report).toStdString();
        EXPECT_EQ(layout->verdict, c.verdict);
        // Only the layout finding's own texts are joined, so the expected words can't be supplied
        // by another finding.
        const QString text = QStringList{layout->what, layout->reason, layout->fix}.join('\n');
        for (const QString& word : c.words)
            EXPECT_TRUE(text.contains(word)) << text.toStdString();
        // Applies to the old file alone: for the current one the second half is true whatever the
        // count. The old layout's 4 sign-ins must really be read, not just recognised.
        EXPECT_TRUE(all(report).contains(QStringLiteral("4 sign-ins")) || c.file != oldFile)
            << all(report).toStdString();
    }
}

// Server= and File= both set, or neither: the Settings section says which to keep or set, and
// the Database section tries nothing.
TEST(FileStoreCheckTest, BothStoresOrNoneIsASettingsError)
{
    test::TempFolder folder;
    // The second case has a [database] section with a port, but neither Server= nor File=, so a
    // port alone doesn't name a store.
    const struct {
        QByteArray settings;
        QString what;
    } cases[] = {
        {"[database]\nServer=127.0.0.1\nFile=signins.db\n", QStringLiteral("two sign-in stores")},
        {"[database]\nPort=3306\n", QStringLiteral("no sign-in store")},
    };
    for (const auto& c : cases) {
        const CheckReport report = check(folder, c.settings, QStringLiteral("E"));
        const std::optional<CheckFinding> failure = firstFailure(report);
        ASSERT_TRUE(failure) << all(report).toStdString();
        EXPECT_EQ(failure->section, QStringLiteral("Settings"));
        EXPECT_EQ(failure->what, c.what);
        EXPECT_TRUE(failure->fix.contains(QStringLiteral("File=")));
        // Searched in the whole report, since the first failure is the Settings one and this text
        // belongs to a later finding.
        EXPECT_TRUE(all(report).contains(QStringLiteral("not tried: no one sign-in store")));
    }
}

} // namespace
} // namespace signwall
