#include "acquisition/core/instrument/UCustomInstr.h"

#include <gtest/gtest.h>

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
