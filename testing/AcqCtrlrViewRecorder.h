/*
 * Implements each window factory of the controller's view interface with plain records that a test
 * reads back, and offers the user's actions as calls the test makes: CloseLastDialog,
 * CloseSweepChoice and OnContainerCloseQuery. Created dialogs, temperature warnings and setup
 * forms hold a reference to the recorder and update its live counts and pointers from their
 * constructors and destructors, so the recorder must outlive every object it hands out.
 * Hardware-parameter records and service windows sit in deques, because appending at the back
 * keeps earlier elements in place, so references handed out stay valid. At most one sweep choice
 * window exists at a time.
 */
#pragma once
// Test stand-in for the acquisition controller's windows: records what the controller shows
// (the monitor's life, every information dialog with its caption, text, count-down and copy
// button, the system parameters window) and answers the system parameters window with OK.
// GUI thread only, as the windows.

#include "acquisition/control/controllers/UAcqCtrlrView.h"
#include "acquisition/control/controllers/UAcqMonitorModel.h"
#include "acquisition/control/dialogs/UInfoDialogModel.h"
#include "common/UCmnUtilMessages.h"
#include "testing/FakeAutoCtrlWindow.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace pellion::testing {

// One entry per message shown: SetInfoMessage on a created dialog appends one with Transient
// false, and ShowTransientInfoDialog appends one with CopyButton false and Transient true; a
// dialog told twice leaves two entries.
struct TRecordedInfoDialog {
    std::string Caption;
    std::string Text;
    std::int32_t Seconds = 0;
    bool CopyButton = false;
    bool Transient = false;  // a dialog of its own, freed by itself
};

class TAcqCtrlrViewRecorder : public IAcqCtrlrView {
public:
    // ---- monitor
    void CreateMonitor(TAcqMonitorModel& Model) override {
        ++MonitorsCreated;
        // Only the latest model is kept; ReleaseMonitor clears it but leaves MonitorShown as
        // Show/HideMonitor last set it.
        Monitor = &Model;
    }
    void ReleaseMonitor() override { Monitor = nullptr; }
    void ShowMonitor() override { MonitorShown = true; }
    void HideMonitor() override { MonitorShown = false; }
    bool MonitorVisible() const override { return MonitorShown; }

    // ---- information dialogs
    std::unique_ptr<IInfoDialogView> CreateInfoDialog(TargetRef CloseHandler, bool ShowCopyButton) override {
        // Only grows; InfoDialogsLive, changed by the dialog's constructor and destructor, tells
        // how many the controller still holds.
        ++InfoDialogsCreated;
        // The dialog makes itself LastDialog in its constructor, so the newest created dialog is
        // the one CloseLastDialog acts on, even before any message is set on it.
        return std::make_unique<TDialog>(*this, std::move(CloseHandler), ShowCopyButton);
    }
    void ShowTransientInfoDialog(const std::string& Caption, const std::string& Text, std::int32_t Seconds) override {
        // No object and no close handler exist for these, so CloseLastDialog never reaches them.
        Dialogs.push_back({Caption, Text, Seconds, false, true});
    }
    // The dialog shown last closes as the user's click closes it: it tells its close handler.
    bool CloseLastDialog() {
        // False when the newest dialog is gone or its handler's target has expired; if the newest
        // is destroyed while an older one lives, LastDialog stays null rather than falling back to
        // the older one.
        if (!LastDialog || LastDialog->Handler.expired())
            return false;
        // The result is whether SafePostMessage took the message.
        return SafePostMessage(LastDialog->Handler, WM_INFO_DIALOG_CLOSED, 0, 0);
    }

    // ---- system parameters
    struct THardwareParamsRecord {
        bool ForInstrument = false;
        bool ForFile = false;
        bool AllowModification = false;
        bool Shown = false;
    };
    std::unique_ptr<IHardwareParametersView> CreateHardwareParamsForm() override {
        // The record is appended before the window is built so the window can bind to it; it stays
        // in the deque after the window is destroyed.
        HardwareParams.emplace_back();
        return std::make_unique<THardwareParams>(HardwareParams.back());
    }

