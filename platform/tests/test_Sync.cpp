/*
 * Checks Semaphore, Event and the FakeClock they can be built on: counts kept within the maximum,
 * timed waits that end exactly at their deadline on a clock the test moves by hand, an infinite
 * wait ended by a stop token, and auto versus manual reset. waitForWaiters lets a test advance the
 * fake clock only once the waiting threads have registered, so an advance cannot happen before a
 * wait has begun.
 */
#include "platform/Sync.h"

#include "rtl/UCmnTypes.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace pellion;

TEST(Semaphore, NeverCountsAboveItsMaximum) {
    Semaphore s(0, 2);
    EXPECT_TRUE(s.release(2));
    // At the maximum one more release fails and leaves the count at 2.
    EXPECT_FALSE(s.release(1));
    EXPECT_EQ(s.count(), 2);
    EXPECT_TRUE(s.tryAcquire());
    EXPECT_TRUE(s.tryAcquire());
    EXPECT_FALSE(s.tryAcquire());
    // An initial count above the maximum is refused at construction.
    EXPECT_THROW(Semaphore(3, 2), ERangeError);
}

// The wait must not end one millisecond early, and must end exactly at its deadline.
TEST(Semaphore, TimedWaitEndsAtItsDeadlineOnTheFakeClock) {
    FakeClock fake(1000);
    Semaphore early(0, 1, fake), late(0, 1, fake);
    auto stillWaiting = std::async(std::launch::async, [&] { return early.acquire(100); });
    auto timesOut = std::async(std::launch::async, [&] { return late.acquire(100); });
    ASSERT_TRUE(fake.waitForWaiters(2));
    fake.advance(99);
    early.release();  // at 99 ms it is still waiting, so it gets the unit
    EXPECT_TRUE(stillWaiting.get());
    // Now 100 of the 100 ms have passed, so the deadline is reached and the wait ends false with
    // no unit taken.
    fake.advance(1);
    EXPECT_FALSE(timesOut.get());
    EXPECT_EQ(late.count(), 0);
}

TEST(Semaphore, InfiniteWaitEndsOnStop) {
    Semaphore s(0, 1, SystemClock());
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] { return s.acquire(InfiniteWait, stop.get_token()); });
    stop.request_stop();
    EXPECT_FALSE(waiter.get());
}

TEST(Event, AutoResetLetsOneWaiterThroughPerSet) {
    FakeClock fake;
    Event e(false, false, fake);
    e.set();
    EXPECT_TRUE(e.wait(0));
    // An auto-reset event clears itself when one wait passes, so a second zero-timeout wait fails.
    EXPECT_FALSE(e.wait(0));

    Event manual(true, false, fake);
    auto waiter = std::async(std::launch::async, [&] { return manual.wait(5000); });
    ASSERT_TRUE(fake.waitForWaiters(1));
    manual.set();
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(manual.wait(0));  // manual reset stays set
}

TEST(FakeClock, SleepEndsWhenTheClockPassesItAndNeverGoesBack) {
    FakeClock fake(50);
    ScopedClock use(fake);
    auto sleeper = std::async(std::launch::async, [] { return CurrentClock().sleepFor(200); });
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.setNow(10);  // backwards: ignored
    EXPECT_EQ(fake.now(), 50);
    fake.setNow(250);
    EXPECT_TRUE(sleeper.get());
    // A sleeper that has ended is no longer counted as a waiter.
    EXPECT_EQ(fake.waiterCount(), 0);
}
