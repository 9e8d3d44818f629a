/*
 * Tests how SignInSettings::load turns an ini file, its access mode and the SIGNWALL_DB_PASSWORD
 * variable into a settings object. The usual path is to write a small file into a temporary
 * folder, load it and compare fields, mostly over a table of cases. The environment is shared by
 * the whole process, so the fixture clears the password variable before a test body runs and puts
 * it back afterwards. One test sends its file through SettingsEditor before loading, and the last
 * one goes on from the loaded settings to the address shown for an event.
 */
#include "intake/SignInSettings.h"

#include "settings/SettingsEditor.h"
#include "settings/SettingsKeys.h"
#include "support/FileMode.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

namespace signwall {
namespace {

// GoogleTest builds a new object of this class for every test, so a test starts with its own
// temporary folder and no signwall.ini in it. Cases looping inside one test share the folder and
// the environment, and a later case sees what an earlier one left.
class SignInSettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value has to be saved before it is unset. qgetenv gives an empty array both for a
        // variable that is not set and for one set to nothing, which is why the flag is kept
        // beside it: load treats those two states differently.
        savedPassword_ = qgetenv("SIGNWALL_DB_PASSWORD");
        hadPassword_ = qEnvironmentVariableIsSet("SIGNWALL_DB_PASSWORD");
        qunsetenv("SIGNWALL_DB_PASSWORD");
    }
    void TearDown() override
    {
        // Putting an empty value back with qputenv where nothing was set would leave the variable
        // present, and later tests in this process could then see an empty password override.
        if (hadPassword_)
            qputenv("SIGNWALL_DB_PASSWORD", savedPassword_);
        else
            qunsetenv("SIGNWALL_DB_PASSWORD");
    }

    // Writes under one fixed name, so a second call in the same test replaces the content of the
    // first. The mode is set after the content is there. The check is an EXPECT because the ASSERT
    // macros return without a value and cannot be used in a function that returns a path.
    QString writeIni(const QByteArray& content, int mode = 0600)
    {
        const QString path = folder_.write(QStringLiteral("signwall.ini"), content);
        EXPECT_TRUE(test::setFileMode(path, mode));
        return path;
    }

    test::TempFolder folder_;
    QByteArray savedPassword_;
    bool hadPassword_ = false;
};

// Every value here differs from its default, so a key that load fails to pick up shows as a
// mismatch. The time-outs 7, 8 and 9 differ from one another as well, which exposes a mix-up
// between them.
const QByteArray fullFile = "[database]\n"
                            "Server=db.example.org\n"
                            "Port=3307\n"
                            "Database=signins\n"
                            "User_Name=reader\n"
                            "Password=s3cret!x\n"
                            "CharacterSet=latin1\n"
                            "LoginTimeout=7\n"
                            "ReadTimeout=8\n"
                            "WriteTimeout=9\n"
                            "CmdExecTimeout=1500\n"
                            "[download]\n"
                            "CaFile=/etc/signwall/ca.pem\n";

TEST_F(SignInSettingsFile, MissingFileGivesTheDefaultsAndNoServer)
{
    // Nothing has written this file, and SetUp has removed the variable, so what comes back is
    // made of defaults alone.
    const SignInSettings s = SignInSettings::load(folder_.path() + QStringLiteral("signwall.ini"));
    EXPECT_TRUE(s.server.isEmpty());
    EXPECT_EQ(s.port, 65535);
    EXPECT_EQ(s.database, QStringLiteral("wx_tavrin"));
    EXPECT_EQ(s.userName, QStringLiteral("wx_tavrin_user"));
    EXPECT_TRUE(s.password.isEmpty());
    EXPECT_EQ(s.characterSet, QStringLiteral("utf8"));
    EXPECT_EQ(s.loginTimeoutSeconds, 15000u);
    EXPECT_EQ(s.readTimeoutSeconds, 15000u);
    EXPECT_EQ(s.writeTimeoutSeconds, 15000u);
    EXPECT_EQ(s.cmdExecTimeoutMs, 15000);
    EXPECT_TRUE(s.caFile.isEmpty());
}

