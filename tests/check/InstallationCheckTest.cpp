/*
 * Runs the whole installation check against local servers and reads the report it returns. A case
 * goes through the fixture's check(), which writes a fresh signwall.ini, sets its permission and
 * the password variable, shortens the waits and runs InstallationCheck. The report then goes to
 * expectPassed() or expectFailed(), or is looked at finding by finding. The servers are shared by
 * the tests and started once, while the settings file and the variable are set anew for each run.
 * Cases follow the order of the check, from settings to database to avatars, because an early
 * failure keeps the later steps from being tried.
 */
#include "check/InstallationCheck.h"

#include "CheckServers.h"
#include "support/FileMode.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

using test::CheckServers;
using test::PrivateMariaDb;
using Verdict = CheckFinding::Verdict;

// Has to be the password the test database accepts. It is also what expectFailed() looks for in
// the report, to be sure that no message repeats it.
const QString rightPassword = QLatin1String(PrivateMariaDb::password);
// Must differ from the right password and must not turn up in a report for another reason, because
// expectFailed() searches the whole text for it.
const QString wrongPassword = QStringLiteral("Wrong-Secret-77");

// Sets SIGNWALL_DB_PASSWORD (or unsets it, for nullopt) for one case, and puts back what was.
class PasswordVariable {
public:
    // The old state is read in the initialisers, before the body changes the variable; read later,
    // it would be the test's own value that gets put back.
    explicit PasswordVariable(const std::optional<QString>& value)
        : had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        // With nullopt the variable is removed, not left alone. Otherwise a value set in the shell
        // that runs the tests would win over the password in the case's settings file.
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }
    ~PasswordVariable()
    {
        // had_ is needed because qgetenv() gives an empty array both for a variable that is empty
        // and for one that is not set. Going by old_ alone would turn the one into the other.
        if (had_)
            qputenv(name, old_);
        else
            qunsetenv(name);
    }

private:
    static constexpr const char* name = "SIGNWALL_DB_PASSWORD";
    bool had_;
    // Kept as the raw bytes of the environment, so that a value which is not valid UTF-8 is put
    // back unchanged.
    QByteArray old_;
};

// Joins the parts of a finding a reader sees, so that a case can look for a word without knowing
// which part holds it. The section and the verdict are not in the text and have to be compared on
// their own.
QString all(const CheckFinding& f)
{
    return QStringList{f.what, f.details.join(QLatin1Char('\n')), f.reason, f.fix}.join(
        QLatin1Char('\n'));
}

QString all(const CheckReport& report)
{
    QStringList lines;
    for (const CheckFinding& f : report.findings())
        lines << all(f);
    return lines.join(QLatin1Char('\n'));
}

// The command a fix gives for a file that only its owner may read.
#ifdef _WIN32
const QString ownerOnlyFix = QStringLiteral("icacls");
#else
// Just the command, without the file it is for: that path depends on the test's temporary folder.
const QString ownerOnlyFix = QStringLiteral("chmod 600");
#endif

// Goes through the findings in the order of the report and passes over warnings and skipped steps.
// The finding is returned as a copy, so it does not depend on the report living on; nullopt means
// nothing failed.
std::optional<CheckFinding> firstFailure(const CheckReport& report)
{
    for (const CheckFinding& f : report.findings())
        if (f.verdict == Verdict::Failed)
            return f;
    return std::nullopt;
}

