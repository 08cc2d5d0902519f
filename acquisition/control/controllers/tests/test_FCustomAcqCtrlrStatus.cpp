// The controller's status texts over its states, the monitor's HTC label, a connection that
// succeeded after errors, temperature control refused out of range, and no temperatures
// recorded while an acquisition stops.

#include "acquisition/control/controllers/tests/AcqCtrlrFixture.h"

#include "testing/RecordingAcqDataCntnrWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace pellion;
using namespace pellion::testing;

using AcqCtrlrStatusTest = AcqCtrlrTest;

// The steps share one controller and run in order, so each one starts from the state the step
// before left. The setup-window step needs the connection made by the step before it, and the
// closing step needs the window that step showed. The connected statuses begin with two spaces,
// while "Initializing instrument." has none.
TEST_F(AcqCtrlrStatusTest, TheStatusTextFollowsTheControllersState) {
    struct Step {
        const char* state;
        std::function<void()> enter;
        std::string status;
    };
    std::string whilePrepared;
    const std::vector<Step> steps = {
        {"made, not initialised", [&] { MakeCtrlr(); }, "Initializing instrument."},
        {"measuring thread running",
         [&] {
             ASSERT_EQ(Instr().Connect(), 1);
             RunGui([&] { Ctrlr().Initialize(); });
             ASSERT_TRUE(WaitUntil([&] { return Ctrlr().ConnectedAndThreadsRunning(); }, 20000));
         },
         "  "},
        {"setup window being prepared",
         [&] {
             // This hook runs while the setup window is being built, which is the only time
             // "Preparing to show Setup Measurement window" can be read. Once
             // ShowSetupMeasurementForm returns, the status has already moved on to "Finding f and
             // D.".
             Ctrlr().WhileCreatingSetupWindow = [&] { whilePrepared = Ctrlr().GetStatusString(); };
             RunGui([&] { Ctrlr().ShowSetupMeasurementForm(); });
             EXPECT_EQ(whilePrepared, "  Preparing to show Setup Measurement window");
         },
         "  Finding f and D."},
        {"setup window closed", [&] { RunGui([&] { Ctrlr().CloseSetupMeasurementForm(false); }); }, "  "},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.state);
        s.enter();
        EXPECT_EQ(Ctrlr().GetStatusString(), s.status);
    }
}

// The same acquisition runs twice, with the temperature program off and then on. The " Temperature
// ramp running" note is added only when the program is used.
TEST_F(AcqCtrlrStatusTest, AnAcquisitionNamesItsTemperatureRamp) {
    FoundAndIdle({1});  // sensor 0's third overtone
    struct Case {
        bool program;
        std::string status;
    };
    for (const Case& c : {Case{false, "  Acquiring f and D"}, Case{true, "  Acquiring f and D  Temperature ramp running"}}) {
        SCOPED_TRACE(c.program);
        // Each pass sets control on and a one-row program again, so the two cases differ only in
        // the SetUseTemperatureProgram flag.
        Instr().SetTemperatureControlOn(true);
        CurrentCntnr()->TemperatureProgram().Clear();
        CurrentCntnr()->TemperatureProgram().AddRow(30, 10);
        CurrentCntnr()->SetUseTemperatureProgram(c.program);
        bool started = false;
        RunGui([&] { started = Ctrlr().StartAcquire(false); });
        ASSERT_TRUE(started);
        EXPECT_EQ(Ctrlr().GetStatusString(), c.status);
        // The stop must clear "Acquiring" before the next pass starts a new acquisition.
        RunGui([&] { Ctrlr().StopAcquire(false, false, false); });
        EXPECT_EQ(Ctrlr().GetStatusString().find("Acquiring"), std::string::npos);
    }
}

TEST_F(AcqCtrlrStatusTest, TheMonitorShowsTheHtcBlockTemperature) {
    ConnectAndInitialize();
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });  // the idle thread reads the status
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().MeasuredTempAveragesAvailable(); }, 20000));
    RunGui([] { DelayMs(1100); });  // one tick with the averages there
    const std::string label = Ctrlr().Monitor().lblHtcTemp;
    // The label depends on whether the simulated instrument reports a block temperature. With a
    // value it shows one decimal and may be negative, for example "HTC temp = 25.3 C".
    if (Instr().HtcBlockTemps().HasValue()) {
        EXPECT_TRUE(std::regex_match(label, std::regex(R"(HTC temp = -?\d+\.\d C)"))) << label;
    } else {
        EXPECT_EQ(label, "HTC temp not available");
    }
    EXPECT_EQ(Ctrlr().Monitor().lblOverheated, "");
}

