#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

using namespace pellion;

namespace {

class TRecorder : public MessageTarget {
public:
    using MessageTarget::MessageTarget;
    LRESULT handleMessage(const TMessage& M) override {
        Received.push_back(M.Msg);
        if (auto text = M.Payload<std::string>())
            Texts.push_back(*text);
        return LRESULT(M.WParam) * 2;
    }
    std::vector<std::uint32_t> Received;
    std::vector<std::string> Texts;
};

} // namespace

TEST(EventLoop, PostToATargetThatIsGoneIsDropped) {
    EventLoop loop;
    auto target = std::make_shared<TRecorder>(loop);
    TargetRef ref = target;
    EXPECT_TRUE(loop.post(ref, TMessage(0x8644, 1, 0)));
    target.reset();                                   // the window closes with a message queued
    EXPECT_FALSE(loop.post(ref, TMessage(0x8644, 2, 0)));
    EXPECT_EQ(loop.processPending(), 1);              // the queued one is dropped, not delivered
}

TEST(EventLoop, PayloadTravelsInSharedOwnershipAndOnlyAsItsOwnType) {
    EventLoop loop;
    auto target = std::make_shared<TRecorder>(loop);
    {
        auto text = std::make_shared<std::string>("capture item");
        ASSERT_TRUE(loop.post(target, TMessage(0x8644, 6, text)));
    }  // the sender's copy is gone; the queue keeps it alive
    loop.processPending();
    ASSERT_EQ(target->Texts.size(), 1u);
    EXPECT_EQ(target->Texts[0], "capture item");
    EXPECT_EQ(TMessage(1, 0, std::make_shared<int>(3)).Payload<std::string>(), nullptr);
}

TEST(EventLoop, SendFromAWorkerReturnsTheHandlersResult) {
    EventLoop loop(SystemClock());
    auto target = std::make_shared<TRecorder>(loop);
    std::stop_source stop;
    auto sender = std::async(std::launch::async, [&] { return loop.send(target, TMessage(7, 21, 0), stop.get_token()); });
    while (loop.processPending() == 0)
        loop.waitForWork(10000);
    auto result = sender.get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);
}

// The GUI thread is busy (here: waiting for the worker) and never pumps; stopping the worker
// must free it instead of deadlocking, and the withdrawn message must not run later.
TEST(EventLoop, SendGivesUpWhenTheWorkerIsStoppedWhileTheLoopIsBusy) {
    EventLoop loop(SystemClock());
    auto target = std::make_shared<TRecorder>(loop);
    std::stop_source stop;
    auto worker = std::async(std::launch::async, [&] { return loop.send(target, TMessage(9, 1, 0), stop.get_token()); });
    ASSERT_TRUE(loop.waitForWork(10000));
    stop.request_stop();
    EXPECT_FALSE(worker.get().has_value());
    loop.processPending();
    EXPECT_TRUE(target->Received.empty());
}

TEST(EventLoop, CloseReleasesWaitingSendersAndRefusesNewWork) {
    EventLoop loop(SystemClock());
    std::stop_source never;
    auto waiter = std::async(std::launch::async, [&] { return loop.invokeAndWait([] {}, never.get_token()); });
    ASSERT_TRUE(loop.waitForWork(10000));
    loop.close();
    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(loop.invoke([] {}));
}

TEST(EventLoop, HandlerExceptionOfASendReachesTheSender) {
    EventLoop loop(SystemClock());
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] {
        return loop.invokeAndWait([] { throw std::runtime_error("handler failed"); }, stop.get_token());
    });
    while (loop.processPending() == 0)
        loop.waitForWork(10000);
    EXPECT_THROW(waiter.get(), std::runtime_error);
}

