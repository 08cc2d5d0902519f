#include "platform/Clock.h"

#include "rtl/DelphiDateTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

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

// A condition made true without a notification is seen at the next step, deadline or not.
TEST(FakeClock, AConditionMetWithoutANotificationIsSeenAtTheNextStep) {
    FakeClock fake;
    std::mutex m;
    std::condition_variable_any cv;
    std::atomic<bool> ready{false};
    auto waiter = std::async(std::launch::async, [&] {
        std::unique_lock<std::mutex> lock(m);
        return fake.waitFor(lock, cv, 60000, {}, [&] { return ready.load(); });
    });
    ASSERT_TRUE(fake.waitForSleepers(1));
    ready = true;
    fake.advance(1);
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(fake.now(), 1);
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

// Between two readings the scaled clock moves Rate times the real time that passed between
// the real readings around them.
TEST(ScaledClock, MovesRateTimesTheRealClock) {
    ScaledClock scaled(50);
    const std::int64_t realBefore = SystemClock().nowNs();
    const std::int64_t first = scaled.nowNs();
    const std::int64_t realInner = SystemClock().nowNs();
    ASSERT_TRUE(SystemClock().sleepFor(2));
    const std::int64_t realInnerEnd = SystemClock().nowNs();
    const std::int64_t second = scaled.nowNs();
    const std::int64_t realAfter = SystemClock().nowNs();
    EXPECT_GE(second - first, 50 * (realInnerEnd - realInner) - 50);
    EXPECT_LE(second - first, 50 * (realAfter - realBefore) + 50);
    // now() is nowNs() in whole milliseconds; the clock moves between two readings.
    const std::int64_t nsBefore = scaled.nowNs();
    const std::int64_t ms = scaled.now();
    const std::int64_t nsAfter = scaled.nowNs();
    EXPECT_GE(ms, nsBefore / Clock::NsPerMs);
    EXPECT_LE(ms, nsAfter / Clock::NsPerMs);
}

// An hour of the clock at a million times real time: a wait that kept the clock's deadline as
// real time would never end within the test's time-out.
TEST(ScaledClock, AWaitLastsItsClockTimeAndEndsOnStop) {
    ScaledClock scaled(1e6);
    const std::int64_t start = scaled.now();
    EXPECT_TRUE(scaled.sleepFor(3600 * 1000));
    EXPECT_GE(scaled.now(), start + 3600 * 1000);

    std::stop_source stop;
    auto sleeper = std::async(std::launch::async, [&] { return ScaledClock(1).sleepFor(1000000000, stop.get_token()); });
    stop.request_stop();
    EXPECT_FALSE(sleeper.get());
}

TEST(ScaledClock, RefusesARateThatIsNotPositive) {
    for (double rate : {0.0, -1.0, std::nan("")})
        EXPECT_THROW(ScaledClock{rate}, std::invalid_argument) << rate;
}
