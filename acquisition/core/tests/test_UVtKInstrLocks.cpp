/*
 * Tests the lock-order checker and the transaction lock. TInstrLockOrder refuses entering the
 * transaction or status level of an object while its settings level is held. It allows re-entry at
 * the same level and locks on another object, and it expects each Entering to be matched by a
 * Left. TInstrTransactionLock can replace a stuck holder with a new generation, and it keeps the
 * next transaction out until the stuck one has released every level it entered.
 */
#include "acquisition/core/UVtKInstrLocks.h"

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "rtl/UCmnTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pellion;

TEST(InstrLockOrder, LowerLevelInsideHigherOfTheSameObjectIsRefused) {
    int instrA = 0, instrB = 0;
    TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Settings);
    EXPECT_THROW(TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Transaction), EAssertionFailed);
    EXPECT_THROW(TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Status), EAssertionFailed);
    EXPECT_NO_THROW(TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Settings));  // re-entry
    EXPECT_NO_THROW(TInstrLockOrder::Entering(&instrB, TInstrLockLevel::Transaction));  // another object
    TInstrLockOrder::Left(&instrB, TInstrLockLevel::Transaction);
    // One Left is needed for each Entering, so the two settings entries need two Lefts before
    // nothing is held.
    TInstrLockOrder::Left(&instrA, TInstrLockLevel::Settings);
    TInstrLockOrder::Left(&instrA, TInstrLockLevel::Settings);
    EXPECT_EQ(TInstrLockOrder::HeldCount(), 0);
    // In order it passes: transaction, status, settings.
    TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Transaction);
    TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Status);
    EXPECT_NO_THROW(TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Settings));
    TInstrLockOrder::Left(&instrA, TInstrLockLevel::Settings);
    TInstrLockOrder::Left(&instrA, TInstrLockLevel::Status);
    TInstrLockOrder::Left(&instrA, TInstrLockLevel::Transaction);
    EXPECT_EQ(TInstrLockOrder::HeldCount(), 0);
}

TEST(InstrTransactionLock, ReplaceDoesNothingWhenFree) {
    TInstrTransactionLock lock;
    EXPECT_FALSE(lock.Busy());
    // Replace on a free lock returns false and leaves the generation at 0.
    EXPECT_FALSE(lock.Replace());
    EXPECT_EQ(lock.Generation(), 0u);
    lock.Acquire(10000);
    EXPECT_FALSE(lock.Busy());  // the holder itself is not kept out
    lock.Release();
}

// A stuck holder keeps its generation, may still re-enter it, and the next transaction runs
// only after the stuck one has left: never two at once.
TEST(InstrTransactionLock, ReplacedLockHoldsTheNextTransactionUntilTheStuckOneLeaves) {
    FakeClock fake;
    ScopedClock useFake(fake);
    TInstrTransactionLock lock;
    Event holding(true, false, SystemClock()), letGo(true, false, SystemClock());
    std::atomic<int> sequence{0}, inside{0}, maxInside{0};
    int stuckLeft = -1, nextEntered = -1;
    // enter() counts the threads inside and raises maxInside to the highest count seen, so a final
    // value of 1 proves the two transactions never overlapped.
    auto enter = [&] {
        const int now = ++inside;
        int seen = maxInside.load();
        // On failure compare_exchange_weak reloads seen, and the loop ends once maxInside is at
        // least now.
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
    };

    std::thread stuck([&] {
        lock.Acquire(10000);
        enter();
        holding.set();
        letGo.wait(10000);
        // The stuck holder keeps its old generation, so its nested acquire still succeeds after
        // the lock is replaced.
        lock.Acquire(10000);  // a nested transaction of the stuck one
        lock.Release();
        --inside;
        stuckLeft = ++sequence;
        lock.Release();
    });
    ASSERT_TRUE(holding.wait(10000));
    EXPECT_TRUE(lock.Busy());
    // Replacing a busy lock returns true and counts one abandoned holder.
    EXPECT_TRUE(lock.Replace());
    EXPECT_EQ(lock.AbandonedCount(), 1);
    EXPECT_FALSE(lock.Busy());  // the new generation is free

    std::thread next([&] {
        lock.Acquire(10000);
        nextEntered = ++sequence;
        enter();
        --inside;
        lock.Release();
    });
    // The next thread must already be blocked in Acquire before the stuck one is let go, so the
    // order of the two sequence values is meaningful.
    ASSERT_TRUE(fake.waitForWaiters(1));  // the next transaction waits for the stuck one
    EXPECT_EQ(nextEntered, -1);
    letGo.set();
    stuck.join();
    next.join();
    EXPECT_LT(stuckLeft, nextEntered);
    EXPECT_EQ(maxInside.load(), 1);
    // Once the stuck holder has left, nothing is abandoned, and the lock stays at generation 1.
    EXPECT_EQ(lock.AbandonedCount(), 0);
    EXPECT_EQ(lock.Generation(), 1u);
    EXPECT_FALSE(lock.Busy());
}

TEST(InstrTransactionLock, ReleaseWithoutHoldingIsRefused) {
    TInstrTransactionLock lock;
    // Releasing a lock that this thread does not hold raises EAssertionFailed.
    EXPECT_THROW(lock.Release(), EAssertionFailed);
}
