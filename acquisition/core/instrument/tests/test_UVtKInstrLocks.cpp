#include "acquisition/core/instrument/UVtKInstrLocks.h"

#include "acquisition/core/tests/BoundedThread.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "rtl/UCmnTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using pellion::testing::TBoundedThread;

namespace {

// Transactions on one lock under a fake clock: which ran, in what order, and never two at once.
struct TTransactions {
    FakeClock Fake;
    TInstrTransactionLock Lock;
    Event Holding{true, false, SystemClock()};
    Event LetGo{true, false, SystemClock()};
    std::mutex OrderLock;
    std::vector<std::string> Order;
    std::atomic<int> Inside{0};
    std::atomic<int> MaxInside{0};

    void Run(const std::string& Name) {
        const int now = ++Inside;
        int seen = MaxInside.load();
        while (now > seen && !MaxInside.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> guard(OrderLock);
            Order.push_back(Name);
        }
        --Inside;
    }
    // A transaction that hangs in the device until LetGo.
    void Stuck() {
        Lock.Acquire(10000);
        Holding.set();
        LetGo.wait(60000);
        Run("stuck");
        Lock.Release();
    }
    void Transaction(const std::string& Name) {
        Lock.Acquire(10000);
        Run(Name);
        Lock.Release();
    }
};

} // namespace

TEST(InstrLockOrder, LowerLevelInsideHigherOfTheSameObjectIsRefused) {
    int instrA = 0, instrB = 0;
    TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Settings);
    EXPECT_THROW(TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Transaction), EAssertionFailed);
    EXPECT_THROW(TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Status), EAssertionFailed);
    EXPECT_NO_THROW(TInstrLockOrder::Entering(&instrA, TInstrLockLevel::Settings));  // re-entry
    EXPECT_NO_THROW(TInstrLockOrder::Entering(&instrB, TInstrLockLevel::Transaction));  // another object
    TInstrLockOrder::Left(&instrB, TInstrLockLevel::Transaction);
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
    auto enter = [&] {
        const int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
    };

    std::thread stuck([&] {
        lock.Acquire(10000);
        enter();
        holding.set();
        letGo.wait(10000);
        lock.Acquire(10000);  // a nested transaction of the stuck one
        lock.Release();
        --inside;
        stuckLeft = ++sequence;
        lock.Release();
    });
    ASSERT_TRUE(holding.wait(10000));
    EXPECT_TRUE(lock.Busy());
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
    ASSERT_TRUE(fake.waitForWaiters(1));  // the next transaction waits for the stuck one
    EXPECT_EQ(nextEntered, -1);
    letGo.set();
    stuck.join();
    next.join();
    EXPECT_LT(stuckLeft, nextEntered);
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_EQ(lock.AbandonedCount(), 0);
    EXPECT_EQ(lock.Generation(), 1u);
    EXPECT_FALSE(lock.Busy());
}

TEST(InstrTransactionLock, ReleaseWithoutHoldingIsRefused) {
    TInstrTransactionLock lock;
    EXPECT_THROW(lock.Release(), EAssertionFailed);
}

// ForceNotBusy twice: the transaction that waited for the stuck one is replaced in its turn. It
// must still run once the stuck one returns, and the next one after it.
TEST(InstrTransactionLock, ASecondReplaceWhileATransactionWaitsDoesNotHangTheLaterOnes) {
    auto t = std::make_shared<TTransactions>();
    ScopedClock useFake(t->Fake);
    TBoundedThread stuck([t] { t->Stuck(); }, t);
    ASSERT_TRUE(t->Holding.wait(10000));
    ASSERT_TRUE(t->Lock.Replace());
    TBoundedThread waiting([t] { t->Transaction("waiting"); }, t);
    ASSERT_TRUE(t->Fake.waitForWaiters(1));
    EXPECT_TRUE(t->Lock.Busy());  // the waiting one holds the new generation
    ASSERT_TRUE(t->Lock.Replace());
    EXPECT_EQ(t->Lock.AbandonedCount(), 2);
    TBoundedThread later([t] { t->Transaction("later"); }, t);
    ASSERT_TRUE(t->Fake.waitForWaiters(2));
    t->LetGo.set();
    EXPECT_TRUE(stuck.Join());
    EXPECT_TRUE(waiting.Join());
    EXPECT_TRUE(later.Join());
    EXPECT_EQ(t->Order, (std::vector<std::string>{"stuck", "waiting", "later"}));
    EXPECT_EQ(t->MaxInside.load(), 1);
    EXPECT_EQ(t->Lock.AbandonedCount(), 0);
    EXPECT_EQ(t->Lock.Generation(), 2u);
    EXPECT_FALSE(t->Lock.Busy());
}

