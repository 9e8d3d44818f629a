#pragma once

#include "intake/SignInRow.h"

#include <optional>
#include <vector>

namespace signwall {

class CheckReport;
class SettingsCheck;

// Connects as the wall does and runs the wall's one query for the event, with the wall's
// connection class and settings. Only the wait for the server's first answer is cut short: the
// wall's default LoginTimeout is over four hours, too long for a technician at a terminal.
class DatabaseCheck {
public:
    static constexpr const char* section = "Database";

    DatabaseCheck(const SettingsCheck& settings, unsigned loginWaitSeconds);

    // The event's sign-ins as the wall would read them; nothing when the query could not run.
    std::optional<std::vector<SignInRow>> run(const QString& eventId, CheckReport& report) const;

private:
    const SettingsCheck& settings_;
    unsigned loginWaitSeconds_;
};

} // namespace signwall