// A check that passes, with a finding for each avatar named in `avatars`, and says where the
// password came from.
void expectPassed(const CheckReport& report, const QStringList& avatars, bool fromVariable)
{
    EXPECT_TRUE(report.passed()) << all(report).toStdString();
    // Needed besides passed(), which stays true when a report holds a warning, as the last test of
    // this file shows.
    EXPECT_EQ(report.count(Verdict::Warning), 0) << all(report).toStdString();
    const std::vector<CheckFinding> found = report.section(QStringLiteral("Avatars"));
    // The loop below indexes found by the positions of avatars, so unequal sizes must stop here.
    // ASSERT leaves this function alone; the test that called it goes on with its next case.
    ASSERT_EQ(found.size(), std::size_t(avatars.size()));
    // Order counts: the first finding must describe the first avatar named. For the event "good"
    // that is "JPEG 48x32" at 0 and "PNG 20x24" at 1.
    for (qsizetype i = 0; i < avatars.size(); ++i) {
        EXPECT_EQ(found[i].verdict, Verdict::Passed);
        EXPECT_TRUE(found[i].what.contains(avatars[i])) << found[i].what.toStdString();
    }
    // Sought in the whole report, so it does not matter which finding tells where the password
    // came from.
    EXPECT_TRUE(all(report).contains(fromVariable ? QStringLiteral("from SIGNWALL_DB_PASSWORD")
                                                  : QStringLiteral("from the settings file")));
}

// A check that fails first in `section`, with a reason, a fix and each of `words`, and never
// shows a password.
void expectFailed(const CheckReport& report, const std::string& section, const QStringList& words)
{
    const QString text = all(report);
    EXPECT_FALSE(report.passed()) << text.toStdString();
    const std::optional<CheckFinding> failure = firstFailure(report);
    // Without a failure there is nothing to dereference below. The full report is printed, since
    // it is the quickest way to see what passed instead.
    ASSERT_TRUE(failure) << text.toStdString();
    // Pins down where the fault was noticed. A wrong setting that first shows up as a database
    // error fails here, even if its words fit.
    EXPECT_EQ(failure->section.toStdString(), section) << text.toStdString();
    EXPECT_FALSE(failure->reason.isEmpty());
    EXPECT_FALSE(failure->fix.isEmpty());
    for (const QString& word : words)
        EXPECT_TRUE(all(*failure).contains(word)) << "no \"" << word.toStdString() << "\" in:\n"
                                                  << all(*failure).toStdString();
    // Both are checked whichever the case used, so a row need not say which password it put in the
    // file or the variable.
    EXPECT_FALSE(text.contains(rightPassword));
    EXPECT_FALSE(text.contains(wrongPassword));
}

class InstallationCheckTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test but calls this once before the first, so
    // servers_ is static and the tests share what is stored in these servers. They are made here
    // and not when the program loads, so a run that picks other tests does not start them.
    static void SetUpTestSuite() { servers_ = new CheckServers; }
    static void TearDownTestSuite()
    {
        delete servers_;
        servers_ = nullptr;
    }

    // The check of `eventId` with `settings` as signwall.ini of permission `mode` (no file for
    // nullopt), SIGNWALL_DB_PASSWORD as given, and the check's own wait for a login when given.
    CheckReport check(const QString& eventId, const std::optional<QByteArray>& settings,
                      int mode = 0600, const std::optional<QString>& variable = std::nullopt,
                      int avatars = 5, std::optional<unsigned> loginWait = std::nullopt) const
    {
        // The name is appended with no separator, so this relies on path() ending in one. It has
        // to be the same file that folder_.write() makes below.
        const QString file = folder_.path() + QStringLiteral("signwall.ini");
        // The cases of one test share folder_, so the file of the case before is still there. Left
        // in place, it would give the "no settings file" case a file to read.
        QFile::remove(file);
        if (settings) {
            folder_.write(QStringLiteral("signwall.ini"), *settings);
            EXPECT_TRUE(test::setFileMode(file, mode));
        }
        // Has to be a named object that lives until run() has returned: a temporary would put the
        // old value back at the end of its own statement, before the check reads the variable.
        const PasswordVariable password(variable);
        InstallationCheck installation(file, eventId);
        FetchLimits limits;
        // The texts in the tables follow these two limits: "less than 1 KiB in 2 s" for the slow
        // server, "longer than the 4 s in all" for the long download. The total has to stay above
        // the stall time, or the slow server would be given up for the wrong reason.
        limits.stallTimeout = std::chrono::seconds(2);
        limits.totalTimeout = std::chrono::seconds(4);
        installation.setFetchLimits(limits);
        installation.setAvatarCount(avatars);
        // Without a value the check keeps its own wait, so just the tests about a hanging login
        // depend on the number they pass.
        if (loginWait)
            installation.setLoginWait(*loginWait);
        return installation.run();
    }

    static inline CheckServers* servers_ = nullptr;
    // New for each test, but shared by all the runs of check() within it.
    test::TempFolder folder_;
};

