/*
 * Exercise the controller's temperature and connection handling on the simulated instrument. The
 * tests cover statuses and temperature texts before and after connecting, one actual-temperature
 * point per tick, and a running program that keeps the set point. They also check how the dialog's
 * answers are applied, temperature events and connection results posted as messages, the
 * system-required flag around an acquisition, and a tick with no instrument. Posted messages are
 * checked after a short RunGui delay. TRecordingSystemRequired swaps itself in as the provider for
 * its lifetime and records every call.
 */
#include "acquisition/control/controllers/tests/AcqCtrlrFixture.h"

#include "common/USystemRequired.h"

#include <gtest/gtest.h>

using namespace pellion;
using namespace pellion::testing;

namespace {

// The constructor installs this object as the provider and keeps the one it replaced, which the
// destructor puts back. Copying is deleted so only one object restores the old provider. Calls
// holds each argument in call order.
class TRecordingSystemRequired : public ISystemRequired {
public:
    TRecordingSystemRequired() : FReplaced(SetSystemRequiredProvider(this)) {}
    ~TRecordingSystemRequired() override { SetSystemRequiredProvider(FReplaced); }
    TRecordingSystemRequired(const TRecordingSystemRequired&) = delete;
    TRecordingSystemRequired& operator=(const TRecordingSystemRequired&) = delete;
    void SetSystemRequired(bool Required) override { Calls.push_back(Required); }
    std::vector<bool> Calls;

private:
    ISystemRequired* FReplaced;
};

} // namespace

class AcqCtrlrTemperatureTest : public AcqCtrlrTest {
protected:
    // The lParam is always 0, and WParam carries the event or result code.
    void Post(std::uint32_t Msg, WPARAM WParam) { SafePostMessage(FCtrlr, Msg, WParam, 0); }
    std::int32_t ActPoints() { return CurrentCntnr()->ActTemperatureSeries().Count(); }
};

// Until the connection is made, the status says so and every temperature text shows N/A. Real
// readings appear only after the measured-temperature averages exist.
TEST_F(AcqCtrlrTemperatureTest, WithoutAConnectionTheStatusSaysSoAndTheTemperaturesAreNotAvailable) {
    MakeCtrlr();
    RunGui([&] { Ctrlr().Initialize(); });  // not connected: the connection thread starts
    ASSERT_TRUE(Ctrlr().EstablishingConnection());
    EXPECT_EQ(Ctrlr().GetStatusString(), "Trying to establish connection with instrument.");
    EXPECT_EQ(Ctrlr().GetActTempString(), "Tact : N/A");
    EXPECT_EQ(Ctrlr().GetActTempStringJustTemp(), "N/A");
    EXPECT_EQ(Ctrlr().GetDesiredSetTempString(), "Tset : N/A");
    // On a timeout, the streamed flags show which part of the connected state was missing.
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().ConnectedAndThreadsRunning(); }, 20000))
        << Ctrlr().Connected() << Ctrlr().EstablishingConnection() << Ctrlr().MeasureCapItemsThreadRunning()
        << Ctrlr().ProcessMeasuredCapItemsThreadRunning() << Ctrlr().Initialized();
    EXPECT_TRUE(FView.Dialogs.empty()) << "a connection without collected errors shows nothing";
    EXPECT_EQ(Ctrlr().GetStatusString(), "  ");
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });  // the idle thread reads the status
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().MeasuredTempAveragesAvailable(); }, 20000));
    // An rfind at position 0 that returns 0 means the text starts with "Tact : ".
    EXPECT_EQ(Ctrlr().GetActTempString().rfind("Tact : ", 0), 0u);
    EXPECT_NE(Ctrlr().GetActTempString(), "Tact : N/A");
}