TEST_F(SignInSettingsFile, ReadsEveryKeyOfAnOwnerOnlyFile)
{
    const SignInSettings s = SignInSettings::load(writeIni(fullFile));
    EXPECT_EQ(s.server, QStringLiteral("db.example.org"));
    EXPECT_EQ(s.port, 3307);
    EXPECT_EQ(s.database, QStringLiteral("signins"));
    EXPECT_EQ(s.userName, QStringLiteral("reader"));
    EXPECT_EQ(s.password, QStringLiteral("s3cret!x"));
    EXPECT_EQ(s.characterSet, QStringLiteral("latin1"));
    EXPECT_EQ(s.loginTimeoutSeconds, 7u);
    EXPECT_EQ(s.readTimeoutSeconds, 8u);
    EXPECT_EQ(s.writeTimeoutSeconds, 9u);
    EXPECT_EQ(s.cmdExecTimeoutMs, 1500);
    EXPECT_EQ(s.caFile, QStringLiteral("/etc/signwall/ca.pem"));
}

// The password is honoured only when nobody but the owner may read or write the file; the other
// keys are read whatever the mode.
TEST_F(SignInSettingsFile, PasswordOnlyFromAFileNobodyElseCanReach)
{
    // The owner's bits do not matter, as 0400 and 0700 show. Mode 0620 lets the group write but
    // not read: the password is dropped there, yet used on Windows. Mode 0640 lets the group read,
    // so it is dropped on both.
    const struct {
        int mode;
        bool passwordUsed;
        bool usedOnWindows; // where only reading by others counts
    } cases[] = {
        {0600, true, true},   {0400, true, true},   {0700, true, true},  {0640, false, false},
        {0644, false, false}, {0604, false, false}, {0620, false, true}, {0602, false, true},
    };
    for (const auto& c : cases) {
        // The cases share the same assertion lines, so the trace tells which one failed. std::oct
        // prints the mode in the octal form used in the table, without the leading zero.
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode);
        const SignInSettings s = SignInSettings::load(writeIni(fullFile, c.mode));
        const bool used = test::onWindows ? c.usedOnWindows : c.passwordUsed;
        // Qt compares a null QString equal to an empty one, so this accepts either as no password.
        EXPECT_EQ(s.password, used ? QStringLiteral("s3cret!x") : QString());
        EXPECT_EQ(s.server, QStringLiteral("db.example.org"));
        EXPECT_EQ(s.userName, QStringLiteral("reader"));
    }
}

TEST_F(SignInSettingsFile, EnvironmentPasswordOverridesTheFile)
{
    // The second case shows that the variable works even where the file's mode rules out its own
    // password. In the third the variable is set to nothing and still wins: the result is an empty
    // password, not the s3cret!x of the file. Being set is what counts, not having content.
    const struct {
        int mode;
        QByteArray environment;
    } cases[] = {{0600, "from-env"}, {0644, "from-env"}, {0600, ""}};
    for (const auto& c : cases) {
        if (c.environment.isEmpty() && test::onWindows)
            continue; // a variable set to nothing is removed on Windows (set NAME= in cmd too)
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode << " env \""
                                        << c.environment.constData() << "\"");
        qputenv("SIGNWALL_DB_PASSWORD", c.environment);
        EXPECT_EQ(SignInSettings::load(writeIni(fullFile, c.mode)).password,
                  QString::fromUtf8(c.environment));
    }
    // The file named here does not exist, so the variable has to work without any file to
    // override.
    qputenv("SIGNWALL_DB_PASSWORD", "only-env");
    EXPECT_EQ(SignInSettings::load(folder_.path() + QStringLiteral("none.ini")).password,
              QStringLiteral("only-env"));
}

// A value QSettings would split at commas, or cut at a comment sign, still arrives whole.
TEST_F(SignInSettingsFile, PasswordsWithPunctuationArriveWhole)
{
    // The escaped bytes of the last case are the UTF-8 form of the two characters expected, so the
    // file has to be decoded as UTF-8 and not in a local 8-bit encoding.
    const struct {
        QByteArray line;
        QString password;
    } cases[] = {
        {"Password=a,b", QStringLiteral("a,b")},
        {"Password=\"p;w#d,1\"", QStringLiteral("p;w#d,1")},
        {"Password=\"  spaced \"", QStringLiteral("  spaced ")},
        {"Password=\xe5\xaf\x86\xe7\xa0\x81", QStringLiteral("密码")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.constData());
        const SignInSettings s = SignInSettings::load(writeIni("[database]\n" + c.line + "\n"));
        EXPECT_EQ(s.password, c.password);
    }
}

