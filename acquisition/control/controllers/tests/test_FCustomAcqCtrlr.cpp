/*
 * Google Test cases that drive the acquisition controller through the shared AcqCtrlrTest fixture
 * against a simulated instrument. Each test sets the instrument's scripted flags (ParamsOld,
 * ColdOnce, BusyFails, ScriptBoot and others) before connecting, builds and ends the controller
 * with MakeCtrlr, ConnectAndInitialize, PrepareToDie and ReleaseCtrlr, and then checks what it did
 * through the recorded dialogs, prompts, registry contents and thread state. Calls the controller
 * takes on its GUI thread go through RunGui, and asynchronous outcomes are awaited with WaitUntil
 * up to a stated bound. The subclass below adds a reconnection through the controller's connection
 * thread and a forced faulty end of the measuring thread.
 */
#include "acquisition/control/controllers/tests/AcqCtrlrFixture.h"

#include "common/UCmnThreads.h"

#include <gtest/gtest.h>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Registry path handed to ReadFromReg, under which the test reads back the setup choices the
// controller stored.
const char* const SettingsKey = "\\Software\\Veltrix\\Pellion\\";

// Every default here differs from what the controller writes on a first run (true, false, 0, 1,
// false), so each expectation on a read value can pass only if the registry really held that key.
struct TStoredSettings {
    bool OnlySweepUnfound = false;
    bool Autostart = true;
    std::int32_t Xtal = 7;
    std::int32_t Res = 7;
    bool PlotFound = true;
};

// What the registry holds; the values above stand where a key is missing.
TStoredSettings ReadStoredSettings() {
    TStoredSettings s;
    TVariablesFiler filer;
    TVariableList& list = filer.GetVariableList("Acquisition_Init_Settings");
    list.AddVariable(s.OnlySweepUnfound, "OnlySweepUnfoundRes");
    list.AddVariable(s.Autostart, "AutostartMeasurement");
    list.AddVariable(s.Xtal, "SpecificXtalToFind");
    list.AddVariable(s.Res, "SpecificResToFind");
    list.AddVariable(s.PlotFound, "PlotFoundResValues");
    // ReadFromReg comes after all five variables are registered on the list, so that each of them
    // is filled from the key.
    filer.ReadFromReg(SettingsKey);
    return s;
}

} // namespace

// Adds two multi-step helpers on top of AcqCtrlrTest; both expect a controller that is already
// connected and initialized.
class CustomAcqCtrlrTest : public AcqCtrlrTest {
protected:
    // The connection lost and made again through the controller's connection thread.
    void Reconnect() {
        // The simulated instrument is marked disconnected first, so StartEstablishConnection has a
        // real reconnection to carry out rather than finding the link still up.
        Instr().SetConnected(false);
        RunGui([&] { Ctrlr().StartEstablishConnection(); });
        // The first assert checks that the connection thread was started by the call itself; the
        // second waits up to 20000 for it to finish with the controller connected.
        ASSERT_TRUE(Ctrlr().EstablishingConnection());
        ASSERT_TRUE(WaitUntil([&] { return !Ctrlr().EstablishingConnection() && Ctrlr().Connected(); }, 20000));
    }

    // The measuring thread ends by a fault while it idles; the text its end raised.
    std::string EndMeasuringThreadWithAFault() {
        // The background check is stopped first so that the measuring thread sits idle, and the
        // fault comes from its busy polling rather than from a queued item.
        RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
        Instr().BusyFails = true;
        // The condition given never becomes true, so the wait ends only through a raise or at its
        // 10000 bound; the caller checks the returned text.
        std::string raised = WaitForRaise([] { return false; }, 10000);
        // Cleared before returning so that later steps, such as a reconnection or PrepareToDie,
        // meet a working instrument.
        Instr().BusyFails = false;
        return raised;
    }
};

