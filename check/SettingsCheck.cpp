#include "check/SettingsCheck.h"

#include "check/CheckReport.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

constexpr const char* passwordVariable = "SIGNWALL_DB_PASSWORD";

CheckFinding finding(Verdict verdict, const QString& what, const QString& reason = {},
                     const QString& fix = {})
{
    return CheckFinding{verdict, QLatin1String(SettingsCheck::section), what, {}, reason, fix};
}

// The permission bits of `file` when it is a regular file; -1 otherwise. The wall's own rule:
// the password is used only when neither group nor others have any access.
int modeOf(const QString& file)
{
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return int(info.st_mode & 07777);
}

QString octal(int mode)
{
    return QStringLiteral("0") + QString::number(mode & 0777, 8);
}

} // namespace

SettingsCheck::SettingsCheck(QString iniFile) : iniFile_(std::move(iniFile)) {}

void SettingsCheck::run(CheckReport& report)
{
    settings_ = SignInSettings::load(iniFile_);
    passwordFromEnvironment_ = qEnvironmentVariableIsSet(passwordVariable);
    checkFile(report);
    checkServer(report);
    checkPassword(report);
    checkCaFile(report);
}

void SettingsCheck::checkFile(CheckReport& report)
{
    const QFileInfo file(iniFile_);
    if (!file.exists()) {
        report.add(finding(
            Verdict::Failed, QStringLiteral("no settings file"),
            QStringLiteral("the wall reads its database settings from %1").arg(iniFile_),
            QStringLiteral("create it with a [database] section (Server=, Port=, Database=, "
                           "User_Name=, Password=), then: chmod 600 %1")
                .arg(iniFile_)));
        return;
    }
    if (!file.isReadable()) {
        report.add(finding(Verdict::Failed, QStringLiteral("settings file cannot be read"),
                           QStringLiteral("this user may not read %1").arg(iniFile_),
                           QStringLiteral("run the check as the user that runs the wall, and "
                                          "make that user the file's owner (chown, chmod 600)")));
        return;
    }
    report.add(finding(Verdict::Passed, QStringLiteral("settings file found")));
}

void SettingsCheck::checkServer(CheckReport& report)
{
    if (settings_.server.isEmpty()) {
        if (QFileInfo(iniFile_).isReadable())
            report.add(finding(Verdict::Failed, QStringLiteral("no database server"),
                               QStringLiteral("Server= is missing or empty in [database]"),
                               QStringLiteral("set Server= to the host name or address of the "
                                              "sign-in database server")));
        return;
    }
    CheckFinding server = finding(
        Verdict::Passed,
        QStringLiteral("database server %1, port %2").arg(settings_.server).arg(settings_.port));
    server.details << QStringLiteral("database %1, user %2, character set %3")
                          .arg(settings_.database, settings_.userName,
                               settings_.connectionCharacterSet());
    const QSettings ini(iniFile_, QSettings::IniFormat);
    const QVariant port = ini.value(QStringLiteral("database/Port"));
    if (!port.isValid())
        server.details << QStringLiteral("Port= is not set: the default %1 is used (MySQL "
                                         "usually listens on 3306)")
                              .arg(settings_.port);
    else if (port.toString().trimmed() != QString::number(settings_.port))
        server.details << QStringLiteral("Port=%1 is no port number (1 to 65535): %2 is used")
                              .arg(port.toString())
                              .arg(settings_.port);
    report.add(server);
}

void SettingsCheck::checkPassword(CheckReport& report)
{
    if (!QFileInfo(iniFile_).isReadable() && !passwordFromEnvironment_)
        return;
    const QSettings ini(iniFile_, QSettings::IniFormat);
    const bool inFile = ini.contains(QStringLiteral("database/Password"));
    const int mode = modeOf(iniFile_);
    const bool ownerOnly = mode >= 0 && (mode & 077) == 0;
    const QString chmod = QStringLiteral("chmod 600 %1").arg(iniFile_);

    if (passwordFromEnvironment_) {
        if (settings_.password.isEmpty())
            report.add(finding(Verdict::Warning,
                               QStringLiteral("password: empty (from %1)").arg(passwordVariable),
                               QStringLiteral("%1 is set but empty").arg(passwordVariable),
                               QStringLiteral("unset it, or give it the database password")));
        else
            report.add(finding(Verdict::Passed,
                               QStringLiteral("password: set (from %1)").arg(passwordVariable)));
        if (inFile && !ownerOnly)
            report.add(finding(
                Verdict::Warning, QStringLiteral("signwall.ini holds a password others can read"),
                QStringLiteral("the file's mode is %1; %2 is used instead of it")
                    .arg(octal(mode), passwordVariable),
                QStringLiteral("remove Password= from the file, or: %1").arg(chmod)));
        return;
    }
    if (inFile && ownerOnly) {
        report.add(
            finding(Verdict::Passed, QStringLiteral("password: set (from the settings file)")));
        return;
    }
    if (inFile) {
        passwordIgnored_ = true;
        report.add(finding(Verdict::Failed, QStringLiteral("password: ignored"),
                           QStringLiteral("signwall.ini is open to other users (mode %1), so "
                                          "the wall does not use its Password=")
                               .arg(octal(mode)),
                           chmod));
        return;
    }
    report.add(finding(
        Verdict::Warning, QStringLiteral("password: not set"),
        QStringLiteral("neither Password= in [database] nor %1 gives one").arg(passwordVariable),
        QStringLiteral("unless the database user has no password: set Password= "
                       "(then %1) or %2")
            .arg(chmod, passwordVariable)));
}

void SettingsCheck::checkCaFile(CheckReport& report)
{
    if (settings_.caFile.isEmpty())
        return;
    const QFileInfo file(settings_.caFile);
    if (file.isFile() && file.isReadable())
        report.add(
            finding(Verdict::Passed,
                    QStringLiteral("CaFile %1 (trusted for https avatars)").arg(settings_.caFile)));
    else
        report.add(finding(Verdict::Failed, QStringLiteral("CaFile %1").arg(settings_.caFile),
                           file.exists() ? QStringLiteral("this user may not read it")
                                         : QStringLiteral("there is no such file"),
                           QStringLiteral("correct CaFile= in [download], or remove it")));
}

} // namespace signwall