// Values are read as written: after "=" to the end of the line, blanks around trimmed, one pair of
// quotes around the whole removed, a comment only at a line's start or from a ";" after a blank.
// Nothing else is special, so a password pasted from a password manager logs in as it is.
TEST_F(SignInSettingsFile, ValuesAreReadAsWritten)
{
    // The backslashes are doubled for C++; the file holds Pw\8,x"y;z. In the second case the ;
    // before z follows a letter and stays, while the later one follows blanks and starts the
    // comment. Quotes go only as an outer pair: "a"b" gives a"b, but "q" and more does not end in
    // a quote and keeps both. Where a key comes twice the last one wins.
    const struct {
        QByteArray line;
        QString password;
    } cases[] = {
        {"Password=Pw\\8,x\"y;z", QStringLiteral("Pw\\8,x\"y;z")},
        {"Password=Pw\\8,x\"y;z   ; the venue's password", QStringLiteral("Pw\\8,x\"y;z")},
        {"Password = spaced around  ", QStringLiteral("spaced around")},
        {"Password=\t\"  keeps its blanks \"\t", QStringLiteral("  keeps its blanks ")},
        {"Password=a;b#c", QStringLiteral("a;b#c")},
        {"Password=\"a\"b\"", QStringLiteral("a\"b")},
        {"Password=\"only the start", QStringLiteral("\"only the start")},
        {"Password=\"q\" and more", QStringLiteral("\"q\" and more")},
        {"Password=back\\\\slash\\n", QStringLiteral("back\\\\slash\\n")},
        {"Password=a=b", QStringLiteral("a=b")},
        {"   Password=indented", QStringLiteral("indented")},
        {"password=any letter case", QStringLiteral("any letter case")},
        {"Password=first\nPassword=last", QStringLiteral("last")},
        {"Password=crlf\r", QStringLiteral("crlf")},
        {"; Password=commented", QString()},
        {"# Password=commented", QString()},
        {"Password=", QString()},
        {"Password=\"\"", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.constData());
        // The line under test stands between two known keys, so a value that ran on into the next
        // line, or an unclosed quote that swallowed it, would show as a wrong port.
        const SignInSettings s =
            SignInSettings::load(writeIni("[database]\nServer=db\n" + c.line + "\nPort=3307\n"));
        EXPECT_EQ(s.password, c.password);
        // The lines around it are untouched by whatever it holds.
        EXPECT_EQ(s.server, QStringLiteral("db"));
        EXPECT_EQ(s.port, 3307);
    }
}

// An empty value is the default: an installer who clears a value gets the wall's own.
TEST_F(SignInSettingsFile, EmptyValuesTakeTheirDefaults)
{
    QByteArray content;
    QByteArray section;
    // The content is built from the program's own list of keys, so a key added there is written
    // here too, though it needs its own expectation below. A section header is written whenever
    // the section differs from that of the key before.
    for (const SettingInfo& key : settingKeys()) {
        if (section != key.section) {
            section = key.section;
            content += "[" + section + "]\n";
        }
        content += key.nameAt(1).toUtf8() + "=\n";
    }
    const SignInSettings loaded = SignInSettings::load(writeIni(content));
    const SignInSettings defaults;
    // The two literals are needed beside the comparisons with a default-constructed object: if a
    // default itself became empty, those comparisons would still pass.
    EXPECT_EQ(loaded.database, QStringLiteral("wx_tavrin"));
    EXPECT_EQ(loaded.characterSet, QStringLiteral("utf8"));
    EXPECT_EQ(loaded.database, defaults.database);
    EXPECT_EQ(loaded.userName, defaults.userName);
    EXPECT_EQ(loaded.characterSet, defaults.characterSet);
    EXPECT_EQ(loaded.port, defaults.port);
    EXPECT_EQ(loaded.loginTimeoutSeconds, defaults.loginTimeoutSeconds);
    EXPECT_EQ(loaded.cmdExecTimeoutMs, defaults.cmdExecTimeoutMs);
    EXPECT_TRUE(loaded.server.isEmpty());
    EXPECT_TRUE(loaded.password.isEmpty());
    EXPECT_TRUE(loaded.caFile.isEmpty());
}

