#include "platform/Clock.h"

#include "rtl/DelphiDateTime.h"

#include <gtest/gtest.h>

#include <future>

using namespace pellion;

// Milliseconds are the nanoseconds rounded down, so a wait never ends before its deadline.
TEST(FakeClock, KeepsNanosecondsAndCountsWholeMillisecondsOnlyWhenReached) {
    FakeClock fake(100);
    EXPECT_EQ(fake.nowNs(), 100 * Clock::NsPerMs);
    auto sleeper = std::async(std::launch::async, [&] { return fake.sleepFor(1); });
    ASSERT_TRUE(fake.waitForSleepers(1));
    fake.advanceNs(999999);
    EXPECT_EQ(fake.now(), 100);
    EXPECT_EQ(fake.nowNs(), 100 * Clock::NsPerMs + 999999);
    ASSERT_TRUE(fake.waitForSleepers(1));  // woken, found 100 < 101, asleep again
    fake.advanceNs(1);
    EXPECT_TRUE(sleeper.get());
    EXPECT_EQ(fake.now(), 101);
    fake.setNow(101);  // not backwards over the part of a millisecond already there
    EXPECT_EQ(fake.nowNs(), 101 * Clock::NsPerMs);
}

TEST(SystemClock, NanosecondsAndMillisecondsAreOneScale) {
    const std::int64_t before = SystemClock().nowNs();
    const std::int64_t ms = SystemClock().now();
    const std::int64_t after = SystemClock().nowNs();
    EXPECT_LE(before / Clock::NsPerMs, ms);
    EXPECT_GE(after / Clock::NsPerMs, ms);
}

// The reference is the wall-clock time of the clock's zero, taken once.
TEST(Clock, WallReferenceIsTakenOnceAndMapsTheClocksZero) {
    FakeClock fake(3600000);
    const TDateTime before = Now();
    const TDateTime reference = fake.wallReference();
    const TDateTime after = Now();
    EXPECT_GE(reference + 1.0 / 24, before - 1e-9);
    EXPECT_LE(reference + 1.0 / 24, after + 1e-9);
    fake.advance(7200000);
    EXPECT_EQ(fake.wallReference(), reference);
}
