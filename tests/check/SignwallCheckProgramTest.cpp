// The real build/signwall-check, copied into a program folder of its own with a signwall.ini of
// the test's making, as a technician runs it: what it prints, and its exit code.

#include "CheckServers.h"
#include "DrawJournals.h"

#include "support/BrokenPngs.h"
#include "support/SanitizerReports.h"
#include "support/XvfbDisplay.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

using test::CheckServers;
using test::PrivateMariaDb;

const QString rightPassword = QLatin1String(PrivateMariaDb::password);
const QString wrongPassword = QStringLiteral("Wrong-Secret-77");

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

class SignwallCheckProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { servers_ = new CheckServers; }
    static void TearDownTestSuite()
    {
        delete servers_;
        servers_ = nullptr;
    }

    void SetUp() override
    {
        program_ = folder_.path() + QStringLiteral("signwall-check");
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("SIGNWALL_BINARY_DIR")
                                    + QStringLiteral("/signwall-check"),
                                program_));
        QFile::setPermissions(program_, QFile::permissions(program_) | QFile::ExeOwner);
    }

    // Runs the program with `arguments`, beside `settings` (none: no signwall.ini) of permission
    // `mode`, with SIGNWALL_DB_PASSWORD as given.
    Outcome run(const QStringList& arguments, const std::optional<QByteArray>& settings,
                QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner,
                const std::optional<QString>& variable = std::nullopt)
    {
        const QString file = folder_.path() + QStringLiteral("signwall.ini");
        QFile::remove(file);
        if (settings) {
            folder_.write(QStringLiteral("signwall.ini"), *settings);
            QFile::setPermissions(file, mode);
        }
        QProcessEnvironment env = environment_;
        env.remove(QStringLiteral("SIGNWALL_DB_PASSWORD"));
        if (variable)
            env.insert(QStringLiteral("SIGNWALL_DB_PASSWORD"), *variable);
        env.insert(QStringLiteral("LC_ALL"), locale_);
        // Past its usage check the program's standard error goes to /dev/null, and with it a
        // sanitizer's report.
        const test::SanitizerReports sanitizerReports;
        sanitizerReports.directInto(env);
        QProcess process;
        process.setProcessEnvironment(env);
        // Started from elsewhere, as a launcher may: the settings are found beside the program.
        process.setWorkingDirectory(QDir::tempPath());
        process.start(program_, arguments);
        Outcome result;
        if (!process.waitForFinished(60'000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "signwall-check did not end";
            return result;
        }
        sanitizerReports.expectNone(QStringLiteral("signwall-check"));
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    static inline CheckServers* servers_ = nullptr;
    test::TempFolder folder_;
    QString program_;
    QString locale_ = QStringLiteral("C.UTF-8");
    // What the program starts with, besides the password and the locale.
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
};

// Exit code 0 only when everything works; whatever fails, the report names it and says what to
// do, on standard output alone, and never shows a password.
TEST_F(SignwallCheckProgramTest, ReportsOnStandardOutputWithTheExitCode)
{
    CheckServers& s = *servers_;
    const QByteArray good = s.settings(rightPassword);
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions readable = ownerOnly | QFile::ReadGroup | QFile::ReadOther;
    const struct {
        const char* what;
        QString eventId;
        std::optional<QByteArray> settings;
        QFile::Permissions mode;
        std::optional<QString> variable;
        int exitCode;
        QStringList words;
    } cases[] = {
        {"all good",
         QStringLiteral("good"),
         good,
         ownerOnly,
         {},
         0,
         {QStringLiteral("✓ password: set (from the settings file)"),
          QStringLiteral("✓ sign-in query: 2 sign-ins for event \"good\""),
          QStringLiteral("JPEG 48x32"), QStringLiteral("Ready: every check passed.")}},
        {"password from the environment",
         QStringLiteral("good"),
         s.settings(QString()),
         ownerOnly,
         rightPassword,
         0,
         {QStringLiteral("password: set (from SIGNWALL_DB_PASSWORD)"), QStringLiteral("Ready")}},
        {"no settings file",
         QStringLiteral("good"),
         std::nullopt,
         ownerOnly,
         {},
         1,
         {QStringLiteral("✗ no settings file"), QStringLiteral("NOT READY")}},
        {"wrong password",
         QStringLiteral("good"),
         s.settings(wrongPassword),
         ownerOnly,
         {},
         1,
         {QStringLiteral("✗ wrong user or password"), QStringLiteral("fix:")}},
        {"server unreachable",
         QStringLiteral("good"),
         s.settings(rightPassword, {}, test::freeLocalPort()),
         ownerOnly,
         {},
         1,
         {QStringLiteral("server unreachable"), QStringLiteral("connection refused")}},
        {"missing column",
         QStringLiteral("good"),
         s.settings(rightPassword, QStringLiteral("Database=wx_nopic\n")),
         ownerOnly,
         {},
         1,
         {QStringLiteral("✗ missing column pic")}},
        {"no rows",
         QStringLiteral("nobody"),
         good,
         ownerOnly,
         {},
         1,
         {QStringLiteral("✗ no sign-ins for event \"nobody\"")}},
        {"404 avatar",
         QStringLiteral("missing"),
         good,
         ownerOnly,
         {},
         1,
         {QStringLiteral("why: the server answered 404")}},
        {"not a picture",
         QStringLiteral("page"),
         good,
         ownerOnly,
         {},
         1,
         {QStringLiteral("why: not a picture")}},
        // The JPEG reader has its say about a picture that stops early; none of it may show.
        {"cut-off picture",
         QStringLiteral("half"),
         good,
         ownerOnly,
         {},
         1,
         {QStringLiteral("why: a cut-off picture")}},
        {"TLS with an untrusted certificate",
         QStringLiteral("tls"),
         good,
         ownerOnly,
         {},
         1,
         {QStringLiteral("why: TLS refused"), QStringLiteral("CaFile=")}},
        {"file address",
         QStringLiteral("file"),
         good,
         ownerOnly,
         {},
         1,
         {QStringLiteral("why: the address is a file: address")}},
        {"password in a file others may read",
         QStringLiteral("good"),
         good,
         readable,
         {},
         1,
         {QStringLiteral("✗ password: ignored"), QStringLiteral("chmod 600")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome result = run({c.eventId}, c.settings, c.mode, c.variable);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out.toStdString();
        for (const QString& word : c.words)
            EXPECT_TRUE(result.out.contains(word)) << "no \"" << word.toStdString() << "\" in:\n"
                                                   << result.out.toStdString();
        EXPECT_EQ(result.err.toStdString(), "");
        EXPECT_FALSE(result.out.contains(rightPassword)) << result.out.toStdString();
        EXPECT_FALSE(result.out.contains(wrongPassword)) << result.out.toStdString();
    }
}

// libpng's own error handler writes "libpng error: ..." to standard error for a PNG it gives up
// on, past every message handler. The report names each such avatar, and nothing else is said:
// one run over the five avatars the check reads, each broken in its own way.
TEST_F(SignwallCheckProgramTest, BrokenPngsAreReportedAndLibpngSaysNothing)
{
    const Outcome result = run({QStringLiteral("broken-png")}, servers_->settings(rightPassword));
    EXPECT_EQ(result.exitCode, 1) << result.out.toStdString();
    EXPECT_EQ(result.err.toStdString(), "");
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("Sign-in wall check for event")))
        << result.out.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("libpng"))) << result.out.toStdString();

    // A finding is its mark line and the indented lines under it.
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    const auto finding = [&](const QString& name) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].startsWith(QStringLiteral("  ")) || !lines[i].contains(name))
                continue;
            QString text = lines[i];
            while (++i < lines.size() && lines[i].startsWith(QStringLiteral("      ")))
                text += lines[i];
            return text.simplified();
        }
        return QString();
    };
    for (const test::BrokenPng& png : test::brokenPngs()) {
        SCOPED_TRACE(png.what);
        const QString text = finding(QString::fromLatin1(png.what));
        if (png.mayDecode && text.startsWith(QStringLiteral("✓")))
            continue;
        EXPECT_TRUE(text.startsWith(QStringLiteral("✗"))) << result.out.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("why: a damaged or cut-off picture")))
            << text.toStdString();
    }
}

