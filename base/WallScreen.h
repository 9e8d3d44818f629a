#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

namespace signwall {

// One screen as the system lists it, and the rule of [wall] Screen=: which screen the wall opens
// full screen on. The rule lives below the window so that the wall and signwall-check agree on it
// and a test sees it without a window.
struct WallScreen {
    QString name;   // as the system names it (QScreen::name()): "HDMI-1", "eDP-1", "screen"
    QRect geometry; // its place on the desktop

    // Where the wall goes for Screen=`name` among `screens` (in the system's order).
    struct Placement {
        qsizetype screen = 0; // which of them
        QPoint topLeft;       // the window's frame, placed before it is shown full screen
    };

    // The screen named `name`, compared exactly as the system writes it (letter case and all: the
    // names are identifiers, "HDMI-1" is not "hdmi-1", and signwall-check lists them to copy),
    // the first of two alike. The window is placed on it where the wall places it on the first
    // screen (`usualTopLeft` from the screen's corner), so that the window manager shows it full
    // screen there, on the projector, and leaving full screen leaves it on the projector. Nothing
    // for an empty name or one no screen has: then the wall starts as it does without the key.
    static std::optional<Placement> place(const QList<WallScreen>& screens, const QString& name,
                                          QPoint usualTopLeft);

    // The screens of the running QGuiApplication, in its order (QGuiApplication::screens()).
    static QList<WallScreen> ofApplication();

    friend bool operator==(const WallScreen&, const WallScreen&) = default;
};

} // namespace signwall
