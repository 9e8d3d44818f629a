#include "check/SignInWait.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

using Verdict = CheckFinding::Verdict;

// The check says how long a new sign-in waits at the event's size, and past 30 s suggests
// RefetchAvatars=no; with it set, the wait no longer grows with the event.
TEST(SignInWaitTest, SuggestsSkippingWholeAvatarsWhenTheWaitPassesHalfAMinute)
{
    const struct {
        std::size_t signIns;
        bool refetch;
        long seconds;
        Verdict verdict;
    } cases[] = {
        {0, true, 2, Verdict::Passed},    {28, true, 30, Verdict::Passed},
        {29, true, 31, Verdict::Warning}, {120, true, 122, Verdict::Warning},
        {120, false, 3, Verdict::Passed}, {5000, false, 3, Verdict::Passed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signIns << " sign-ins, refetch " << c.refetch);
        const CheckFinding finding = SignInWait::finding(c.signIns, c.refetch);
        EXPECT_EQ(finding.verdict, c.verdict);
        EXPECT_TRUE(finding.what.contains(QStringLiteral("about %1 s").arg(c.seconds)))
            << finding.what.toStdString();
        EXPECT_EQ(finding.fix.contains(QStringLiteral("RefetchAvatars=no")),
                  c.verdict == Verdict::Warning);
    }
}

} // namespace
} // namespace signwall
