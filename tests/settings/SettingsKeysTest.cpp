// The registry of every key of signwall.ini: what each program makes of one key's text, and the
// registry's own soundness, on which the editor's secrets and every program's defaults rest.

#include "settings/SettingsKeys.h"
#include "settings/SettingsEditor.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace signwall {
namespace {

using Kind = SettingVerdict::Kind;

// Absent, empty, out of range, no number, the yes/no spellings, a strict key's refusal, and a
// value that holds what QString::arg would take for its own markers.
TEST(SettingsKeys, VerdictOnOneKeysText)
{
    const struct {
        SettingKey key;
        int index;
        std::optional<QString> written;
        Kind kind;
        QString text;
        long long number;
        bool refused;
        QString reasonSays;
    } cases[] = {
        {SettingKey::DatabasePort, 0, std::nullopt, Kind::Absent, "65535", 65535, false,
         "[database] Port= is not set: the default 65535 is used"},
        {SettingKey::DatabasePort, 0, "", Kind::Empty, "65535", 65535, false,
         "[database] Port= is empty: the default 65535 is used"},
        {SettingKey::DatabasePort, 0, "3306", Kind::Given, "3306", 3306, false, "Port=3306"},
        {SettingKey::DatabasePort, 0, "70000", Kind::OutOfRange, "65535", 65535, false,
         "Port=70000 is not from 1 to 65535"},
        {SettingKey::DatabasePort, 0, "0", Kind::OutOfRange, "65535", 65535, false, "Port=0"},
        {SettingKey::DatabasePort, 0, "%1%2", Kind::NotANumber, "65535", 65535, false,
         "Port=%1%2 is not a whole number from 1 to 65535"},
        {SettingKey::DatabaseLoginTimeout, 0, "ten", Kind::NotANumber, "15000", 15000, false,
         "LoginTimeout=ten"},
        {SettingKey::DatabaseReadTimeout, 0, "-5", Kind::OutOfRange, "15000", 15000, false,
         "ReadTimeout=-5"},
        {SettingKey::DatabaseWriteTimeout, 0, "4294967295", Kind::Given, "4294967295", 4294967295LL,
         false, ""},
        {SettingKey::DatabaseWriteTimeout, 0, "4294967296", Kind::OutOfRange, "15000", 15000, false,
         "4294967296"},
        {SettingKey::DatabaseCmdExecTimeout, 0, "2147483648", Kind::OutOfRange, "15000", 15000,
         false, "2147483647"},
        {SettingKey::JoinMaxBufferedMB, 0, "15", Kind::OutOfRange, "256", 256, false,
         "[join] MaxBufferedMB=15 is not from 16 to 65536"},
        {SettingKey::JoinMaxBufferedMB, 0, "16", Kind::Given, "16", 16, false, ""},
        {SettingKey::WallShowCount, 0, "Yes", Kind::Given, "Yes", 1, false, ""},
        {SettingKey::WallShowCount, 0, "TRUE", Kind::Given, "TRUE", 1, false, ""},
        {SettingKey::WallShowCount, 0, "on", Kind::Given, "on", 1, false, ""},
        {SettingKey::WallShowCount, 0, "1", Kind::Given, "1", 1, false, ""},
        {SettingKey::PollerRefetchAvatars, 0, "No", Kind::Given, "No", 0, false, ""},
        {SettingKey::PollerRefetchAvatars, 0, "false", Kind::Given, "false", 0, false, ""},
        {SettingKey::PollerRefetchAvatars, 0, "OFF", Kind::Given, "OFF", 0, false, ""},
        {SettingKey::PollerRefetchAvatars, 0, "0", Kind::Given, "0", 0, false, ""},
        {SettingKey::PollerRefetchAvatars, 0, "nope", Kind::NotYesOrNo, "yes", 1, false,
         "[poller] RefetchAvatars=nope is neither yes nor no: the default yes is used"},
        {SettingKey::WallAllowHide, 0, "2", Kind::NotYesOrNo, "no", 0, false, "AllowHide=2"},
        // The draw is not offered on a MaskNames it cannot read, rather than show names the
        // organiser meant masked.
        {SettingKey::DrawMaskNames, 0, "maybe", Kind::NotYesOrNo, "no", 0, true,
         "[Draw] MaskNames=maybe: write yes or no"},
        {SettingKey::DrawMaskNames, 0, "", Kind::Empty, "no", 0, false, "MaskNames="},
        {SettingKey::WallJoinCaption, 0, std::nullopt, Kind::Absent, "扫码签到", 0, false,
         "the default 扫码签到 is used"},
        {SettingKey::DatabaseServer, 0, std::nullopt, Kind::Absent, "", 0, false,
         "[database] Server= is not set"},
        {SettingKey::WallJoinUrl, 0, "", Kind::Empty, "", 0, false,
         "[wall] JoinUrl= is empty, as if not set"},
        // An empty prize line is a prize with no name, which the draw names; not no prize.
        {SettingKey::DrawPrize, 3, "", Kind::Given, "", 0, false, "[Draw] Prize3="},
        {SettingKey::DrawPrize, 12, std::nullopt, Kind::Absent, "", 0, false,
         "[Draw] Prize12= is not set"},
        {SettingKey::DatabasePassword, 0, "s3cret", Kind::Given, "s3cret", 0, false,
         "[database] Password= is set (not shown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << settingInfo(c.key).nameAt(c.index).toStdString() << "="
                     << (c.written ? c.written->toStdString() : std::string("(absent)")));
        const SettingVerdict verdict = judgeSetting(c.key, c.written, c.index);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.text, c.text);
        EXPECT_EQ(verdict.number, c.number);
        EXPECT_EQ(verdict.refused, c.refused);
        EXPECT_EQ(verdict.isDefault(), c.kind != Kind::Given);
        EXPECT_TRUE(verdict.reason.contains(c.reasonSays)) << verdict.reason.toStdString();
        if (settingInfo(c.key).secret())
            EXPECT_FALSE(verdict.reason.contains(QStringLiteral("s3cret")));
    }
}

