#include "acquisition/control/controllers/USystemMngr.h"

#include "acquisition/control/controllers/tests/AcqCtrlrFixture.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/instrument/tests/FakeLinkEntries.h"
#include "common/UCmnUtilMessages.h"
#include "common/ULogFiler.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/SpecialFolders.h"
#include "testing/AcqCtrlrViewRecorder.h"
#include "testing/FakeClockRun.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/TestStandLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pellion::testing {
namespace {

// What happened, in order, to the controllers the system manager made.
using TJournal = std::vector<std::string>;

// The one-sensor test controller, made for whatever class the manager asks for; it writes its
// life into the journal. Its Initialize only records: the controller's own tests cover the
// pipeline it starts.
class TJournalCtrlr : public TTestAcqCtrlr {
public:
    TJournalCtrlr(TJournal& Journal, IAcqCtrlrView& View, TAcqCntnrForms* Forms, EventLoop& Loop)
        : TTestAcqCtrlr(View, Forms, Loop), FJournal(Journal) {}
    ~TJournalCtrlr() override {
        FJournal.push_back(std::string("freed, container ") + (CurrentAcqDataCntnrExists() ? "there" : "gone") +
                           ", instrument " + (CurrentInstrument.load() ? "there" : "gone"));
    }

    void Initialize() override { FJournal.push_back("Initialize"); }
    void PrepareToDie(const std::string& Reason) override {
        FJournal.push_back("PrepareToDie " + Reason);
        if (FailPrepare)
            throw Exception("the controller failed to stop");
        TTestAcqCtrlr::PrepareToDie(Reason);
    }
    LRESULT handleMessage(const TMessage& Message) override {
        if (Message.Msg == ProbeMessage)
            return ++ProbesReceived, 0;
        return TTestAcqCtrlr::handleMessage(Message);
    }
    TargetRef Target() { return Window(); }

    static constexpr std::uint32_t ProbeMessage = 0x7F01;
    bool FailPrepare = false;
    int ProbesReceived = 0;

private:
    TJournal& FJournal;
};

// The view factory of the tests: the controller recorder's views, and the dialogs it made.
class TViewFactoryRecorder : public IAcqCtrlrViewFactory {
public:
    IAcqCtrlrView& AcqCtrlrView() override { return View; }
    TAcqCntnrForms* AcqCntnrForms() override { return nullptr; }
    std::unique_ptr<IInfoDialogView> CreateConnectionInfoDialog() override {
        ++ConnectionDialogsMade;
        return View.CreateInfoDialog({}, true);
    }
    TAcqCtrlrViewRecorder View;
    int ConnectionDialogsMade = 0;
};

// A link whose connect blocks until the test lets it go, as a device hung in a transfer.
struct THangingConnect {
    static inline std::mutex Lock;
    static inline std::condition_variable Released;
    static inline bool Free = false;
    static inline std::atomic<int> Inside{0};
    static std::int32_t Connect(const char*) {
        ++Inside;
        std::unique_lock<std::mutex> lock(Lock);
        Released.wait(lock, [] { return Free; });
        --Inside;
        return 0;
    }
    static void Release() {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Free = true;
        }
        Released.notify_all();
    }
};
class THangingLinkSource : public ILinkEntrySource {
public:
    THangingLinkSource() : FEntries(FFake.Entries()) { FEntries.DeviceConnect = &THangingConnect::Connect; }
    std::int32_t Bind() override { return 1; }
    bool Bound() const override { return true; }
    const TLinkEntries& Entries() const override { return FEntries; }

private:
    TFakeLinkSource FFake;
    TLinkEntries FEntries;
};

class SystemMngrTest : public ::testing::Test {
protected:
    TTempHome FHome;
    FakeClock FClock;
    ScopedClock FUseFake{FClock};
    EventLoop FLoop{FClock};
    TFakeInstrument FDevice;
    TFakeLinkSource FLink;
    TLinkDeviceOps FOps{FLink};
    TViewFactoryRecorder FViews;
    TJournal FJournal;
    std::vector<TAcqCtrlrClass> FMade;  // the classes asked for, in order
    std::optional<TFakeClockDriver> FDriver;
    bool FPaceToRealTime = false;  // set before SetUp starts the driver

