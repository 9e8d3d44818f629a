#pragma once

#include <functional>

namespace signwall {

// draw(n): a whole number from 0 to n - 1. The tile cycle takes its random numbers through this,
// so tests can hand it a fixed sequence.
using DrawFunction = std::function<int(int n)>;

// The process-wide random generator. The tile cycle is its only user, on the display thread; one
// generator seeded once keeps the turns, sizes and places of the whole run one unbroken sequence.
class RandomSource {
public:
    // Seeds the generator from the high-resolution clock. Called once at process start; a later
    // call, or a draw before it (which seeds at first use), leaves the sequence alone.
    static void seedFromClock();

    // A whole number drawn uniformly from 0 to n - 1. An empty range (n < 1) gives 0 without
    // drawing; the tile cycle never asks for one.
    static int draw(int n);

    // draw() as a DrawFunction.
    static DrawFunction drawFunction() { return &RandomSource::draw; }
};

} // namespace signwall