// The file as the README shows it, aligned comments and quotes included.
TEST_F(SignInSettingsFile, TheDocumentedFileReadsAsDocumented)
{
    // In the Password line the first ; follows a letter and belongs to the value, and the second
    // follows blanks and starts the comment. With that cut off and the blanks trimmed, the quotes
    // enclose the whole value and are removed, leaving p#ss; word.
    const SignInSettings s = SignInSettings::load(
        writeIni("[database]\n"
                 "Server=db.example.org     ; host of the MySQL/MariaDB server; no default\n"
                 "Port=3306                 ; default 65535\n"
                 "Database=wx_tavrin        ; the database holding qd_detail (default wx_tavrin)\n"
                 "User_Name=wx_tavrin_user  ; default wx_tavrin_user\n"
                 "Password=\"p#ss; word\"     ; see below\n"
                 "CharacterSet=utf8         ; utf8 is used as utf8mb4\n"
                 "LoginTimeout=20           ; seconds to connect\n"
                 "ReadTimeout=15000         ; seconds for one read from the server\n"
                 "WriteTimeout=15000        ; seconds for one write to the server\n"
                 "CmdExecTimeout=15000      ; milliseconds one query may take\n"
                 "[download]\n"
                 "CaFile=/etc/signwall/ca.pem   ; optional\n"));
    EXPECT_EQ(s.server, QStringLiteral("db.example.org"));
    EXPECT_EQ(s.port, 3306);
    EXPECT_EQ(s.database, QStringLiteral("wx_tavrin"));
    EXPECT_EQ(s.userName, QStringLiteral("wx_tavrin_user"));
    EXPECT_EQ(s.password, QStringLiteral("p#ss; word"));
    EXPECT_EQ(s.characterSet, QStringLiteral("utf8"));
    EXPECT_EQ(s.loginTimeoutSeconds, 20u);
    EXPECT_EQ(s.cmdExecTimeoutMs, 15000);
    EXPECT_EQ(s.caFile, QStringLiteral("/etc/signwall/ca.pem"));
}

// Passwords the editor saves into a file others could read are passwords the wall then uses.
TEST_F(SignInSettingsFile, PasswordsTheEditorSavesAreUsed)
{
    // A password in a file of mode 0644 would be ignored on loading, so the test passes only if
    // saving also leaves the file with access that load accepts.
    const QString path = writeIni("[database]\nServer=db ; the venue's\n", 0644);
    // The editor is opened anew for each section, so the second save works on the file the first
    // one wrote and must keep the password already in it.
    for (const char* section : {"database", "join"}) {
        SettingsEditor editor = SettingsEditor::open(path);
        // An empty string is the answer expected from both set and save. The value has blanks at
        // both ends, a semicolon, a quote and non-ASCII characters, so it comes back whole only if
        // the editor's quoting matches the way load reads.
        ASSERT_EQ(editor.set(QString::fromUtf8(section), QStringLiteral("Password"),
                             QStringLiteral(" p;w#\"密码 ")),
                  QString());
        ASSERT_EQ(editor.save(), QString());
    }
    const SignInSettings s = SignInSettings::load(path);
    EXPECT_EQ(s.server, QStringLiteral("db"));
    EXPECT_EQ(s.password, QStringLiteral(" p;w#\"密码 "));
    EXPECT_EQ(s.join.password, QStringLiteral(" p;w#\"密码 "));
}