TEST_F(CustomAcqCtrlrTest, QueuingAnItemTwiceLeavesTheSemaphoreAndTellsTheDebugger) {
    // With no threads running, nothing consumes the queue, so the unmeasured count and the
    // semaphore count stay readable after each put.
    MakeCtrlr();  // no threads: the queue keeps what is put in
    auto item = std::make_shared<TCaptureItem>();
    Ctrlr().PutInMeasQueue(item);
    // The same shared pointer a second time is refused: the count stays 1, the semaphore is
    // released only once, and exactly one debug text records the refusal.
    Ctrlr().PutInMeasQueue(item);
    EXPECT_EQ(Ctrlr().UnmeasuredCount(), 1u);
    EXPECT_EQ(Ctrlr().UnmeasuredSemaphoreCount(), 1);
    EXPECT_EQ(Ctrlr().DebugTexts,
              std::vector<std::string>{"PutInMeasQueue failed, ie, the capture item is already in the list"});
    // A null item must raise EAssertionFailed; ADD_FAILURE is reached only if the put returns
    // normally.
    try {
        Ctrlr().PutInMeasQueue(nullptr);
        ADD_FAILURE() << "a missing item was queued";
    } catch (const EAssertionFailed& E) {
        EXPECT_NE(E.Message().find("CapItem has to be assigned when put in Meas Queue"), std::string::npos);
    }
}

// Tools > System parameters: the records can be changed only when Ctrl is held as the window
// opens; Shift shows the data file's records, never changeable.
TEST_F(CustomAcqCtrlrTest, SystemParametersAllowModificationOnlyWithCtrlHeld) {
    MakeCtrlr();
    struct Case {
        bool Shift, Ctrl;
        bool ForFile, Modify;
    };
    // Cases as Shift, Ctrl, expected file view, expected modification: neither key gives the
    // instrument's records read-only, Ctrl alone makes them changeable, and Shift with or without
    // Ctrl gives the file's records read-only.
    for (const Case& c : {Case{false, false, false, false}, Case{false, true, false, true},
                          Case{true, false, true, false}, Case{true, true, true, false}}) {
        SCOPED_TRACE(std::string(c.Shift ? "Shift " : "") + (c.Ctrl ? "Ctrl" : ""));
        FDesktop.Shift = c.Shift;
        FDesktop.Ctrl = c.Ctrl;
        // Cleared each round so that exactly one record, the one from this call, is inspected.
        FView.HardwareParams.clear();
        Ctrlr().ShowHardwareParamsForm();
        ASSERT_EQ(FView.HardwareParams.size(), 1u);
        const TAcqCtrlrViewRecorder::THardwareParamsRecord& shown = FView.HardwareParams.front();
        EXPECT_TRUE(shown.Shown);
        EXPECT_EQ(shown.ForFile, c.ForFile);
        EXPECT_EQ(shown.ForInstrument, !c.ForFile);
        EXPECT_EQ(shown.AllowModification, c.Modify);
    }
}

TEST_F(CustomAcqCtrlrTest, InitializeWithAConnectedInstrumentMakesTheContainerAndAReconnectionKeepsIt) {
    ConnectAndInitialize();
    std::shared_ptr<TAcqDataContainer> made = CurrentCntnr();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, FCntnr);  // the fixture's container was replaced by the controller's
    EXPECT_TRUE(Ctrlr().Initialized());
    EXPECT_EQ(made->SweepFreqToUse(), 1);  // quick searches in the background
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().ConnectedAndThreadsRunning(); }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return Ctrlr().BackgroundXtalCheckRunning(); }, 5000));

    Reconnect();
    // The pointer is compared, not the contents: a reconnection must keep the very container made
    // at initialization.
    EXPECT_EQ(CurrentCntnr(), made);
    EXPECT_TRUE(WaitUntil([&] { return Ctrlr().ConnectedAndThreadsRunning(); }, 5000));
}

