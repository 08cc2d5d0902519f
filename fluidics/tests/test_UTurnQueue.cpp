#include "fluidics/UTurnQueue.h"

#include "platform/Clock.h"
#include "testing/FakeClockBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

class TurnQueue : public ::testing::Test, private TFakeTime {
protected:
    FakeClock& TheFake() { return Fake; }

    void Note(const std::string& What) {
        std::lock_guard<std::mutex> lock(FNotesLock);
        FNotes.push_back(What);
    }
    std::vector<std::string> Notes() {
        std::lock_guard<std::mutex> lock(FNotesLock);
        return FNotes;
    }

    TTurnQueue FQueue;

private:
    std::mutex FNotesLock;
    std::vector<std::string> FNotes;
};

} // namespace

// The holder gives its turn back and asks again at once, as a polling loop does: the caller
// who was waiting goes first, however the threads are scheduled.
TEST_F(TurnQueue, ACallerWhoAsksAgainAtOnceWaitsBehindTheOneWhoCameBefore) {
    auto holding = std::make_unique<TTurnQueue::TTurn>(FQueue, 1000);
    EXPECT_TRUE(holding->Taken());
    std::jthread mover([&] {
        const TTurnQueue::TTurn turn(FQueue, 1000);
        Note(turn.Taken() ? "mover" : "mover, limit passed");
    });
    ASSERT_TRUE(TheFake().waitForWaiters(1));  // the mover waits on the clock, which stands still
    holding.reset();
    {
        const TTurnQueue::TTurn again(FQueue, 1000);
        Note(again.Taken() ? "poller" : "poller, limit passed");
    }
    mover.join();
    EXPECT_EQ(Notes(), (std::vector<std::string>{"mover", "poller"}));
    EXPECT_EQ(FQueue.Holders(), 0u);
}

// A turn that does not come ends the wait after its limit on the clock; the ticket is still
// given back.
TEST_F(TurnQueue, AWaitEndsAfterItsLimitAndGivesItsTicketBack) {
    std::optional<TTurnQueue::TTurn> holding;
    holding.emplace(FQueue, 1000);
    std::optional<bool> taken;
    std::jthread waiter([&] {
        const TTurnQueue::TTurn turn(FQueue, 200);
        taken = turn.Taken();
    });
    ASSERT_TRUE(TheFake().waitForWaiters(1));
    TheFake().advance(199);
    EXPECT_EQ(FQueue.Holders(), 2u);
    TheFake().advance(1);
    waiter.join();
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(*taken);
    EXPECT_EQ(FQueue.Holders(), 1u);
    holding.reset();
    EXPECT_EQ(FQueue.Holders(), 0u);
}
