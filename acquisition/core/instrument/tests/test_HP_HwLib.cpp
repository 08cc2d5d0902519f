/*
 * Checks TPressureSensorLibrary against builds of the fake pressure library found under the test
 * folder. It covers the load result codes, what happens when the library file or its Read export
 * is absent, taking and releasing the sensor, reads that succeed or fail, the error texts, and the
 * info text. The fixture loads the complete build through the library under test. It also opens
 * the same file through a DynLib handle, so the test can steer the fake's results and read its
 * counters while the library under test calls it.
 */
#include "acquisition/core/instrument/HP_HwLib.h"

#include "testing/TestPaths.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

class TPressureNotifier : public IMessageNotifier {
public:
    // Joins caption and text into one string, so a whole message list can be compared against
    // literals.
    void ShowMessage(const std::string& Text, const std::string& Caption) override {
        Messages.push_back(Caption + ": " + Text);
    }
    std::vector<std::string> Messages;
};

// Each fake build lives in its own subfolder of the FakeLibraries test path, all under the same
// file name.
std::string FakeEsi(const std::string& Case) {
    return std::string(pellion::testing::TestPath("FakeLibraries")) + "/" + Case + "/libESI-USB-API.so";
}

class PressureLibrary : public ::testing::Test {
protected:
    PressureLibrary() : Lib(FakeEsi("esi_complete"), Notifier) {}
    void SetUp() override {
        // Loading has to succeed before any test body runs; a fresh load answers 0.
        ASSERT_EQ(Lib.LoadPressureSensorLibrary(), 0);
        Steer = FakeFunction<void(std::int32_t, std::int32_t, std::int32_t)>("FakeEsiSetResults");
        // The fake's results persist in its file-scope variables, so each test starts with all
        // three set back to success.
        Steer(0, 0, 0);
    }
    template <typename Fn>
    Fn* FakeFunction(const char* Name) {
        if (!FakeLib.loaded())
            FakeLib.load(FakeEsi("esi_complete"));  // the same mapping, so the same fake state
        return FakeLib.function<Fn>(Name);
    }

    // Declared before Lib, so it exists before Lib's constructor takes it and outlives Lib on
    // destruction.
    TPressureNotifier Notifier;
    TPressureSensorLibrary Lib;
    DynLib FakeLib;
    void (*Steer)(std::int32_t, std::int32_t, std::int32_t) = nullptr;
};

} // namespace

// A missing file answers -2 on every attempt without raising a box. Every later call then fails
// without touching its output or reaching a sensor.
TEST(PressureLibraryLoad, WithoutTheLibraryFileLoadFailsSilentlyEveryTime) {
    TPressureNotifier notifier;
    TPressureSensorLibrary lib("/nonexistent/libESI-USB-API.so", notifier);
    EXPECT_EQ(lib.LoadPressureSensorLibrary(), -2);
    EXPECT_EQ(lib.LoadPressureSensorLibrary(), -2);
    EXPECT_TRUE(notifier.Messages.empty());
    float p = 7;
    EXPECT_FALSE(lib.ReadPressure(p));
    EXPECT_EQ(p, 7);
    EXPECT_EQ(lib.LastPressureSensorErrorText(), "Device library is not loaded");
    EXPECT_FALSE(lib.UsePressureSensor());
    EXPECT_EQ(lib.FindPressureSensors(), -1);
    EXPECT_EQ(lib.PressureSensorInfoText(), "");
}

TEST(PressureLibraryLoad, AMissingReadIsReportedAndNothingIsCalled) {
    TPressureNotifier notifier;
    TPressureSensorLibrary lib(FakeEsi("esi_no_read"), notifier);
    // A library whose Read export is absent answers -3 and counts as not loaded, so reads fail
    // with the not-loaded result.
    EXPECT_EQ(lib.LoadPressureSensorLibrary(), -3);
    EXPECT_EQ(notifier.Messages, std::vector<std::string>{"Error: No Read function in library!"});
    EXPECT_FALSE(lib.PressureLibraryLoaded());
    float p = 0;
    EXPECT_FALSE(lib.ReadPressure(p));
    EXPECT_EQ(lib.LastPressureResult(), PressureResultNotLoaded);
}

