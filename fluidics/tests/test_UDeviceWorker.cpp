#include "fluidics/UDeviceWorker.h"

#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;

namespace {

// The worker's completions come through the main loop, which the test turns.
class DeviceWorker : public ::testing::Test {
protected:
    DeviceWorker() {
        FPrevLoop = MainEventLoop();
        SetMainEventLoop(&FLoop);
    }
    ~DeviceWorker() override { SetMainEventLoop(FPrevLoop); }

    // Turns the loop until the worker is idle (bounded: only a loaded machine comes near it).
    bool TurnUntilIdle(const TDeviceWorker& Worker) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Worker.Busy() && std::chrono::steady_clock::now() < end) {
            FLoop.processPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !Worker.Busy();
    }
    TDeviceWorker::TWork Record(const std::string& Name) {
        return [this, Name](std::stop_token) {
            std::lock_guard<std::mutex> lock(FLock);
            FRan.push_back(Name);
        };
    }

    EventLoop FLoop;
    EventLoop* FPrevLoop = nullptr;
    std::mutex FLock;
    std::vector<std::string> FRan;  // works, on the worker's threads
    std::vector<std::string> FDone;  // completions, on the test's thread
    std::vector<bool> FBusy;
};

} // namespace

// A command that must not be refused waits behind the one on its way; a window's own command
// is refused meanwhile; the worker is busy from the first start to the last completion.
TEST_F(DeviceWorker, QueuedCommandsFollowTheOneOnItsWayInOrder) {
    TDeviceWorker worker("TestWorker", [this](bool Busy) { FBusy.push_back(Busy); });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(worker.Start([this, released](std::stop_token) {
        released.wait();
        std::lock_guard<std::mutex> lock(FLock);
        FRan.push_back("A");
    }, [this] { FDone.push_back("A"); }));
    worker.Queue(Record("B"), [this] { FDone.push_back("B"); });
    worker.Queue(Record("C"), [this] { FDone.push_back("C"); });
    EXPECT_FALSE(worker.Start(Record("refused")));
    EXPECT_TRUE(worker.Busy());
    release.set_value();
    ASSERT_TRUE(TurnUntilIdle(worker));
    EXPECT_EQ(FRan, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(FDone, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(FBusy, (std::vector<bool>{true, false}));

    worker.Queue(Record("D"), [this] { FDone.push_back("D"); });  // idle: it starts at once
    EXPECT_TRUE(worker.Busy());
    ASSERT_TRUE(TurnUntilIdle(worker));
    EXPECT_EQ(FRan.back(), "D");
    EXPECT_EQ(FDone.back(), "D");
}

// The end of a window (or a change of pump) waits for every command given, and runs their
// completions; a worker that is destroyed still sends what it was given, without completions.
TEST_F(DeviceWorker, WaitFinishedAndTheEndRunEveryQueuedCommand) {
    {
        TDeviceWorker worker("TestWorker");
        worker.Start(Record("A"), [this] { FDone.push_back("A"); });
        worker.Queue(Record("B"), [this] { FDone.push_back("B"); });
        worker.WaitFinished();
        EXPECT_FALSE(worker.Busy());
        EXPECT_EQ(FRan, (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(FDone, (std::vector<std::string>{"A", "B"}));

        worker.Start(Record("C"), [this] { FDone.push_back("C"); });
        worker.Queue(Record("D"), [this] { FDone.push_back("D"); });
    }
    FLoop.processPending();  // a completion posted before the end finds nothing to run
    EXPECT_EQ(FRan, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(FDone, (std::vector<std::string>{"A", "B"}));
}

// A window's end asks each command to stop as it starts: a command that waits for its device
// ends its wait, and one queued behind it is told the same.
TEST_F(DeviceWorker, StopAndWaitFinishedAsksEveryCommandToStop) {
    TDeviceWorker worker("TestWorker");
    std::promise<void> started;
    ASSERT_TRUE(worker.Start([this, &started](std::stop_token Stop) {
        started.set_value();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Stop.stop_requested() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(FLock);
        FRan.push_back(Stop.stop_requested() ? "A stopped" : "A ran out");
    }));
    worker.Queue([this](std::stop_token Stop) {
        std::lock_guard<std::mutex> lock(FLock);
        FRan.push_back(Stop.stop_requested() ? "B stopped" : "B free");
    });
    started.get_future().wait();
    worker.StopAndWaitFinished();
    EXPECT_EQ(FRan, (std::vector<std::string>{"A stopped", "B stopped"}));

    worker.Start([this](std::stop_token Stop) {  // a later command runs free again
        std::lock_guard<std::mutex> lock(FLock);
        FRan.push_back(Stop.stop_requested() ? "C stopped" : "C free");
    });
    worker.WaitFinished();
    EXPECT_EQ(FRan.back(), "C free");
}
