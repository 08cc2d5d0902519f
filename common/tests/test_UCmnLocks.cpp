#include "common/UCmnLocks.h"

#include "common/UCmnThreads.h"
#include "common/ULogFiler.h"
#include "platform/StackTrace.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <future>

using namespace pellion;
using pellion::testing::FileContent;

namespace {

// A thread that holds Lock until told to let go.
class TLockHolder {
public:
    explicit TLockHolder(TCmnCriticalSection& Lock)
        : FThread("Lock owner thread", [this, &Lock](TNamedThread&) {
              Lock.Enter();
              FHolding.set();
              FLetGo.wait(InfiniteWait);
              Lock.Leave();
          }) {
        FThread.Start();
        FHolding.wait(InfiniteWait);
    }
    ~TLockHolder() { LetGo(); }
    void LetGo() {
        FLetGo.set();
        FThread.WaitFor();
    }
    std::uint32_t Id() const { return FThread.ThreadID(); }

private:
    Event FHolding{true, false, SystemClock()};
    Event FLetGo{true, false, SystemClock()};
    TNamedThread FThread;
};

} // namespace

TEST(CmnCriticalSection, EnterOnAFreeLockRecordsTheCallerAsOwner) {
    TCmnCriticalSection lock;
    EnterCSLockEx(&lock, 100);
    EXPECT_EQ(lock.OwnerThreadID(), CurrentThreadId());
    lock.Leave();
    EXPECT_EQ(lock.OwnerThreadID(), CurrentThreadId());  // leaving keeps it
}

TEST(CmnCriticalSection, IsRecursive) {
    TCmnCriticalSection lock;
    TCSGuard outer(lock);
    EXPECT_TRUE(lock.TryEnter());
    lock.Leave();
}

// A nil lock is the caller's bug: each call is logged and returns holding nothing, so another
// thread's call after it returns at once as well.
TEST(CmnCriticalSection, NullLockIsLoggedNotEntered) {
    pellion::testing::TTempHome home;
    CloseLogDestination();
    EXPECT_NO_THROW(EnterCSLockEx(nullptr, 100));
    auto other = std::make_unique<TNamedThread>("Nil lock caller", [](TNamedThread&) { EnterCSLockEx(nullptr, 100); });
    other->Start();
    if (!other->WaitFor(10000)) {
        ADD_FAILURE() << "the second caller waits for a lock the first one kept";
        other.release();  // left behind: destroying it would join a thread that never ends
        return;
    }
    EXPECT_EQ(other->FatalException(), nullptr);
    FlushLog();
    const std::string log = FileContent(LogFileName());
    const std::string line = "EnterCSLockEx is called with a nil lock";
    const std::size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + line.size()), std::string::npos) << log;  // once per call
    CloseLogDestination();
}

// Polls: 100 ms is one sleep of 100 between two tries; 101 ms is n = 2: 3 sleeps of 50.
TEST(CmnCriticalSection, ReportsAfterTheLimitNamingBothThreadsAndThenGetsTheLock) {
    pellion::testing::TTempHome home;
    CloseLogDestination();
    SetThreadErrorLogFileName(home.Path("Thread error log.txt"));
    FakeClock fake;
    ScopedClock use(fake);
    TCmnCriticalSection lock;
    TLockHolder owner(lock);

    std::promise<std::uint32_t> waiterId;
    TNamedThread waiter("Lock waiter thread", [&](TNamedThread&) {
        waiterId.set_value(CurrentThreadId());
        EnterCSLockEx(&lock, 101);
        lock.Leave();
    });
    waiter.Start();
    const std::uint32_t waiterTid = waiterId.get_future().get();
    // Moves the clock on whenever the waiter sleeps, until its report is on the disk; the
    // report comes before the waiter blocks in Enter, and the owner lets go only after it.
    std::string report;
    std::int64_t slept = 0;
    for (int tries = 0; tries < 2000000 && report.find("Owner thread:") == std::string::npos; ++tries) {
        if (fake.waiterCount() > 0) {
            fake.advance(50);
            slept += 50;
        }
        std::this_thread::yield();
        report = FileContent(home.Path("Thread error log.txt"));
    }
    EXPECT_GE(slept, 150);  // no report before the limit: n = 2 gives three sleeps of 50 ms
    EXPECT_NE(report.find("Locked more than 101 ms."), std::string::npos) << report;
    EXPECT_NE(report.find("Calling thread: StackTrace for Lock waiter thread (" + std::to_string(waiterTid) + ")"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Owner thread: StackTrace for Lock owner thread (" + std::to_string(owner.Id()) + ")"),
              std::string::npos)
        << report;
    owner.LetGo();
    EXPECT_TRUE(waiter.WaitFor(10000));
    EXPECT_EQ(waiter.FatalException(), nullptr);
    EXPECT_EQ(lock.OwnerThreadID(), waiterTid);
    FlushLog();
    EXPECT_NE(FileContent(LogFileName()).find("Locked more than 101 ms."), std::string::npos);
    SetThreadErrorLogFileName("");
    CloseLogDestination();
}

TEST(CmnCriticalSection, WithoutAThreadErrorLogNameTheCallerStillGetsItsLock) {
    pellion::testing::TTempHome home;
    CloseLogDestination();
    SetThreadErrorLogFileName("");
    FakeClock fake;
    ScopedClock use(fake);
    TCmnCriticalSection lock;
    TLockHolder owner(lock);
    auto waiter = std::async(std::launch::async, [&] {
        EnterCSLockEx(&lock, 100);
        lock.Leave();
    });
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(100);
    owner.LetGo();
    EXPECT_NO_THROW(waiter.get());
    CloseLogDestination();
}

TEST(MultiReadExclusiveWrite, ReadersShareWriterExcludesAndReentryNeverBlocks) {
    TMultiReadExclusiveWriteSynchronizer sync;
    sync.BeginRead();
    sync.BeginRead();  // re-entrant read
    auto otherReader = std::async(std::launch::async, [&] {
        sync.BeginRead();
        sync.EndRead();
        return true;
    });
    EXPECT_TRUE(otherReader.get());
    EXPECT_TRUE(sync.BeginWrite());  // the only reader upgrades
    EXPECT_TRUE(sync.BeginWrite());  // re-entrant write
    sync.BeginRead();                // the writer may read
    sync.EndRead();
    sync.EndWrite();
    int value = 0;
    auto writer = std::async(std::launch::async, [&] {
        sync.BeginWrite();
        value = 1;
        sync.EndWrite();
    });
    sync.EndWrite();  // still holds its two reads: the other writer waits for them
    sync.EndRead();
    sync.EndRead();
    writer.get();
    sync.BeginRead();
    EXPECT_EQ(value, 1);
    sync.EndRead();
}
