/*
 * Tests the high-pressure controller over a fake vendor library loaded from the test paths. The
 * fixture maps the library twice: once through TPressureSensorLibrary, which the controller
 * reaches through TTestHP's override, and once through DynLib, whose setters choose the fake's
 * sensor count, pressure and result codes. Tick calls the status timer handler directly, so a test
 * counts ticks exactly without a running loop.
 */
#include "acquisition/control/controllers/FAcqCtrlrwithHP.h"

#include "acquisition/control/controllers/tests/ChamberCtrlrFixture.h"
#include "acquisition/core/instrument/HP_HwLib.h"
#include "platform/DynLib.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pellion::testing {
namespace {

std::string FakeEsiPath() {
    return std::string(TestPath("FakeLibraries")) + "/esi_complete/libESI-USB-API.so";
}

class TQuietNotifier : public IMessageNotifier {
public:
    // Keeps the message text and drops the caption, so nothing is shown during a test.
    void ShowMessage(const std::string& Text, const std::string&) override { Messages.push_back(Text); }
    std::vector<std::string> Messages;
};

// The binding the controllers of a test use (it outlives them, as the program's does).
TQuietNotifier TestNotifier;
// Global so that TTestHP can reach the fixture's library; it is set in SetUp and cleared in
// TearDown only after the controllers are freed.
TPressureSensorLibrary* TestLibrary = nullptr;

// The high-pressure controller over the stand-in vendor library.
class TTestHP : public TProbe<TfrmAcqCtrlrwithHP> {
public:
    using TProbe::TProbe;

protected:
    TPressureSensorLibrary& PressureLibrary() override { return *TestLibrary; }
};

class HighPressureCtrlr : public ChamberCtrlrTest {
protected:
    void SetUp() override {
        ChamberCtrlrTest::SetUp();
        FLibrary = std::make_unique<TPressureSensorLibrary>(FakeEsiPath(), TestNotifier);
        TestLibrary = FLibrary.get();
        FFake.load(FakeEsiPath());  // the same mapping as the controller's, so the same state
        FFake.function<void(std::int32_t)>("FakeEsiSetSensors")(0);
        FFake.function<void(float)>("FakeEsiSetPressure")(12.5f);
        FFake.function<void(std::int32_t, std::int32_t, std::int32_t)>("FakeEsiSetResults")(0, 0, 0);
    }
    void TearDown() override {
        // The fake is reset to one sensor at 1.25 bar. The base TearDown then frees the
        // controllers before the library goes, so no controller outlives the library it uses.
        FFake.function<void(std::int32_t)>("FakeEsiSetSensors")(1);
        FFake.function<void(float)>("FakeEsiSetPressure")(1.25f);
        ChamberCtrlrTest::TearDown();
        TestLibrary = nullptr;
        FLibrary.reset();
    }
    void Sensors(std::int32_t Count) { FFake.function<void(std::int32_t)>("FakeEsiSetSensors")(Count); }
    void Pressure(float Bar) { FFake.function<void(float)>("FakeEsiSetPressure")(Bar); }
    std::shared_ptr<TTestHP> MakeHP() {
        auto hp = MakeAcqCtrlr<TTestHP>(FView, nullptr, FLoop);
        Keep(hp);
        return hp;
    }
    static void Tick(TTestHP& HP, std::int32_t Count = 1) {
        // Calls the timer handler directly rather than through the event loop, once per tick.
        for (std::int32_t i = 0; i < Count; ++i)
            HP.tmrStatusTimer();
    }
    std::unique_ptr<TPressureSensorLibrary> FLibrary;
    DynLib FFake;
};

// The searches fall on tick 2 and then 32 ticks later: hp2 misses at tick 2, still misses through
// tick 33, and finds the sensor on tick 34.
TEST_F(HighPressureCtrlr, TheSensorIsSearchedOnTheSecondTickThenEvery32nd) {
    auto hp = MakeHP();
    ASSERT_EQ(hp->SensorState(), 0);  // the library loaded
    Sensors(1);
    Tick(*hp);  // the first tick only counts
    EXPECT_EQ(hp->SensorState(), 0);
    Tick(*hp);
    EXPECT_EQ(hp->SensorState(), 1);
    EXPECT_EQ(hp->ActualPressure(), 12.5);

    // Lost: the next search is 32 ticks later.
    auto hp2 = MakeHP();
    Sensors(0);
    Tick(*hp2, 2);
    EXPECT_EQ(hp2->SensorState(), 0);
    Sensors(1);
    Tick(*hp2, 31);
    EXPECT_EQ(hp2->SensorState(), 0);
    Tick(*hp2);
    EXPECT_EQ(hp2->SensorState(), 1);
}

TEST_F(HighPressureCtrlr, WithoutSensorTheStatusSaysSoUntilOneIsFound) {
    auto hp = MakeHP();
    Tick(*hp, 2);
    EXPECT_EQ(hp->GetStatusString().rfind("High Pressure sensor not found! ", 0), 0u) << hp->GetStatusString();
    // After 22 ticks the next search, at tick 34, has not come yet; the 12 more ticks reach it,
    // and the sensor is found.
    Tick(*hp, 20);
    EXPECT_EQ(hp->GetStatusString().rfind("High Pressure sensor not found! ", 0), 0u);
    Sensors(1);
    Tick(*hp, 12);
    EXPECT_EQ(hp->GetStatusString().rfind("High Pressure sensor connected: ", 0), 0u) << hp->GetStatusString();
    EXPECT_NE(hp->GetStatusString().find(" Actual pressure [ 12.5 ] bar"), std::string::npos);
    EXPECT_EQ(hp->Monitor().ChamberControls.PressureData, "Pressure 12.5 bar");
}

TEST_F(HighPressureCtrlr, EachSensorStateHasItsStatusPrefix) {
    auto hp = MakeHP();
    // The sensor state equals the number of sensors found. 2 gets the "Few..." prefix, and 4 gets
    // no "High Pressure" prefix.
    Sensors(2);
    Tick(*hp, 2);
    EXPECT_EQ(hp->SensorState(), 2);
    EXPECT_EQ(hp->GetStatusString().rfind("Few High Pressure sensors are connected. Only first will be used. ", 0), 0u);
    Sensors(4);
    auto many = MakeHP();
    Tick(*many, 2);
    EXPECT_EQ(many->SensorState(), 4);
    EXPECT_EQ(many->GetStatusString().rfind("High Pressure", 0), std::string::npos);  // no prefix

    // A failing read: a communication error, the last good pressure kept.
    Sensors(1);
    auto failing = MakeHP();
    Tick(*failing, 2);
    ASSERT_EQ(failing->ActualPressure(), 12.5);
    // A failing result code makes the read fail: the state becomes -1, and the 20 bar is never
    // taken.
    FFake.function<void(std::int32_t, std::int32_t, std::int32_t)>("FakeEsiSetResults")(0, 0, -7);
    Pressure(20.0f);
    Tick(*failing);
    EXPECT_EQ(failing->SensorState(), -1);
    EXPECT_EQ(failing->ActualPressure(), 12.5);
    EXPECT_EQ(failing->GetStatusString().rfind("High Pressure sensor communication error [", 0), 0u)
        << failing->GetStatusString();
}

TEST_F(HighPressureCtrlr, AReadingOf500BarOrNotANumberIsIgnored) {
    Sensors(1);
    auto hp = MakeHP();
    Tick(*hp, 2);
    ASSERT_EQ(hp->ActualPressure(), 12.5);
    // 600, exactly 500 and NaN are all dropped, so only readings below 500 are taken, as 499.5
    // shows; a dropped reading leaves the sensor state at 1.
    for (float bad : {600.0f, 500.0f, std::numeric_limits<float>::quiet_NaN()}) {
        Pressure(bad);
        Tick(*hp);
        EXPECT_EQ(hp->ActualPressure(), 12.5) << bad;
        EXPECT_EQ(hp->SensorState(), 1) << bad;  // not a failure of the sensor
    }
    Pressure(499.5f);
    Tick(*hp);
    EXPECT_EQ(hp->ActualPressure(), 499.5);
    // Every resonance series of the measurement compensates with it.
    const TResonances& resonances = CurrentCntnr()->Xtals().Resonances();
    ASSERT_GT(resonances.Count(), 0);
    // The accepted pressure is passed to the series of every resonance in the current container.
    for (std::int32_t i = 0; i < resonances.Count(); ++i)
        EXPECT_EQ(resonances.Item(i)->Series().actualPressure(), 499.5);
}

TEST_F(HighPressureCtrlr, TheLibraryIsUnloadedWhenTheControllerGoes) {
    auto cleanUps = FFake.function<std::int32_t()>("FakeEsiCleanUpCalls");
    const std::int32_t before = cleanUps();
    auto hp = MakeHP();
    ASSERT_TRUE(FLibrary->PressureLibraryLoaded());
    // Preparing to die does not unload the library. Forget drops the fixture's copy of the
    // controller so that hp.reset frees it, and only then is the library unloaded with one more
    // clean-up call.
    RunGui([&] { hp->PrepareToDie(""); });
    EXPECT_TRUE(FLibrary->PressureLibraryLoaded());  // still in use until the controller is freed
    Forget();
    hp.reset();
    EXPECT_FALSE(FLibrary->PressureLibraryLoaded());
    EXPECT_EQ(cleanUps(), before + 1);
}

TEST_F(HighPressureCtrlr, PressureTextsDropTrailingZerosAndTheLeadingZero) {
    const std::vector<std::pair<double, std::string>> cases = {
        {12.5, "12.5"}, {0.25, ".25"}, {100.0, "100"}, {1.234567, "1.23457"}, {0.0, ""}};
    for (const auto& [bar, text] : cases)
        EXPECT_EQ(FormatPressure(bar), text) << bar;
}

} // namespace
} // namespace pellion::testing