    // ---- the sweep-frequency choice
    ISweepFreqUserSelectView* ShowSweepFreqUserSelect(TSweepFreqChoiceCallback OnClose) override {
        ++SweepChoicesShown;
        // Replaces any open choice window, dropping it and its callback without calling it; the
        // returned pointer is valid until the next show or close.
        FSweepChoice = std::make_unique<TSweepChoice>();
        FSweepChoice->OnClose = std::move(OnClose);
        return FSweepChoice.get();
    }
    // The user closes the open choice window (a frequency, or "Use max peak" with none).
    bool CloseSweepChoice(bool Chosen, double Freq) {
        if (!FSweepChoice)
            return false;
        // Moved out before the callback runs, so a callback that shows a new choice installs it in
        // FSweepChoice untouched, while the old window lives until this call returns.
        std::unique_ptr<TSweepChoice> window = std::move(FSweepChoice);
        window->OnClose(Chosen, Freq);
        return true;
    }
    int SweepChoicesShown = 0;
    std::vector<double> SweepChoiceFreqsShown() const {
        // Once the choice is closed its frequencies go with the window, and this gives an empty
        // list.
        return FSweepChoice ? FSweepChoice->Shown : std::vector<double>{};
    }

    // ---- temperature windows
    std::unique_ptr<ITempControlTurnedOffView> CreateTempControlTurnedOff(TargetRef MessageHandler) override {
        // Only grows; TempWarningsLive follows each warning's constructor and destructor.
        ++TempWarningsCreated;
        return std::make_unique<TTempWarning>(*this, std::move(MessageHandler));
    }
    TModalResult ShowTempControlDialog(TTempControlDialogData& Data) override {
        // The data is recorded as the controller passed it, before any answer changes it.
        TempDialogsShown.push_back(Data);
        // Only an OK answer overwrites the caller's data with TempDialogEntries; any other answer
        // leaves it as passed.
        if (TempDialogAnswer == mrOk)
            Data = TempDialogEntries;
        return TempDialogAnswer;
    }
    int TempWarningsCreated = 0;
    int TempWarningsLive = 0;
    int TempWarningFronts = 0;
    std::vector<std::string> TempWarningTexts;
    std::vector<TTempControlDialogData> TempDialogsShown;
    // Cancel by default, so a test that sets nothing sees the dialog dismissed and the data
    // unchanged.
    TModalResult TempDialogAnswer = mrCancel;
    TTempControlDialogData TempDialogEntries;  // what the user enters when the answer is OK

    // ---- the chamber models' windows
    // The setup window as a record: it shows once initialised and keeps what it was told.
    struct TSetupForm : ISetupMeasurementsForm {
        // The newest form takes the owner's SetupForm slot on construction.
        explicit TSetupForm(TAcqCtrlrViewRecorder& Owner) : FOwner(Owner) { FOwner.SetupForm = this; }
        ~TSetupForm() override {
            // Cleared only if this form still holds the slot, so destroying an older form leaves a
            // newer one registered; destroying the newest leaves null even if an older one lives.
            if (FOwner.SetupForm == this)
                FOwner.SetupForm = nullptr;
        }
        TSetupMeasChoices Choices() const override { return Stored; }
        void SetChoices(const TSetupMeasChoices& Value) override { Stored = Value; }
        void InitializeForm(TargetRef Handle, TSetupMeasPage Page) override {
            CtrlrHandle = std::move(Handle);
            ActivePage = Page;
            // Showing() becomes true only here; nothing in the form sets it back.
            Shown = true;
        }
        void ShowXtalTab() override { XtalTab = true; }
        void ShowTempTab() override { TempTab = true; }
        void SetOnClickedSweepChart(TOnClickedSweepChart Handler) override { OnClick = std::move(Handler); }
        bool Showing() const override { return Shown; }
        bool Busy() const override { return IsBusy; }
        void FindAllClick() override { ++FindAllClicks; }
        void FinishPendingEdits() override { ++FinishedEdits; }
        void InitiateFormForNewSearch(std::int32_t ResToFind) override {
            NewSearches.push_back(ResToFind);
            // A new search marks the form busy until SetBusy(false) is called.
            IsBusy = true;
        }
        void SetBusy(bool Value) override { IsBusy = Value; }
        void AddNewSweepValue(const TCaptureItem&) override { ++SweepValues; }
        void AddSweepPeakValue(double PeakFreq, double PeakAmp) override { Peaks.push_back({PeakFreq, PeakAmp}); }
        void PlotDecayFit(const TCaptureItem&) override { ++DecayPlots; }
        // Calls the tests do not inspect are accepted and dropped.
        void DisplayResToBeFound(std::int32_t) override {}
        void ClearSweepChart() override {}
        void ClearDecayChart() override {}
        void SetSweepChartMinMax(double, double) override {}

