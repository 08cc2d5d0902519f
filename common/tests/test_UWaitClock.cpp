/*
 * Tests TWaitClock on a FakeClock installed by ScopedClock, so time moves only when a test calls
 * advance. They cover a new clock, an end that a shorter request cannot pull earlier, a waiter
 * following an end pushed while it sleeps, and one dictionary entry per key.
 */
#include "common/UWaitClock.h"

#include <gtest/gtest.h>

#include <future>

using namespace pellion;

TEST(WaitClock, ANewClockHasNothingToWaitFor) {
    FakeClock fake;
    ScopedClock use(fake);
    TWaitClock clock;
    EXPECT_EQ(clock.RemainingMs(), 0);
    EXPECT_EQ(clock.WaitUntilElapsed(), 0);
}

// The end only moves later: a shorter request inside a longer wait changes nothing.
TEST(WaitClock, EndOnlyMovesLater) {
    struct Case { std::int64_t first, second, remainingAfterBoth; };
    // Traced from the expectations, a request of N ms ends at now + N + 1. For 100 then 10, the
    // end stays at 101, so 96 remain at time 5; for 10 then 100, it moves from 11 to 106, so 101
    // remain.
    for (const Case& c : {Case{100, 10, 96}, Case{10, 100, 101}}) {
        SCOPED_TRACE(c.first);
        FakeClock fake;
        ScopedClock use(fake);
        TWaitClock clock;
        clock.SetElapsedFromNow(c.first);
        fake.advance(5);
        clock.SetElapsedFromNow(c.second);
        EXPECT_EQ(clock.RemainingMs(), c.remainingAfterBoth);
    }
}

TEST(WaitClock, WaiterSeesAnEndPushedWhileItWaits) {
    FakeClock fake;
    ScopedClock use(fake);
    TWaitClock clock;
    clock.SetElapsedFromNow(9);  // ends at 10
    auto waiter = std::async(std::launch::async, [&] { return clock.WaitUntilElapsed(); });
    // Blocks until the async thread sleeps on the fake clock, so the end is pushed while it is
    // already waiting.
    ASSERT_TRUE(fake.waitForWaiters(1));
    clock.SetElapsedFromNow(49);  // now ends at 50
    fake.advance(10);
    ASSERT_TRUE(fake.waitForWaiters(1));  // woke, saw the new end, sleeps again
    fake.advance(40);
    // 50 and not 10: waking at 10 did not end the wait.
    EXPECT_EQ(waiter.get(), 50);
}

TEST(WaitClock, DictionariesHandOutOneEntryPerKey) {
    TWaitClockDictionary clocks;
    TWaitLockDictionary locks;
    EXPECT_EQ(&clocks.GetClock(3), &clocks.GetClock(3));
    EXPECT_NE(&clocks.GetClock(3), &clocks.GetClock(4));
    EXPECT_EQ(&locks.GetLock(0xFFFFFFFF), &locks.GetLock(0xFFFFFFFF));
}
