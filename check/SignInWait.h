#pragma once

#include "check/CheckFinding.h"

#include <cstddef>

namespace signwall {

// How long a new sign-in waits for the wall at the event's current size, with the poller's
// setting. With RefetchAvatars=yes every pass downloads every avatar, half a second each, and
// ends with 2 s: one that signs in just after a pass read the rows waits for the rest of that
// pass, its pause and every row before it in the next one, about N + 2 seconds for N sign-ins.
// With RefetchAvatars=no the rows already whole are skipped: about 2.5 s, and half a second more
// for each avatar that still comes in broken.
struct SignInWait {
    // The longest wait, in seconds, before the new sign-in's avatar is written for the wall.
    static double worstSeconds(std::size_t signIns, bool refetchAvatars);
    // Past this, the check suggests RefetchAvatars=no.
    static constexpr double suggestionSeconds = 30.0;

    // The check's line for it, in the Database section.
    static CheckFinding finding(std::size_t signIns, bool refetchAvatars);
};

} // namespace signwall
