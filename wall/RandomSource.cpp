#include "wall/RandomSource.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace signwall {

namespace {

struct Generator {
    std::mt19937 engine;
    bool seeded = false;
};

Generator& generator()
{
    static Generator g;
    return g;
}

} // namespace

void RandomSource::seedFromClock()
{
    Generator& g = generator();
    if (g.seeded)
        return;
    const auto ticks =
        std::uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::seed_seq seed{std::uint32_t(ticks), std::uint32_t(ticks >> 32)};
    g.engine.seed(seed);
    g.seeded = true;
}

int RandomSource::draw(int n)
{
    if (n < 1)
        return 0;
    seedFromClock();
    return std::uniform_int_distribution<int>(0, n - 1)(generator().engine);
}

} // namespace signwall