TEST_F(CustomAcqCtrlrTest, AColdConnectionBringsAnExtremeSetTemperatureBackAndSwitchesControlOn) {
    struct Case {
        bool cold;
        double before;
        double after;
        bool controlOn;
    };
    bool first = true;
    // One controller serves all three cases: the first connects, the later ones reconnect. A cold
    // start at 12 is raised to 23.0, a cold start at 38 is left at 38, and both switch control on;
    // a warm connection changes neither setting.
    for (const Case& c : {Case{true, 12, 23.0, true}, Case{true, 38, 38, true}, Case{false, 12, 12, false}}) {
        SCOPED_TRACE(::testing::Message() << c.cold << " " << c.before);
        Instr().SetDesiredSetTemperature(c.before);
        // Control is switched off before each connection, so a true result can only come from the
        // connection itself.
        Instr().SetTemperatureControlOn(false);
        Instr().ColdOnce = c.cold;
        if (first)
            ConnectAndInitialize();
        else
            Reconnect();
        first = false;
        // A 0.1 tolerance allows for the set temperature passing through a floating-point
        // conversion on the instrument side.
        EXPECT_NEAR(Instr().GetDesiredSetTemperature(), c.after, 0.1);
        EXPECT_EQ(Instr().TemperatureControlOn(), c.controlOn);
    }
}

TEST_F(CustomAcqCtrlrTest, PrepareToDieShowsOnlyATextAndStoresTheSetupChoices) {
    struct Case {
        std::string text;
        std::size_t dialogs;
    };
    // An empty text must show no dialog at all; a non-empty one shows exactly one dialog captioned
    // "Information" carrying that text.
    for (const Case& c : {Case{"", 0}, Case{"Application is shutting down....", 1}}) {
        SCOPED_TRACE(c.text);
        FView.Dialogs.clear();
        MakeCtrlr();
        RunGui([&] { Ctrlr().PrepareToDie(c.text); });
        ASSERT_EQ(FView.Dialogs.size(), c.dialogs);
        if (c.dialogs) {
            EXPECT_EQ(FView.Dialogs[0].Caption, "Information");
            EXPECT_EQ(FView.Dialogs[0].Text, c.text);
        }
        EXPECT_TRUE(Ctrlr().PreparedToDie());
        EXPECT_TRUE(Ctrlr().Closing());
        // Releasing the controller in each round makes the next MakeCtrlr start from a fresh
        // controller and from the registry written by this one.
        ReleaseCtrlr();
    }
    // A first run writes the defaults.
    const TStoredSettings stored = ReadStoredSettings();
    // These are the values the first PrepareToDie wrote, each the opposite of the TStoredSettings
    // default.
    EXPECT_TRUE(stored.OnlySweepUnfound);
    EXPECT_FALSE(stored.Autostart);
    EXPECT_EQ(stored.Xtal, 0);
    EXPECT_EQ(stored.Res, 1);
    EXPECT_FALSE(stored.PlotFound);

    // A choice made in one life is read by the next controller.
    MakeCtrlr();
    // Fields are set directly without any GUI call; the only way they can reach the next
    // controller is the store made on release.
    Ctrlr().FAcqInitSettingsSpecificXtalToFindItemIndex = 3;
    Ctrlr().FAutostartMeasurementDefault = true;
    ReleaseCtrlr();  // the owner's pointer runs PrepareToDie
    MakeCtrlr();
    EXPECT_EQ(Ctrlr().FAcqInitSettingsSpecificXtalToFindItemIndex, 3);
    EXPECT_TRUE(Ctrlr().FAutostartMeasurementDefault);
    // The implicit PrepareToDie run by release shows its own closing text, so the last recorded
    // dialog differs from the empty-text case above.
    ASSERT_FALSE(FView.Dialogs.empty());
    EXPECT_EQ(FView.Dialogs.back().Text, "Closing acquisition controller....");
}

TEST_F(CustomAcqCtrlrTest, AMeasuringThreadThatEndsByAFaultRaisesItsTextWithTheFlagsCleared) {
    ConnectAndInitialize();
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().ConnectedAndThreadsRunning(); }, 5000));
    const std::string raised = EndMeasuringThreadWithAFault();
    // rfind with position 0 checks that the text starts with the prefix; the instrument's own
    // fault text must follow somewhere after it.
    EXPECT_EQ(raised.rfind("ContineousMeasureThread unexpectedly terminated. ", 0), 0u) << raised;
    EXPECT_NE(raised.find("The instrument stopped answering"), std::string::npos) << raised;
    EXPECT_FALSE(Ctrlr().MeasureCapItemsThreadRunning());
    // Both the running flag and the thread pointer are cleared, so nothing later waits on or stops
    // a thread that has already ended.
    EXPECT_EQ(Ctrlr().MeasureCapItemsThread(), nullptr);
    // The processing thread still runs: the pipeline is not whole.
    EXPECT_FALSE(Ctrlr().ConnectedAndThreadsRunning());
}