    void SetUp() override {
        CloseLogDestination();  // the log opens again in this test's home
        TFakeInstrument::Current = &FDevice;
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        SetMainEventLoop(&FLoop);
        Install(FOps);
        // Moves the clock whenever someone sleeps on it (this thread in DelayMs, a connection).
        // Paced, the clock never runs ahead of real time: for a counterpart that works on real
        // time (the test stand's library), so a loaded machine cannot make its waits time out.
        std::function<void()> pace;
        if (FPaceToRealTime)
            pace = [step = std::chrono::steady_clock::now()]() mutable {
                step += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(step);
            };
        FDriver.emplace(FClock, 10, std::move(pace));
    }

    void TearDown() override {
        if (!ApplicationShuttingDown.load())
            Gui([] { ShutdownSystem(); });
        EXPECT_EQ(CurrentAcqCtrlr, nullptr);
        EXPECT_EQ(CurrentInstrument.load(), nullptr);
        EXPECT_TRUE(KeptThreadsGone()) << "threads left behind";
        FDriver.reset();
        ResetSystemMngr();
        ApplicationShuttingDown = false;
        SetMainEventLoop(nullptr);
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }

    void Install(TLinkDeviceOps& Ops) {
        TSystemMngrSetup setup;
        setup.Views = &FViews;
        setup.LinkOps = &Ops;
        setup.MakeAcqCtrlr = [this](TAcqCtrlrClass Class, IAcqCtrlrView& View, TAcqCntnrForms* Forms,
                                    EventLoop& Loop) -> std::shared_ptr<TfrmCustomAcqCtrlr> {
            FMade.push_back(Class);
            return MakeAcqCtrlr<TJournalCtrlr>(FJournal, View, Forms, Loop);
        };
        InstallSystemMngr(std::move(setup));
    }

    TJournalCtrlr* Ctrlr() { return dynamic_cast<TJournalCtrlr*>(CurrentAcqCtrlr.get()); }

