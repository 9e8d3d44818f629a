#include "intake/SignInSettings.h"

#include "base/System.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

namespace signwall {

namespace {

using S = SignInSettings;

// Where each key the wall, the page and the check read goes. Its default, range and whether it
// is secret are the registry's (settings/SettingsKeys.h); this is only which member takes it.
struct Field {
    SettingKey key;
    void (*apply)(SignInSettings&, const SettingVerdict&);
};

const Field fields[] = {
    {SettingKey::DatabaseServer, [](S& s, const SettingVerdict& v) { s.server = v.text; }},
    {SettingKey::DatabaseFile, [](S& s, const SettingVerdict& v) { s.file = v.text; }},
    {SettingKey::DatabasePort, [](S& s, const SettingVerdict& v) { s.port = int(v.number); }},
    {SettingKey::DatabaseName, [](S& s, const SettingVerdict& v) { s.database = v.text; }},
    {SettingKey::DatabaseUserName, [](S& s, const SettingVerdict& v) { s.userName = v.text; }},
    {SettingKey::DatabasePassword, [](S& s, const SettingVerdict& v) { s.password = v.text; }},
    {SettingKey::DatabaseCharacterSet,
     [](S& s, const SettingVerdict& v) { s.characterSet = v.text; }},
    {SettingKey::DatabaseLoginTimeout,
     [](S& s, const SettingVerdict& v) { s.loginTimeoutSeconds = unsigned(v.number); }},
    {SettingKey::DatabaseReadTimeout,
     [](S& s, const SettingVerdict& v) { s.readTimeoutSeconds = unsigned(v.number); }},
    {SettingKey::DatabaseWriteTimeout,
     [](S& s, const SettingVerdict& v) { s.writeTimeoutSeconds = unsigned(v.number); }},
    {SettingKey::DatabaseCmdExecTimeout,
     [](S& s, const SettingVerdict& v) { s.cmdExecTimeoutMs = int(v.number); }},
    {SettingKey::DownloadCaFile, [](S& s, const SettingVerdict& v) { s.caFile = v.text; }},
    {SettingKey::PollerRefetchAvatars,
     [](S& s, const SettingVerdict& v) { s.refetchAvatars = v.yes(); }},
    {SettingKey::WallJoinUrl, [](S& s, const SettingVerdict& v) { s.joinUrl = v.text; }},
    {SettingKey::WallJoinCaption, [](S& s, const SettingVerdict& v) { s.joinCaption = v.text; }},
    {SettingKey::WallShowCount, [](S& s, const SettingVerdict& v) { s.showCount = v.yes(); }},
    {SettingKey::WallAllowHide, [](S& s, const SettingVerdict& v) { s.allowHide = v.yes(); }},
    {SettingKey::WallScreen, [](S& s, const SettingVerdict& v) { s.screen = v.text; }},
    {SettingKey::JoinListen, [](S& s, const SettingVerdict& v) { s.join.listen = v.text; }},
    {SettingKey::JoinPublicUrl, [](S& s, const SettingVerdict& v) { s.join.publicUrl = v.text; }},
    {SettingKey::JoinEvents, [](S& s, const SettingVerdict& v) { s.join.events = v.list(); }},
    {SettingKey::JoinEventName, [](S& s, const SettingVerdict& v) { s.join.eventName = v.text; }},
    {SettingKey::JoinUserName, [](S& s, const SettingVerdict& v) { s.join.userName = v.text; }},
    {SettingKey::JoinPassword, [](S& s, const SettingVerdict& v) { s.join.password = v.text; }},
    {SettingKey::JoinCertFile, [](S& s, const SettingVerdict& v) { s.join.certFile = v.text; }},
    {SettingKey::JoinKeyFile, [](S& s, const SettingVerdict& v) { s.join.keyFile = v.text; }},
    {SettingKey::JoinPerAddressPerMinute,
     [](S& s, const SettingVerdict& v) { s.join.perAddressPerMinute = int(v.number); }},
    {SettingKey::JoinIdleSeconds,
     [](S& s, const SettingVerdict& v) { s.join.idleSeconds = int(v.number); }},
    {SettingKey::JoinMaxConnections,
     [](S& s, const SettingVerdict& v) { s.join.maxConnections = int(v.number); }},
    {SettingKey::JoinMaxPerAddress,
     [](S& s, const SettingVerdict& v) { s.join.maxPerAddress = int(v.number); }},
    {SettingKey::JoinHeaderSeconds,
     [](S& s, const SettingVerdict& v) { s.join.headerSeconds = int(v.number); }},
    {SettingKey::JoinBodySeconds,
     [](S& s, const SettingVerdict& v) { s.join.bodySeconds = int(v.number); }},
    {SettingKey::JoinMaxBufferedMB,
     [](S& s, const SettingVerdict& v) { s.join.maxBufferedMB = int(v.number); }},
    {SettingKey::JoinTrustedProxies,
     [](S& s, const SettingVerdict& v) { s.join.trustedProxies = v.list(); }},
};

} // namespace

SignInSettings::SignInSettings()
{
    for (const Field& field : fields)
        field.apply(*this, judgeSetting(field.key, std::nullopt));
}

QString SignInSettings::joinAddress(const QString& eventId) const
{
    if (!joinUrl.isEmpty() || join.publicUrl.isEmpty())
        return joinUrl;
    return join.eventPage(eventId);
}

QString SignInSettings::Join::publicBase() const
{
    QString base = publicUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString SignInSettings::Join::eventPage(const QString& eventId) const
{
    return publicBase() + QStringLiteral("/e/")
           + QString::fromLatin1(QUrl::toPercentEncoding(eventId));
}

SignInSettings::Store SignInSettings::store() const
{
    if (server.isEmpty())
        return file.isEmpty() ? Store::None : Store::File;
    return file.isEmpty() ? Store::Server : Store::Both;
}

SignInSettings SignInSettings::from(const SettingsFile& file, int fileMode, const QString& folder)
{
    SignInSettings settings;
    for (const Field& field : fields)
        field.apply(settings, judgeSetting(field.key, file, fileMode));
    if (!settings.file.isEmpty() && !folder.isEmpty() && QDir::isRelativePath(settings.file))
        settings.file = folder + settings.file;
    if (qEnvironmentVariableIsSet(passwordVariable))
        settings.password = qEnvironmentVariable(passwordVariable);
    if (qEnvironmentVariableIsSet(joinPasswordVariable))
        settings.join.password = qEnvironmentVariable(joinPasswordVariable);
    return settings;
}

void SignInSettings::erasePasswordVariables()
{
    System::eraseEnvironmentVariable(passwordVariable);
    System::eraseEnvironmentVariable(joinPasswordVariable);
}

SignInSettings SignInSettings::load(const QString& iniFile)
{
    return from(SettingsFile::read(iniFile), System::regularFileMode(iniFile), folderOf(iniFile));
}

QString SignInSettings::folderOf(const QString& iniFile)
{
    const qsizetype slash =
        std::max(iniFile.lastIndexOf(QLatin1Char('/')), iniFile.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? QString() : iniFile.left(slash + 1);
}

QString SignInSettings::fileIn(const QString& programFolder)
{
    return programFolder + QStringLiteral("signwall.ini");
}

} // namespace signwall