TEST_F(CustomAcqCtrlrTest, ClearMeasQueueReturnsWhenTheMeasuringThreadHasEnded) {
    ConnectAndInitialize();
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().ConnectedAndThreadsRunning(); }, 5000));
    ASSERT_FALSE(EndMeasuringThreadWithAFault().empty());
    // FClock is the fixture's clock, so the 1000 bound measures the controller's own waiting and
    // not machine load.
    const std::int64_t start = FClock.now();
    RunGui([&] { Ctrlr().ClearMeasQueue(); });
    // Nothing passes the marker any more: the wait ends at once, not at its bound.
    EXPECT_LT(FClock.now() - start, 1000);
    EXPECT_EQ(Ctrlr().UnmeasuredCount(), 0u);
}

TEST_F(CustomAcqCtrlrTest, PrepareToDieWithAnItemHeldAtTheHaltGateEndsInBoundedTimeAndLeavesTheThreadToTheKeeper) {
    ConnectAndInitialize();
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().ConnectedAndThreadsRunning(); }, 5000));
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
    std::shared_ptr<TResonance> res = CurrentCntnr()->Xtals().Resonances().Item(1);
    // The estimate is put near the third multiple of 4.95e6, plus the shift and 40, with a decay
    // of 1.6e-4, so the item has a resonance to measure a decay on.
    SetEstimateAndDecay(*res, 3 * 4.95e6 + KanazawaShift(3) + 40, 1.6e-4);
    std::shared_ptr<TCaptureItem> item = MakeDecayItem(res);
    // The decay duration for the item's settings feeds the time bound checked after PrepareToDie.
    const std::int64_t decayMs = TKCommonInstr::GetDecayMeasurementTime(item->DecayMeasSettings);
    // Holds the simulated instrument's USB calls at a gate, so the measurement started next cannot
    // finish by itself.
    HaltUsbCommunication = true;
    RunGui([&] { Ctrlr().MeasureOneCaptureItem(item); });
    // The item has left the queue and the single-measurement thread is in use, so the measurement
    // is under way; the 100 ms delay lets it reach the gate.
    ASSERT_TRUE(WaitUntil([&] { return SingleMeasThreadInUse() && Ctrlr().UnmeasuredCount() == 0; }, 5000));
    DelayMs(100);  // the call is at the gate now

    // A weak pointer lets the test check, after ReleaseCtrlr, that nothing left behind still owns
    // the controller.
    std::weak_ptr<TTestAcqCtrlr> weak = FCtrlr;
    const std::int64_t start = FClock.now();
    RunGui([&] { Ctrlr().PrepareToDie(""); });
    const std::int64_t elapsed = FClock.now() - start;
    // Worst case of the pipeline's own timeouts: each attempt may wait twice for the decay plus
    // its extra time, then the after-abort wait; the check allows two more pipeline thread stop
    // waits on top.
    const std::int64_t pipelineTimeOuts =
        MeasureAttempts * (2 * (decayMs + DecayTimeOutExtraMs) + AfterAbortWaitMs);
    EXPECT_LE(elapsed, pipelineTimeOuts + 2 * PipelineThreadStopWaitMs);
    EXPECT_EQ(Ctrlr().MeasureCapItemsThread(), nullptr);
    EXPECT_EQ(Ctrlr().ProcessMeasCapItemsThread(), nullptr);
    // The thread blocked at the gate cannot be joined, so it is handed to the instrument's keeper
    // rather than waited for.
    EXPECT_GE(KeptThreadCount(FInstr.get()), 1u) << "the call at the gate is the keeper's";

    ReleaseCtrlr();
    EXPECT_TRUE(weak.expired());
    // The gate opens: what was left behind ends without reaching the controller.
    HaltUsbCommunication = false;
    // Opening the gate and releasing the run semaphore lets the held call finish; the keeper must
    // then be empty within 60000.
    SimulatedInstrRunSemaphore().release(1);
    EXPECT_TRUE(WaitUntil([&] { return KeptThreadCount(FInstr.get()) == 0; }, 60000));
}