// RefetchAvatars takes a yes or a no as people write them; anything else keeps the default, yes.
TEST_F(SignInSettingsFile, RefetchAvatarsIsAYesOrANo)
{
    // Letter case does not matter, as No and TRUE show. Neither nope nor 2 is a near match: a
    // value must be one of the known words as a whole, or the default yes stands.
    const struct {
        QByteArray value;
        bool refetch;
    } cases[] = {{"no", false}, {"No", false}, {"false", false}, {"off", false},
                 {"0", false},  {"yes", true}, {"TRUE", true},   {"on", true},
                 {"1", true},   {"", true},    {"nope", true},   {"2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.constData());
        EXPECT_EQ(SignInSettings::load(writeIni("[poller]\nRefetchAvatars=" + c.value + "\n"))
                      .refetchAvatars,
                  c.refetch);
    }
    EXPECT_TRUE(SignInSettings().refetchAvatars);
}

// A typo must not turn a time-out into zero (wait for ever) or a port into nonsense.
TEST_F(SignInSettingsFile, UnusableNumbersKeepTheirDefaults)
{
    // Each line fails in its own way: 70000 is above 65535, the largest port; 0 and -5 are not
    // positive; ten is no number; the last is empty. Forced into an unsigned 32-bit number, -5
    // would become 4294967291 seconds.
    const SignInSettings s = SignInSettings::load(writeIni("[database]\n"
                                                           "Port=70000\n"
                                                           "LoginTimeout=0\n"
                                                           "ReadTimeout=-5\n"
                                                           "WriteTimeout=ten\n"
                                                           "CmdExecTimeout=\n"));
    EXPECT_EQ(s.port, 65535);
    EXPECT_EQ(s.loginTimeoutSeconds, 15000u);
    EXPECT_EQ(s.readTimeoutSeconds, 15000u);
    EXPECT_EQ(s.writeTimeoutSeconds, 15000u);
    EXPECT_EQ(s.cmdExecTimeoutMs, 15000);
}

// The wall's own keys: without them nothing is added to the wall; an address keeps its query's
// punctuation as written, and ShowCount is a yes or a no like RefetchAvatars.
TEST_F(SignInSettingsFile, WallKeysAreReadAsWritten)
{
    // The ; before v=2 has no blank in front and stays in the address, while the one before the
    // venue's page follows a blank and is cut off with the rest. ShowCount=maybe falls back to no,
    // since here the default is no, where for RefetchAvatars it is yes.
    const struct {
        QByteArray lines;
        QString joinUrl;
        QString joinCaption;
        bool showCount;
    } cases[] = {
        {"", QString(), QStringLiteral("扫码签到"), false},
        {"JoinUrl=https://example.org/signin?event=7&lang=zh;v=2\n",
         QStringLiteral("https://example.org/signin?event=7&lang=zh;v=2"),
         QStringLiteral("扫码签到"), false},
        {"JoinUrl=https://example.org/s?a=b ; the venue's page\nShowCount=yes\n",
         QStringLiteral("https://example.org/s?a=b"), QStringLiteral("扫码签到"), true},
        {"JoinUrl=\nJoinCaption=\nShowCount=\n", QString(), QStringLiteral("扫码签到"), false},
        {"JoinCaption=Scan to sign in\nShowCount=on\n", QString(),
         QStringLiteral("Scan to sign in"), true},
        {"ShowCount=maybe\n", QString(), QStringLiteral("扫码签到"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.constData());
        const SignInSettings s = SignInSettings::load(writeIni("[wall]\n" + c.lines));
        EXPECT_EQ(s.joinUrl, c.joinUrl);
        EXPECT_EQ(s.joinCaption, c.joinCaption);
        EXPECT_EQ(s.showCount, c.showCount);
    }
}

// The join code shows the venue's own JoinUrl when there is one, else the page of the project's
// sign-in service for the event being shown.
TEST_F(SignInSettingsFile, JoinCodeFallsBackToTheSignInServicesPageOfTheEvent)
{
    // With neither address set the result is empty. A slash at the end of PublicUrl is not
    // doubled. In the encoded id the blank becomes %20, / becomes %2F, ? becomes %3F and # becomes
    // %23; left as they are, the last three would split the path or start a query or fragment. A
    // JoinUrl wins over PublicUrl and is returned unchanged, without the event id added.
    const struct {
        QByteArray lines;
        QString eventId;
        QString shown;
    } cases[] = {
        {"", QStringLiteral("7"), QString()},
        {"[join]\nPublicUrl=http://192.168.1.20:8080\n", QStringLiteral("7"),
         QStringLiteral("http://192.168.1.20:8080/e/7")},
        {"[join]\nPublicUrl=https://join.example.org/\n", QStringLiteral("7"),
         QStringLiteral("https://join.example.org/e/7")},
        // An event id is one path segment whatever it holds.
        {"[join]\nPublicUrl=http://10.0.0.5:8080\n", QStringLiteral("活动 1/a?b#c"),
         QStringLiteral("http://10.0.0.5:8080/e/%E6%B4%BB%E5%8A%A8%201%2Fa%3Fb%23c")},
        {"[wall]\nJoinUrl=https://example.org/s?e=7\n[join]\nPublicUrl=http://10.0.0.5:8080\n",
         QStringLiteral("7"), QStringLiteral("https://example.org/s?e=7")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.constData());
        EXPECT_EQ(SignInSettings::load(writeIni(c.lines)).joinAddress(c.eventId), c.shown);
    }
}

} // namespace
} // namespace signwall
