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
    explicit TLoadedLibrary(const char* Path) : FHandle(dlopen(Path, RTLD_NOW | RTLD_LOCAL), dlclose) {}
    bool Loaded() const { return FHandle != nullptr; }
    template <class F>
    F* Bind(const char* Name) const {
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

    EXPECT_EQ(connect("KSUSB-0"), 0);
    ASSERT_EQ(attach(1), 0);
    ASSERT_EQ(connect("KSUSB-0"), 1);
    char serial[258] = {};
    EXPECT_EQ(info(nullptr, nullptr, nullptr, nullptr, serial), 1);
    EXPECT_STREQ(serial, "KS-000123");
    EXPECT_EQ(disconnect(), 1);
    EXPECT_EQ(resets(0), 1);

    ASSERT_EQ(plugged(0, 0), 1);
    EXPECT_EQ(connect("KSUSB-0"), 0);
    EXPECT_EQ(resets(7), -1);
    detach();
}
