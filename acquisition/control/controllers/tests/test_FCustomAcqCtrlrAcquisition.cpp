/*
 * Google Test cases for the controller's acquisition side on the simulated instrument: starting
 * and stopping runs, backups and their failures, the choice of the next resonance for a capture
 * item, the reactions to instrument-thread messages and error codes, the monitor's hold after each
 * decay, and the user's resonance search. AcqCtrlrAcquisitionTest adds resonance accessors by flat
 * index and a setup with a short backup period; AcqCtrlrWalkTest narrows which resonances are
 * found and included and posts instrument-thread messages directly; AcqCtrlrStopAllTest runs one
 * full stop scenario with different stop calls. Tests that need form windows point FForms at a
 * local recording factory and reset it to null before it goes out of scope.
 */
#include "acquisition/control/controllers/tests/AcqCtrlrFixture.h"

#include "acquisition/control/controllers/UBackupAlarm.h"
#include "common/ULogFiler.h"
#include "testing/RecordingAcqDataCntnrWindow.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

using namespace pellion;
using namespace pellion::testing;

class AcqCtrlrAcquisitionTest : public AcqCtrlrTest {
protected:
    // Flat is the index into the current container's resonance list across its crystals. Res takes
    // no container guard, so tests that change a resonance while threads may run hold
    // TCurrentAcqDataCntnrGuard around the change.
    TResonance& Res(std::int32_t Flat) { return *CurrentCntnr()->Xtals().Resonances().Item(Flat); }
    std::int32_t Points(std::int32_t Flat) { return Res(Flat).Series().Count(); }
    // Found and idle; the container the run will measure, with a shorter backup period than the
    // default ten minutes: the same rule, reached with a fortieth of the decays (the sanitizer
    // tree fits each one slowly).
    std::shared_ptr<TAcqDataContainer> IdleWithShortBackupPeriod() {
        FoundAndIdle();
        std::shared_ptr<TAcqDataContainer> measured = CurrentCntnr();
        // The period is given in days: 15 / 86400 is about 1.74e-4 days, or 15 s, a fortieth of
        // the default 600 s.
        measured->SetBackupDataSavePeriod(15.0 / 86400.0);
        return measured;
    }
};

TEST_F(AcqCtrlrAcquisitionTest, ARunMeasuresEveryFoundResonanceBacksUpAndStopsIntoAFreshContainer) {
    TRecordingAcqDataCntnrFormFactory factory(FLoop);
    TAcqCntnrForms forms(factory, FWindow);
    // FForms points at the local forms object and must be reset to null before forms leaves scope
    // at the end of the test.
    FForms = &forms;
    const std::shared_ptr<TAcqDataContainer> measured = IdleWithShortBackupPeriod();
    bool started = false;
    RunGui([&] { started = Ctrlr().StartAcquire(false); });
    // On a refused start, the last prompt text is printed to show why.
    ASSERT_TRUE(started) << (FPrompts.MessageTexts().empty() ? "" : FPrompts.MessageTexts().back());
    EXPECT_TRUE(Ctrlr().AcquisitionRunning());
    ASSERT_EQ(factory.MadeCount(), 1);
    std::shared_ptr<TRecordingAcqDataCntnrWindow> window = factory.Made(0);
    EXPECT_EQ(window->AcqDataCntnr(), measured);
    EXPECT_EQ(window->Caption(), "Measurement in progress...");
    EXPECT_TRUE(window->XtalChartsVisible());
    EXPECT_NE(std::find(window->Calls.begin(), window->Calls.end(), "ResetDataCharts"), window->Calls.end());
    EXPECT_FALSE(Ctrlr().BackgroundXtalCheckRunning());
    ASSERT_TRUE(WaitUntil([&] { return Points(0) >= 5 && Points(1) >= 5; }, 60000));
    // Two capture items alternate over the two found resonances, so their point counts may differ
    // by at most one.
    EXPECT_LE(std::abs(Points(0) - Points(1)), 1) << "the two items alternate over both resonances";
    EXPECT_FALSE(measured->BackupFileInitiated());
    // The first backup comes only after the shortened period has passed with enough decays; 700000
    // bounds a slow tree.
    ASSERT_TRUE(WaitUntil([&] { return measured->BackupFileInitiated(); }, 700000));
    RunGui([&] { Ctrlr().StopAcquire(true, true, true); });
    EXPECT_FALSE(Ctrlr().AcquisitionRunning());
    // A stop with these flags replaces the current container, so the stopped one keeps its data
    // and window while measuring continues elsewhere.
    const std::shared_ptr<TAcqDataContainer> fresh = CurrentCntnr();
    EXPECT_NE(fresh, measured);
    EXPECT_TRUE(measured->AcqStopped());
    EXPECT_EQ(fresh->IncludedResCount(), measured->IncludedResCount());
    // The stopped container stays with its window, which is asked to offer the save.
    EXPECT_EQ(window->AcqDataCntnr(), measured);
    EXPECT_FALSE(fresh->HasForm());
    EXPECT_NE(std::find(window->Calls.begin(), window->Calls.end(), "AcquisitionStopped"), window->Calls.end());
    // A 10 ms delay on the GUI thread lets the posted WM_END_ACQUISITION reach the window before
    // its message list is checked.
    RunGui([] { DelayMs(10); });
    ASSERT_EQ(window->Messages.size(), 1u);
    EXPECT_EQ(window->Messages[0].Msg, WM_END_ACQUISITION);
    EXPECT_EQ(window->Messages[0].WParam, 1u);
    EXPECT_EQ(forms.UnsavedCount(), 1);
    const std::int32_t kept = measured->Xtals().Resonances().Item(0)->Series().Count();
    // Five seconds of GUI time with no new points proves that no thread still feeds the stopped
    // container.
    RunGui([] { DelayMs(5000); });
    EXPECT_EQ(measured->Xtals().Resonances().Item(0)->Series().Count(), kept) << "a stopped container grew";
    RunGui([&] { Ctrlr().PrepareToDie(""); });
    ReleaseCtrlr();
    FForms = nullptr;
}

