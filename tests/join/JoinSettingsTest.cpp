/*
 * Writes small INI texts to a temporary file, loads them through SignInSettings::load and compares
 * the resulting join fields with what the text should give. The fixture clears both password
 * environment variables before each test and puts them back afterwards, so a loaded password can
 * only come from the file or from a variable the test itself sets. The tests cover defaults, two
 * sections with equal key names, the file mode's effect on passwords, variables overriding the
 * file, list parsing and numeric limits.
 */
#include "intake/SignInSettings.h"

#include "settings/SettingsKeys.h"
#include "support/FileMode.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

namespace signwall {
namespace {

// The [join] keys in the one settings table, read as the wall's are.
class JoinSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A password variable left set in the developer's shell would override the file and break
        // the password checks, so each is remembered and then removed.
        for (Saved& saved : saved_) {
            saved.was = qEnvironmentVariableIsSet(saved.name);
            saved.value = qgetenv(saved.name);
            qunsetenv(saved.name);
        }
    }
    void TearDown() override
    {
        // This also runs after a failed assertion, so a variable set inside a test does not leak
        // into the next one.
        for (const Saved& saved : saved_) {
            if (saved.was)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

    // The mode is applied after writing and before loading, since the load decides by it whether
    // the file's passwords count. The default 0600 lets them count. The check is an EXPECT because
    // an ASSERT cannot be used in a function that returns a value.
    SignInSettings load(const QByteArray& content, int mode = 0600)
    {
        const QString path = folder_.write(QStringLiteral("signwall.ini"), content);
        EXPECT_TRUE(test::setFileMode(path, mode));
        return SignInSettings::load(path);
    }

    // The flag is kept apart from the value because qgetenv returns an empty array for an unset
    // variable, and TearDown must tell that from one set to nothing.
    struct Saved {
        const char* name;
        bool was = false;
        QByteArray value;
    };
    Saved saved_[2] = {{SignInSettings::passwordVariable, false, {}},
                       {SignInSettings::joinPasswordVariable, false, {}}};
    test::TempFolder folder_;
};

// Both sections hold a User_Name and a Password: each keeps its own.
const QByteArray bothSections = "[database]\n"
                                "Server=db.example.org\n"
                                "User_Name=wall_reader\n"
                                "Password=wall-secret\n"
                                "[join]\n"
                                "Listen=127.0.0.1:8443\n"
                                "PublicUrl=https://join.example.org/\n"
                                "Events=活动1\n"
                                "User_Name=wall_join_7\n"
                                "Password=join-secret\n"
                                "CertFile=/etc/signwall/join.pem\n"
                                "KeyFile=/etc/signwall/join.key\n"
                                "PerAddressPerMinute=3\n"
                                "IdleSeconds=20\n"
                                "MaxConnections=100\n"
                                "MaxPerAddress=4\n"
                                "HeaderSeconds=5\n"
                                "BodySeconds=60\n"
                                "MaxBufferedMB=64\n"
                                "TrustedProxies=10.0.0.2, ::1,10.0.0.2\n";

TEST_F(JoinSettings, WithoutTheSectionEveryKeyHasItsDefault)
{
    const SignInSettings s = load("[database]\nServer=db\n");
    EXPECT_EQ(s.join.listen, QStringLiteral("0.0.0.0:8080"));
    EXPECT_TRUE(s.join.publicUrl.isEmpty());
    EXPECT_TRUE(s.join.events.isEmpty());
    EXPECT_EQ(s.join.userName, QStringLiteral("wall_join"));
    // Holds only because SetUp removed the variable that could supply this password.
    EXPECT_TRUE(s.join.password.isEmpty());
    EXPECT_TRUE(s.join.certFile.isEmpty());
    EXPECT_TRUE(s.join.keyFile.isEmpty());
    EXPECT_EQ(s.join.perAddressPerMinute, 60);
    EXPECT_EQ(s.join.idleSeconds, 15);
    EXPECT_EQ(s.join.maxConnections, 512);
    EXPECT_EQ(s.join.maxPerAddress, 16);
    EXPECT_EQ(s.join.headerSeconds, 10);
    EXPECT_EQ(s.join.bodySeconds, 120);
    EXPECT_EQ(s.join.maxBufferedMB, 256);
    EXPECT_TRUE(s.join.trustedProxies.isEmpty());
}

TEST_F(JoinSettings, EachSectionKeepsItsOwnUserAndPassword)
{
    const SignInSettings s = load(bothSections);
    EXPECT_EQ(s.userName, QStringLiteral("wall_reader"));
    EXPECT_EQ(s.password, QStringLiteral("wall-secret"));
    EXPECT_EQ(s.join.userName, QStringLiteral("wall_join_7"));
    EXPECT_EQ(s.join.password, QStringLiteral("join-secret"));
    EXPECT_EQ(s.join.listen, QStringLiteral("127.0.0.1:8443"));
    EXPECT_EQ(s.join.publicUrl, QStringLiteral("https://join.example.org/"));
    EXPECT_EQ(s.join.events, QStringList{QStringLiteral("活动1")});
    EXPECT_EQ(s.join.certFile, QStringLiteral("/etc/signwall/join.pem"));
    EXPECT_EQ(s.join.keyFile, QStringLiteral("/etc/signwall/join.key"));
    EXPECT_EQ(s.join.perAddressPerMinute, 3);
    EXPECT_EQ(s.join.idleSeconds, 20);
    EXPECT_EQ(s.join.maxConnections, 100);
    EXPECT_EQ(s.join.maxPerAddress, 4);
    EXPECT_EQ(s.join.headerSeconds, 5);
    EXPECT_EQ(s.join.bodySeconds, 60);
    EXPECT_EQ(s.join.maxBufferedMB, 64);
    EXPECT_EQ(s.join.trustedProxies,
              (QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("::1")}));
    // The check looks keys up by section and name: each Password is its own section's, and both
    // are secret.
    EXPECT_EQ(findSetting(QStringLiteral("database"), QStringLiteral("Password")),
              SettingKey::DatabasePassword);
    EXPECT_EQ(findSetting(QStringLiteral("join"), QStringLiteral("Password")),
              SettingKey::JoinPassword);
    EXPECT_STREQ(settingInfo(SettingKey::JoinPassword).section, "join");
    EXPECT_TRUE(settingInfo(SettingKey::JoinPassword).secret());
}

// The service's password follows the wall's rule: only from a file nobody else may read.
TEST_F(JoinSettings, PasswordOnlyFromAFileNobodyElseCanReach)
{
    // 0602 is where the platforms differ: others may write but not read, so the password is
    // ignored under the POSIX rule and used on Windows.
    const struct {
        int mode;
        bool used;
        bool usedOnWindows; // where only reading by others counts
    } cases[] = {{0600, true, true},
                 {0400, true, true},
                 {0640, false, false},
                 {0644, false, false},
                 {0602, false, true}};
    for (const auto& c : cases) {
        // Printed in octal so that a failure names the mode as the table writes it.
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode);
        const SignInSettings s = load(bothSections, c.mode);
        const bool used = test::onWindows ? c.usedOnWindows : c.used;
        EXPECT_EQ(s.join.password, used ? QStringLiteral("join-secret") : QString());
        // The mode withholds the password alone; other keys of the same file are still read.
        EXPECT_EQ(s.join.userName, QStringLiteral("wall_join_7"));
    }
}