        TAcqCtrlrViewRecorder& FOwner;
        TSetupMeasChoices Stored;
        TargetRef CtrlrHandle;
        TSetupMeasPage ActivePage = TSetupMeasPage::smpTemperature;
        bool Shown = false, XtalTab = false, TempTab = false, IsBusy = false;
        TOnClickedSweepChart OnClick;
        int FindAllClicks = 0, SweepValues = 0, DecayPlots = 0, FinishedEdits = 0;
        std::vector<std::int32_t> NewSearches;
        std::vector<std::pair<double, double>> Peaks;  // frequency, amplitude
    };
    std::unique_ptr<ISetupMeasurementsForm> CreateSetupMeasurementsForm(IFindResonancesCtrlr& Ctrlr,
                                                                        IAcqCtrlrTemperature* TempCtrlr) override {
        ++SetupFormsCreated;
        // Only the latest creation's controller and temperature interface are kept; TempCtrlr is
        // stored as given, null included.
        SetupFormCtrlr = &Ctrlr;
        SetupFormTemperature = TempCtrlr;
        return std::make_unique<TSetupForm>(*this);
    }
    TSetupForm* SetupForm = nullptr;  // the live one
    int SetupFormsCreated = 0;
    IFindResonancesCtrlr* SetupFormCtrlr = nullptr;
    IAcqCtrlrTemperature* SetupFormTemperature = nullptr;

    // The service window as a record; Release ends it (the recorder keeps its record).
    struct TServiceWindow : IAdvKSeriesAnalysisView {
        void SetManagerHandle(TargetRef Value) override { Manager = std::move(Value); }
        void SetSetupForCalibration(bool Value) override { ForCalibration = Value; }
        double CalibrationXtalFreq() const override { return 5e6; }
        std::int32_t Tag() const override { return FTag; }
        void SetTag(std::int32_t Value) override { FTag = Value; }
        void Show() override { ++Shows; }
        // Release only marks the record; the element stays in ServiceWindows, so the pointer
        // handed out remains readable.
        void Release() override { Released = true; }
        TargetRef Manager;
        bool ForCalibration = false;
        bool Released = false;
        int Shows = 0;
        std::int32_t FTag = 0;
    };
    IAdvKSeriesAnalysisView* CreateAdvKSeriesAnalysis(IAcqCtrlrServiceMeasure& Measure,
                                                      IAcqCtrlrTemperature& Temperature) override {
        ServiceMeasure = &Measure;
        ServiceTemperature = &Temperature;
        ServiceWindows.emplace_back();
        // The controller gets a raw pointer into the deque and no ownership; later emplace_back
        // calls leave this element in place.
        return &ServiceWindows.back();
    }
    std::deque<TServiceWindow> ServiceWindows;  // stable while the controller holds one
    IAcqCtrlrServiceMeasure* ServiceMeasure = nullptr;
    IAcqCtrlrTemperature* ServiceTemperature = nullptr;