namespace {

// The disk under the backup, full while the test says so. Called on the writer thread.
class TFillingDisk : public TBackupAppender {
public:
    // Atomic because the test switches it from its own thread while the backup writer reads it.
    std::atomic<bool> Full{false};
    void Append(TFileStream& File, const TMemoryStream& Bytes) override {
        // Throws before the base Append runs, so a full disk writes nothing, as a real one would.
        if (Full)
            throw EWriteError("Stream write error: No space left on device");
        TBackupAppender::Append(File, Bytes);
    }
};

} // namespace

// The data folder fills during a measurement and empties again: one warning says what is at
// risk and what to do, the status bar tells it for as long as it lasts, a note tells when a
// backup is written again, and the measurement goes on all along.
TEST_F(AcqCtrlrAcquisitionTest, AFailingBackupIsToldOnceAndSoIsItsEnd) {
    TRecordingAcqDataCntnrFormFactory factory(FLoop);
    TAcqCntnrForms forms(factory, FWindow);
    FForms = &forms;
    const std::shared_ptr<TAcqDataContainer> measured = IdleWithShortBackupPeriod();
    auto disk = std::make_shared<TFillingDisk>();
    disk->Full = true;
    measured->SetBackupAppender(disk);
    bool started = false;
    RunGui([&] { started = Ctrlr().StartAcquire(false); });
    ASSERT_TRUE(started);
    // Collects only message prompts carrying the backup warning caption, and checks that each of
    // them is a warning box.
    const auto warnings = [&] {
        std::vector<std::string> texts;
        for (const TRecordedPrompt& p : FPrompts.Prompts())
            if (p.Kind == TRecordedPrompt::pkMessage && p.Box.Caption == BackupWarningCaption) {
                EXPECT_EQ(p.Box.Kind, TMsgDlgType::mtWarning);
                texts.push_back(p.Box.Text);
            }
        return texts;
    };
    ASSERT_TRUE(WaitUntil([&] { return !warnings().empty(); }, 700000));
    EXPECT_NE(warnings()[0].find("No space left on device"), std::string::npos) << warnings()[0];
    EXPECT_NE(warnings()[0].find("nothing of it can be recovered"), std::string::npos) << warnings()[0];
    // The folder is matched without its last character, so the text must name the folder itself,
    // not just a path inside it.
    EXPECT_NE(warnings()[0].find("Make room on the disk of \"" + UserDataFolder().substr(0, UserDataFolder().size() - 1)),
              std::string::npos)
        << warnings()[0];
    std::string hint;
    EXPECT_TRUE(Ctrlr().BackupFailing(hint));
    EXPECT_NE(hint.find("No space left on device"), std::string::npos) << hint;

    const std::int32_t points = Points(0);
    // Three failures in a row still give one warning only; later failures reach the status hint
    // and the log instead.
    ASSERT_TRUE(WaitUntil([&] { return measured->BackupHealth().FailedCount >= 3; }, 700000));
    EXPECT_EQ(warnings().size(), 1u) << "told once";
    EXPECT_TRUE(Ctrlr().BackupFailing(hint));
    EXPECT_GT(Points(0), points) << "the measurement goes on";
    EXPECT_TRUE(Ctrlr().AcquisitionRunning());

    // The disk empties; the next backup that succeeds ends the failing state and brings a
    // transient note naming the backup file.
    disk->Full = false;
    ASSERT_TRUE(WaitUntil([&] { return !measured->BackupHealth().Failing; }, 700000));
    RunGui([] { DelayMs(10); });
    EXPECT_FALSE(Ctrlr().BackupFailing(hint));
    const auto restored = std::find_if(FView.Dialogs.begin(), FView.Dialogs.end(),
                                       [](const TRecordedInfoDialog& D) { return D.Caption == BackupRestoredCaption; });
    ASSERT_NE(restored, FView.Dialogs.end());
    EXPECT_TRUE(restored->Transient);
    EXPECT_NE(restored->Text.find(measured->BackupDataFile()), std::string::npos) << restored->Text;
    EXPECT_EQ(warnings().size(), 1u);

    RunGui([&] { Ctrlr().StopAcquire(false, true, true); });
    // A support log tells the story: the start, the failure, its end and the stop, with the files.
    FlushLog();
    const std::string log = FileContent(LogFileName());
    const std::vector<std::string> lines{"Measurement started: ", "Could not save backup data to \"",
                                         "Backup still failing (2 in a row)",
                                         "Backups are written again, to \"" + measured->BackupDataFile() + "\"",
                                         "Measurement stopped; its backup is \"" + measured->BackupDataFile() + "\""};
    for (const std::string& line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line;
    RunGui([&] { Ctrlr().PrepareToDie(""); });
    ReleaseCtrlr();
    FForms = nullptr;
}

class AcqCtrlrWalkTest : public AcqCtrlrAcquisitionTest {
protected:
    // Connected and idle: Found found by the background check, which is then stopped so that
    // nothing else touches the resonances; Included measured.
    void Idle(std::initializer_list<std::int32_t> Included, std::initializer_list<std::int32_t> Found) {
        // The background check finds the Found resonances and is then stopped, with 100 ms for its
        // last results to come in.
        FoundAndIdle(Found);
        RunGui([&] {
            Ctrlr().StopBackgroundXtalCheck();
            DelayMs(100);  // the results of the check's last items come in
        });
        // The check starts with the container's own choice before the test narrows it, so a
        // loaded machine may let it find others too: only Found stay found.
        {
            TCurrentAcqDataCntnrGuard guard(1, true);
            const TResonances& all = guard.Container()->Xtals().Resonances();
            for (std::int32_t i = 0; i < all.Count(); ++i)
                if (std::find(Found.begin(), Found.end(), i) == Found.end())
                    all.Item(i)->ResetFoundResonanceData(true);
        }
        IncludeOnly(Included);
    }
    void Post(WPARAM Kind, const std::shared_ptr<TCaptureItem>& Item) {
        // Sends the controller the message the instrument thread would send, with Kind as the
        // message type and the item carried along.
        SafePostMessage(FCtrlr, WM_INSTRUMENT_THREAD, Kind, Item);
    }
};

TEST_F(AcqCtrlrWalkTest, WithOneIncludedResonanceTheSecondItemWaitsWhileTheFirstSearches) {
    Idle({1}, {});
    RunGui([&] { Ctrlr().StartContineousAcquisition(); });
    // With only one resonance included and none found, the first item takes the full search and
    // the second gets no command, because that resonance is already being searched.
    EXPECT_EQ(Ctrlr().CaptureItem(0)->MeasCommand, TMeasurementCommand::mcFindFandD);
    EXPECT_EQ(Ctrlr().CaptureItem(1)->MeasCommand, TMeasurementCommand::mcNone);
    EXPECT_NE(LogText().find("SetupCapItemWithNewIncludedRes but NewRes.FindingFandDInProgress = True for Xtal 0 Res 3"),
              std::string::npos);
}

TEST_F(AcqCtrlrWalkTest, ABadFitIsSearchedAgainOnlyAfterAMinuteUnlessNothingElseQualifies) {
    // Resonances 0 and 1 are included and only 0 is found; resonance 1 is then marked as searched
    // just now and not found.
    Idle({0, 1}, {0});
    {
        TCurrentAcqDataCntnrGuard guard(1, true);
        Res(1).SetSearched(false);  // searched just now, and not found
    }
    auto item = std::make_shared<TCaptureItem>();
    struct Case {
        std::int64_t afterMs;
        std::int32_t expected;
    };
    // From resonance 0 the walk comes to 1 first; within the minute it skips it.
    for (const Case& c : {Case{30000, 0}, Case{31000, 1}}) {
        SCOPED_TRACE(c.afterMs);
        RunGui([&] { DelayMs(c.afterMs); });
        bool set = false;
        RunGui([&] {
            // The first call is made with true, the second with false, and the item's resonance is
            // read after the second.
            set = Ctrlr().SetNextResToMeasure(item, true) && Ctrlr().SetNextResToMeasure(item, false);
        });
        ASSERT_TRUE(set);
        EXPECT_EQ(item->CurrentRes().get(), &Res(c.expected));
        // Selection marks the search as in progress; clearing that mark lets the next case select
        // resonance 1 again.
        Res(1).SetFindingFandDInProgress(false);
    }
    IncludeOnly({1});  // nothing else qualifies: the second pass takes it at once
    {
        TCurrentAcqDataCntnrGuard guard(1, true);
        Res(1).SetSearched(false);
    }
    bool set = false;
    RunGui([&] { set = Ctrlr().SetNextResToMeasure(item, true); });
    ASSERT_TRUE(set);
    EXPECT_EQ(item->CurrentRes().get(), &Res(1));
}

TEST_F(AcqCtrlrWalkTest, ARecentFullSearchGivesAQuickSearchThatFindsTheResonance) {
    Idle({1}, {});
    struct Case {
        std::int64_t sinceMs;
        TMeasurementCommand command;
    };
    // Each case resets the resonance and then waits: 200000 after the full search gives a quick
    // search, 400000 gives another full search.
    for (const Case& c : {Case{200000, TMeasurementCommand::mcQuickFindFandD},
                          Case{400000, TMeasurementCommand::mcFindFandD}}) {
        SCOPED_TRACE(c.sinceMs);
        {
            TCurrentAcqDataCntnrGuard guard(1, true);
            Res(1).SetFitParamsOK(false);
            Res(1).SetFindingFandDInProgress(false);
            SetEstimateAndDecay(Res(1), 3 * 4.95e6 + KanazawaShift(3) + 40, 1.6e-4);
            Res(1).SetSearched(false);
        }
        RunGui([&] { DelayMs(c.sinceMs); });
        auto item = std::make_shared<TCaptureItem>();  // a fresh item: drive gain 0
        bool set = false;
        RunGui([&] { set = Ctrlr().SetNextResToMeasure(item, true); });
        ASSERT_TRUE(set);
        EXPECT_EQ(item->MeasCommand, c.command);
        if (c.command != TMeasurementCommand::mcQuickFindFandD)
            continue;
        // A fresh item has drive gain 0; the quick search sets 1.0 when the resonance uses
        // automatic gain, otherwise the resonance's own gain.
        EXPECT_EQ(item->DecayMeasSettings.XtalDriveGain, Res(1).AutoXtalDriveGain() ? 1.0 : Res(1).XtalDriveGain());
        TCaptureItem* raw = item.get();
        // A raw pointer is captured because capturing the shared pointer in the item's own member
        // would keep the item alive through itself.
        item->PostMeasProcessProcedureObj = [raw] { raw->FitCaptureItem(); };
        item->PostMessageAsReadySignal(FWindow, WM_INSTRUMENT_THREAD);
        RunGui([&] { Ctrlr().MeasureOneCaptureItem(item); });
        EXPECT_TRUE(WaitUntil([&] { return Res(1).FitParamsOK(); }, 120000))
            << "the quick search on the simulated instrument found it";
    }
}

TEST_F(AcqCtrlrWalkTest, AFitErrorIsStoredAndAnotherFailureIsNot) {
    Idle({1}, {1});
    struct Case {
        std::int32_t code;
        bool stored;
    };
    // Code 1 and -31 each add a point or a fit error to the resonance; -36 adds neither.
    for (const Case& c : {Case{1, true}, Case{-31, true}, Case{-36, false}}) {
        SCOPED_TRACE(c.code);
        auto item = std::make_shared<TCaptureItem>();
        item->InitializeWithNewResonance(CurrentCntnr()->Xtals().Resonances().Item(1));
        item->MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
        item->ErrorCode = c.code;
        // Summing points and fit errors lets one check cover both ways of storing the result.
        const std::int32_t before = Points(1) + Res(1).FitErrorCount();
        Post(itmCapItemProcessed, item);
        RunGui([&] { DelayMs(10); });
        EXPECT_EQ(Points(1) + Res(1).FitErrorCount() > before, c.stored);
    }
}

TEST_F(AcqCtrlrWalkTest, EachErrorCodeGetsItsReaction) {
    Idle({1}, {1});
    struct Case {
        std::int32_t code;
        std::string text;  // the start of the dialog's text, empty for none
        std::int32_t seconds;
        bool disconnected;
    };
    const std::string reset = "An error occured (" + DeviceErrorText(-27) + "). Instrument has been reset";
    // -27 resets the instrument with a 10-second dialog; -38 is silent; -10 shows a lost-contact
    // dialog and starts reconnecting.
    for (const Case& c : {Case{-27, reset, 10, false}, Case{-38, "", 0, false},
                          Case{-10, "Lost contact to the instrument. Make sure the instrument is turned on.", 0, true}}) {
        SCOPED_TRACE(c.code);
        FView.Dialogs.clear();
        auto item = std::make_shared<TCaptureItem>();
        item->ErrorCode = c.code;
        Post(itmMeasurementError, item);
        RunGui([&] { DelayMs(10); });
        if (c.text.empty()) {
            EXPECT_TRUE(FView.Dialogs.empty());
        } else {
            ASSERT_EQ(FView.Dialogs.size(), 1u);
            EXPECT_EQ(FView.Dialogs[0].Text.rfind(c.text, 0), 0u) << FView.Dialogs[0].Text;
            EXPECT_EQ(FView.Dialogs[0].Caption, "Measurement error");
            EXPECT_EQ(FView.Dialogs[0].Seconds, c.seconds);
            EXPECT_FALSE(FView.Dialogs[0].CopyButton);
        }
        EXPECT_EQ(Ctrlr().EstablishingConnection(), c.disconnected);
        EXPECT_EQ(Instr().Connected(), !c.disconnected);
    }
    // The last case leaves the controller reconnecting; the test waits for it to end connected
    // before teardown.
    EXPECT_TRUE(WaitUntil([&] { return Ctrlr().Connected() && !Ctrlr().EstablishingConnection(); }, 20000));
}

TEST_F(AcqCtrlrWalkTest, TwoErrorRecordsGoToTheMemoAndTheFileTheLaterFirst) {
    Idle({1}, {1});
    auto first = std::make_shared<TCaptureItem>();
    auto second = std::make_shared<TCaptureItem>();
    // Two records with the same code go to both the monitor memo and the error file, and each must
    // list the later one first.
    Ctrlr().CaptureErrors().LogCaptureErrors(first, 258);
    Ctrlr().CaptureErrors().LogCaptureErrors(second, 258);
    RunGui([&] { DelayMs(10); });
    const std::string firstId = "CapItem.ID : " + std::to_string(first->ID());
    const std::string secondId = "CapItem.ID : " + std::to_string(second->ID());
    const std::string memo = Ctrlr().Monitor().ErrorText();
    ASSERT_NE(memo.find(firstId), std::string::npos);
    EXPECT_LT(memo.find(secondId), memo.find(firstId));
    std::ifstream in(Ctrlr().ErrorLogFileName(), std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    // The error file must start with its header line, followed by the two records.
    EXPECT_EQ(file.str().rfind("Created by Pellion\r\n", 0), 0u);
    ASSERT_NE(file.str().find(firstId), std::string::npos);
    EXPECT_LT(file.str().find(secondId), file.str().find(firstId));
}

TEST_F(AcqCtrlrWalkTest, StartingWithTwoOfFourFoundListsTheCount) {
    // Four resonances are included and two found, so the start is refused with one message that
    // gives the count as 2/4.
    Idle({0, 1, 2, 3}, {0, 2});
    bool started = true;
    RunGui([&] { started = Ctrlr().StartAcquire(false); });
    EXPECT_FALSE(started);
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FPrompts.MessageTexts()[0], "Cannot start acquisition : \r\n2/4 resonances found");
    EXPECT_FALSE(Ctrlr().AcquisitionRunning());
}

TEST_F(AcqCtrlrWalkTest, TheTemperatureProgramNeedsTemperatureControl) {
    Idle({1}, {1});
    struct Case {
        bool program, control, result;
        std::string error, warning;
    };
    // Cases: a temperature program without control is refused with an error; a program with
    // control, or no control at all, starts with a 20-second transient warning; control alone
    // starts silently.
    for (const Case& c :
         {Case{true, false, false,
               "Temperature ramping is active but temperature control is not turned on. Please turn on temperature "
               "control before starting acquisition.",
               ""},
          Case{true, true, true, "", "Note, temperature ramping is active during this measurement."},
          Case{false, false, true, "", "Note, temperature control is turned off."},
          Case{false, true, true, "", ""}}) {
        SCOPED_TRACE(::testing::Message() << c.program << c.control);
        FPrompts.Clear();
        FView.Dialogs.clear();
        CurrentCntnr()->TemperatureProgram().Clear();
        // One row is enough for the temperature program to count as set up whenever the case
        // switches it on.
        CurrentCntnr()->TemperatureProgram().AddRow(30, 10);
        CurrentCntnr()->SetUseTemperatureProgram(c.program);
        Instr().SetTemperatureControlOn(c.control);
        bool result = !c.result;
        RunGui([&] { result = Ctrlr().CanAcquireAfterPossibleUserInput(); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(FPrompts.MessageTexts(), c.error.empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.error});
        if (c.warning.empty()) {
            EXPECT_TRUE(FView.Dialogs.empty());
        } else {
            ASSERT_EQ(FView.Dialogs.size(), 1u);
            EXPECT_EQ(FView.Dialogs[0].Text, c.warning);
            EXPECT_EQ(FView.Dialogs[0].Caption, "Warning");
            EXPECT_EQ(FView.Dialogs[0].Seconds, 20);
            EXPECT_TRUE(FView.Dialogs[0].Transient);
        }
    }
}

TEST_F(AcqCtrlrWalkTest, AnUnknownKindRaisesItsText) {
    Idle({1}, {1});
    // Kind 9 is none of the known message types; the controller raises its text instead of showing
    // a dialog.
    Post(9, std::make_shared<TCaptureItem>());
    EXPECT_EQ(WaitForRaise([] { return false; }, 100),
              "An unexpected TInstrumentThreadMesssage type. Please quit Pellion and reboot the electronics unit");
}

TEST_F(AcqCtrlrAcquisitionTest, NoQualifyingResonanceLeftStopsTheAcquisitionWithItsError) {
    FoundAndIdle({1});
    RunGui([&] { ASSERT_TRUE(Ctrlr().StartAcquire(false)); });
    ASSERT_TRUE(WaitUntil([&] { return Points(1) >= 2; }, 60000));
    // Removing every included resonance while the run goes on leaves nothing to measure, so the
    // run stops itself with its error message.
    IncludeOnly({});
    ASSERT_TRUE(WaitUntil([&] { return !Ctrlr().AcquisitionRunning(); }, 60000));
    EXPECT_EQ(FPrompts.MessageTexts(),
              std::vector<std::string>{"No valid resonance to measure found. Acquisition terminated."});
}

TEST_F(AcqCtrlrAcquisitionTest, StopAcquireReEnteredDoesNothing) {
    FoundAndIdle({1});
    // Marks the liquid handler as ready so that StartAcquire(true) can start a run with its
    // program.
    Ctrlr().LiqHndlrReady = true;
    RunGui([&] { ASSERT_TRUE(Ctrlr().StartAcquire(true)); });
    EXPECT_TRUE(Ctrlr().AcqWithLiqHndlrPgrmRunning());
    const std::shared_ptr<TAcqDataContainer> measured = CurrentCntnr();
    RunGui([&] { Ctrlr().StopAcquire(true, true, false); });
    // The stop reaches the liquid handler once; the handler's own StopAcquire call back into the
    // controller returns without stopping again.
    EXPECT_EQ(Ctrlr().LiqHndlrStops, 1);  // its own StopAcquire came back at once
    EXPECT_FALSE(Ctrlr().AcquisitionRunning());
    EXPECT_FALSE(Ctrlr().AcqWithLiqHndlrPgrmRunning());
    const std::shared_ptr<TAcqDataContainer> fresh = CurrentCntnr();
    EXPECT_NE(fresh, measured);
    // With nothing running, a second stop must not reach the liquid handler again.
    RunGui([&] { Ctrlr().StopAcquire(true, true, false); });  // nothing runs: a stop of nothing
    EXPECT_EQ(Ctrlr().LiqHndlrStops, 1);
}

// Stopping everything (the main window's way, and the controller's end when the program is
// ended during a measurement) stops an acquisition the whole way: the container marked stopped,
// the liquid-handler program stopped, its window told, and a fresh container to go on with.
class AcqCtrlrStopAllTest : public AcqCtrlrAcquisitionTest {
protected:
    // Starts a liquid-handler run on resonance 1, waits for two points, runs the given stop on the
    // GUI thread, and checks each part of a full stop with no question asked.
    void StopsTheWholeWay(const std::function<void(TTestAcqCtrlr&)>& Stop) {
        TRecordingAcqDataCntnrFormFactory factory(FLoop);
        TAcqCntnrForms forms(factory, FWindow);
        FForms = &forms;
        FoundAndIdle({1});
        Ctrlr().LiqHndlrReady = true;
        RunGui([&] { ASSERT_TRUE(Ctrlr().StartAcquire(true)); });
        ASSERT_TRUE(WaitUntil([&] { return Points(1) >= 2; }, 60000));
        const std::shared_ptr<TAcqDataContainer> measured = CurrentCntnr();
        ASSERT_EQ(factory.MadeCount(), 1);
        std::shared_ptr<TRecordingAcqDataCntnrWindow> window = factory.Made(0);
        RunGui([&] { Stop(Ctrlr()); });
        EXPECT_FALSE(Ctrlr().AcquisitionRunning());
        EXPECT_TRUE(measured->AcqStopped());
        EXPECT_EQ(Ctrlr().LiqHndlrStops, 1);
        EXPECT_NE(CurrentCntnr(), measured);
        EXPECT_NE(std::find(window->Calls.begin(), window->Calls.end(), "AcquisitionStopped"), window->Calls.end());
        EXPECT_TRUE(FPrompts.Prompts().empty()) << "no question on this way";
        // PrepareToDie is run only if the stop under test did not run it already, so each
        // controller is ended once before release.
        if (!Ctrlr().PreparedToDie())
            RunGui([&] { Ctrlr().PrepareToDie(""); });
        ReleaseCtrlr();
        FForms = nullptr;
    }
};

TEST_F(AcqCtrlrStopAllTest, StopAllMeasurementProcessesStopsAnAcquisitionTheWholeWay) {
    StopsTheWholeWay([](TTestAcqCtrlr& C) { EXPECT_TRUE(C.StopAllMeasurementProcesses(false)); });
}

TEST_F(AcqCtrlrStopAllTest, TheControllersEndDuringAnAcquisitionStopsItTheWholeWay) {
    StopsTheWholeWay([](TTestAcqCtrlr& C) { C.PrepareToDie(""); });
}

TEST_F(AcqCtrlrAcquisitionTest, StopAfterEachDecayHoldsTheThreadUntilRunOrTheMonitorHides) {
    FoundAndIdle({1});
    RunGui([&] { ASSERT_TRUE(Ctrlr().StartAcquire(false)); });
    Ctrlr().ShowMonitor();
    // Showing all decays makes the monitor chart each decay, so the wait below can see the first
    // decay of Xtal 1 Res 3.
    Ctrlr().Monitor().SetShowAllDecays(true);
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().Monitor().ChartTitle() == "Decay Xtal:1 Res:3"; }, 60000));
    Ctrlr().Monitor().SetStopAfterShowDecay(true);
    // The user, inside the held wait (once per round of its pumping): holds for 50 rounds, then
    // presses "Run"; at the next hold, hides the monitor instead. A hold begins when "Run" is
    // enabled, which the monitor's window is told of.
    struct TUnhook {
        TAcqMonitorModel& Model;
        ~TUnhook() { Model.OnChanged = nullptr; }
    } unhook{Ctrlr().Monitor()};
    std::int32_t phase = 0, rounds = 0;
    std::int32_t heldAt[2] = {-1, -1}, releasedAt[2] = {-1, -1};
    // Each run of the user step records the points at the start of a hold, requeues itself until
    // 50 rounds have passed, records the points again, then presses Run in phase 0 and hides the
    // monitor in phase 1.
    std::function<void()> user = [&] {
        if (heldAt[phase] < 0)
            heldAt[phase] = Points(1);
        if (++rounds < 50) {
            FLoop.invoke(user);
            return;
        }
        releasedAt[phase] = Points(1);
        rounds = 0;
        if (phase++ == 0)
            Ctrlr().Monitor().PressRun();
        else
            Ctrlr().HideMonitor();
    };
    bool wasEnabled = false;
    // A hold starts when Run becomes enabled; only that rising edge, in the first two phases,
    // starts the user step.
    Ctrlr().Monitor().OnChanged = [&] {
        const bool enabled = Ctrlr().Monitor().RunEnabled();
        if (enabled && !wasEnabled && phase < 2)
            FLoop.invoke(user);
        wasEnabled = enabled;
    };
    ASSERT_TRUE(WaitUntil([&] { return phase == 2; }, 120000));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(releasedAt[i], heldAt[i]) << "a decay was stored while the thread was held";
    EXPECT_GT(heldAt[1], heldAt[0]) << "Run let the measurements go on";
    // Once the monitor is hidden, nothing holds the thread, so more than two further points must
    // come in.
    EXPECT_TRUE(WaitUntil([&] { return Points(1) > releasedAt[1] + 2; }, 60000)) << "hidden, nothing holds";
    EXPECT_FALSE(Ctrlr().Monitor().ShowAllDecays());
}

