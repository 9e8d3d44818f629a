#pragma once

#include <chrono>
#include <cstddef>

namespace signwall {

// Bounds of one avatar download. An address in a sign-in row comes from outside; without these a
// server that accepts and then says nothing would hold the poller for good, and a huge body would
// fill the memory.
struct FetchLimits {
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::seconds stallTimeout{15}; // abandoned when nothing arrives for this long
    std::size_t maxBodyBytes = 16u << 20;
};

} // namespace signwall
