#include "base/WallScreen.h"

#include <QGuiApplication>
#include <QScreen>

namespace signwall {

std::optional<WallScreen::Placement> WallScreen::place(const QList<WallScreen>& screens,
                                                       const QString& name, QPoint usualTopLeft)
{
    if (name.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < screens.size(); ++i)
        if (screens[i].name == name)
            return Placement{i, screens[i].geometry.topLeft() + usualTopLeft};
    return std::nullopt;
}

QList<WallScreen> WallScreen::ofApplication()
{
    QList<WallScreen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append({screen->name(), screen->geometry()});
    return screens;
}

} // namespace signwall