// A caller that polls TryAcquire (the error trace) keeps its own bound: it is never held up by
// a stuck transaction, and holds nothing when it is refused.
TEST(InstrTransactionLock, TryAcquireAnswersFalseWhileAbandonedHoldersRemain) {
    auto t = std::make_shared<TTransactions>();
    ScopedClock useFake(t->Fake);
    TBoundedThread stuck([t] { t->Stuck(); }, t);
    ASSERT_TRUE(t->Holding.wait(10000));
    ASSERT_TRUE(t->Lock.Replace());
    auto answer = std::make_shared<std::atomic<int>>(-1);
    TBoundedThread trying([t, answer] {
        *answer = t->Lock.TryAcquire() ? 1 : 0;
        if (*answer == 1)
            t->Lock.Release();
    }, t);
    EXPECT_TRUE(trying.Join());
    EXPECT_EQ(answer->load(), 0);
    EXPECT_FALSE(t->Lock.Busy());
    EXPECT_EQ(t->Lock.AbandonedCount(), 1);
    t->LetGo.set();
    ASSERT_TRUE(stuck.Join());
    EXPECT_TRUE(t->Lock.TryAcquire());
    t->Lock.Release();
}

// The GUI thread that waits for a stuck transaction keeps running its messages; what runs there
// cannot slip in a transaction of its own before the stuck one has returned.
TEST(InstrTransactionLock, TheGuiThreadRunsItsMessagesWhileItWaitsForAStuckTransaction) {
    struct TGui : TTransactions {
        EventLoop Loop{Fake};
        Event Bound{true, false, SystemClock()};
        std::atomic<bool> RanOnGui{false};
        std::atomic<int> NestedTry{-1};
        std::thread::id GuiThread;
    };
    auto t = std::make_shared<TGui>();
    ScopedClock useFake(t->Fake);
    SetMainEventLoop(&t->Loop);
    TBoundedThread stuck([t] { t->Stuck(); }, t);
    ASSERT_TRUE(t->Holding.wait(10000));
    ASSERT_TRUE(t->Lock.Replace());
    TBoundedThread gui([t] {
        t->Loop.bindToCurrentThread();
        t->GuiThread = std::this_thread::get_id();
        t->Bound.set();
        t->Transaction("gui");
    }, t);
    ASSERT_TRUE(t->Bound.wait(10000));
    ASSERT_TRUE(t->Fake.waitForWaiters(1));
    t->Loop.invoke([t] {  // what the user's click does meanwhile
        t->RanOnGui = std::this_thread::get_id() == t->GuiThread;
        t->NestedTry = t->Lock.TryAcquire() ? 1 : 0;
        t->LetGo.set();
    });
    const bool guiEnded = gui.Join();
    EXPECT_TRUE(guiEnded);
    if (!guiEnded)
        t->LetGo.set();  // lets the stuck one go, so the test ends
    EXPECT_TRUE(stuck.Join());
    SetMainEventLoop(nullptr);
    EXPECT_TRUE(t->RanOnGui.load());
    EXPECT_EQ(t->NestedTry.load(), 0);
    EXPECT_EQ(t->Order, (std::vector<std::string>{"stuck", "gui"}));
    EXPECT_EQ(t->Lock.AbandonedCount(), 0);
}
