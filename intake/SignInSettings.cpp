#include "intake/SignInSettings.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

#include <limits>
#include <sys/stat.h>

namespace signwall {

namespace {

// QSettings reads an unquoted value with commas as a list; a password or a path may hold commas.
QString text(const QSettings& ini, const QString& key, const QString& fallback)
{
    const QVariant value = ini.value(key);
    if (!value.isValid())
        return fallback;
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// A number in [low, high], else the default: a typo must not turn a time-out into zero.
long long number(const QSettings& ini, const QString& key, long long fallback, long long low,
                 long long high)
{
    bool ok = false;
    const long long value = text(ini, key, QString()).trimmed().toLongLong(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

bool ownerOnly(const QString& file)
{
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

} // namespace

QString SignInSettings::connectionCharacterSet() const
{
    if (characterSet.trimmed().compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("utf8mb4");
    return characterSet.trimmed();
}

SignInSettings SignInSettings::load(const QString& iniFile)
{
    SignInSettings settings;
    if (QFile::exists(iniFile)) {
        const QSettings ini(iniFile, QSettings::IniFormat);
        const unsigned maxUnsigned = std::numeric_limits<unsigned>::max();
        const int maxInt = std::numeric_limits<int>::max();
        settings.server = text(ini, QStringLiteral("database/Server"), settings.server).trimmed();
        settings.port = int(number(ini, QStringLiteral("database/Port"), settings.port, 1, 65535));
        settings.database = text(ini, QStringLiteral("database/Database"), settings.database);
        settings.userName = text(ini, QStringLiteral("database/User_Name"), settings.userName);
        if (ownerOnly(iniFile))
            settings.password = text(ini, QStringLiteral("database/Password"), settings.password);
        settings.characterSet =
            text(ini, QStringLiteral("database/CharacterSet"), settings.characterSet).trimmed();
        settings.loginTimeoutSeconds =
            unsigned(number(ini, QStringLiteral("database/LoginTimeout"),
                            settings.loginTimeoutSeconds, 1, maxUnsigned));
        settings.readTimeoutSeconds = unsigned(number(ini, QStringLiteral("database/ReadTimeout"),
                                                      settings.readTimeoutSeconds, 1, maxUnsigned));
        settings.writeTimeoutSeconds =
            unsigned(number(ini, QStringLiteral("database/WriteTimeout"),
                            settings.writeTimeoutSeconds, 1, maxUnsigned));
        settings.cmdExecTimeoutMs = int(number(ini, QStringLiteral("database/CmdExecTimeout"),
                                               settings.cmdExecTimeoutMs, 1, maxInt));
        settings.caFile = text(ini, QStringLiteral("download/CaFile"), settings.caFile).trimmed();
    }
    if (qEnvironmentVariableIsSet("SIGNWALL_DB_PASSWORD"))
        settings.password = qEnvironmentVariable("SIGNWALL_DB_PASSWORD");
    return settings;
}

QString SignInSettings::fileIn(const QString& programFolder)
{
    return programFolder + QStringLiteral("signwall.ini");
}

} // namespace signwall
