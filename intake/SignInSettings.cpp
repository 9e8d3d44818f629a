#include "intake/SignInSettings.h"

#include "base/System.h"
#include "base/YesOrNo.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace signwall {

namespace {

using S = SignInSettings;

constexpr long long maxUnsigned = std::numeric_limits<unsigned>::max();
constexpr long long maxInt = std::numeric_limits<int>::max();

// Events=活动1, 活动2: the ids as a list, each trimmed and once, empty ones left out.
QStringList eventList(const QString& text)
{
    QStringList events;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString id = part.trimmed();
        if (!id.isEmpty() && !events.contains(id))
            events << id;
    }
    return events;
}

// The time-outs start at 1: a typo must not turn one into zero, which means "wait for ever".
const SignInSettings::Key keyTable[] = {
    {"database", "Server", "", 0, 0, false,
     [](S& s, const QString& t, long long) { s.server = t; }},
    {"database", "File", "", 0, 0, false, [](S& s, const QString& t, long long) { s.file = t; }},
    {"database", "Port", "65535", 1, 65535, false,
     [](S& s, const QString&, long long n) { s.port = int(n); }},
    {"database", "Database", "wx_tavrin", 0, 0, false,
     [](S& s, const QString& t, long long) { s.database = t; }},
    {"database", "User_Name", "wx_tavrin_user", 0, 0, false,
     [](S& s, const QString& t, long long) { s.userName = t; }},
    {"database", "Password", "", 0, 0, true,
     [](S& s, const QString& t, long long) { s.password = t; }},
    {"database", "CharacterSet", "utf8", 0, 0, false,
     [](S& s, const QString& t, long long) { s.characterSet = t; }},
    {"database", "LoginTimeout", "15000", 1, maxUnsigned, false,
     [](S& s, const QString&, long long n) { s.loginTimeoutSeconds = unsigned(n); }},
    {"database", "ReadTimeout", "15000", 1, maxUnsigned, false,
     [](S& s, const QString&, long long n) { s.readTimeoutSeconds = unsigned(n); }},
    {"database", "WriteTimeout", "15000", 1, maxUnsigned, false,
     [](S& s, const QString&, long long n) { s.writeTimeoutSeconds = unsigned(n); }},
    {"database", "CmdExecTimeout", "15000", 1, maxInt, false,
     [](S& s, const QString&, long long n) { s.cmdExecTimeoutMs = int(n); }},
    {"download", "CaFile", "", 0, 0, false,
     [](S& s, const QString& t, long long) { s.caFile = t; }},
    {"poller", "RefetchAvatars", "yes", 0, 1, false,
     [](S& s, const QString&, long long n) { s.refetchAvatars = n != 0; }, true},
    {"wall", "JoinUrl", "", 0, 0, false, [](S& s, const QString& t, long long) { s.joinUrl = t; }},
    {"wall", "JoinCaption", "扫码签到", 0, 0, false,
     [](S& s, const QString& t, long long) { s.joinCaption = t; }},
    {"wall", "ShowCount", "no", 0, 1, false,
     [](S& s, const QString&, long long n) { s.showCount = n != 0; }, true},
    {"wall", "AllowHide", "no", 0, 1, false,
     [](S& s, const QString&, long long n) { s.allowHide = n != 0; }, true},
    {"wall", "Screen", "", 0, 0, false, [](S& s, const QString& t, long long) { s.screen = t; }},
    {"join", "Listen", "0.0.0.0:8080", 0, 0, false,
     [](S& s, const QString& t, long long) { s.join.listen = t; }},
    {"join", "PublicUrl", "", 0, 0, false,
     [](S& s, const QString& t, long long) { s.join.publicUrl = t; }},
    {"join", "Events", "", 0, 0, false,
     [](S& s, const QString& t, long long) { s.join.events = eventList(t); }},
    {"join", "User_Name", "wall_join", 0, 0, false,
     [](S& s, const QString& t, long long) { s.join.userName = t; }},
    {"join", "Password", "", 0, 0, true,
     [](S& s, const QString& t, long long) { s.join.password = t; }},
    {"join", "CertFile", "", 0, 0, false,
     [](S& s, const QString& t, long long) { s.join.certFile = t; }},
    {"join", "KeyFile", "", 0, 0, false,
     [](S& s, const QString& t, long long) { s.join.keyFile = t; }},
    // The service faces the public: each limit has a ceiling, so that a typo cannot lift it.
    {"join", "PerAddressPerMinute", "60", 1, 10'000, false,
     [](S& s, const QString&, long long n) { s.join.perAddressPerMinute = int(n); }},
    {"join", "IdleSeconds", "15", 1, 3600, false,
     [](S& s, const QString&, long long n) { s.join.idleSeconds = int(n); }},
    {"join", "MaxConnections", "512", 1, 100'000, false,
     [](S& s, const QString&, long long n) { s.join.maxConnections = int(n); }},
    {"join", "MaxPerAddress", "16", 1, 100'000, false,
     [](S& s, const QString&, long long n) { s.join.maxPerAddress = int(n); }},
    {"join", "HeaderSeconds", "10", 1, 3600, false,
     [](S& s, const QString&, long long n) { s.join.headerSeconds = int(n); }},
    {"join", "BodySeconds", "120", 1, 3600, false,
     [](S& s, const QString&, long long n) { s.join.bodySeconds = int(n); }},
    {"join", "MaxBufferedMB", "256", 16, 65'536, false,
     [](S& s, const QString&, long long n) { s.join.maxBufferedMB = int(n); }},
    {"join", "TrustedProxies", "", 0, 0, false,
     [](S& s, const QString& t, long long) { s.join.trustedProxies = eventList(t); }},
};

// Stores `text` for `key` when it is usable; whether it was.
bool applyText(SignInSettings& settings, const SignInSettings::Key& key, const QString& text)
{
    if (text.isEmpty())
        return false;
    long long number = 0;
    if (key.flag) {
        number = yesOrNo(text);
        if (number < 0)
            return false;
    } else if (key.isNumber()) {
        bool ok = false;
        number = text.toLongLong(&ok);
        if (!ok || number < key.low || number > key.high)
            return false;
    }
    key.apply(settings, text, number);
    return true;
}

} // namespace

SignInSettings::SignInSettings()
{
    for (const Key& key : keyTable) {
        const QString text = QString::fromUtf8(key.defaultValue);
        if (!applyText(*this, key, text))
            key.apply(*this, text, 0);
    }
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

std::span<const SignInSettings::Key> SignInSettings::keys()
{
    return keyTable;
}

const SignInSettings::Key& SignInSettings::key(const char* name)
{
    for (const Key& key : keyTable)
        if (std::strcmp(key.name, name) == 0)
            return key;
    std::abort(); // a name that is not in the table is a programming error
}

const SignInSettings::Key& SignInSettings::key(const char* section, const char* name)
{
    for (const Key& key : keyTable)
        if (std::strcmp(key.section, section) == 0 && std::strcmp(key.name, name) == 0)
            return key;
    std::abort(); // a key that is not in the table is a programming error
}

std::optional<QString> SignInSettings::Key::writtenIn(const SettingsFile& file) const
{
    return file.value(QString::fromUtf8(section), QString::fromUtf8(name));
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
    for (const Key& key : keyTable) {
        if (key.secret && !mayHoldPassword(fileMode))
            continue;
        if (const auto text = key.writtenIn(file))
            applyText(settings, key, *text);
    }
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
