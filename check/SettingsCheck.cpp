/*
 * Reads the settings file, keeps the result and judges it step by step, adding findings to the
 * report: the file, the sign-in store, the password, the CA file and last the single values. The
 * shared members are filled before the first step, and the steps depend on them. No step ends the
 * run, so a missing file is reported and the others still follow; the store and password steps
 * then keep quiet about what that finding already explains. Nothing here connects to a database.
 */
#include "check/SettingsCheck.h"

#include "base/System.h"
#include "check/CheckReport.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsKeys.h"

#include <QFileInfo>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

constexpr const char* passwordVariable = SignInSettings::passwordVariable;

} // namespace

// Keeps the permission bits and writes them in octal, as chmod takes them: a regular file's
// 0100640 gives "0640". The caller must rule out a negative mode first, since -1 would come out as
// "0777".
QString SettingsCheck::modeText(int mode)
{
    return QStringLiteral("0") + QString::number(mode & 0777, 8);
}

SettingsCheck::SettingsCheck(QString iniFile) : iniFile_(std::move(iniFile)) {}

void SettingsCheck::run(CheckReport& report)
{
    file_ = SettingsFile::read(iniFile_);
    fileMode_ = System::regularFileMode(iniFile_);
    // Needs both results above: the file's values, and its mode, which decides whether a password
    // in it may be used.
    settings_ = SignInSettings::from(file_, fileMode_, SignInSettings::folderOf(iniFile_));
    // True for a variable that is set but empty as well; checkPassword tells the two cases apart.
    passwordFromEnvironment_ = qEnvironmentVariableIsSet(passwordVariable);
    checkFile(report);
    checkStore(report);
    // The embedded store has no login: a password would be for nothing.
    if (settings_.store() != SignInSettings::Store::File)
        checkPassword(report);
    checkCaFile(report);
    checkValues(report);
}

void SettingsCheck::checkFile(CheckReport& report)
{
    // A negative mode means there is no regular file at the path. It is tested before exists(),
    // which is also false for a file that is there but cannot be read; the other order would give
    // a missing file the advice about its owner.
    if (fileMode_ < 0) {
        report.add(finding(
            section, Verdict::Failed, QStringLiteral("no settings file"),
            QStringLiteral("the wall reads its database settings from %1").arg(iniFile_),
            QStringLiteral("create it with a [database] section (Server=, Port=, Database=, "
                           "User_Name=, Password=), then: %1")
                .arg(System::ownerOnlyCommand(iniFile_))));
        return;
    }
    if (!file_.exists()) {
        report.add(finding(section, Verdict::Failed, QStringLiteral("settings file cannot be read"),
                           QStringLiteral("this user may not read %1").arg(iniFile_),
                           QStringLiteral("run the check as the user that runs the wall, and "
                                          "make that user the file's owner, then: %1")
                               .arg(System::ownerOnlyCommand(iniFile_))));
        return;
    }
    report.add(finding(section, Verdict::Passed, QStringLiteral("settings file found")));
    // These come on top of the passed finding, one for each line that is too long, so a file can
    // be found and still fail.
    for (const int line : file_.overlongLines())
        report.add(finding(
            section, Verdict::Failed,
            QStringLiteral("line %1 of the settings file is too long").arg(line),
            QStringLiteral("the wall reads lines of at most %1 bytes and leaves this one out")
                .arg(SettingsFile::maxLineBytes),
            QStringLiteral("shorten line %1 of %2").arg(line).arg(iniFile_)));
}

void SettingsCheck::checkStore(CheckReport& report)
{
    switch (settings_.store()) {
    case SignInSettings::Store::Server:
        checkServer(report);
        return;
    case SignInSettings::Store::File:
        // Passed means only that the settings name one store. Whether the file exists and can be
        // written is for JoinFileCheck::run to find out.
        report.add(finding(section, Verdict::Passed,
                           QStringLiteral("sign-in store: the file %1").arg(settings_.file)));
        return;
    case SignInSettings::Store::Both:
        report.add(finding(
            section, Verdict::Failed, QStringLiteral("two sign-in stores"),
            QStringLiteral("[database] sets both Server= (%1) and File= (%2); the wall reads "
                           "neither rather than guess")
                .arg(settings_.server, settings_.file),
            QStringLiteral("keep the one signwall-join writes to and remove the other: File= "
                           "when the page runs on this computer, Server= for a database server")));
        return;
    case SignInSettings::Store::None:
        // Without a readable file there is no store either, and checkFile has already said why; a
        // second failure would only repeat it.
        if (file_.exists())
            report.add(finding(section, Verdict::Failed, QStringLiteral("no sign-in store"),
                               QStringLiteral("neither File= nor Server= is set in [database]"),
                               QStringLiteral("set File=signins.db when signwall-join runs on "
                                              "this computer, or Server= to the host name or "
                                              "address of the sign-in database server")));
        return;
    }
}

// Reports the server settings as they will be used, without trying them: the finding passes even
// if no server listens there.
void SettingsCheck::checkServer(CheckReport& report)
{
    CheckFinding server = finding(
        section, Verdict::Passed,
        QStringLiteral("database server %1, port %2").arg(settings_.server).arg(settings_.port));
    // The wall talks utf8mb4 whatever CharacterSet= says: the server converts the table's text.
    server.details << QStringLiteral("database %1, user %2, text as utf8mb4")
                          .arg(settings_.database, settings_.userName);
    // A Port= that is no port has a finding of its own (checkValues); a missing one is often a
    // mistake too, since the default is no server's.
    const SettingVerdict port = judgeSetting(SettingKey::DatabasePort, file_);
    // An absent or empty Port= leaves the finding passed and adds one detail line, the reason and
    // the hint joined, because + binds tighter than <<.
    if (port.kind == SettingVerdict::Kind::Absent || port.kind == SettingVerdict::Kind::Empty)
        server.details << port.reason + QStringLiteral(" (MySQL usually listens on 3306)");
    report.add(server);
}