TEST_F(AcqCtrlrAcquisitionTest, TheFoundResonancesAreTheGoodFitsWithTheirSettings) {
    FoundAndIdle({0, 1});
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
    std::vector<TFoundResonance> found;
    RunGui([&] { Ctrlr().GetFoundResonances(found); });
    // The check starts with the container's own choice before the test narrows it, so a
    // loaded machine may let it find more: those follow, and are good fits too.
    ASSERT_GE(found.size(), 2u);
    // Any extra resonances the check found after the first two must be good fits too.
    for (std::size_t k = 2; k < found.size(); ++k)
        EXPECT_TRUE(CurrentCntnr()->Xtals().Items(found[k].Xtal).Resonances().Items(found[k].Res).FitParamsOK());
    for (std::int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].Xtal, 0);
        EXPECT_EQ(found[i].Res, i);
        EXPECT_EQ(found[i].Caption, i == 0 ? "1:1" : "1:3");
        EXPECT_DOUBLE_EQ(found[i].DriveFreq, Res(i).FittedFreq());
        EXPECT_DOUBLE_EQ(found[i].MixFreq, Res(i).FittedFreq() - Res(i).MixFreqOffset());
        EXPECT_EQ(found[i].Wavelength, Res(i).DecayLength());
        // The drive frequency must lie within 5% of odd multiples of 4.95e6: about 4.95e6 for i 0,
        // about 14.85e6 for i 1.
        EXPECT_NEAR(found[i].DriveFreq, (2 * i + 1) * 4.95e6, 0.05 * 4.95e6);
    }
}

