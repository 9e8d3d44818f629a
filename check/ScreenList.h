#pragma once

#include "base/WallScreen.h"

#include <QList>
#include <QString>

#include <optional>

namespace signwall {

// The screens the wall finds as it starts, for signwall-check. The check itself starts no toolkit
// platform: it runs over ssh too, where a platform that finds no display ends the program. It runs
// `signwall-check --screens` instead, a process of its own on the platform the wall starts on,
// which prints them; when that process finds no display, the check says the screens could not be
// listed rather than call the projector missing.
namespace ScreenList {

struct Listing {
    std::optional<QList<WallScreen>> screens; // none: they could not be listed
    QString why;                              // then: why not
};

// What --screens prints, one line a screen: its size and place, then its name to the line's end
// (a name may hold blanks): "1920x1080+0+0 eDP-1", "1280x720-1280+0 HDMI-1".
QString lines(const QList<WallScreen>& screens);
// Those lines read back; none when one is not such a line.
std::optional<QList<WallScreen>> parse(const QString& text);

// In the --screens process, before the toolkit starts: takes out of the environment a platform
// that shows no window (offscreen, minimal), which the tests and signwall-join name, so that the
// platform is the wall's own. Then why that platform would find no display, empty when it may.
QString prepareRealPlatform();

// Runs `program` --screens and reads what it prints; a process that does not end within
// `waitMs` (a display that does not answer) is ended.
Listing run(const QString& program, int waitMs = 15'000);

} // namespace ScreenList

} // namespace signwall