TEST(EventLoop, SendOnTheLoopThreadRunsAtOnce) {
    EventLoop loop;
    auto target = std::make_shared<TRecorder>(loop);
    auto result = loop.send(target, TMessage(3, 5, 0), {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 10);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

namespace {

// A loop pumped by the test and a timer on a fake clock. Step moves the clock and returns once
// the ticker has acted on the new time and sleeps again, so what it queued is in the loop.
class PeriodicTickOnAFakeClock : public ::testing::Test {
protected:
    void Step(std::int64_t Ms) {
        ASSERT_TRUE(Fake.waitForSleepers(1));
        Fake.advance(Ms);
        ASSERT_TRUE(Fake.waitForSleepers(1));
    }

    FakeClock Fake;
    EventLoop Loop{Fake};
    int Ticks = 0;
    PeriodicTick Timer{Loop, 100, [this] { ++Ticks; }, Fake};
};

} // namespace

TEST_F(PeriodicTickOnAFakeClock, TicksOncePerIntervalCountedFromTheEnabling) {
    Step(30);
    EXPECT_EQ(Loop.processPending(), 0);  // disabled: nothing
    Timer.setEnabled(true);
    Step(99);
    EXPECT_EQ(Loop.processPending(), 0);
    Step(1);
    EXPECT_EQ(Loop.processPending(), 1);
    EXPECT_EQ(Ticks, 1);
    Step(100);
    EXPECT_EQ(Loop.processPending(), 1);
    EXPECT_EQ(Ticks, 2);
    Timer.setInterval(50);  // a new interval starts a new period now
    Step(49);
    EXPECT_EQ(Loop.processPending(), 0);
    Step(1);
    EXPECT_EQ(Loop.processPending(), 1);
    EXPECT_EQ(Ticks, 3);
}

TEST_F(PeriodicTickOnAFakeClock, ASlowLoopGetsOneTickNotABurstAndThePhaseIsKept) {
    Timer.setEnabled(true);
    for (int i = 0; i < 5; ++i)
        Step(100);
    EXPECT_EQ(Loop.pendingCount(), 1u);
    Loop.processPending();
    EXPECT_EQ(Ticks, 1);
    Step(1050);  // ten periods in one jump: one tick, the next at 1600
    Loop.processPending();
    EXPECT_EQ(Ticks, 2);
    Step(49);
    EXPECT_EQ(Loop.processPending(), 0);
    Step(1);
    EXPECT_EQ(Loop.processPending(), 1);
    EXPECT_EQ(Ticks, 3);
}

TEST_F(PeriodicTickOnAFakeClock, AQueuedTickDoesNotRunAfterDisable) {
    Timer.setEnabled(true);
    Step(100);
    ASSERT_EQ(Loop.pendingCount(), 1u);
    Timer.setEnabled(false);
    Loop.processPending();
    EXPECT_EQ(Ticks, 0);
    Step(500);
    EXPECT_EQ(Loop.pendingCount(), 0u);
    Timer.setEnabled(true);  // and a tick withdrawn does not block the next
    Step(100);
    EXPECT_EQ(Loop.processPending(), 1);
    EXPECT_EQ(Ticks, 1);
}

TEST(PeriodicTick, AQueuedTickDoesNotRunAfterDestructionAndTheTickerEnds) {
    FakeClock fake;
    EventLoop loop(fake);
    int ticks = 0;
    auto timer = std::make_unique<PeriodicTick>(loop, 10, [&] { ++ticks; }, fake);
    timer->setEnabled(true);
    ASSERT_TRUE(fake.waitForSleepers(1));
    fake.advance(10);
    ASSERT_TRUE(fake.waitForSleepers(1));
    ASSERT_EQ(loop.pendingCount(), 1u);
    timer.reset();
    EXPECT_EQ(fake.waiterCount(), 0);  // the ticker has left the clock
    loop.processPending();
    EXPECT_EQ(ticks, 0);
}

// Destroying a timer from its own tick (a window closing on a timer) is safe.
TEST(PeriodicTick, CanBeDestroyedFromItsOwnTick) {
    FakeClock fake;
    EventLoop loop(fake);
    std::unique_ptr<PeriodicTick> timer;
    int ticks = 0;
    timer = std::make_unique<PeriodicTick>(loop, 10, [&] {
        ++ticks;
        timer.reset();
    }, fake);
    timer->setEnabled(true);
    ASSERT_TRUE(fake.waitForSleepers(1));
    fake.advance(10);
    ASSERT_TRUE(fake.waitForSleepers(1));
    EXPECT_EQ(loop.processPending(), 1);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer, nullptr);
}
