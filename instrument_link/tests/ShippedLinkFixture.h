#pragma once
// The shipped libkslnk01.so, loaded by path as the program loads it, over the tests' libusb
// stand-in: its libusb backend runs unchanged against simulated instruments on a USB bus.
// Each test starts with an empty bus and a freshly loaded library; at its end the library is
// unloaded and must have left nothing of libusb open and broken none of libusb's rules.

#include "instrument_link/kslnk01.h"
#include "testing/TestPaths.h"
#include "testing/libusb_standin/LibUsbStandIn.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// An export of the loaded shipped library, bound by name: SHIPPED(DeviceConnect)("KSUSB-0").
#define SHIPPED(Name) Export<decltype(::Name)>(#Name)

namespace pellion::kslnk::testing {

using pellion::testing::IStandInBus;
using pellion::testing::IStandInDevice;
using pellion::testing::LibUsbStandIn;
using pellion::testing::TStandInCounts;
using pellion::testing::TUsbPlace;

// Long enough for any asynchronous step of the stand-in on a loaded machine; a passing test
// waits only as long as the step takes.
inline constexpr std::int64_t SettleLimitMs = 30000;

class TShippedLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bus().DetachAll();
        FLibrary.reset(dlopen(::pellion::testing::TestPath("ShippedLibrary"), RTLD_NOW | RTLD_LOCAL));
        ASSERT_TRUE(FLibrary) << dlerror();
    }

    void TearDown() override {
        // Whatever a test left hanging ends now, so that the library can go.
        ReleaseHungCalls();
        if (FLibrary) {
            SHIPPED(DeviceDisconnect)();
            ReleaseHungCalls();
            EXPECT_TRUE(Bus().WaitUntilSettled(SettleLimitMs));
            Unload();
        }
        const TStandInCounts left = Bus().Counts();
        EXPECT_EQ(left.Contexts, 0u);
        EXPECT_EQ(left.OpenHandles, 0u);
        EXPECT_EQ(left.Transfers, 0u);
        EXPECT_EQ(left.DeviceReferences, 0u);
        for (const std::string& violation : Bus().Violations())
            ADD_FAILURE() << "libusb misused: " << violation;
        Bus().DetachAll();
    }

    static IStandInBus& Bus() { return LibUsbStandIn(); }

    std::shared_ptr<IStandInDevice> Instrument(const TUsbPlace& Place = {}, bool FirmwareRunning = true,
                                               std::uint16_t ProductId = 4) {
        return Keep(Bus().AttachInstrument(Place, FirmwareRunning, ProductId));
    }
    std::shared_ptr<IStandInDevice> BlankController(const TUsbPlace& Place = {}) {
        return Keep(Bus().AttachBlankController(Place));
    }

    // Unloads the library as the program does at its end: its threads are joined and its
    // libusb context closed before dlclose returns.
    void Unload() {
        FLibrary.reset();
        void* still = dlopen(::pellion::testing::TestPath("ShippedLibrary"), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "the shipped library stayed loaded";
        if (still)
            dlclose(still);
    }

    template <class F>
    F* Export(const char* Name) const {
        auto* function = FLibrary ? reinterpret_cast<F*>(dlsym(FLibrary.get(), Name)) : nullptr;
        if (!function)
            throw std::runtime_error(std::string("the shipped library has no export ") + Name);
        return function;
    }

    struct TClose {
        void operator()(void* Library) const { dlclose(Library); }
    };
    std::unique_ptr<void, TClose> FLibrary;

private:
    std::shared_ptr<IStandInDevice> Keep(std::shared_ptr<IStandInDevice> Device) {
        FDevices.push_back(Device);
        return Device;
    }
    void ReleaseHungCalls() {
        for (const auto& device : FDevices)
            device->ReleaseHungCalls(0);
    }

    std::vector<std::shared_ptr<IStandInDevice>> FDevices;
};

} // namespace pellion::kslnk::testing
