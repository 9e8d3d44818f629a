#pragma once

#include "intake/SignInRow.h"

#include <QString>

#include <optional>
#include <vector>

namespace signwall {

class CheckReport;
class SettingsCheck;

// Connects as the wall does and runs the wall's one query for the event, with the wall's
// connection class and settings. Only the connection attempt may be cut shorter than the wall
// cuts it (SignInStore::longestLogin), for a technician at a terminal.
class DatabaseCheck {
public:
    static constexpr const char* section = "Database";

    // `loginWaitSeconds`: the longest wait for a connection attempt, below the wall's own bound.
    DatabaseCheck(const SettingsCheck& settings, unsigned loginWaitSeconds);

    // The event's sign-ins as the wall would read them; nothing when the query could not run.
    std::optional<std::vector<SignInRow>> run(const QString& eventId, CheckReport& report) const;

    // What the event's `rows` tell the technician: how many, none at all, some without an address.
    // The same for every store.
    static void reportRows(const std::vector<SignInRow>& rows, const QString& eventId,
                           CheckReport& report);

private:
    const SettingsCheck& settings_;
    unsigned loginWaitSeconds_;
};

} // namespace signwall
