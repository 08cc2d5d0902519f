/*
 * Loads the test variant of the instrument library by path and drives it only through exports
 * looked up by name. The KslnkSim* hooks attach, unplug, count resets and probe simulated devices,
 * while the Device* exports use those devices as hardware. Each test binds what it needs, asserts
 * that every symbol was found, and ends with KslnkSimDetachAll so that the next test starts with
 * no device attached.
 */
#include "instrument_link/driver/sim/kslnk01_sim.h"
#include "instrument_link/kslnk01.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <memory>

#include <dlfcn.h>

namespace {

// The test variant loaded as the program will load the library: by path, symbols by name.
class TLoadedLibrary {
public:
    // RTLD_NOW resolves every symbol at load, so an incomplete library fails here and dlerror
    // gives the reason; unique_ptr never passes a null handle to dlclose.
    explicit TLoadedLibrary(const char* Path) : FHandle(dlopen(Path, RTLD_NOW | RTLD_LOCAL), dlclose) {}
    bool Loaded() const { return FHandle != nullptr; }
    template <class F>
    F* Bind(const char* Name) const {
        // Passing decltype of a header declaration makes F a function type, so the pointer reaches
        // the library's own export of that name; it is null when the name is missing.
        return reinterpret_cast<F*>(dlsym(FHandle.get(), Name));
    }

private:
    std::unique_ptr<void, int (*)(void*)> FHandle;
};

} // namespace

TEST(TestVariant, ConnectsToASimulatedInstrumentThroughItsExports) {
    TLoadedLibrary library(::pellion::testing::TestPath("TestLibrary"));
    ASSERT_TRUE(library.Loaded()) << dlerror();
    auto attach = library.Bind<decltype(KslnkSimAttach)>("KslnkSimAttach");
    auto plugged = library.Bind<decltype(KslnkSimSetPlugged)>("KslnkSimSetPlugged");
    auto resets = library.Bind<decltype(KslnkSimResetCount)>("KslnkSimResetCount");
    auto detach = library.Bind<decltype(KslnkSimDetachAll)>("KslnkSimDetachAll");
    auto connect = library.Bind<decltype(DeviceConnect)>("DeviceConnect");
    auto disconnect = library.Bind<decltype(DeviceDisconnect)>("DeviceDisconnect");
    auto info = library.Bind<decltype(DeviceGetInfo)>("DeviceGetInfo");
    ASSERT_TRUE(attach && plugged && resets && detach && connect && disconnect && info);

    // With no device attached, connecting answers 0.
    EXPECT_EQ(connect("KSUSB-0"), 0);
    ASSERT_EQ(attach(1), 0);
    ASSERT_EQ(connect("KSUSB-0"), 1);
    char serial[258] = {};
    EXPECT_EQ(info(nullptr, nullptr, nullptr, nullptr, serial), 1);
    EXPECT_STREQ(serial, "KS-000123");
    EXPECT_EQ(disconnect(), 1);
    EXPECT_EQ(resets(0), 1);

    // Once device 0 is unplugged the next connect fails, and resets(7) gives -1 because no device
    // 7 was ever attached.
    ASSERT_EQ(plugged(0, 0), 1);
    EXPECT_EQ(connect("KSUSB-0"), 0);
    EXPECT_EQ(resets(7), -1);
    detach();
}

// The controls that reach into a device refuse what names no device, memory, byte or mask.
TEST(TestVariant, TheDeviceControlsRefuseWhatNamesNothing) {
    TLoadedLibrary library(::pellion::testing::TestPath("TestLibrary"));
    ASSERT_TRUE(library.Loaded()) << dlerror();
    auto attach = library.Bind<decltype(KslnkSimAttach)>("KslnkSimAttach");
    auto detach = library.Bind<decltype(KslnkSimDetachAll)>("KslnkSimDetachAll");
    auto stick = library.Bind<decltype(KslnkSimStickMemoryBits)>("KslnkSimStickMemoryBits");
    auto words = library.Bind<decltype(KslnkSimSetTemperatureWords)>("KslnkSimSetTemperatureWords");
    ASSERT_TRUE(attach && detach && stick && words);

    EXPECT_EQ(words(0, 1, 2), -1);  // nothing attached yet
    ASSERT_EQ(attach(1), 0);
    EXPECT_EQ(words(0, 1, 2), 1);
    // Index 1 is refused because only device 0 is attached.
    EXPECT_EQ(words(1, 1, 2), -1);
    struct Case {
        int32_t memory, address, mask, result;
    };
    // The cases pin each edge: memories 1 and 3 pass, 0 and 4 fail; address 8191 passes, 8192 and
    // -1 fail; mask 0xFF passes, 0x100 and -1 fail.
    for (const Case& c : {Case{3, 108, 0xFF, 1}, Case{1, 8191, 1, 1}, Case{0, 108, 1, -1}, Case{4, 108, 1, -1},
                          Case{3, 8192, 1, -1}, Case{3, -1, 1, -1}, Case{3, 108, 0x100, -1}, Case{3, 108, -1, -1}}) {
        // Both fields go into one number, e.g. memory 3 at address 108 traces as 300108.
        SCOPED_TRACE(c.memory * 100000 + c.address);
        EXPECT_EQ(stick(0, c.memory, c.address, c.mask), c.result);
    }
    EXPECT_EQ(stick(5, 3, 108, 1), -1);
    detach();
}