TEST_F(AcqCtrlrAcquisitionTest, TheUsersSearchWalksTheListInOrderWithItsProgress) {
    ConnectAndInitialize();
    IncludeOnly({0, 1});
    RunGui([&] { Ctrlr().ShowSetupMeasurementForm(); });
    ASSERT_TRUE(Ctrlr().SetupMeasShowing());
    EXPECT_FALSE(Ctrlr().BackgroundXtalCheckRunning());
    RunGui([&] { Ctrlr().StartFindResonancesWithFeedback(-1); });
    // -1 asks for every included resonance, so the resonances to find are 0 and 1 in list order.
    EXPECT_EQ(Ctrlr().ResonancesToFind(), (TIntArray{0, 1}));
    EXPECT_EQ(Ctrlr().NewSearches, 1);
    // A search on the simulated instrument is slow; 1800000 bounds the whole walk until the
    // controller reports it is not busy.
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().NotBusyCalls > 0; }, 1800000));
    EXPECT_EQ(Ctrlr().SweptResonances, (std::vector<std::int32_t>{0, 1}));
    EXPECT_GT(Ctrlr().SweepValues, 0);
    EXPECT_GT(Ctrlr().DecayPlots, 0);
    EXPECT_TRUE(CurrentCntnr()->AllIncludedResAreFound());

    // A frequency chosen on the sweep: one window at a time, its close answers once.
    Ctrlr().handleMessage(TMessage(WM_SELECT_SWEEP_FREQ, 0, 0));
    // A second selection message while the window is open must not open another one.
    Ctrlr().handleMessage(TMessage(WM_SELECT_SWEEP_FREQ, 0, 0));
    EXPECT_EQ(FView.SweepChoicesShown, 1);
    Ctrlr().ShowClickedSweepFreq(14.85e6);
    EXPECT_EQ(FView.SweepChoiceFreqsShown(), std::vector<double>{14.85e6});
    // Closing without a choice answers once; the second window, closed with 14.85e6, answers once
    // too.
    EXPECT_TRUE(FView.CloseSweepChoice(false, 0));
    Ctrlr().handleMessage(TMessage(WM_SELECT_SWEEP_FREQ, 0, 0));
    EXPECT_EQ(FView.SweepChoicesShown, 2);
    EXPECT_TRUE(FView.CloseSweepChoice(true, 14.85e6));
}

