#include "app/LaunchCheck.h"

namespace signwall {

QString builtInLaunchCode()
{
    return QStringLiteral(SIGNWALL_LAUNCH_CODE);
}

std::optional<QString> acceptLaunch(const QStringList& arguments, const QString& launchCode)
{
    if (arguments.size() != 2)
        return std::nullopt;
    if (arguments.at(0) != launchCode)
        return std::nullopt;
    const QString& eventId = arguments.at(1);
    if (eventId.isEmpty())
        return std::nullopt;
    return eventId;
}

} // namespace signwall
