#pragma once

#include <chrono>
#include <cstddef>

namespace signwall {

// Bounds of one avatar download. An address in a sign-in row comes from outside; without these a
// server that accepts and then says nothing, or sends a byte now and then, would hold the poller
// (and every attendee after its row) for good, and a huge body would fill the memory.
struct FetchLimits {
    std::chrono::milliseconds connectTimeout{10'000};
    // Every window of this length, counted from the start of the download, must bring at least
    // minBytesPerWindow (headers and body); a download that goes silent for a whole window is
    // dropped as well.
    std::chrono::seconds stallTimeout{15};
    std::size_t minBytesPerWindow = 1024;
    // The longest a download may take in all, connecting included.
    std::chrono::seconds totalTimeout{120};
    std::size_t maxBodyBytes = 16u << 20;
};

} // namespace signwall
