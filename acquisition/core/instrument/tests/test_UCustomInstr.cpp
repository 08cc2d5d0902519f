#include "acquisition/core/instrument/UCustomInstr.h"

#include "common/UCmnThreads.h"
#include "platform/Clock.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace pellion;

namespace {

// A device whose Connect answers a chosen code and which counts its disconnects.
class TFakeDevice : public TCustomInstrument {
public:
    using TCustomInstrument::Connect;
    explicit TFakeDevice(int& Disconnects, std::int32_t Code = 1) : FDisconnects(Disconnects), FCode(Code) {}

    std::int32_t Connect() override {
        SetConnected(FCode == 1);
        if (FCode != 1)
            ReportConnectionErrors({"no answer"});
        return FCode;
    }
    void Disconnect() override {
        // The object must still be whole: its lock is usable.
        EXPECT_TRUE(TryLock());
        Unlock();
        ++FDisconnects;
        SetConnected(false);
    }
    void MarkConnected(bool Value) { SetConnected(Value); }
    bool Terminated() const { return ConnectTerminated(); }

private:
    int& FDisconnects;
    std::int32_t FCode;
};

// A real-time event, so that a test's threads can meet in a given order.
struct TGate {
    Event Signal{true, false, SystemClock()};
};

} // namespace

TEST(CustomInstrument, StateTableOfSimulateConnectedAndOperational) {
    int disconnects = 0;
    auto device = MakeDevice<TFakeDevice>(disconnects);
    EXPECT_FALSE(device->Connected());
    EXPECT_FALSE(device->Simulate());
    EXPECT_FALSE(device->Operational());

    device->SetSimulate(true);
    EXPECT_TRUE(device->Simulate());
    EXPECT_TRUE(device->Operational());

    device->MarkConnected(true);
    EXPECT_FALSE(device->Simulate());  // the switch is set, but a connected device is real
    EXPECT_TRUE(device->Operational());

    device->SetSimulate(false);
    device->MarkConnected(false);
    EXPECT_FALSE(device->Operational());
}

TEST(CustomInstrument, BooleanConnectIsTrueOnlyForCodeOne) {
    for (std::int32_t code : {1, 0, -1, -27, 2}) {
        SCOPED_TRACE(code);
        int disconnects = 0;
        auto device = MakeDevice<TFakeDevice>(disconnects, code);
        TStringArray errors;
        device->SetOnConnectionErrorCallback([&](const TStringArray& e) { errors = e; });
        bool result = code != 1;
        device->Connect(result);
        EXPECT_EQ(result, code == 1);
        EXPECT_EQ(errors.empty(), code == 1);
    }
}

// Two connection threads of one device, as when a hung one is kept while a new one starts: each
// thread's errors reach its own callback, and the end of one (in either order) leaves the
// other's in place and, once both have ended, the device's own.
TEST(CustomInstrument, EachConnectionThreadsErrorsReachItsOwnCallback) {
    for (const bool firstEndsFirst : {true, false}) {
        SCOPED_TRACE(firstEndsFirst);
        int disconnects = 0;
        auto device = MakeDevice<TFakeDevice>(disconnects, 0);
        int base = 0;
        device->SetOnConnectionErrorCallback([&](const TStringArray&) { ++base; });
        std::atomic<int> own[2] = {0, 0};
        TGate pushed[2];
        TGate pop[2];
        TGate popped[2];
        TGate report[2];
        TGate reported[2];
        const auto connectionThread = [&](int Index) {
            const std::uint64_t route = device->PushConnectionErrorCallback([&, Index](const TStringArray&) { ++own[Index]; });
            pushed[Index].Signal.set();
            report[Index].Signal.wait(60000);
            device->Connect();
            reported[Index].Signal.set();
            pop[Index].Signal.wait(60000);
            device->PopConnectionErrorCallback(route);
            popped[Index].Signal.set();
        };
        std::thread threads[2] = {std::thread(connectionThread, 0), std::thread(connectionThread, 1)};
        EXPECT_TRUE(pushed[0].Signal.wait(60000) && pushed[1].Signal.wait(60000));
        const int first = firstEndsFirst ? 0 : 1, second = 1 - first;
        report[first].Signal.set();
        EXPECT_TRUE(reported[first].Signal.wait(60000));
        EXPECT_EQ(own[first].load(), 1) << "a thread's errors reach its own callback";
        EXPECT_EQ(own[second].load(), 0);
        pop[first].Signal.set();
        EXPECT_TRUE(popped[first].Signal.wait(60000));
        report[second].Signal.set();
        EXPECT_TRUE(reported[second].Signal.wait(60000));
        EXPECT_EQ(own[second].load(), 1) << "the end of the other thread left this one's callback in place";
        EXPECT_EQ(own[first].load(), 1);
        device->Connect();  // a connect outside both threads
        EXPECT_EQ(base, 1);
        for (TGate* gates : {report, pop})  // a thread that was never let on is let go now
            for (int Index : {0, 1})
                gates[Index].Signal.set();
        for (std::thread& thread : threads)
            thread.join();
        device->Connect();
        EXPECT_EQ(base, 2) << "the device's own callback is back once both have ended";
    }
}

