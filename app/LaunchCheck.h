#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace signwall {

// The launch code built into this program (the SIGNWALL_LAUNCH_CODE build setting).
QString builtInLaunchCode();

// The launcher starts the wall with exactly two arguments: the launch code, equal character for
// character, and a non-empty event id. Returns the event id when the launch is accepted.
// `arguments` does not include the program itself.
std::optional<QString> acceptLaunch(const QStringList& arguments, const QString& launchCode);

} // namespace signwall