TEST_F(PressureLibrary, LoadsOnceAndFindsTheSensor) {
    EXPECT_TRUE(Notifier.Messages.empty());
    // A second load of an already loaded library answers -1. FindPressureSensors returns the count
    // the fake's search reports.
    EXPECT_EQ(Lib.LoadPressureSensorLibrary(), -1);
    EXPECT_EQ(Lib.FindPressureSensors(), 1);
}

TEST_F(PressureLibrary, UsingTheSensorHandsItTheDifferentialOnce) {
    Lib.GaugeDifferential = 0.5;
    EXPECT_TRUE(Lib.UsePressureSensor());
    // The fake's use counter staying at 1 shows that the second call did not take the sensor
    // again.
    EXPECT_TRUE(Lib.UsePressureSensor());  // already in use: not taken again
    EXPECT_EQ(FakeFunction<std::int32_t()>("FakeEsiUseCalls")(), 1);
    EXPECT_EQ(FakeFunction<double()>("FakeEsiDifferential")(), 0.5);
    // Unloading releases the sensor and cleans up the library once each, and leaves it unloaded.
    Lib.UnloadPressureSensorLibrary();
    EXPECT_EQ(FakeFunction<std::int32_t()>("FakeEsiReleaseCalls")(), 1);
    EXPECT_EQ(FakeFunction<std::int32_t()>("FakeEsiCleanUpCalls")(), 1);
    EXPECT_FALSE(Lib.PressureLibraryLoaded());
}

TEST_F(PressureLibrary, AGoodReadGivesThePressureInTheChosenMode) {
    Lib.PressureReadingMode = 1;
    float p = 0;
    EXPECT_TRUE(Lib.ReadPressure(p));
    EXPECT_FLOAT_EQ(p, 1.25f);
    EXPECT_EQ(FakeFunction<std::int32_t()>("FakeEsiLastMode")(), 1);
    EXPECT_EQ(Lib.LastPressureSensorErrorText(), "Ok");
}

TEST_F(PressureLibrary, AFailedReadIsAFailureAndNeverAValue) {
    struct Case { std::int32_t temperature, read; const char* text; };
    // A failing temperature read fails the whole pressure read, just as a failing Read does. The
    // output keeps its old value and the error text names the result; -9 has no name of its own.
    for (const Case& c : {Case{0, -4, "Invalid state"}, Case{-2, 0, "Invalid index"}, Case{0, -9, "Unknown"}}) {
        SCOPED_TRACE(c.text);
        Steer(0, c.temperature, c.read);
        float p = -123;
        EXPECT_FALSE(Lib.ReadPressure(p));
        EXPECT_EQ(p, -123);
        EXPECT_EQ(Lib.LastPressureSensorErrorText(), c.text);
    }
}

TEST_F(PressureLibrary, InfoTextDescribesModeVersionRangeAndDates) {
    Lib.GaugeDifferential = 1.5;
    // The version comes from GetAPIVersion and the range from GetPressureRange. The calibration
    // date is shown as day.month.two-digit year. The manufacture date fails in the fake and does
    // not appear, and the default reading mode prints as gauge.
    EXPECT_EQ(Lib.PressureSensorInfoText(),
              "Reading mode [gauge]  Differential [1.5] API v.3.1.4.1 range [250] bar calibrated [01.03.22]");
}

TEST_F(PressureLibrary, AnApiWithoutVersionIsTheOldOne) {
    Steer(-1, 0, 0);
    EXPECT_EQ(Lib.ApiVersion(), "2.0.8.0");
    EXPECT_EQ(Lib.LastPressureResult(), 0);
    Lib.PressureReadingMode = 1;
    EXPECT_EQ(Lib.PressureSensorInfoText().substr(0, 50), "Reading mode [absolute]  Differential [0] API v.2.");
}