    // The auto-program window: a fake the test may reach while the controller owns it.
    std::unique_ptr<IAutoCtrlWindow> CreateAutoCtrlWindow() override {
        auto window = std::make_unique<TFakeAutoCtrlWindow>();
        // Ownership goes to the controller; AutoWindow is not cleared when the window is
        // destroyed, so the test may use it only while the controller holds it.
        AutoWindow = window.get();
        return window;
    }
    void ShowLiqHndlrContainer(IAutoCtrlWindow& Window, std::function<void()> OnCloseQuery) override {
        ++ContainerShows;
        ContainerHolds = &Window;
        // Shows the window passed in, which need not be the one AutoWindow points to.
        Window.ShowWindow();
        OnContainerCloseQuery = std::move(OnCloseQuery);
    }
    void ReleaseLiqHndlrContainer(IAutoCtrlWindow& Window) override {
        Window.HideWindow();
        ContainerHolds = nullptr;
        // After release the close query is empty, so a test must check it before calling it.
        OnContainerCloseQuery = nullptr;
    }
    TFakeAutoCtrlWindow* AutoWindow = nullptr;
    IAutoCtrlWindow* ContainerHolds = nullptr;
    int ContainerShows = 0;
    std::function<void()> OnContainerCloseQuery;  // the user's close of the container window

    TAcqMonitorModel* Monitor = nullptr;
    int MonitorsCreated = 0;
    bool MonitorShown = false;
    int InfoDialogsCreated = 0;
    // A nonzero count once the controller is done means a dialog it created is still held.
    int InfoDialogsLive = 0;
    std::vector<TRecordedInfoDialog> Dialogs;
    std::deque<THardwareParamsRecord> HardwareParams;  // stable while a window refers to its record

private:
    // Holds no message itself: each SetInfoMessage appends to the owner's Dialogs with this
    // dialog's copy-button choice.
    struct TDialog : IInfoDialogView {
        TDialog(TAcqCtrlrViewRecorder& Owner, TargetRef CloseHandler, bool Copy)
            : FOwner(Owner), Handler(std::move(CloseHandler)), CopyButton(Copy) {
            ++FOwner.InfoDialogsLive;
            FOwner.LastDialog = this;
        }
        ~TDialog() override {
            --FOwner.InfoDialogsLive;
            if (FOwner.LastDialog == this)
                FOwner.LastDialog = nullptr;
        }
        void SetInfoMessage(const std::string& Caption, const std::string& Text, std::int32_t Seconds) override {
            FOwner.Dialogs.push_back({Caption, Text, Seconds, CopyButton, false});
        }
        TAcqCtrlrViewRecorder& FOwner;
        TargetRef Handler;
        bool CopyButton;
    };
    struct THardwareParams : IHardwareParametersView {
        explicit THardwareParams(THardwareParamsRecord& Record) : FRecord(Record) {}
        void SetCurrentInstr(bool AllowModification) override {
            FRecord.ForInstrument = true;
            // Each setter marks which kind of window it was set up as; the later call's
            // AllowModification wins.
            FRecord.AllowModification = AllowModification;
        }
        void SetCurrentMeasFile(bool AllowModification) override {
            FRecord.ForFile = true;
            FRecord.AllowModification = AllowModification;
        }
        void SetInstr(TKCommonInstr*) override {}
        TModalResult ShowModal() override {
            // Answers OK with no user input, after marking the record as shown.
            FRecord.Shown = true;
            return mrOk;
        }
        THardwareParamsRecord& FRecord;
    };

    struct TTempWarning : ITempControlTurnedOffView {
        TTempWarning(TAcqCtrlrViewRecorder& Owner, TargetRef Handler) : FOwner(Owner), FHandler(std::move(Handler)) {
            ++FOwner.TempWarningsLive;
        }
        ~TTempWarning() override { --FOwner.TempWarningsLive; }
        // Every message is appended, so repeated updates of one warning show as several texts.
        void SetMessage(const std::string& Message) override { FOwner.TempWarningTexts.push_back(Message); }
        void BringToFront() override { ++FOwner.TempWarningFronts; }
        TAcqCtrlrViewRecorder& FOwner;
        TargetRef FHandler;
    };

    struct TSweepChoice : ISweepFreqUserSelectView {
        // Every displayed frequency is kept in order, duplicates included.
        void DisplayFreq(double Freq) override { Shown.push_back(Freq); }
        TSweepFreqChoiceCallback OnClose;
        std::vector<double> Shown;
    };
    std::unique_ptr<TSweepChoice> FSweepChoice;

    // Points to the newest live TDialog, kept by TDialog's constructor and destructor; null once
    // that dialog is gone.
    TDialog* LastDialog = nullptr;
};

} // namespace pellion::testing