TEST_F(AcqCtrlrTemperatureTest, EveryConnectedTickRecordsOneActualTemperature) {
    ConnectAndInitialize();
    ASSERT_TRUE(WaitUntil([&] { return ActPoints() > 0; }, 10000));
    const std::int32_t before = ActPoints();
    RunGui([] { DelayMs(5000); });
    // At about one point per tick, 5 s gives 5 points. The tolerance of 1 covers the tick phase at
    // the start and end of the delay.
    EXPECT_NEAR(ActPoints() - before, 5, 1);
    EXPECT_GT(CurrentCntnr()->SetTemperatureSeries().Count(), 0);
}

TEST_F(AcqCtrlrTemperatureTest, ARunningProgramOwnsTheSetPointAndRefusesTheDialog) {
    FoundAndIdle({1});  // sensor 0's third overtone
    Instr().SetTemperatureControlOn(true);
    CurrentCntnr()->TemperatureProgram().Clear();
    CurrentCntnr()->TemperatureProgram().AddRow(30, 10);
    CurrentCntnr()->SetUseTemperatureProgram(true);
    RunGui([&] { ASSERT_TRUE(Ctrlr().StartAcquire(false)); });
    ASSERT_TRUE(Ctrlr().TemperatureProgramRunning());
    RunGui([] { DelayMs(2000); });
    // This is read after 2 s so that the program has already set its value. SetDesiredSetTemp(12)
    // must then leave it unchanged.
    const double programmed = Ctrlr().DesiredSetTemp();
    Ctrlr().SetDesiredSetTemp(12);
    EXPECT_DOUBLE_EQ(Ctrlr().DesiredSetTemp(), programmed);
    RunGui([&] { Ctrlr().ShowTemperatureControlFormIfOK(); });
    EXPECT_TRUE(FView.TempDialogsShown.empty());
    EXPECT_EQ(FPrompts.MessageTexts(),
              std::vector<std::string>{"Cannot manually change set temperature when temperature program is running"});
    RunGui([&] { Ctrlr().StopAcquire(false, false, false); });
    Ctrlr().SetDesiredSetTemp(12);
    // Once the acquisition stops, the program no longer owns the set point, so the manual value is
    // accepted.
    EXPECT_NEAR(Ctrlr().DesiredSetTemp(), 12, 0.1);
}

// The dialog opens with control off and limits of 4 to 65. An OK answer applies 31.5, and control
// turns on only if the temperatures are in range. An Abort answer turns control off but keeps the
// set point.
TEST_F(AcqCtrlrTemperatureTest, TheDialogsAnswersReachTheInstrument) {
    ConnectAndInitialize();
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().MeasuredTempAveragesAvailable(); }, 20000));
    Instr().SetTemperatureControlOn(false);
    FView.TempDialogAnswer = mrOk;
    FView.TempDialogEntries = {true, 0, 0, 31.5};
    RunGui([&] { Ctrlr().ShowTemperatureControlFormIfOK(); });
    ASSERT_EQ(FView.TempDialogsShown.size(), 1u);
    EXPECT_FALSE(FView.TempDialogsShown[0].TempControlOn);
    EXPECT_EQ(FView.TempDialogsShown[0].MaxAllowedTemp, 65.0);
    EXPECT_EQ(FView.TempDialogsShown[0].MinAllowedTemp, 4.0);
    EXPECT_NEAR(Ctrlr().DesiredSetTemp(), 31.5, 0.1);
    EXPECT_EQ(Instr().TemperatureControlOn(), !Instr().TempCntrlrTempsOutsideRange());
    Instr().SetTemperatureControlOn(true);
    FView.TempDialogAnswer = mrAbort;
    RunGui([&] { Ctrlr().ShowTemperatureControlFormIfOK(); });
    EXPECT_FALSE(Instr().TemperatureControlOn());
    EXPECT_NEAR(Ctrlr().DesiredSetTemp(), 31.5, 0.1);
}

