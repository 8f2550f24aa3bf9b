/*
 * Checks that StaleDataPolicy counts its patience from the last look that found the port empty, or
 * from the first look if data already waits, and discards once that wait reaches the patience. A
 * discard empties the port, so the count restarts there.
 */
#include "tools/replay/StaleDataPolicy.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = StaleDataPolicy::Clock;

const Clock::time_point t0 = Clock::time_point() + 100s;

TEST(StaleDataPolicy, KeepsDataAReaderTakesInTime)
{
    StaleDataPolicy policy(5s);
    EXPECT_FALSE(policy.ShouldDiscard(false, t0));
    EXPECT_FALSE(policy.ShouldDiscard(true, t0 + 4s));
    EXPECT_FALSE(policy.ShouldDiscard(false, t0 + 4500ms)); // the reader emptied the port
    // The last empty look was at t0 + 4.5 s, so the data has waited 4.5 s, which is under the 5 s
    // patience.
    EXPECT_FALSE(policy.ShouldDiscard(true, t0 + 9s));
}

TEST(StaleDataPolicy, DropsDataNobodyTookForThePatience)
{
    StaleDataPolicy policy(5s);
    EXPECT_FALSE(policy.ShouldDiscard(false, t0));
    EXPECT_FALSE(policy.ShouldDiscard(true, t0 + 4999ms));
    // The wait is exactly 5 s since the empty look at t0, and reaching the patience already
    // discards.
    EXPECT_TRUE(policy.ShouldDiscard(true, t0 + 5s));
    // After a discard the port is empty, so the patience starts again.
    EXPECT_FALSE(policy.ShouldDiscard(true, t0 + 6s));
    EXPECT_TRUE(policy.ShouldDiscard(true, t0 + 10s));
}

TEST(StaleDataPolicy, CountsPatienceFromTheFirstLookWhenDataWaitsAlready)
{
    StaleDataPolicy policy(5s);
    EXPECT_FALSE(policy.ShouldDiscard(true, t0));
    EXPECT_FALSE(policy.ShouldDiscard(true, t0 + 4s));
    EXPECT_TRUE(policy.ShouldDiscard(true, t0 + 5s));
}

TEST(StaleDataPolicy, DefaultPatienceIsFiveSeconds)
{
    StaleDataPolicy policy;
    EXPECT_FALSE(policy.ShouldDiscard(false, t0));
    EXPECT_FALSE(policy.ShouldDiscard(true, t0 + 4s));
    EXPECT_TRUE(policy.ShouldDiscard(true, t0 + 5s));
}

} // namespace
