#include "join/AddressRateLimit.h"
#include "intake/SignInSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// One sign-in attempt: when, from where, and whether it may go on.
struct Attempt {
    std::chrono::milliseconds at; // after the script's start
    const char* address;
    bool admitted;
    int times = 1; // the same attempt, repeated at the same moment
};

struct Script {
    const char* name;
    int perMinute;
    std::vector<Attempt> attempts;
};

void PrintTo(const Script& script, std::ostream* out)
{
    *out << script.name;
}

class AddressRateLimitScript : public ::testing::TestWithParam<Script> {};

// The limit with its clock moved by the script: nothing waits for real minutes.
TEST_P(AddressRateLimitScript, AdmitsAsScripted)
{
    // Far from the clock's zero, as a steady clock is on a computer that has been up a while.
    const TimePoint start = TimePoint{} + 1000h;
    auto now = std::make_shared<TimePoint>(start);
    AddressRateLimit limit(GetParam().perMinute, [now] { return *now; });
    int step = 0;
    for (const Attempt& attempt : GetParam().attempts) {
        *now = start + attempt.at;
        for (int i = 0; i < attempt.times; ++i)
            EXPECT_EQ(limit.admit(attempt.address), attempt.admitted)
                << "step " << step << " (" << attempt.address << " at " << attempt.at.count()
                << " ms), repeat " << i;
        ++step;
    }
}

const char* const a = "192.0.2.1";
const char* const b = "198.51.100.7";
const char* const v6 = "2001:db8::1";

INSTANTIATE_TEST_SUITE_P(
    Scripts, AddressRateLimitScript,
    ::testing::Values(
        Script{"FiveAMinuteThenAFullMinuteLater",
               5,
               {{0ms, a, true, 5},
                {0ms, a, false},
                {59'999ms, a, false},
                {60'000ms, a, true, 5},
                {60'000ms, a, false}}},
        Script{"AddressesAreIndependent",
               5,
               {{0ms, a, true, 5},
                {0ms, a, false},
                {1s, b, true, 5},
                {1s, v6, true, 5},
                {2s, b, false},
                {2s, v6, false},
                {60s, a, true},
                {60s, b, false}}},
        // A client that keeps trying is let in a minute after its last counted sign-in, not
        // a minute after its last attempt.
        Script{"RefusedAttemptsAreNotCounted",
               5,
               {{0ms, a, true, 5},
                {10s, a, false},
                {20s, a, false},
                {30s, a, false},
                {40s, a, false},
                {50s, a, false},
                {60s, a, true}}},
        // The minute slides: each sign-in frees its place a minute after it was made.
        Script{"TheWindowSlides",
               5,
               {{0ms, a, true},
                {30s, a, true, 4},
                {30s, a, false},
                {60s, a, true},
                {60s, a, false},
                {89s, a, false},
                {90s, a, true, 4},
                {90s, a, false}}},
        // The sweep of addresses gone quiet forgets nobody still inside the minute.
        Script{"TheSweepKeepsWhoIsStillCounted",
               2,
               {{0ms, b, true},
                {50s, a, true, 2},
                {61s, b, true},
                {62s, a, false},
                {121s, b, true},
                {121s, a, true, 2}}},
        Script{"OneAMinute", 1, {{0ms, a, true}, {30s, a, false}, {60s, a, true}, {60s, b, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The installed limit keeps a room in and a script out: a door's rush of 300 people in ten
// minutes behind one address (a venue's Wi-Fi), some minutes busier than others, all get in; one
// address posting faster than a sign-in a second on average is held back.
TEST(AddressRateLimitTest, TheInstalledLimitLetsADoorsRushInFromOneAddress)
{
    const TimePoint start = TimePoint{} + 1000h;
    auto now = std::make_shared<TimePoint>(start);
    AddressRateLimit limit(SignInSettings().join.perAddressPerMinute, [now] { return *now; });
    // Minute by minute: 60 in the first (a bus unloads), then a steady trickle.
    const int perMinute[10] = {60, 20, 20, 25, 25, 30, 30, 30, 30, 30};
    int admitted = 0;
    for (int minute = 0; minute < 10; ++minute)
        for (int i = 0; i < perMinute[minute]; ++i) {
            *now = start + std::chrono::minutes(minute) + 60s * i / perMinute[minute];
            admitted += limit.admit("192.0.2.1");
        }
    EXPECT_EQ(admitted, 300);

    // A script: ten a second for a minute gets a minute's share.
    AddressRateLimit scripted(SignInSettings().join.perAddressPerMinute, [now] { return *now; });
    int got = 0;
    for (int i = 0; i < 600; ++i) {
        *now = start + 100ms * i;
        got += scripted.admit("192.0.2.1");
    }
    EXPECT_EQ(got, SignInSettings().join.perAddressPerMinute);
}

// Many threads at once: never more than the limit admitted in the minute.
TEST(AddressRateLimitTest, ConcurrentAttemptsAdmitExactlyTheLimit)
{
    const TimePoint start = TimePoint{} + 1000h;
    AddressRateLimit limit(5, [start] { return start; });
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                admitted += limit.admit("192.0.2.1");
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(admitted, 5);
}

} // namespace
} // namespace signwall
