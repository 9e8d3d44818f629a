#pragma once

#include "base/JoinCode.h"
#include "check/ScreenList.h"
#include "intake/SignInSettings.h"
#include "settings/SettingsFile.h"

#include <QImage>
#include <QStringList>

#include <functional>

namespace signwall {

class CheckReport;

// The join panel the wall will show the room, from the [wall] keys: the address is encoded and
// drawn as the wall does it, and the picture is read back with a QR decoder (zbar) and compared
// with the address; an empty address or one too long for a QR code, which give no panel, are
// named with the reason. Says nothing when the file sets neither JoinUrl nor JoinCaption.
// With AllowHide=yes, or when hidden.txt is there, it says how many names the file keeps off the
// wall, or why the wall cannot read it (then the wall does not start). With Screen= it says
// whether that screen is there, and when it is not, which screens are.
class WallCheck {
public:
    static constexpr const char* section = "Wall";

    // The screens there as the wall would find them (ScreenList::run), asked only with Screen=.
    using ScreenLister = std::function<ScreenList::Listing()>;

    // `file` as read, for which keys are written at all; `settings` as the wall loads them;
    // `hiddenFile` the hidden.txt beside the wall; `listScreens` none: the screens are not listed.
    WallCheck(const SettingsFile& file, const SignInSettings& settings, QString hiddenFile,
              ScreenLister listScreens = {});

    void run(CheckReport& report) const;

    // Every QR code a decoder finds in `picture`, as text.
    static QStringList decodeQr(const QImage& picture);

private:
    void checkJoinUrl(CheckReport& report) const;
    void checkHiddenNames(CheckReport& report) const;
    void checkScreen(CheckReport& report) const;

    const SettingsFile& file_;
    const SignInSettings& settings_;
    QString hiddenFile_;
    ScreenLister listScreens_;
};

} // namespace signwall