// The password's source is settled in order: the environment variable if it is set, then Password=
// in a file closed to others, then nothing. Given means the file's password may be used,
// SecretIgnored that there is one but the file's mode rules it out.
void SettingsCheck::checkPassword(CheckReport& report)
{
    // With neither a file nor the variable, checkFile's finding is enough. With the variable alone
    // the check goes on, since a password can come without a file.
    if (!file_.exists() && !passwordFromEnvironment_)
        return;
    const SettingVerdict password = judgeSetting(SettingKey::DatabasePassword, file_, fileMode_);
    const bool ownerOnly = password.kind == SettingVerdict::Kind::Given;
    const bool inFile = ownerOnly || password.kind == SettingVerdict::Kind::SecretIgnored;
    const int mode = fileMode_;
    const QString chmod = System::ownerOnlyCommand(iniFile_);

    if (passwordFromEnvironment_) {
        if (settings_.password.isEmpty())
            report.add(finding(section, Verdict::Warning,
                               QStringLiteral("password: empty (from %1)").arg(passwordVariable),
                               QStringLiteral("%1 is set but empty").arg(passwordVariable),
                               QStringLiteral("unset it, or give it the database password")));
        else
            report.add(finding(section, Verdict::Passed,
                               QStringLiteral("password: set (from %1)").arg(passwordVariable)));
        // This can be a second finding beside the one for the variable: the file's password is not
        // used, yet other users can still read it.
        if (inFile && !ownerOnly)
            report.add(
                finding(section, Verdict::Warning,
                        QStringLiteral("signwall.ini holds a password others can read"),
                        QStringLiteral("the file's mode is %1; %2 is used instead of it")
                            .arg(modeText(mode), passwordVariable),
                        QStringLiteral("remove Password= from the file, or: %1").arg(chmod)));
        return;
    }
    if (inFile && ownerOnly) {
        report.add(finding(section, Verdict::Passed,
                           QStringLiteral("password: set (from the settings file)")));
        return;
    }
    if (inFile) {
        // Set only when the file's password is refused and no variable takes its place, so it
        // stands for a login left without the password that was written down.
        passwordIgnored_ = true;
        report.add(finding(section, Verdict::Failed, QStringLiteral("password: ignored"),
                           QStringLiteral("signwall.ini is open to other users (mode %1), so "
                                          "the wall does not use its Password=")
                               .arg(modeText(mode)),
                           chmod));
        return;
    }
    // A warning rather than a failure, because a database account may really have no password.
    report.add(finding(
        section, Verdict::Warning, QStringLiteral("password: not set"),
        QStringLiteral("neither Password= in [database] nor %1 gives one").arg(passwordVariable),
        QStringLiteral("unless the database user has no password: set Password= "
                       "(then %1) or %2")
            .arg(chmod, passwordVariable)));
}

// CaFile= is optional, so an empty value adds no finding. Only the file's presence and the right
// to read it are looked at, not whether it holds certificates.
void SettingsCheck::checkCaFile(CheckReport& report)
{
    if (settings_.caFile.isEmpty())
        return;
    const QFileInfo file(settings_.caFile);
    if (file.isFile() && file.isReadable())
        report.add(
            finding(section, Verdict::Passed,
                    QStringLiteral("CaFile %1 (trusted for https avatars)").arg(settings_.caFile)));
    else
        report.add(finding(section, Verdict::Failed,
                           QStringLiteral("CaFile %1").arg(settings_.caFile),
                           file.exists() ? QStringLiteral("this user may not read it")
                                         : QStringLiteral("there is no such file"),
                           QStringLiteral("correct CaFile= in [download], or remove it")));
}

void SettingsCheck::checkValues(CheckReport& report)
{
    // The programs take the default in place of a value they cannot use, silently: a typo in a
    // time-out or a yes/no would go unseen until the evening. [Draw] is the Draw section's.
    for (const SettingInfo& key : settingKeys()) {
        if (key.family() || key.strict)
            continue;
        // The mode goes along because the verdict on a secret depends on it, as in checkPassword.
        const SettingVerdict verdict = judgeSetting(key.key, file_, fileMode_);
        // Only a value that had to give way to a default is reported, so a sound settings file
        // adds nothing to the report here.
        if (!verdict.replaced())
            continue;
        const QString where =
            QStringLiteral("%1= in [%2]").arg(key.nameAt(), QString::fromUtf8(key.section));
        // For Port=abc the title reads "[database] Port=abc is not used" and the advice names
        // "Port= in [database]" with the lowest and highest number allowed. Each type other than
        // YesNo gets the whole-number advice, so a new type of setting that reaches this point
        // needs a branch of its own.
        report.add(finding(
            section, Verdict::Warning,
            QStringLiteral("[%1] %2=%3 is not used")
                .arg(QString::fromUtf8(key.section), key.nameAt(),
                     System::displayText(key.writtenIn(file_).value_or(QString()))),
            System::displayText(verdict.reason),
            key.type == SettingType::YesNo
                ? QStringLiteral("write yes or no as %1, or remove the line").arg(where)
                : QStringLiteral("write a whole number from %1 to %2 as %3, or remove the line")
                      .arg(QString::number(key.low), QString::number(key.high), where)));
    }
}

} // namespace signwall