// Event 0 twice yields one warning that is brought to the front twice. Event 1 leaves no live
// warning, event 3 creates a second warning about reduced capacity, and event 9 raises.
TEST_F(AcqCtrlrTemperatureTest, TwoOutOfBoundsEventsShowOneWarningAndItsOkReleasesIt) {
    ConnectAndInitialize();
    Post(WM_TEMPERATURE_EVENT, 0);
    Post(WM_TEMPERATURE_EVENT, 0);
    RunGui([] { DelayMs(10); });
    EXPECT_EQ(FView.TempWarningsCreated, 1);
    EXPECT_EQ(FView.TempWarningFronts, 2);
    ASSERT_EQ(FView.TempWarningTexts.size(), 1u);
    EXPECT_EQ(FView.TempWarningTexts[0].rfind("Temperature control has been turned off because chamber temperature "
                                              "is out of bounds.",
                                              0),
              0u);
    Post(WM_TEMPERATURE_EVENT, 1);
    RunGui([] { DelayMs(10); });
    EXPECT_EQ(FView.TempWarningsLive, 0);
    Post(WM_TEMPERATURE_EVENT, 3);
    RunGui([] { DelayMs(10); });
    EXPECT_EQ(FView.TempWarningsCreated, 2);
    EXPECT_EQ(FView.TempWarningTexts.back().rfind("Temperature control is running with reduced capacity", 0), 0u);
    Post(WM_TEMPERATURE_EVENT, 9);
    // The predicate is never true, so this waits the full 100 ms for the raise.
    EXPECT_EQ(WaitForRaise([] { return false; }, 100), "Unknown OnTemperatureEvent");
}

// Each result code is posted ahead of the connection thread's own result. Code 1 reports the
// missing firmware file, code 3 a terminated thread, and any other code such as 7 is unknown.
// Every case ends the connecting state.
TEST_F(AcqCtrlrTemperatureTest, EachConnectionResultGetsItsAnswer) {
    struct Case {
        WPARAM code;
        std::string raised;
    };
    MakeCtrlr();
    RunGui([&] { Ctrlr().Initialize(); });
    for (const Case& c : {Case{1, TKCommonInstr::FirmwareFileMissingText("K-SeriesDevice.hex")},
                          Case{3, "EstablishConnectionThread unexpectedly terminated"},
                          Case{7, "Unknown connect instrument error code"}}) {
        SCOPED_TRACE(c.code);
        // This is restarted on every pass because the previous result ended the connecting state.
        RunGui([&] { Ctrlr().StartEstablishConnection(); });
        ASSERT_TRUE(Ctrlr().EstablishingConnection());
        Post(WM_CONNECTION_DONE, c.code);  // before the thread's own result
        EXPECT_EQ(WaitForRaise([] { return false; }, 10), c.raised);
        EXPECT_FALSE(Ctrlr().EstablishingConnection());
    }
}

// While idle, nothing calls the provider. Starting an acquisition calls it with true, and stopping
// leaves false as the last call.
TEST_F(AcqCtrlrTemperatureTest, TheSystemIsRequiredWhileAnAcquisitionRuns) {
    TRecordingSystemRequired required;
    FoundAndIdle({1});  // sensor 0's third overtone
    RunGui([] { DelayMs(2000); });
    EXPECT_TRUE(required.Calls.empty());
    RunGui([&] { ASSERT_TRUE(Ctrlr().StartAcquire(false)); });
    RunGui([] { DelayMs(1500); });
    ASSERT_FALSE(required.Calls.empty());
    EXPECT_TRUE(required.Calls.back());
    RunGui([&] { Ctrlr().StopAcquire(false, false, false); });
    EXPECT_FALSE(required.Calls.back());
}

// With no current instrument, a tick beeps and records no temperature point. The fixture's
// instrument is set back before the test ends.
TEST_F(AcqCtrlrTemperatureTest, ATickWithoutInstrumentOnlyBeeps) {
    ConnectAndInitialize();
    ASSERT_TRUE(WaitUntil([&] { return ActPoints() > 0; }, 10000));
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
    SetCurrentInstrument(nullptr);
    const std::int32_t points = ActPoints();
    const int beeps = FDesktop.Beeps;
    RunGui([] { DelayMs(2000); });
    EXPECT_GE(FDesktop.Beeps - beeps, 1);
    EXPECT_EQ(ActPoints(), points);
    SetCurrentInstrument(FInstr.get());
}