// A secret is used only from a file its owner alone may read; the verdict never shows it.
TEST(SettingsKeys, SecretOnlyFromAnOwnerOnlyFile)
{
    const SettingsFile file =
        SettingsFile::parse("[database]\nPassword=s3cret\n[join]\nPassword=\nUser_Name=j\n");
    const struct {
        SettingKey key;
        int mode;
        Kind kind;
        QString text;
    } cases[] = {
        {SettingKey::DatabasePassword, 0600, Kind::Given, "s3cret"},
        {SettingKey::DatabasePassword, 0400, Kind::Given, "s3cret"},
        {SettingKey::DatabasePassword, 0640, Kind::SecretIgnored, ""},
        {SettingKey::DatabasePassword, 0602, Kind::SecretIgnored, ""},
        {SettingKey::DatabasePassword, -1, Kind::SecretIgnored, ""},
        {SettingKey::JoinPassword, 0644, Kind::Empty, ""},
        // What is not secret is read whatever the mode.
        {SettingKey::JoinUserName, 0644, Kind::Given, "j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.key) << " mode " << std::oct << c.mode);
        const SettingVerdict verdict = judgeSetting(c.key, file, c.mode);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.text, c.text);
        EXPECT_FALSE(verdict.reason.contains(QStringLiteral("s3cret")));
    }
}

// Events= and TrustedProxies=: trimmed, none empty, each once, in the order written.
TEST(SettingsKeys, ListsAreSplitAtCommas)
{
    EXPECT_EQ(judgeSetting(SettingKey::JoinEvents, QStringLiteral(" 活动1, b,,活动1 ,c ")).list(),
              (QStringList{QStringLiteral("活动1"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(judgeSetting(SettingKey::JoinTrustedProxies, std::nullopt).list(), QStringList());
}

// Every default is a value its own key takes as given, and every key is found by the name a
// file writes it with, in any letter case; a family's numbers only as the programs ask for them.
TEST(SettingsKeys, EachKeyIsFoundByItsNameAndKeepsItsOwnDefault)
{
    std::set<std::pair<std::string, std::string>> seen;
    for (const SettingInfo& key : settingKeys()) {
        const QString name = key.nameAt(key.family() ? key.count : 0);
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(seen.insert({QString::fromUtf8(key.section).toLower().toStdString(),
                                 QString::fromUtf8(key.name).toLower().toStdString()})
                        .second);
        EXPECT_NE(QString::fromUtf8(key.help).trimmed(), QString());
        if (*key.defaultValue)
            EXPECT_EQ(judgeSetting(key.key, QString::fromUtf8(key.defaultValue)).kind, Kind::Given);
        int index = -1;
        EXPECT_EQ(findSetting(QString::fromUtf8(key.section).toUpper(), name.toLower(), &index),
                  key.key);
        EXPECT_EQ(index, key.family() ? key.count : 0);
    }
    int index = 0;
    EXPECT_EQ(findSetting(QStringLiteral("draw"), QStringLiteral("prize7"), &index),
              SettingKey::DrawPrize);
    EXPECT_EQ(index, 7);
    for (const char* name : {"Prize", "Prize0", "Prize07", "Prize100", "Prize1x", "Prize-1"})
        EXPECT_FALSE(findSetting(QStringLiteral("Draw"), QString::fromUtf8(name))) << name;
    EXPECT_FALSE(findSetting(QStringLiteral("wall"), QStringLiteral("Port")));
}

// The editor keeps a file private exactly when it holds a key the registry marks secret.
TEST(SettingsKeys, TheEditorKeepsPrivateWhatTheRegistryMarksSecret)
{
    int secrets = 0;
    for (const SettingInfo& key : settingKeys()) {
        SCOPED_TRACE(key.nameAt(1).toStdString());
        const QByteArray line = "[" + QByteArray(key.section) + "]\n" + key.nameAt(1).toUtf8();
        EXPECT_EQ(SettingsEditor::holdsSecret(line + "=x\n"), key.secret());
        EXPECT_FALSE(SettingsEditor::holdsSecret(line + "=\n"));
        secrets += key.secret();
    }
    EXPECT_EQ(secrets, 2); // the wall's and the page's database passwords
}

} // namespace
} // namespace signwall