// Each program's variable sets its own password and no other.
TEST_F(JoinSettings, EachPasswordVariableOverridesItsOwnPasswordOnly)
{
    qputenv(SignInSettings::joinPasswordVariable, "join-env");
    // With 0644 neither password in the file is used, so join-env can only come from the variable,
    // and the wall's password staying empty shows that the variable did not reach it.
    SignInSettings s = load(bothSections, 0644);
    EXPECT_EQ(s.join.password, QStringLiteral("join-env"));
    EXPECT_TRUE(s.password.isEmpty());

    // Without this, join-env would still override the file and the last check could not see
    // join-secret.
    qunsetenv(SignInSettings::joinPasswordVariable);
    qputenv(SignInSettings::passwordVariable, "wall-env");
    // At 0600 both passwords in the file count: wall-env replaces wall-secret, while join-secret
    // stays.
    s = load(bothSections);
    EXPECT_EQ(s.password, QStringLiteral("wall-env"));
    EXPECT_EQ(s.join.password, QStringLiteral("join-secret"));
}

TEST_F(JoinSettings, EventsAreCommaSeparatedIds)
{
    // Pieces are trimmed, empty ones dropped and repeats kept once in first-seen order, so
    // "a,,b,a," gives a and b. The semicolon and hash stay part of an id instead of starting a
    // comment.
    const struct {
        QByteArray value;
        QStringList events;
    } cases[] = {
        {"活动1", {QStringLiteral("活动1")}},
        {"活动1,活动2", {QStringLiteral("活动1"), QStringLiteral("活动2")}},
        {" 活动1 ,  活动2 ", {QStringLiteral("活动1"), QStringLiteral("活动2")}},
        {"a,,b,a,", {QStringLiteral("a"), QStringLiteral("b")}},
        {"E;7,F#2", {QStringLiteral("E;7"), QStringLiteral("F#2")}},
        {" , ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.constData());
        EXPECT_EQ(load("[join]\nEvents=" + c.value + "\n").join.events, c.events);
    }
}

// A limit the service faces the public with must not become zero, negative or unbounded by a
// typo: anything out of its range is the default.
TEST_F(JoinSettings, LimitsOutOfRangeKeepTheirDefaults)
{
    // One kind of bad value for each key: zero, negative, not a number, and too large. Each falls
    // back to its default rather than to the nearest bound, so 100001 gives 16.
    const SignInSettings s = load("[join]\n"
                                  "PerAddressPerMinute=0\n"
                                  "IdleSeconds=-1\n"
                                  "MaxConnections=lots\n"
                                  "MaxPerAddress=100001\n");
    EXPECT_EQ(s.join.perAddressPerMinute, 60);
    EXPECT_EQ(s.join.idleSeconds, 15);
    EXPECT_EQ(s.join.maxConnections, 512);
    EXPECT_EQ(s.join.maxPerAddress, 16);
}

} // namespace
} // namespace signwall
