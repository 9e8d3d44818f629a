#pragma once

#include "check/CheckReport.h"
#include "check/WallCheck.h"
#include "intake/FetchLimits.h"
#include "intake/SignInRow.h"

#include <optional>
#include <vector>

namespace signwall {

class SettingsCheck;

// The whole check of an installation, in the order the wall meets its parts: the settings file,
// the sign-in database and the event's query, then the first few avatars, downloaded and decoded
// with the wall's own classes and limits. Each step that cannot run for want of the one before is
// reported as skipped. Last, the project's own sign-in page, when [join] sets it up.
class InstallationCheck {
public:
    InstallationCheck(QString settingsFile, QString eventId);

    // How many of the event's first sign-ins have their avatar checked.
    void setAvatarCount(int count) { avatarCount_ = count; }
    // The longest wait for the database server to answer a connection, in seconds.
    void setLoginWait(unsigned seconds) { loginWaitSeconds_ = seconds; }
    void setFetchLimits(FetchLimits limits) { limits_ = limits; }
    // How the screens are listed when Screen= names one; without it they are not listed.
    void setScreenLister(WallCheck::ScreenLister lister) { listScreens_ = std::move(lister); }

    CheckReport run() const;

private:
    void checkAvatars(const SettingsCheck& settings,
                      const std::optional<std::vector<SignInRow>>& rows, CheckReport& report) const;

    QString settingsFile_;
    QString eventId_;
    int avatarCount_ = 5;
    unsigned loginWaitSeconds_ = 10;
    FetchLimits limits_;
    WallCheck::ScreenLister listScreens_;
};

} // namespace signwall
