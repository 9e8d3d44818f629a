#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace signwall {

// One console a folder: two would start two pages on one port and two walls on one projector. A
// lock file beside the settings, held while the console runs; one left by a console that was
// killed or lost its power is stale (its process is gone) and taken over.
class ConsoleLock {
public:
    static constexpr const char* fileName = "signwall-console.lock";

    explicit ConsoleLock(const QString& folder);
    ConsoleLock(const ConsoleLock&) = delete;
    ConsoleLock& operator=(const ConsoleLock&) = delete;

    // Whether this console holds the folder now.
    bool held() const { return held_; }
    // For the one that does not: who does, in the organiser's words.
    QString heldBy() const;

private:
    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
};

} // namespace signwall