TEST_F(InstallationCheckTest, PassesAWorkingInstallationAndDescribesItsAvatars)
{
    CheckServers& s = *servers_;
    const struct {
        const char* what;
        QString eventId;
        QByteArray settings;
        // Also decides what the report must say: with a value here, the password has to be
        // described as coming from SIGNWALL_DB_PASSWORD, otherwise from the settings file.
        std::optional<QString> variable;
        QStringList avatars;
    } cases[] = {
        {"password in a private file",
         QStringLiteral("good"),
         s.settings(rightPassword),
         {},
         {QStringLiteral("JPEG 48x32"), QStringLiteral("PNG 20x24")}},
        {"password from the environment",
         QStringLiteral("good"),
         s.settings(QString()),
         rightPassword,
         {QStringLiteral("JPEG 48x32"), QStringLiteral("PNG 20x24")}},
        // As for the wall, the variable wins over the file.
        {"the environment over a wrong password in the file",
         QStringLiteral("good"),
         s.settings(wrongPassword),
         rightPassword,
         {QStringLiteral("JPEG 48x32"), QStringLiteral("PNG 20x24")}},
    };
    // The third row passes just if the variable is the one used, since the password in its file
    // would be refused at login.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectPassed(check(c.eventId, c.settings, 0600, c.variable), c.avatars,
                     c.variable.has_value());
    }
}

// Avatars over HTTPS: trusted through CaFile, and each refusal of TLS named with its fix.
TEST_F(InstallationCheckTest, TrustsHttpsThroughCaFileAndNamesWhatTlsRefuses)
{
    // GTEST_SKIP returns from the test, so none of the TLS cases below run where their servers
    // cannot be had.
    if (!test::tlsServersAvailable)
        GTEST_SKIP() << test::noTlsServers;
    CheckServers& s = *servers_;
    // Right password and the test authority's file together. The case of another host uses these
    // settings too, which leaves the name in the certificate as the thing refused.
    const QByteArray trusting =
        s.settings(rightPassword, QStringLiteral("[download]\nCaFile=%1\n").arg(s.caFile()));
    // The same event comes back among the refusals without the CaFile line. That line is the whole
    // difference between trusted and refused.
    expectPassed(check(QStringLiteral("tls"), trusting), {QStringLiteral("JPEG 48x32")}, false);

    const struct {
        const char* what;
        QString eventId;
        QByteArray settings;
        QStringList words;
    } refusals[] = {
        {"certificate authority not trusted",
         QStringLiteral("tls"),
         s.settings(rightPassword),
         {QStringLiteral("TLS refused"), QStringLiteral("not trusted"), QStringLiteral("CaFile=")}},
        {"certificate of another host",
         QStringLiteral("other-host"),
         trusting,
         {QStringLiteral("TLS refused"), QStringLiteral("another host name")}},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        expectFailed(check(c.eventId, c.settings), "Avatars", c.words);
    }
}