// The simulated instrument fails twice before it connects. After the connection succeeds, the
// collected errors appear once, in a single dialog that joins them with CRLF.
TEST_F(AcqCtrlrStatusTest, AConnectionAfterErrorsShowsThemAndKeepsTheContainer) {
    Instr().ErrorsBeforeConnecting = {"No device", "Timeout"};
    MakeCtrlr();
    RunGui([&] { Ctrlr().Initialize(); });  // not connected: the connection thread starts
    ASSERT_TRUE(Ctrlr().EstablishingConnection());
    // This is taken before the connection completes. It is compared afterwards only when a
    // container already existed.
    const std::shared_ptr<TAcqDataContainer> before = CurrentCntnr();
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().ConnectedAndThreadsRunning(); }, 20000));
    ASSERT_EQ(FView.Dialogs.size(), 1u);
    const TRecordedInfoDialog& shown = FView.Dialogs[0];
    EXPECT_EQ(shown.Caption, "Measurement error");
    EXPECT_EQ(shown.Seconds, 10);
    EXPECT_TRUE(shown.CopyButton);
    EXPECT_EQ(shown.Text, "Instrument was connected successfully but, just as debug information, the following "
                          "errors occurred before being connected: \r\nNo device\r\nTimeout");
    if (before) {
        EXPECT_EQ(CurrentCntnr(), before) << "the connection made a new container";
    }
    EXPECT_FALSE(Ctrlr().EstablishingConnection());
}

TEST_F(AcqCtrlrStatusTest, ControlStaysOffWhileTheControllersTemperaturesAreOutOfRange) {
    ConnectAndInitialize();
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().MeasuredTempAveragesAvailable(); }, 20000));
    Instr().SetTemperatureControlOn(false);
    const TMainPcbLimitsAndValues normal = Instr().InstrSettings();
    TMainPcbLimitsAndValues narrowed = normal;
    // SetTempMax is placed 5 below the actual temperature minus the allowance, so the reading lies
    // outside the range even with the allowance. For example, actual 25 and allowance 2 give a max
    // of 18 and a min of 8.
    narrowed.SetTempMax = Ctrlr().ActualTemp() - normal.ExtraActTempAllowance - 5;
    narrowed.SetTempMin = narrowed.SetTempMax - 10;
    Instr().SetInstrSettings(narrowed);
    ASSERT_TRUE(Instr().TempCntrlrTempsOutsideRange());
    Ctrlr().SetTemperatureControlerActive(true);
    EXPECT_FALSE(Instr().TemperatureControlOn());
    EXPECT_FALSE(Ctrlr().TemperatureControlerActive());

    // With the normal limits restored, the same request is accepted.
    Instr().SetInstrSettings(normal);
    ASSERT_FALSE(Instr().TempCntrlrTempsOutsideRange());
    Ctrlr().SetTemperatureControlerActive(true);
    EXPECT_TRUE(Instr().TemperatureControlOn());
    EXPECT_TRUE(Ctrlr().TemperatureControlerActive());
}

// The window's stop hook delays inside StopAcquire. During that time the stopped container must
// gain no temperature points, and afterwards the fresh container must keep recording.
TEST_F(AcqCtrlrStatusTest, NoTemperatureIsRecordedWhileAnAcquisitionStops) {
    // The recording factory is installed as the fixture's forms before FoundAndIdle, so the
    // acquisition's window is made by it. MadeCount confirms that only one window is made.
    TRecordingAcqDataCntnrFormFactory factory(FLoop);
    TAcqCntnrForms forms(factory, FWindow);
    FForms = &forms;
    FoundAndIdle({1});  // sensor 0's third overtone
    const std::shared_ptr<TAcqDataContainer> measured = CurrentCntnr();
    bool started = false;
    RunGui([&] { started = Ctrlr().StartAcquire(false); });
    ASSERT_TRUE(started);
    ASSERT_EQ(factory.MadeCount(), 1);
    RunGui([] { DelayMs(2000); });
    bool stopped = false;
    // The window's own work during the stop lets the status tick run several times.
    factory.Made(0)->OnAcquisitionStopped = [&](TRecordingAcqDataCntnrWindow&) {
        // Setting this flag proves the hook ran during the stop, so the delay really covered the
        // stop.
        stopped = true;
        DelayMs(3000);
    };
    // These counts are taken before the stop. Any tick during the hook's delay that recorded into
    // the measured container would raise them.
    const std::int32_t actBefore = measured->ActTemperatureSeries().Count();
    const std::int32_t setBefore = measured->SetTemperatureSeries().Count();
    RunGui([&] { Ctrlr().StopAcquire(false, false, false); });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(measured->ActTemperatureSeries().Count(), actBefore) << "the stopping container got temperatures";
    EXPECT_EQ(measured->SetTemperatureSeries().Count(), setBefore);
    // Recording goes on into the fresh container.
    const std::shared_ptr<TAcqDataContainer> fresh = CurrentCntnr();
    ASSERT_NE(fresh, measured);
    const std::int32_t freshBefore = fresh->ActTemperatureSeries().Count();
    RunGui([] { DelayMs(2500); });
    // At about one point per tick, 2.5 s should add at least one point to the new container.
    EXPECT_GT(fresh->ActTemperatureSeries().Count(), freshBefore);
    // The controller is shut down and released before FForms is cleared, so the fixture never
    // keeps a pointer to the local forms once the test returns.
    RunGui([&] { Ctrlr().PrepareToDie(""); });
    ReleaseCtrlr();
    FForms = nullptr;
}