TEST(CustomInstrument, DestroyingDisconnectsExactlyOnce) {
    int disconnects = 0;
    {
        auto device = MakeDevice<TFakeDevice>(disconnects);
        device->Connect();
    }
    EXPECT_EQ(disconnects, 1);

    disconnects = 0;
    {
        auto device = MakeDevice<TFakeDevice>(disconnects);
        device->Shutdown();
        device->Shutdown();
    }
    EXPECT_EQ(disconnects, 1);
}

TEST(CustomInstrument, ObjectLockIsReentrantAndExcludesOtherThreads) {
    int disconnects = 0;
    auto device = MakeDevice<TFakeDevice>(disconnects);
    device->Lock();
    EXPECT_TRUE(device->TryLock());  // the owner enters again
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = device->TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    device->Unlock();
    device->Unlock();
    std::thread([&] {
        otherGotIt = device->TryLock();
        if (otherGotIt)
            device->Unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(CustomInstrument, TerminatedSetMarksTheConnectAttempt) {
    int disconnects = 0;
    auto device = MakeDevice<TFakeDevice>(disconnects);
    EXPECT_FALSE(device->Terminated());
    device->TerminatedSet();
    EXPECT_TRUE(device->Terminated());
}

namespace {

// A device that tells when it is destroyed, and a thread given up inside it: the thread waits
// to be let go, then takes the device's lock (freed memory under AddressSanitizer when the
// device went too early) and notes whether the device was still whole.
class TWatchedDevice : public TCustomInstrument {
public:
    explicit TWatchedDevice(std::shared_ptr<Event> Destroyed) : FDestroyed(std::move(Destroyed)) {}
    ~TWatchedDevice() override { FDestroyed->set(); }
    std::int32_t Connect() override { return 1; }

private:
    std::shared_ptr<Event> FDestroyed;
};

struct KeptThreadInsideADevice : ::testing::Test {
    FakeClock Fake;
    ScopedClock Use{Fake};
    std::shared_ptr<Event> Destroyed = std::make_shared<Event>(true, false, SystemClock());
    std::shared_ptr<Event> LetGo = std::make_shared<Event>(true, false, SystemClock());
    std::shared_ptr<std::atomic<bool>> WholeWhenTouched = std::make_shared<std::atomic<bool>>(false);
    TDevicePtr<TWatchedDevice> Device = MakeDevice<TWatchedDevice>(Destroyed);

    void LeaveAThreadInside() {
        TCustomInstrument* device = Device.get();
        auto thread = std::make_shared<TNamedThread>(
            "InsideDevice", [device, letGo = LetGo, destroyed = Destroyed, whole = WholeWhenTouched](TNamedThread&) {
                letGo->wait(60000);
                device->Lock();
                *whole = !destroyed->isSet();
                device->Unlock();
            });
        thread->Start();
        KeepThread(std::move(thread), device);
    }

    // Drops the device on a thread of its own and returns once it waits for the keeper.
    std::future<void> DropWhileWaited() {
        auto dropped = std::async(std::launch::async, [this] { Device.reset(); });
        EXPECT_TRUE(Fake.waitForSleepers(1));
        return dropped;
    }
};

} // namespace

TEST_F(KeptThreadInsideADevice, TheDeviceIsFreedOnlyAfterTheThreadReturnsWithinTheBound) {
    LeaveAThreadInside();
    std::future<void> dropped = DropWhileWaited();
    EXPECT_FALSE(Destroyed->isSet());
    LetGo->set();
    ASSERT_EQ(dropped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(Destroyed->isSet());
    EXPECT_TRUE(WholeWhenTouched->load());
}

TEST_F(KeptThreadInsideADevice, PastTheBoundTheKeeperHoldsTheDeviceUntilTheThreadReturns) {
    LeaveAThreadInside();
    std::future<void> dropped = DropWhileWaited();
    Fake.advance(TDeviceDeleter::KeptThreadWaitMs);
    ASSERT_EQ(dropped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(Destroyed->isSet());  // the owner is free, the device is not
    LetGo->set();
    ASSERT_TRUE(Destroyed->wait(30000));
    EXPECT_TRUE(WholeWhenTouched->load());
}

TEST_F(KeptThreadInsideADevice, WithNoThreadInsideTheDeviceGoesAtOnce) {
    Device.reset();  // no wait on the fake clock: it would never end
    EXPECT_TRUE(Destroyed->isSet());
}