// A measurement error signalled while the queue is being emptied: the measuring thread waits
// for the answer to its error, and nobody but the error's message gives it (the emptying may
// give up before it sees the thread waiting).
TEST_F(CustomAcqCtrlrTest, AnErrorSignalledWhileTheQueueEmptiesIsAnsweredAndTheThreadGoesOn) {
    ConnectAndInitialize();
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().ConnectedAndThreadsRunning(); }, 5000));
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
    FView.Dialogs.clear();

    // The debug command fails at once: the thread signals its error and waits for the answer.
    // The item behind it is measured only once the thread has its answer.
    std::shared_ptr<TCaptureItem> failing = MakeCommandItem(TMeasurementCommand::mcDebug);
    std::shared_ptr<TCaptureItem> next = MakeCommandItem(TMeasurementCommand::mcUpdateMeasSettings);
    auto nextReady = std::make_shared<Semaphore>(0, 1);
    next->UseSemaphoreAsReadySignal(nextReady);
    RunGui([&] {
        // The queue is marked as emptying before the failing item goes in, so its error message
        // arrives while that state holds.
        Ctrlr().SetClearingQueues(true);
        Ctrlr().PutInMeasQueue(failing);
    });
    // The error's message is handled while the queue empties (the fake clock moves only while
    // every pipeline thread sleeps: by then the thread waits for its answer).
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().UnmeasuredCount() == 0; }, 5000));
    RunGui([&] { DelayMs(2000); });
    RunGui([&] {
        // Emptying ends before the second item goes in, so it is queued normally and waits behind
        // the thread that must first get its answer.
        Ctrlr().SetClearingQueues(false);
        Ctrlr().PutInMeasQueue(next);
    });
    // tryAcquire succeeds only once the next item has signalled ready, which requires the failing
    // item's error to have been answered.
    EXPECT_TRUE(WaitUntil([&] { return nextReady->tryAcquire(); }, 10000)) << "the thread waits for good";
    for (const auto& dialog : FView.Dialogs)
        EXPECT_NE(dialog.Caption, "Measurement error") << "an error met while emptying the queue is no news";
}

TEST_F(CustomAcqCtrlrTest, AnOldParameterVersionIsUpdatedStoredAndDuplicated) {
    // An old parameter version with no safety copy: the controller must update, store, copy and
    // set the parameters once each, telling the user at each step in that order.
    Instr().ParamsOld = true;
    Instr().Duplicated = false;
    ConnectAndInitialize();
    EXPECT_EQ(Instr().Updates, 1);
    EXPECT_EQ(Instr().Stores, 1);
    EXPECT_EQ(Instr().Duplications, 1);
    EXPECT_EQ(Instr().ParamsSet, 1);
    const std::vector<std::string> texts = FPrompts.MessageTexts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind("Pellion has updated instrument calibration parameters", 0), 0u);
    EXPECT_EQ(texts[1], "Updated calibration parameters successfully stored");
    EXPECT_EQ(texts[2].rfind("Will now make a safety copy of instrument calibration parameters.", 0), 0u);
    EXPECT_EQ(texts[3], "Calibration parameters successfully copied");
}

// Current parameters need no update, but still get their safety copy when they have none.
TEST_F(CustomAcqCtrlrTest, CurrentParametersGetTheirSafetyCopyOnlyWhenTheyHaveNone) {
    for (const bool duplicated : {false, true}) {
        SCOPED_TRACE(duplicated);
        Instr().ParamsOld = false;
        Instr().Duplicated = duplicated;
        // Counters and prompts are reset in each round because the instrument object carries over
        // from one round to the next.
        Instr().Duplications = 0;
        FPrompts.Clear();
        ConnectAndInitialize();
        EXPECT_EQ(Instr().Updates, 0);
        EXPECT_EQ(Instr().Stores, 0);
        EXPECT_EQ(Instr().Duplications, duplicated ? 0 : 1);
        const std::vector<std::string> expected =
            duplicated ? std::vector<std::string>{}
                       : std::vector<std::string>{"Will now make a safety copy of instrument calibration parameters. "
                                                  "This one time operation will take about 20 s. Please do not turn "
                                                  "off instrument or Pellion.",
                                                  "Calibration parameters successfully copied"};
        EXPECT_EQ(FPrompts.MessageTexts(), expected);
        // The controller is ended and released so that the next round's ConnectAndInitialize runs
        // a whole initialization again.
        RunGui([&] { Ctrlr().PrepareToDie(""); });
        ReleaseCtrlr();
    }
}