// Every failure an installation meets is named where it happens, with its cause and a fix that
// points at the setting or the place to look at.
TEST_F(InstallationCheckTest, NamesEachFailureWithItsReasonAndFix)
{
    CheckServers& s = *servers_;
    // For the rows whose settings must work, so that the failure comes from the event's sign-ins
    // or avatars, or in one row from the file's permission.
    const QByteArray good = s.settings(rightPassword);
    // Taken once, because the number goes both into the settings and into the words the finding
    // must hold.
    const int closedPort = test::freeLocalPort();
    const struct {
        const char* what;
        QString eventId;
        // nullopt means no file at all, which is another case than a file that lacks a setting,
        // such as the row with Port= but no Server=.
        std::optional<QByteArray> settings;
        // Octal, so the leading zero matters: 0600 gives the owner alone reading and writing, 0644
        // lets the group and all others read as well. The row with 0644 expects to find it written
        // that way in the message.
        int mode;
        // The row with the 0644 file leaves this empty, so the ignored password is the one the
        // wall would need and the finding is a failure. With a value here the same permission
        // gives just a warning, as the last test shows.
        std::optional<QString> variable;
        // The section of the first failure. A row for "Avatars" thereby also demands that settings
        // and database raised no failure before it.
        const char* section;
        QStringList words;
    } cases[] = {
        {"no settings file",
         QStringLiteral("good"),
         std::nullopt,
         0600,
         {},
         "Settings",
         {QStringLiteral("no settings file"), ownerOnlyFix}},
        {"no server",
         QStringLiteral("good"),
         QByteArray("[database]\nPort=3306\n"),
         0600,
         {},
         "Settings",
         {QStringLiteral("Server=")}},
        {"password in a file others may read",
         QStringLiteral("good"),
         good,
         0644,
         {},
         "Settings",
         {QStringLiteral("ignored"), QStringLiteral("0644"), ownerOnlyFix}},
        {"CaFile that is not there",
         QStringLiteral("good"),
         s.settings(rightPassword, QStringLiteral("[download]\nCaFile=/nonexistent/ca.pem\n")),
         0600,
         {},
         "Settings",
         {QStringLiteral("CaFile"), QStringLiteral("no such file")}},
        {"wrong password",
         QStringLiteral("good"),
         s.settings(wrongPassword),
         0600,
         {},
         "Database",
         {QStringLiteral("wrong user or password"), QStringLiteral("Password=")}},
        {"no password anywhere",
         QStringLiteral("good"),
         s.settings(QString()),
         0600,
         {},
         "Database",
         {QStringLiteral("wrong user or password"), QStringLiteral("Password="), ownerOnlyFix,
          QStringLiteral("SIGNWALL_DB_PASSWORD")}},
        {"wrong password from the environment",
         QStringLiteral("good"),
         s.settings(QString()),
         0600,
         wrongPassword,
         "Database",
         {QStringLiteral("wrong user or password"), QStringLiteral("SIGNWALL_DB_PASSWORD")}},
        {"closed port",
         QStringLiteral("good"),
         s.settings(rightPassword, {}, closedPort),
         0600,
         {},
         "Database",
         {QStringLiteral("connection refused"), QString::number(closedPort),
          QStringLiteral("Port=")}},
        {"silent port",
         QStringLiteral("good"),
         s.settings(rightPassword, {}, s.silentPort()),
         0600,
         {},
         "Database",
         {QStringLiteral("did not answer"), QStringLiteral("within 2 s"), QStringLiteral("Port=")}},
        {"database the user may not use",
         QStringLiteral("good"),
         s.settings(rightPassword, QStringLiteral("Database=nowhere\n")),
         0600,
         {},
         "Database",
         {QStringLiteral("nowhere"), QStringLiteral("Database=")}},
        {"no table",
         QStringLiteral("good"),
         s.settings(rightPassword, QStringLiteral("Database=wx_notable\n")),
         0600,
         {},
         "Database",
         {QStringLiteral("no table qd_detail"), QStringLiteral("Database=")}},
        {"missing column",
         QStringLiteral("good"),
         s.settings(rightPassword, QStringLiteral("Database=wx_nopic\n")),
         0600,
         {},
         "Database",
         {QStringLiteral("missing column pic")}},
        {"no sign-ins",
         QStringLiteral("nobody"),
         good,
         0600,
         {},
         "Database",
         {QStringLiteral("no sign-ins for event \"nobody\""), QStringLiteral("event id")}},
        {"no avatar address",
         QStringLiteral("no-address"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("no avatar address")}},
        {"404",
         QStringLiteral("missing"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("404"), QStringLiteral("no picture at this address")}},
        {"redirect",
         QStringLiteral("moved"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("301"), QStringLiteral("https://127.0.0.1/a.jpg"),
          QStringLiteral("final address")}},
        {"web page",
         QStringLiteral("page"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("not a picture"), QStringLiteral("web page")}},
        {"picture cut off on the server",
         QStringLiteral("half"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("cut-off picture"), QStringLiteral("stored again")}},
        {"picture damaged on the server",
         QStringLiteral("head"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("damaged or cut-off picture"), QStringLiteral("begin as a JPEG")}},
        {"a decompression bomb",
         QStringLiteral("bomb"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("too large (30000×30000"), QStringLiteral("smaller avatar")}},
        {"a format the wall does not read",
         QStringLiteral("tiff"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("not a picture"), QStringLiteral("TIFF")}},
        {"connection broken mid-picture",
         QStringLiteral("broken"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("connection broke after"), QStringLiteral("cut-off picture")}},
        {"avatar server that sends too slowly",
         QStringLiteral("slow"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("sends too slowly"), QStringLiteral("less than 1 KiB in 2 s"),
          QStringLiteral("placeholder"), QStringLiteral("check the network to 127.0.0.1")}},
        {"avatar download that takes too long in all",
         QStringLiteral("long"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("longer than the 4 s in all"), QStringLiteral("placeholder"),
          QStringLiteral("smaller avatar")}},
        {"file address",
         QStringLiteral("file"),
         good,
         0600,
         {},
         "Avatars",
         {QStringLiteral("file: address"), QStringLiteral("only http and https")}},
    };
    // A row changes just what its fields say, since check() writes the file and sets the variable
    // again each time. The rows for silent, slow and long servers wait out their limits, so they
    // take seconds where others do not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectFailed(check(c.eventId, c.settings, c.mode, c.variable), c.section, c.words);
    }
}