    bool WaitUntil(const std::function<bool()>& Done, std::int64_t FakeLimitMs) {
        return WaitPumpingUntil(FClock, Done, FakeLimitMs);
    }
    // The keeper has let go of its threads (inside Inside; all when null), within half a minute
    // of real time. Its own wait runs on the fake clock, which the driver moves as fast as the
    // waiting thread sleeps: on a loaded two-core run its limit passed before the released
    // thread had been scheduled at all.
    static bool KeptThreadsGone(const void* Inside = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The count first: the keeper's wait names the threads in the log each time it is asked.
        while (!(KeptThreadCount(Inside) == 0 && WaitForKeptThreads(0, Inside))) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The text a call (or a wait) raised; empty when nothing was raised.
    static std::string Raised(const std::function<void()>& Call) {
        try {
            Call();
        } catch (const Exception& E) {
            return E.Message();
        }
        return {};
    }
    static void Gui(const std::function<void()>& Call) {
        const std::string raised = Raised(Call);
        EXPECT_EQ(raised, "") << "raised";
    }
    static std::string LogText() {
        FlushLog();
        std::ifstream in(LogFileName());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void ConnectSimulated() {
        Gui([] { CreateAndConnectInstrument(8, false, 0); });
        ASSERT_TRUE(WaitUntil([] { return CurrentAcqCtrlr != nullptr; }, 10000));
    }
};

TEST_F(SystemMngrTest, Family8IsTheSimulatedInstrumentConnectedAfterItsTwoSecondsThenItsChambersController) {
    const std::int64_t start = FClock.now();
    Gui([] { CreateAndConnectInstrument(8, false, 0); });
    TKSeriesInstr* instr = SystemInstrument();
    ASSERT_NE(instr, nullptr);
    EXPECT_EQ(instr->ClassName(), "TKSeriesSoftInstr");
    EXPECT_EQ(CurrentInstrument.load(), instr);
    EXPECT_EQ(CurrentKSeriesInstrument.load(), instr);
    ASSERT_NE(instr->Filer(), nullptr);
    EXPECT_EQ(instr->Filer()->RegistryPath(), "\\Software\\Veltrix\\Pellion\\");
    EXPECT_EQ(instr->Filer()->GetVariableListFromIndex(0).Section(), "VtKKtSoft_Settings");
    EXPECT_NE(InstrConnectionThread, nullptr);

    ASSERT_TRUE(WaitUntil([] { return CurrentAcqCtrlr != nullptr; }, 10000));
    EXPECT_GE(FClock.now() - start, 2000);
    EXPECT_TRUE(instr->Connected());
    EXPECT_EQ(InstrConnectionThread, nullptr);
    // The simulated instrument reports the four-sensor chamber, which it can drive.
    EXPECT_EQ(FMade, std::vector<TAcqCtrlrClass>{TAcqCtrlrClass::Kt});
    EXPECT_EQ(FJournal, TJournal{"Initialize"});
    EXPECT_EQ(FViews.ConnectionDialogsMade, 0);  // no warnings were collected
}

TEST_F(SystemMngrTest, CreatingTheLoadedFamilyAgainKeepsTheObjectAndItsConnection) {
    ConnectSimulated();
    TKSeriesInstr* instr = SystemInstrument();
    for (std::int32_t family : {5, 8}) {
        Gui([family] { CreateInstrument(family, true, 100); });
        EXPECT_EQ(SystemInstrument(), instr);
        EXPECT_TRUE(instr->Connected());
        EXPECT_FALSE(instr->UseUserDefinedChamber());  // the chamber arguments are not applied
    }
    EXPECT_NE(LogText().find("DIZUInstrObject already initialized"), std::string::npos);
}

TEST_F(SystemMngrTest, AnUnknownFamilyMakesNoInstrumentAndTheConnectionReportsThreadFailed) {
    const std::string raised = Raised([] { CreateAndConnectInstrument(9, false, 0); });
    EXPECT_EQ(raised, "EstablishDIZUConnectionThread unexpectedly terminated");
    EXPECT_EQ(SystemInstrument(), nullptr);
    EXPECT_EQ(CurrentInstrument.load(), nullptr);
    EXPECT_EQ(CurrentAcqCtrlr, nullptr);
    EXPECT_NE(LogText().find("Unknown instrument version. Cannot initialize instrument."), std::string::npos);
}

TEST_F(SystemMngrTest, EachResultCodeRaisesItsTextOrActs) {
    Gui([] { CreateInstrument(4, false, 0); });
    ASSERT_NE(SystemInstrument(), nullptr);
    EXPECT_EQ(SystemInstrument()->ClassName(), "TKSeriesInstr");
    EXPECT_EQ(SystemInstrument()->Filer()->GetVariableListFromIndex(0).Section(), "VtKKt_Settings");
    struct TCase {
        std::int32_t Code;
        std::string Text;
    };
    const std::vector<TCase> cases = {
        {1, TKCommonInstr::FirmwareFileMissingText("K-SeriesDevice.hex")},
        {3, "EstablishDIZUConnectionThread unexpectedly terminated"},
        {4, ""},
        {42, "Unknown EstablishInstrConnectionThread termination ResultCode (42)"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Raised([&] { InstrConnectionTerminated(c.Code, NoInstrFamily); }), c.Text) << c.Code;
        EXPECT_EQ(CurrentAcqCtrlr, nullptr) << c.Code;
    }
}

TEST_F(SystemMngrTest, WhatAThreadsResultRaisesIsShownAsAnErrorAndLogged) {
    TScriptedUserPrompts prompts;
    FDevice.Bcd = 1000;  // it needs its firmware, and the library finds no firmware file
    FDevice.DownloadResult = KSLNK_ERR_FILE_MISSING;
    Gui([] { CreateAndConnectInstrument(4, false, 0); });
    ASSERT_NE(InstrConnectionThread, nullptr);
    const std::string text = "Could not find firmware file. Make sure the file \"K-SeriesDevice.hex\" is in the Pellion "
                             "application folder. Folders searched: " +
                             TKCommonInstr::FirmwareSetFolders().front() + ", " +
                             std::filesystem::path(GetExePath()).parent_path().string() + ".";
    ASSERT_TRUE(WaitUntil([&] { return !prompts.MessageTexts().empty(); }, 60000));
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{text});
    EXPECT_EQ(InstrConnectionThread, nullptr);
    EXPECT_EQ(CurrentAcqCtrlr, nullptr);
    EXPECT_NE(LogText().find(text), std::string::npos);
}

TEST_F(SystemMngrTest, WarningsOfASuccessfulConnectionAreShownAndTheControllerIsStillMade) {
    Gui([] { CreateInstrument(5, false, 0); });
    for (int round = 0; round < 2; ++round) {
        auto thread = std::make_shared<TEstablishInstrConnectionThread>("EstablishConnection_1 test", SystemInstrument());
        thread->LogErrorCallback({"Boot image is old", "Parameter record 2 unreadable"});
        InstrConnectionThread = thread;
        Gui([] { InstrConnectionTerminated(crConnected, NoInstrFamily); });
        EXPECT_EQ(InstrConnectionThread, nullptr);
    }
    std::vector<TRecordedInfoDialog> shown;  // the freed controller shows its own "Information" too
    for (const TRecordedInfoDialog& d : FViews.View.Dialogs)
        if (d.Caption == "Connection Error")
            shown.push_back(d);
    ASSERT_EQ(shown.size(), 2u);
    const TRecordedInfoDialog& dialog = shown.back();
    EXPECT_EQ(dialog.Caption, "Connection Error");
    EXPECT_EQ(dialog.Seconds, 20);
    EXPECT_TRUE(dialog.CopyButton);
    EXPECT_EQ(dialog.Text,
              "Instrument was connected but the following errors were reported during the connection process: \r\n"
              "Boot image is old\r\nParameter record 2 unreadable\r\n"
              "If connection repeatedly fails, please copy this message and email it to support@veltrix.com");
    EXPECT_EQ(FViews.ConnectionDialogsMade, 1);  // made on first use and kept
    EXPECT_EQ(FMade.size(), 2u);
    EXPECT_NE(CurrentAcqCtrlr, nullptr);
}

TEST_F(SystemMngrTest, AChamberTheInstrumentCannotDriveFallsBack) {
    Gui([] { CreateInstrument(5, false, 0); });
    struct TCase {
        std::uint16_t Capability;
        std::int32_t Model;
        TAcqCtrlrClass Expected;
    };
    const std::vector<TCase> cases = {
        {3, 3, TAcqCtrlrClass::Kt},   // compatible
        {2, 3, TAcqCtrlrClass::Km},   // a four-sensor chamber on a one-sensor instrument
        {1, 3, TAcqCtrlrClass::Kz},   // model 0 not compatible either
        {2, 8, TAcqCtrlrClass::Km},   // 8 is taken as 3 first
        {4, 7, TAcqCtrlrClass::KtWithHtcTemps},
    };
    for (const TCase& c : cases) {
        SystemInstrument()->SetChamberCapabilityValue(c.Capability);
        FMade.clear();
        Gui([&] { CreateAcqController(c.Model); });
        EXPECT_EQ(FMade, std::vector<TAcqCtrlrClass>{c.Expected}) << c.Capability << " " << c.Model;
    }
}

TEST_F(SystemMngrTest, AModelNoFallbackServesRaisesAndLeavesNoController) {
    Gui([] { CreateInstrument(5, false, 0); });
    Gui([] { CreateAcqController(3); });
    ASSERT_NE(CurrentAcqCtrlr, nullptr);
    FMade.clear();
    EXPECT_EQ(Raised([] { CreateAcqController(21); }), "Unknown ParsedControlerType");
    EXPECT_TRUE(FMade.empty());
    EXPECT_EQ(CurrentAcqCtrlr, nullptr);  // the old one was freed first
    EXPECT_EQ(FJournal.at(1), "PrepareToDie Initializing. Just a moment....");
}

TEST_F(SystemMngrTest, AResultAfterTheShutdownBeganDoesNothing) {
    Gui([] { CreateInstrument(5, false, 0); });
    ApplicationShuttingDown = true;
    for (std::int32_t code : {1, 3, 5, 99, 42})
        EXPECT_EQ(Raised([code] { InstrConnectionTerminated(code, 4); }), "") << code;
    EXPECT_TRUE(FMade.empty());
    EXPECT_EQ(SystemInstrument()->ClassName(), "TKSeriesSoftInstr");  // result 5 made nothing new
    Gui([] { ShutdownSystem(); });
}

TEST_F(SystemMngrTest, AfterTheShutdownNoConnectionStarts) {
    Gui([] { ShutdownSystem(); });
    Gui([] { StartFindAttachedInstrument(false, 0); });
    EXPECT_EQ(InstrConnectionThread, nullptr);
    Gui([] { CreateAndConnectInstrument(8, false, 0); });
    EXPECT_EQ(InstrConnectionThread, nullptr);
    EXPECT_EQ(SystemInstrument(), nullptr);
}

TEST_F(SystemMngrTest, SelectChamberStoresTheChoiceReplacesTheControllerAndMakesItsContainer) {
    ConnectSimulated();
    SystemInstrument()->SetChamberCapabilityValue(2);
    Gui([] { SelectChamber(0); });
    EXPECT_TRUE(SystemInstrument()->UseUserDefinedChamber());
    EXPECT_EQ(SystemInstrument()->UserDefinedChamberModel(), 0);
    EXPECT_EQ(FMade, (std::vector<TAcqCtrlrClass>{TAcqCtrlrClass::Kt, TAcqCtrlrClass::Km}));
    EXPECT_EQ(FJournal, (TJournal{"Initialize", "PrepareToDie Initializing. Just a moment....",
                                  "freed, container gone, instrument there", "Initialize"}));
    TCSGuard guard(AcqDataCntnrCriticalSection());
    ASSERT_NE(CurrentAcqDataCntnr, nullptr);
    EXPECT_EQ(CurrentAcqDataCntnr->ChamberModel(), 0);
}

TEST_F(SystemMngrTest, ShutdownTakesDownControllerContainerThreadAndInstrumentInOrder) {
    ConnectSimulated();
    Gui([] { CurrentAcqCtrlr->InitializeCurrentAcqDataCntnr(); });
    std::weak_ptr<TAcqDataContainer> container;
    {
        TCSGuard guard(AcqDataCntnrCriticalSection());
        container = CurrentAcqDataCntnr;
        CurrentAcqDataCntnr->SetNoisePriority(7);
    }
    const std::int64_t start = FClock.now();
    Gui([] { ShutdownSystem(); });
    EXPECT_EQ(FJournal, (TJournal{"Initialize", "PrepareToDie Application is shutting down....",
                                  "freed, container there, instrument there"}));
    EXPECT_TRUE(container.expired());
    auto next = MakeAcqDataCntnr<TAcqDataContainerKm>(4);  // the next start reads what was written
    next->ReadSettingsFromRegistry();
    EXPECT_EQ(next->NoisePriority(), 7);
    EXPECT_EQ(CurrentInstrument.load(), nullptr);
    EXPECT_EQ(SystemInstrument(), nullptr);
    EXPECT_GE(FClock.now() - start, 51 * 20);  // the pumped second
    // Every thread ended by itself: no step waited out its ten seconds. (The clock runs while
    // the GUI thread waits, so a loaded machine's slow thread lengthens the shutdown on it.)
    EXPECT_LT(FClock.now() - start, FreeInstrumentWaitMs);
    EXPECT_EQ(LogText().find("kept until the threads still inside it have returned"), std::string::npos);
}

TEST_F(SystemMngrTest, AFailingStepDoesNotStopTheShutdown) {
    ConnectSimulated();
    Gui([] { CurrentAcqCtrlr->InitializeCurrentAcqDataCntnr(); });
    Ctrlr()->FailPrepare = true;
    Gui([] { ShutdownSystem(); });
    EXPECT_EQ(FJournal.at(1), "PrepareToDie Application is shutting down....");
    EXPECT_FALSE(CurrentAcqDataCntnrExists());
    EXPECT_EQ(CurrentInstrument.load(), nullptr);
    EXPECT_NE(LogText().find("the controller failed to stop"), std::string::npos);
    EXPECT_EQ(CurrentAcqCtrlr, nullptr);  // let go all the same, after one more try
    EXPECT_EQ(FJournal, (TJournal{"Initialize", "PrepareToDie Application is shutting down....",
                                  "PrepareToDie Closing acquisition controller....",
                                  "freed, container there, instrument there"}));
}

TEST_F(SystemMngrTest, MessagesToAFreedControllerAreDropped) {
    ConnectSimulated();
    TargetRef target = Ctrlr()->Target();
    ASSERT_TRUE(SafePostMessage(target, TJournalCtrlr::ProbeMessage, 0, 0));
    Gui([] { FreeAcqController("Initializing. Just a moment...."); });
    EXPECT_EQ(CurrentAcqCtrlr, nullptr);
    EXPECT_TRUE(target.expired());
    EXPECT_FALSE(SafePostMessage(target, TJournalCtrlr::ProbeMessage, 0, 0));
    FLoop.processPending();
    EXPECT_EQ(FJournal.back(), "freed, container gone, instrument there");
}

TEST_F(SystemMngrTest, AHungConnectionLeavesTheInstrumentToTheKeeperAndShutdownReturnsInItsBounds) {
    THangingLinkSource hanging;
    TLinkDeviceOps ops(hanging);
    Install(ops);
    THangingConnect::Free = false;
    Gui([] { CreateAndConnectInstrument(4, false, 0); });
    ASSERT_TRUE(WaitUntil([] { return THangingConnect::Inside.load() == 1; }, 10000));
    const void* inside = SystemInstrument();
    const std::int64_t start = FClock.now();
    Gui([] { ShutdownSystem(); });
    // KillThread's ten seconds, FreeInstrument's ten and the pumped second.
    EXPECT_LE(FClock.now() - start, 10000 + FreeInstrumentWaitMs + 1500);
    EXPECT_EQ(CurrentInstrument.load(), nullptr);
    EXPECT_EQ(KeptThreadCount(inside), 1u);
    EXPECT_NE(LogText().find("kept until the threads still inside it have returned"), std::string::npos);
    THangingConnect::Release();  // the keeper frees the instrument once the thread is out
    EXPECT_TRUE(KeptThreadsGone(inside));
}

// The test stand's instrument, attached without its firmware: the manager makes the real
// instrument class, which downloads the firmware on connect. The library re-enumerates the
// device on its own clock, so these take real time.
class SystemMngrStandTest : public SystemMngrTest {
protected:
    TTestStandLink FStand;
    TLinkDeviceOps FStandOps{FStand};
    // Paced to real time, the fake clock never runs ahead of the library's own waits.
    static constexpr std::int64_t Bound = 120000;

