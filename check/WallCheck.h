#pragma once

#include "base/JoinCode.h"
#include "intake/SettingsFile.h"
#include "intake/SignInSettings.h"

#include <QImage>
#include <QStringList>

namespace signwall {

class CheckReport;

// The join panel the wall will show the room, from the [wall] keys: the address is encoded and
// drawn as the wall does it, and the picture is read back with a QR decoder (zbar) and compared
// with the address; an empty address or one too long for a QR code, which give no panel, are
// named with the reason. Says nothing when the file sets neither JoinUrl nor JoinCaption.
class WallCheck {
public:
    static constexpr const char* section = "Wall";

    // `file` as read, for which keys are written at all; `settings` as the wall loads them.
    WallCheck(const SettingsFile& file, const SignInSettings& settings);

    void run(CheckReport& report) const;

    // Every QR code a decoder finds in `picture`, as text.
    static QStringList decodeQr(const QImage& picture);

private:
    void checkJoinUrl(CheckReport& report) const;

    const SettingsFile& file_;
    const SignInSettings& settings_;
};

} // namespace signwall