TEST_F(SignwallCheckProgramTest, RefusesBadUsageWithExitCodeTwo)
{
    const QByteArray good = servers_->settings(rightPassword);
    const QString usage = QStringLiteral("usage: signwall-check <event id>");
    const struct {
        const char* what;
        QStringList arguments;
        int exitCode;
        QString says;
    } cases[] = {
        {"no event id", {}, 2, usage},
        {"two arguments", {QStringLiteral("8264"), QStringLiteral("good")}, 2, usage},
        {"empty event id", {QString()}, 2, usage},
        {"an option it does not know", {QStringLiteral("-v")}, 2, usage},
        {"help", {QStringLiteral("--help")}, 0, usage},
        // An event id that looks like an option is given after "--".
        {"event id after --",
         {QStringLiteral("--"), QStringLiteral("good")},
         0,
         QStringLiteral("Sign-in wall check for event \"good\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome result = run(c.arguments, good);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE((result.out + result.err).contains(c.says))
            << (result.out + result.err).toStdString();
    }
}

// --draws redoes the journal named (from where the program is started) or, without a name, the
// journal beside the program, and says with its exit code whether every draw holds.
TEST_F(SignwallCheckProgramTest, DrawsRedoesTheJournalWithItsExitCode)
{
    const QByteArray genuine = test::journalBytes(test::drawnJournal());
    std::vector<JournalRecord> records = test::drawnJournal();
    test::recordOf(records, JournalRecord::Kind::Result, 3).winners = {QStringLiteral("Stranger")};
    const QByteArray tampered = test::journalBytes(records);
    const QString good = folder_.write(QStringLiteral("kept/draws-good.jsonl"), genuine);
    const QString bad = folder_.write(QStringLiteral("kept/draws-bad.jsonl"), tampered);
    const QString beside = folder_.path() + QStringLiteral("draws.jsonl");
    const QString verified = QStringLiteral("  ✓ draw 4 (二等奖, line 8): verified");
    const QString usage = QStringLiteral("usage: signwall-check <event id>");
    const struct {
        const char* what;
        QStringList arguments;
        std::optional<QByteArray> besideProgram; // draws.jsonl beside the program; none: no file
        int exitCode;
        QStringList says; // on standard output; on standard error for exit code 2
    } cases[] = {
        {"a good journal by its path",
         {QStringLiteral("--draws"), good},
         tampered,
         0,
         {QStringLiteral("Draw journal ") + good, verified, QStringLiteral("Every draw holds")}},
        {"a path from where it is started",
         {QStringLiteral("--draws"), QDir(QDir::tempPath()).relativeFilePath(good)},
         tampered,
         0,
         {QStringLiteral("Draw journal ") + good, verified}},
        {"the journal beside the program",
         {QStringLiteral("--draws")},
         genuine,
         0,
         {QStringLiteral("Draw journal ") + beside, verified}},
        {"a tampered journal beside the program",
         {QStringLiteral("--draws")},
         tampered,
         1,
         {QStringLiteral("  ✗ draw 3 (一等奖, line 6): does not verify"),
          QStringLiteral("      line 7: winner \"Stranger\" was not in its pool"), verified,
          QStringLiteral("NOT VERIFIED: 1 problem")}},
        {"a tampered journal by its path",
         {QStringLiteral("--draws"), bad},
         genuine,
         1,
         {QStringLiteral("Draw journal ") + bad, QStringLiteral("does not verify")}},
        {"no journal beside the program",
         {QStringLiteral("--draws")},
         std::nullopt,
         0,
         {QStringLiteral("No draw in the journal.")}},
        {"a journal that cannot be read",
         {QStringLiteral("--draws"), folder_.path() + QStringLiteral("kept")},
         genuine,
         1,
         {QStringLiteral("✗ cannot be read")}},
        {"a journal named that is not there",
         {QStringLiteral("--draws"), folder_.path() + QStringLiteral("kept/draws-typo.jsonl")},
         genuine,
         1,
         {QStringLiteral("no such journal file")}},
        {"two journals", {QStringLiteral("--draws"), good, bad}, genuine, 2, {usage}},
        {"an empty journal name", {QStringLiteral("--draws"), QString()}, genuine, 2, {usage}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(beside);
        if (c.besideProgram)
            folder_.write(QStringLiteral("draws.jsonl"), *c.besideProgram);
        const Outcome result = run(c.arguments, std::nullopt);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out.toStdString();
        const QString& said = c.exitCode == 2 ? result.err : result.out;
        for (const QString& words : c.says)
            EXPECT_TRUE(said.contains(words)) << "no \"" << words.toStdString() << "\" in:\n"
                                              << said.toStdString();
        EXPECT_EQ((c.exitCode == 2 ? result.out : result.err).toStdString(), "");
    }
}

// Screen= is looked for on the platform the wall starts on, not on the offscreen one that the
// environment names (as the tests' does): on Xvfb, whose one screen is "screen". With no display
// to list the screens on, the check says so rather than call the screen missing. None of it fails
// the check.
TEST_F(SignwallCheckProgramTest, ScreenIsLookedForOnTheWallsDisplay)
{
    const test::XvfbDisplay display(false, QStringLiteral("1280x800x24"));
    if (!display.ok())
        GTEST_SKIP() << "Xvfb is not available";
    const struct {
        const char* what;
        QString display; // empty: none
        const char* screen;
        QStringList says;
    } cases[] = {
        {"there", display.display(), "screen", {"\nWall\n  ✓ screen: screen (1280×800 at 0,0)\n"}},
        {"not there",
         display.display(),
         "HDMI-9",
         {"\nWall\n  ! screen: HDMI-9 is not there\n", "the screens there are screen (1280×800)"}},
        {"no display",
         {},
         "screen",
         {"\nWall\n  – screen: screen not looked for\n", "no display is named here"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment_.remove(QStringLiteral("DISPLAY"));
        if (!c.display.isEmpty())
            environment_.insert(QStringLiteral("DISPLAY"), c.display);
        const Outcome result = run(
            {QStringLiteral("good")},
            servers_->settings(rightPassword,
                               QStringLiteral("[wall]\nScreen=%1\n").arg(QLatin1String(c.screen))));
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
        for (const QString& words : c.says)
            EXPECT_TRUE(result.out.contains(words)) << result.out.toStdString();
    }
}

// Without a UTF-8 terminal the marks are plain words, and the report stays readable.
TEST_F(SignwallCheckProgramTest, MarksInPlainLettersOnAnAsciiTerminal)
{
    locale_ = QStringLiteral("C");
    const Outcome result = run({QStringLiteral("missing")}, servers_->settings(rightPassword));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.contains(QStringLiteral("  OK   password: set")))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("  FAIL Guest"))) << result.out.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("✓")));
}

} // namespace
} // namespace signwall
