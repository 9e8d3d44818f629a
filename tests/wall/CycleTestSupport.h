#pragma once

#include "wall/AnimationClock.h"
#include "wall/RandomSource.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <vector>

namespace signwall::test {

// A monotonic time the test moves by hand, for an AnimationClock.
struct FakeTime {
    qint64 ns = 1'000'000'000;

    AnimationClock::TimeSource source()
    {
        return [this] { return ns; };
    }
    void pass(double seconds) { ns += std::llround(seconds * 1e9); }
};

// draw(n) for the tile cycle: the scripted numbers first, in order, then numbers from a generator
// with a fixed seed. Records every n asked for, which shows the order and the ranges of the draws.
struct ScriptedDraw {
    std::deque<int> script;
    std::vector<int> asked;
    std::mt19937 fallback{12345};

    DrawFunction function()
    {
        return [this](int n) {
            asked.push_back(n);
            if (n < 1) {
                ADD_FAILURE() << "draw(" << n << ") from an empty range";
                return 0;
            }
            if (!script.empty()) {
                const int value = script.front();
                script.pop_front();
                return value;
            }
            return std::uniform_int_distribution<int>(0, n - 1)(fallback);
        };
    }
};

} // namespace signwall::test
