#include "acquisition/core/instrument/UCustomInstr.h"

#include "common/UCmnThreads.h"
#include "platform/Clock.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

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
