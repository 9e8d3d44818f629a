#pragma once

#include "intake/SignInSettings.h"
#include "settings/SettingsFile.h"

namespace signwall {

class CheckReport;

// Reads the wall's settings file as the wall does and says what the wall will make of it: a
// missing file, no sign-in store or two of them, a password the wall ignores because others can
// read the file, a CaFile that cannot be read, a value the programs replace by its key's default
// (the registry's verdict, settings/SettingsKeys.h). The password itself is never put into the
// report, nor anything of it.
class SettingsCheck {
public:
    static constexpr const char* section = "Settings";

    explicit SettingsCheck(QString iniFile);

    void run(CheckReport& report);

    // The settings as the wall loads them (SIGNWALL_DB_PASSWORD included).
    const SignInSettings& settings() const { return settings_; }
    // The file as read, for which keys it writes.
    const SettingsFile& file() const { return file_; }
    const QString& iniFile() const { return iniFile_; }
    // Its permission bits (System::regularFileMode), which decide whether a secret in it is used.
    int fileMode() const { return fileMode_; }
    // Whether the sign-ins are on a server to log in to (not the embedded store, nor unset).
    bool canConnect() const { return settings_.store() == SignInSettings::Store::Server; }
    // The file holds a password, but the wall does not use it: others may read the file.
    bool passwordIgnored() const { return passwordIgnored_; }
    bool passwordFromEnvironment() const { return passwordFromEnvironment_; }

    // Permission bits as chmod takes them: "0644".
    static QString modeText(int mode);

private:
    void checkFile(CheckReport& report);
    void checkStore(CheckReport& report);
    void checkServer(CheckReport& report);
    void checkPassword(CheckReport& report);
    void checkCaFile(CheckReport& report);
    void checkValues(CheckReport& report);

    QString iniFile_;
    SettingsFile file_;
    int fileMode_ = -1;
    SignInSettings settings_;
    bool passwordIgnored_ = false;
    bool passwordFromEnvironment_ = false;
};

} // namespace signwall
