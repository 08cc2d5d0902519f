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
