#pragma once

#include "intake/FetchLimits.h"
#include "intake/SignInRoster.h"
#include "intake/SignInSettings.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

namespace signwall {

// Everything the poller needs, copied into it when it starts: it never reads the window's state,
// so the window may go while the poller is still inside a download or a query.
struct PollerConfig {
    QString eventId;
    QString programFolder; // ends in "/"; staged files go to its staging folder
    SignInSettings settings;

    // Set false by the window when it releases its picture list; seen at the top of each pass.
    std::shared_ptr<const std::atomic<bool>> pictureListExists;
    // Set true when the application is ending; seen after every pause. May be null.
    std::shared_ptr<const std::atomic<bool>> applicationEnding;

    // Where each complete read's picture names go, for the draw's pool. May be null.
    std::shared_ptr<SignInRoster> roster;

    // The pauses between rows and between passes. Tests and benchmarks set them to zero.
    std::chrono::milliseconds rowPause{500};
    std::chrono::milliseconds passPause{2000};

    FetchLimits fetchLimits;
};

} // namespace signwall