TEST_F(CustomAcqCtrlrTest, BadParametersAreReadTwiceMoreThenTheUserIsAsked) {
    // Parameters that read bad, and a data EEPROM that stays bad because DataEepromGood is not
    // set: both rereads fail and the user is asked.
    Instr().ParamsGood = false;
    Instr().ParamProblems = {"Calibration record CRC wrong"};
    FPrompts.Answer(mrNo);
    // Connects by hand, not through ConnectAndInitialize, so the clock can be read just before
    // Initialize and the reread delays measured from it.
    ASSERT_EQ(Instr().Connect(), 1);
    MakeCtrlr();
    const std::int64_t start = FClock.now();
    RunGui([&] { Ctrlr().Initialize(); });
    ASSERT_EQ(Instr().DataEepromReads.size(), 2u);
    const std::int64_t first = Instr().DataEepromReads[0] - start;
    const std::int64_t second = Instr().DataEepromReads[1] - Instr().DataEepromReads[0];
    // The first reread follows after at least 2000 and under 2100, the second after at least 1000
    // and under 1100 more.
    EXPECT_GE(first, 2000);
    EXPECT_LT(first, 2100);
    EXPECT_GE(second, 1000);
    EXPECT_LT(second, 1100);
    const auto& prompts = FPrompts.Prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].Box.Text,
              "Error reading factory calibration parameters from instrument. \r\nDo you want Pellion to reload the "
              "parameters from the instrument's .bin file (recommended)? Click on Help for more instructions on how "
              "to.");
    EXPECT_EQ(prompts[0].Box.Buttons, mbYes | mbNo | mbHelp);
    EXPECT_EQ(prompts[0].Box.HelpContext, 10029);
    EXPECT_EQ(prompts[1].Box.Kind, TMsgDlgType::mtWarning);
    EXPECT_EQ(prompts[1].Box.Text, "The instrument is running uncalibrated. \r\nCalibration record CRC wrong");
    // Answering No to the reload offer leaves the instrument uncalibrated: a warning lists the
    // problem text and the parameters are never set.
    EXPECT_EQ(Instr().ParamsSet, 0);
}

TEST_F(CustomAcqCtrlrTest, ASecondGoodReadOfTheParametersAsksNothing) {
    Instr().ParamsGood = false;
    // A good data EEPROM on the first reread ends the retries at once, with no question shown.
    Instr().DataEepromGood = true;
    ConnectAndInitialize();
    EXPECT_EQ(Instr().DataEepromReads.size(), 1u);
    EXPECT_TRUE(FPrompts.Prompts().empty());
    EXPECT_EQ(Instr().ParamsSet, 1);
}

TEST_F(CustomAcqCtrlrTest, ABootOfferAnsweredNoIsDismissed) {
    Instr().ScriptBoot = true;
    TInstrumentStatus boot;
    // A boot status reporting version 5.1 is mirrored into the simulated instrument, which offers
    // 6.0.
    boot.SoftwareType = 0;
    boot.RecordLength = 64;
    boot.SoftwVerMajor = 5;
    boot.SoftwVerMinor = 1;
    FOps.MirrorStatus(boot);
    FPrompts.Answer(mrNo);
    ConnectAndInitialize();
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FPrompts.MessageTexts()[0], "The instrument boot software has version 5.1.\r\nVersion (6.0) is "
                                          "available. Do you want to download that one (recommended)?");
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Buttons, mbYesNo);
    TBootFileVersion current, available;
    // After the No, the instrument reports no newer boot version, and the reconnection below shows
    // no second offer.
    EXPECT_FALSE(Instr().NewBootFileVersionAvailable(current, available));
    Reconnect();
    EXPECT_EQ(FPrompts.MessageTexts().size(), 1u) << "offered again after it was dismissed";
}