    void SetUp() override {
        FPaceToRealTime = true;
        SystemMngrTest::SetUp();
        Install(FStandOps);
        FirmwareBesideProgram("K-SeriesDevice.hex");
        ASSERT_EQ(FStand.Bind(), 1);
        ASSERT_TRUE(FStand.Attach(false));
    }
    void TearDown() override {
        Gui([] { ShutdownSystem(); });
        SystemMngrTest::TearDown();
    }
    void ExpectConnectedWithFirmwareAndController() {
        ASSERT_TRUE(WaitUntil([] { return SystemInstrument() != nullptr; }, Bound));
        EXPECT_EQ(SystemInstrument()->ClassName(), "TKSeriesInstr");
        // A failed connect ends its thread without a controller; what it raised is in the log.
        ASSERT_TRUE(WaitUntil([] { return CurrentAcqCtrlr != nullptr || InstrConnectionThread == nullptr; }, Bound));
        ASSERT_NE(CurrentAcqCtrlr, nullptr) << LogText();
        EXPECT_TRUE(SystemInstrument()->Connected());
        EXPECT_TRUE(FStandOps.FirmwareRunning());  // attached without it: the connect downloaded it
        // The stand's instrument holds no parameter records: it drives only the entry chamber.
        EXPECT_EQ(SystemInstrument()->ChamberCapability(), 0);
        EXPECT_EQ(FMade, std::vector<TAcqCtrlrClass>{TAcqCtrlrClass::Kz});
    }
};

TEST_F(SystemMngrStandTest, SearchResult5WithTheBlankControllersFamilyMakesAndConnectsTheRealInstrument) {
    Gui([] { InstrConnectionTerminated(crInstrumentFound, DeviceFamilyBlankController); });
    ExpectConnectedWithFirmwareAndController();
}

TEST_F(SystemMngrStandTest, TheSearchFindsTheInstrumentAndTheFoundOneKeepsTheChamberChoice) {
    Gui([] { StartFindAttachedInstrument(true, 0); });
    ASSERT_NE(InstrConnectionThread, nullptr);
    ExpectConnectedWithFirmwareAndController();
    EXPECT_TRUE(SystemInstrument()->UseUserDefinedChamber());
}

} // namespace
} // namespace pellion::testing
