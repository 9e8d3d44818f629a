#pragma once

#include "intake/SignInRow.h"

#include <optional>
#include <vector>

namespace signwall {

class CheckReport;
class SettingsCheck;

// The embedded store (File= in [database]) read as the wall reads it: the file is there, this
// user may read it, it is a sign-in store, and the wall's one query finds the event's sign-ins,
// through the same source the wall opens, and the file's layout. Each failure says why and what to
// do.
class FileStoreCheck {
public:
    static constexpr const char* section = "Database";

    explicit FileStoreCheck(const SettingsCheck& settings);

    // The event's sign-ins as the wall would read them; nothing when the file cannot be read.
    std::optional<std::vector<SignInRow>> run(const QString& eventId, CheckReport& report) const;

private:
    // Whether the file is there to read; a finding for each reason it is not.
    bool checkFile(CheckReport& report) const;
    // Which layout the file has (SqliteSchema.h), and what brings an old one up to date.
    void reportLayout(CheckReport& report) const;

    const SettingsCheck& settings_;
};

} // namespace signwall