// With the LoginTimeout of an installation (over four hours), a database that hangs at login is
// given up after the check's wait, and named for where it hangs: a firewall that drops the
// connection, a server that takes it and never greets, one that greets and never lets the user in.
TEST_F(InstallationCheckTest, NamesADatabaseThatHangsAtLogin)
{
    CheckServers& s = *servers_;
    // Made before the loop and kept to its end, though just the row without a hold connects to it.
    test::UnansweredPort unanswered;
    using Hold = test::StallingProxy::Hold;
    const struct {
        const char* what;
        std::optional<Hold> hold; // nullopt: a port that neither accepts nor refuses
        QStringList words;
    } cases[] = {
        {"connection dropped unanswered",
         std::nullopt,
         {QStringLiteral("no answer from"),
          QStringLiteral("neither accepted nor refused within 2 s"), QStringLiteral("firewall"),
          QStringLiteral("Port=")}},
        {"no greeting",
         Hold::Everything,
         {QStringLiteral("accepts the connection but never answers"),
          QStringLiteral("did not answer within 2 s"), QStringLiteral("no greeting came"),
          QStringLiteral("Port="), QStringLiteral("restart"), QStringLiteral("after 30 s")}},
        {"greeting, but no login",
         Hold::Login,
         {QStringLiteral("login"), QStringLiteral("never finishes"),
          QStringLiteral("did not let user wall in within 2 s"),
          QStringLiteral("database administrator")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new proxy for each row, so no connection of the row before is left in it. The row with
        // nullopt gets one too but connects to the unanswered port; its value_or() merely gives
        // the constructor something to take.
        test::StallingProxy proxy(s.db().port(), {c.hold.value_or(Hold::Everything)});
        // Written out here because the port and LoginTimeout=15000 have to be set together: 15000
        // s is 4 h 10 min, far beyond what a test could wait. The port fills %1 first; user and
        // password then go in by one call, so a percent sign in the user's name cannot be taken
        // for the password's place.
        const QByteArray settings =
            QStringLiteral("[database]\nServer=127.0.0.1\nPort=%1\nUser_Name=%2\nPassword=%3\n"
                           "LoginTimeout=15000\n")
                .arg(c.hold ? proxy.port() : unanswered.port())
                .arg(QLatin1String(PrivateMariaDb::user), rightPassword)
                .toUtf8();
        // The last argument is the wait for a login, and the "within 2 s" in the words comes from
        // it. Were LoginTimeout obeyed instead, the run would hang for hours.
        const CheckReport report =
            check(QStringLiteral("good"), settings, 0600, std::nullopt, 5, 2);
        const QString text = all(report);
        const std::vector<CheckFinding> database = report.section(QStringLiteral("Database"));
        // The failure must be the section's single finding: nothing may be reported as passed
        // before it or tried after it. The ASSERT also guards front(), which is undefined for an
        // empty vector.
        ASSERT_EQ(database.size(), 1u) << text.toStdString();
        const CheckFinding& failure = database.front();
        EXPECT_EQ(failure.verdict, Verdict::Failed);
        EXPECT_FALSE(failure.reason.isEmpty());
        EXPECT_FALSE(failure.fix.isEmpty());
        for (const QString& word : c.words)
            EXPECT_TRUE(all(failure).contains(word)) << "no \"" << word.toStdString() << "\" in:\n"
                                                     << all(failure).toStdString();
        EXPECT_FALSE(text.contains(rightPassword));
    }
}

// A step that needs what failed before is not tried, and says so; a password others can read is
// only a warning when the environment gives the password the wall uses.
TEST_F(InstallationCheckTest, SkipsWhatCannotRunAndWarnsWithoutFailing)
{
    CheckServers& s = *servers_;
    // Gives the verdicts of one section in report order. Comparing the whole list checks their
    // number and order at once, so an extra finding fails a case as surely as a wrong one.
    const auto verdicts = [](const CheckReport& report, const char* section) {
        std::vector<Verdict> found;
        for (const CheckFinding& f : report.section(QLatin1String(section)))
            found.push_back(f.verdict);
        return found;
    };

    // Without settings there is no server to ask and no address to load, so both later sections
    // hold one skipped finding each.
    const CheckReport noFile = check(QStringLiteral("good"), std::nullopt);
    EXPECT_EQ(verdicts(noFile, "Database"), std::vector{Verdict::Skipped});
    EXPECT_EQ(verdicts(noFile, "Avatars"), std::vector{Verdict::Skipped});

    const CheckReport noLogin = check(QStringLiteral("good"), s.settings(wrongPassword));
    EXPECT_EQ(verdicts(noLogin, "Avatars"), std::vector{Verdict::Skipped});

    const CheckReport noRows = check(QStringLiteral("nobody"), s.settings(rightPassword));
    // The login works and is reported as passed before the missing sign-ins fail. The extra
    // brackets keep the macro from taking the comma in the braces as the start of another
    // argument.
    EXPECT_EQ(verdicts(noRows, "Database"), (std::vector{Verdict::Passed, Verdict::Failed}));
    EXPECT_EQ(verdicts(noRows, "Avatars"), std::vector{Verdict::Skipped});

    // The event "good" has two avatars and this run may try one: the first is passed, and a
    // skipped finding stands for what was left out. Skipping does not make the check fail.
    const CheckReport firstOnly =
        check(QStringLiteral("good"), s.settings(rightPassword), 0600, std::nullopt, 1);
    EXPECT_TRUE(firstOnly.passed());
    EXPECT_EQ(verdicts(firstOnly, "Avatars"), (std::vector{Verdict::Passed, Verdict::Skipped}));

    // The file holds the wrong password and the variable the right one, so this can pass just if
    // the variable is used. The permission of 0644 then costs a warning.
    const CheckReport exposed =
        check(QStringLiteral("good"), s.settings(wrongPassword), 0644, rightPassword);
    EXPECT_TRUE(exposed.passed()) << all(exposed).toStdString();
    ASSERT_EQ(exposed.count(Verdict::Warning), 1);
    EXPECT_TRUE(all(exposed).contains(ownerOnlyFix));
    // The password in the readable file must stay out of the report even though the warning is
    // about that very file.
    EXPECT_FALSE(all(exposed).contains(wrongPassword));
}

} // namespace
} // namespace signwall