TEST_F(AcqCtrlrAcquisitionTest, TheBusyButtonStopsTheSearchAndStartsNoFurtherResonance) {
    ConnectAndInitialize();
    IncludeOnly({0, 1});
    RunGui([&] { Ctrlr().ShowSetupMeasurementForm(); });
    RunGui([&] { Ctrlr().StartFindResonancesWithFeedback(-1); });
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().SweepValues > 0; }, 600000));
    bool stopped = false;
    // The stop comes after the first sweep values, while resonance 0 is being searched, so
    // resonance 1 is never started.
    RunGui([&] { stopped = Ctrlr().StopFindResonances(); });
    EXPECT_TRUE(stopped);
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().NotBusyCalls > 0; }, 60000));
    // Five more seconds with no new sweep and no second not-busy call prove that the stop held.
    RunGui([] { DelayMs(5000); });
    EXPECT_EQ(Ctrlr().SweptResonances, std::vector<std::int32_t>{0});
    EXPECT_EQ(Ctrlr().NotBusyCalls, 1);
}

TEST_F(AcqCtrlrAcquisitionTest, APeakOutsideTheMeasuredPeaksIsARangeErrorForTheSender) {
    ConnectAndInitialize();
    RunGui([&] { Ctrlr().ShowSetupMeasurementForm(); });
    auto item = std::make_shared<TCaptureItem>();
    item->SetPeakFreqStepCount(3);
    // Index 5 lies outside the three measured peak steps, so handleMessage throws ERangeError and
    // no peak value is counted.
    item->SetPeakIndex(5);
    EXPECT_THROW(Ctrlr().handleMessage(TMessage(WM_INSTRUMENT_THREAD, itmNewPeakAmplitude, item)), ERangeError);
    EXPECT_EQ(Ctrlr().PeakValues, 0);
}

TEST_F(AcqCtrlrAcquisitionTest, TheBackgroundCheckTakesTheFirstPeakWhereTheUserWouldChoose) {
    ConnectAndInitialize();
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
    CurrentCntnr()->SetSweepFreqToUse(2);
    RunGui([&] { Ctrlr().StartBackgroundXtalCheck(); });
    EXPECT_TRUE(Ctrlr().BackgroundXtalCheckRunning());
    // Starting the background check sets the sweep frequency choice back to 1, whatever it was
    // before.
    EXPECT_EQ(CurrentCntnr()->SweepFreqToUse(), 1);
    RunGui([&] { Ctrlr().ShowAdvInstrumentCtrlrForm(); });
    // Opening the advanced instrument window stops the background check; closing it with true
    // starts the check again.
    EXPECT_FALSE(Ctrlr().BackgroundXtalCheckRunning());
    EXPECT_EQ(Ctrlr().ServiceWindowShows, 1);
    RunGui([&] { Ctrlr().CloseAdvInstrumentCtrlrForm(true); });
    EXPECT_EQ(Ctrlr().ServiceWindowCloses, 1);
    EXPECT_TRUE(Ctrlr().BackgroundXtalCheckRunning());
}
