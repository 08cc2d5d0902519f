/*
 * Keeps the state of the measurement setup window and answers its clicks; the window only shows
 * it. The controller drives a search through InitiateFormForNewSearch, the sweep and decay feeds
 * and SetBusy; SetBusy(false) restores the choices, refills the grid and may post the start
 * request. Choices are stored at once but reach the controls only when the window's own message is
 * handled. Each read of the current container takes its lock for a short block and releases it
 * before the view is told or a dialog opens.
 */
#include "acquisition/control/setup/USetupMeasurementsModel.h"

#include "acquisition/control/setup/USetupMeasMessages.h"
#include "acquisition/control/setup/UXtalSettingsModel.h"  // WM_XTAL_SETTINGS_CHANGED
#include "acquisition/core/capture/UCaptureItem.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"
#include "common/UUserPrompts.h"

#include <cmath>

namespace pellion {

namespace {

// The diagnostics name of the window's container locks.
constexpr std::int32_t SetupMeasLockPos = 1160;

// The answers of the export question.
constexpr std::int32_t mrJustFnDs = 100;
constexpr std::int32_t mrJustSweeps = 101;
constexpr std::int32_t mrBoth = 102;

// A series' values change under its chart's lock when it is on a chart, and draw once after.
class TSeriesChange {
public:
    // Takes the chart's lock only when the series sits on a chart; a series without one is changed
    // without a lock.
    explicit TSeriesChange(TLineSeries& Series) : FSeries(Series) {
        if (TVtChart* chart = Series.ParentChart())
            FGuard = std::make_unique<TCSGuardEx>(chart->CSLock(), ChartLockReportMs);
        FSeries.BeginUpdate();
    }
    // EndUpdate runs while the chart lock is still held, so the change is closed before other
    // threads can reach the chart.
    ~TSeriesChange() {
        FSeries.EndUpdate();
        FGuard.reset();
    }
    TSeriesChange(const TSeriesChange&) = delete;
    TSeriesChange& operator=(const TSeriesChange&) = delete;

private:
    TLineSeries& FSeries;
    std::unique_ptr<TCSGuardEx> FGuard;
};

// Every series of the window is set up here and plotted against the left axis.
void SetUpSeries(TLineSeries& Series, const char* Title, TColor Color) {
    Series.SetTitle(Title);
    Series.SetSeriesColor(Color);
    Series.SetVertAxis(TVertAxis::aLeftAxis);
}

// Checks a negative index before the unsigned cast. Example: Index -1 gives false, and Index 3
// with three values gives false.
bool ValidIndex(const TDoubleArray& Values, std::int32_t Index) {
    return Index >= 0 && std::size_t(Index) < Values.size();
}

// Each answer value is matched again in AskWhatToExport; Cancel and any other result mean no
// export.
TTaskDialog ExportQuestion() {
    TTaskDialog d;
    d.Kind = TMsgDlgType::mtConfirmation;
    d.Caption = "What to include in export?";
    d.Text = "What do you want to include in the export? If you choose Both, then two files will be created.";
    d.Buttons = {{"Just found FnD values", mrJustFnDs}, {"Just Sweeps", mrJustSweeps}, {"Both", mrBoth},
                 {"Cancel", mrCancel}};
    d.DefaultIndex = 2;
    d.CancelResult = mrCancel;
    return d;
}

} // namespace

// The window's own address for WM_APPLY_SETUP_CHOICES; gone with the model.
class TSetupMeasurementsModel::TTarget : public MessageTarget {
public:
    TTarget(EventLoop& Loop, TSetupMeasurementsModel& Model) : MessageTarget(Loop), FModel(Model) {}
    // Other messages are ignored; every message returns 0.
    LRESULT handleMessage(const TMessage& Message) override {
        if (Message.Msg == WM_APPLY_SETUP_CHOICES)
            FModel.ApplyChoicesToControls();
        else if (Message.Msg == WM_XTAL_SETTINGS_CHANGED)
            FModel.FillResultGrid(-1);
        return 0;
    }

private:
    TSetupMeasurementsModel& FModel;
};

TSetupMeasurementsModel::TSetupMeasurementsModel(EventLoop& Loop, IFindResonancesCtrlr& Ctrlr,
                                                 ISetupMeasurementsView* View)
    : FLoop(Loop), FCtrlr(Ctrlr), FView(View), FTarget(std::make_shared<TTarget>(Loop, *this)) {
    SetUpSeries(fsSweep, "Amplitude", SweepSeriesColor);
    SetUpSeries(fsDecayFit, "Fit", DecayFitSeriesColor);
    SetUpSeries(fsDecayMeas, "Measured  ", DecayMeasSeriesColor);
    SetUpSeries(fsDecayRes, "Residual", DecayResSeriesColor);
}

TSetupMeasurementsModel::~TSetupMeasurementsModel() = default;

TargetRef TSetupMeasurementsModel::MessageTarget() const { return FTarget; }

// The posted apply picks up the choices the controller sets right after creation. SetBusy(false)
// also applies them at once; no start request follows, because the flag is still false.
void TSetupMeasurementsModel::FormCreate() {
    FControls.AutostartPrimingVisible = FCtrlr.AutoLiqHndlrAvailable(nullptr);
    FillComboItems();
    PostApplyChoices();  // the controller sets the choices right after creation
    SetBusy(false);
}

// Does nothing when there is no current container.
void TSetupMeasurementsModel::FormDestroy() {
    TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, false);
    if (guard.Container())
        guard.Container()->WriteSettingsToRegistry();
}

// Sensors are listed from "1", and resonances as the overtone ordinals of the first sensor only.
// Example: two sensors with overtones 3 and 5 give "1", "2" and "3rd", "5th". With no container
// the lists stay empty and both indexes keep their earlier values.
void TSetupMeasurementsModel::FillComboItems() {
    FControls.XtalItems.clear();
    FControls.ResItems.clear();
    TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, true);
    if (!guard.Container())
        return;
    const TXtals& xtals = guard.Container()->Xtals();
    for (std::int32_t x = 0; x < xtals.Count(); ++x)
        FControls.XtalItems.push_back(IntToStr(x + 1));
    if (xtals.Count() > 0)
        for (const auto& res : xtals.Items(0).Resonances())
            FControls.ResItems.push_back(IntToOrdinal(res->Overtone()));
    FControls.XtalItemIndex = FControls.XtalItems.empty() ? -1 : 0;
    FControls.ResItemIndex = FControls.ResItems.empty() ? -1 : 0;
}

// ---- Choices

void TSetupMeasurementsModel::SetChoices(const TSetupMeasChoices& Value) {
    FChoices = Value;
    // The controls change later, when the loop delivers the message, not during this call.
    PostApplyChoices();
}

void TSetupMeasurementsModel::PostApplyChoices() { FLoop.post(FTarget, TMessage(WM_APPLY_SETUP_CHOICES, 0, 0)); }

void TSetupMeasurementsModel::ApplyChoicesToControls() {
    FControls.XtalItemIndex = FChoices.SpecificXtalToFindItemIndex;
    FControls.ResItemIndex = FChoices.SpecificResToFindItemIndex;
    FControls.AutostartMeasurementChecked = FChoices.AutostartMeasurement;
    // Priming shows checked and enabled only together with autostart. Example: priming true and
    // autostart false give an unchecked, disabled box, while FChoices keeps priming true.
    FControls.AutostartPrimingChecked = FChoices.AutostartPriming && FChoices.AutostartMeasurement;
    FControls.AutostartPrimingEnabled = FChoices.AutostartMeasurement;
    FControls.OnlySweepUnfoundChecked = FChoices.OnlySweepUnfoundRes;
    if (!FBusy) {  // a search in progress keeps its "Stop"
        // "&&" shows a single ampersand in the button text.
        FControls.FindAllCaption = FChoices.AutostartMeasurement ? "Find && Run" : "Find all";
        FControls.FindSpecificCaption = "Find";
    }
    if (FView)
        FView->ControlsChanged();
}

void TSetupMeasurementsModel::SelectXtalItem(std::int32_t Index) {
    FChoices.SpecificXtalToFindItemIndex = Index;
    PostApplyChoices();
}

void TSetupMeasurementsModel::SelectResItem(std::int32_t Index) {
    FChoices.SpecificResToFindItemIndex = Index;
    PostApplyChoices();
}

void TSetupMeasurementsModel::SetOnlySweepUnfoundRes(bool Value) {
    FChoices.OnlySweepUnfoundRes = Value;
    PostApplyChoices();
}

void TSetupMeasurementsModel::SetAutostartMeasurement(bool Value) {
    FChoices.AutostartMeasurement = Value;
    PostApplyChoices();
}

// No apply is posted, so the controls show this only at the next apply.
void TSetupMeasurementsModel::SetAutostartPriming(bool Value) { FChoices.AutostartPriming = Value; }

// ---- Searching

void TSetupMeasurementsModel::FindClick(bool All) {
    // While busy both buttons read "Stop", and either one stops the search.
    if (FBusy)
        FCtrlr.StopFindResonances();
    else
        FindResonances(All);
}

void TSetupMeasurementsModel::FindResonances(bool All) {
    // Cleared first, so a specific search never leads to the start request.
    FStartAcqWhenNotBusyIfAllFound = false;
    std::int32_t resToFind;
    if (All) {
        FStartAcqWhenNotBusyIfAllFound = FChoices.AutostartMeasurement;
        // -2 asks to sweep only the unfound resonances, and -1 asks for all of them.
        resToFind = FChoices.OnlySweepUnfoundRes ? -2 : -1;
    } else {
        resToFind = SpecificResIndex();
    }
    FCtrlr.StartFindResonancesWithFeedback(resToFind);
}

// The resonance combo lists the first sensor's overtones, but its index is applied to the chosen
// sensor. Example: sensor item 1 and resonance item 1 give the flat index of the second resonance
// of the second sensor.
std::int32_t TSetupMeasurementsModel::SpecificResIndex() const {
    TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, true);
    if (!guard.Container())
        return 0;
    const TXtals& xtals = guard.Container()->Xtals();
    const std::int32_t x = FControls.XtalItemIndex, r = FControls.ResItemIndex;
    if (x < 0 || x >= xtals.Count() || r < 0 || r >= xtals.Items(x).Resonances().Count())
        return 0;
    return xtals.Items(x).Resonances().Items(r).ResIndex();
}

void TSetupMeasurementsModel::InitiateFormForNewSearch(std::int32_t ResToFind) {
    (void)ResToFind;  // the searching row is shown when each resonance's sweep starts
    // The charts are cleared and the grid is filled without a searching row before the buttons
    // turn to "Stop".
    ClearSweepChart();
    ClearDecayChart();
    FillResultGrid(-1);
    SetBusy(true);
}

void TSetupMeasurementsModel::SetBusy(bool Value) {
    // FBusy must be set first: UpdateSaveEnabled and the caption branch of ApplyChoicesToControls
    // both read it.
    FBusy = Value;
    FControls.ChoicesEnabled = !Value;
    UpdateSaveEnabled();
    FControls.BusyCursor = Value;
    FControls.XtalSettingsEnabled = !Value;
    // Going busy only updates the controls; the grid and the choices are left as they are.
    if (Value) {
        FControls.FindAllCaption = FControls.FindSpecificCaption = "Stop";
        if (FView)
            FView->ControlsChanged();
        return;
    }
    ApplyChoicesToControls();
    FillResultGrid(-1);
    if (FStartAcqWhenNotBusyIfAllFound) {
        // Once per search: the controller checks that all were found and asks about the rest.
        FStartAcqWhenNotBusyIfAllFound = false;
        // The parameter is 1 when priming should also start.
        SafePostMessage(FManagerHandle, WM_START_ACQUIRE_REQUEST, FChoices.AutostartPriming ? 1 : 0, 0);
    }
}

void TSetupMeasurementsModel::UpdateSaveEnabled() {
    bool hasData = false;
    {
        TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, true);
        // The lock is released before SaveEnabled is set.
        if (guard.Container())
            hasData = guard.Container()->HasSweepsToSave() || guard.Container()->HasFoundResonance();
    }
    FControls.SaveEnabled = !FBusy && hasData;
}

void TSetupMeasurementsModel::AddNewSweepValue(const TCaptureItem& CapItem) {
    const TDoubleArray& freqs = CapItem.SweepFreqs();
    const TDoubleArray& amps = CapItem.SweepAmplitudes();
    const std::int32_t i = CapItem.SweepIndex();
    // Index 0 starts a new sweep. The chart is cleared, the axis is set from the first to the last
    // frequency, and the resonance's row is marked as searching.
    if (i == 0) {
        ClearSweepChart();
        if (!freqs.empty())
            SetSweepRange(freqs.front(), freqs.back());
        DisplayResToBeFound(CapItem.ResIndex());
    }
    // A point the item does not hold has nothing to draw.
    if (!ValidIndex(freqs, i) || !ValidIndex(amps, i))
        return;
    TSeriesChange change(fsSweep);
    fsSweep.AddXY(freqs[std::size_t(i)], amps[std::size_t(i)]);
}

void TSetupMeasurementsModel::AddSweepPeakValue(double PeakFreq, double PeakAmp) {
    // The peak is added to the same series as the sweep points.
    TSeriesChange change(fsSweep);
    fsSweep.AddXY(PeakFreq, PeakAmp);
}

void TSetupMeasurementsModel::PlotDecayFit(const TCaptureItem& CapItem) {
    SetChartText(CapItem.XtalIndex(), CapItem.ResWC().Overtone());
    ClearDecayChart();
    const TKRSeriesMeasData& data = CapItem.MeasData;
    // The measured points run over the good range, clamped to the arrays. Example:
    // FirstGoodDecayPoint -3 starts at 0, and LastGoodDecayPoint 500 with 200 points stops at 199.
    const std::int32_t first = std::max(0, data.FirstGoodDecayPoint);
    const std::int32_t last = std::min(data.LastGoodDecayPoint, std::int32_t(data.DecayCurveX.size()) - 1);
    {
        TSeriesChange change(fsDecayMeas);
        for (std::int32_t i = first; i <= last && ValidIndex(data.DecayCurveY, i); ++i)
            fsDecayMeas.AddXY(data.DecayCurveX[std::size_t(i)] * 1000, data.DecayCurveY[std::size_t(i)]);
    }
    const TResonanceSettings& res = CapItem.ResWC();
    const double d = res.FittedD();
    // The fit and residual are drawn only for usable parameters and a positive or NaN D. Example:
    // D = 0 draws nothing, while D = NaN draws both.
    if (!res.FitParamsOK() || !(d > 0 || std::isnan(d)))
        return;
    TSeriesChange fit(fsDecayFit);
    TSeriesChange residual(fsDecayRes);
    // Example: first 5 with 100 fitted points runs i from 5 to 104. The loop stops at the first
    // index that any of the three arrays lacks.
    const std::int32_t end = first + res.FittedDecayPoints();
    for (std::int32_t i = first; i < end; ++i) {
        if (!ValidIndex(data.DecayCurveX, i) || !ValidIndex(CapItem.FittedValues, i) ||
            !ValidIndex(CapItem.Residuals, i))
            break;
        const double ms = data.DecayCurveX[std::size_t(i)] * 1000;
        fsDecayFit.AddXY(ms, CapItem.FittedValues[std::size_t(i)]);
        fsDecayRes.AddXY(ms, CapItem.Residuals[std::size_t(i)]);
    }
}

void TSetupMeasurementsModel::DisplayResToBeFound(std::int32_t ResToFind) {
    // The grid comes first, so the searching row is marked before the chart text changes.
    FillResultGrid(ResToFind);
    SetChartTextOfRes(ResToFind);
}

void TSetupMeasurementsModel::ClearSweepChart() {
    TSeriesChange change(fsSweep);
    fsSweep.Clear();
}

void TSetupMeasurementsModel::ClearDecayChart() {
    // Each decay series is cleared under its own change, and so under its own chart's lock.
    for (TLineSeries* s : {&fsDecayFit, &fsDecayMeas, &fsDecayRes}) {
        TSeriesChange change(*s);
        s->Clear();
    }
}

void TSetupMeasurementsModel::SetSweepChartMinMax(double MinXValue, double MaxXValue) {
    SetSweepRange(MinXValue, MaxXValue);
}

void TSetupMeasurementsModel::SetSweepRange(double MinXValue, double MaxXValue) {
    // Only the view holds the axis; the model keeps no range.
    if (FView)
        FView->SetSweepAxisRange(MinXValue, MaxXValue);
}

// ---- Grid

void TSetupMeasurementsModel::FillResultGrid(std::int32_t ResToFind) {
    {
        TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, true);
        if (guard.Container()) {
            // MakeResultGrid colours the row last chosen by the user, unless a searching row is
            // listed.
            FGrid = MakeResultGrid(guard.Container()->Xtals(), ResToFind, FActiveAsgResonancesRow, ShowPeakPurityHint,
                                   UserFormatSettings());
        } else {
            // With no container the grid is just the header, and SearchingRow stays -1.
            FGrid = TResultGrid();
            FGrid.Rows.resize(1);
            for (std::size_t c = 0; c < std::size_t(ResultGridColCount); ++c)
                FGrid.Rows[0].Cells[c].Text = ResultGridTitles[c];
        }
    }
    // The active row follows the searching row. Otherwise it is dropped when the grid has shrunk;
    // for example, with 5 rows, row 6 becomes -1.
    if (FGrid.SearchingRow >= 0)
        FActiveAsgResonancesRow = FGrid.SearchingRow;
    else if (FActiveAsgResonancesRow >= std::int32_t(FGrid.Rows.size()))
        FActiveAsgResonancesRow = -1;
    if (FView)
        FView->ResultGridChanged(FGrid.SearchingRow >= 0);
}

bool TSetupMeasurementsModel::SelectRow(std::int32_t Row) {
    // Row 0 is the header and cannot be picked.
    if (FBusy || Row < 1 || Row >= std::int32_t(FGrid.Rows.size()))
        return false;
    // Set before the refill, so the selection colour moves to this row.
    FActiveAsgResonancesRow = Row;
    ShowResonanceSweep(FGrid.Rows[std::size_t(Row)].ResIndex);
    FillResultGrid(-1);
    return true;
}

void TSetupMeasurementsModel::ShowResonanceSweep(std::int32_t ResIndex) {
    double minX = 0, maxX = 0;
    {
        TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, true);
        if (!guard.Container())
            return;
        const TResonances& all = guard.Container()->Xtals().Resonances();
        if (ResIndex < 0 || ResIndex >= all.Count())
            return;
        const TResonance& res = all.Items(ResIndex);
        // Sensor index 0 is used when the resonance has no sensor.
        SetChartText(res.Xtal() ? res.Xtal()->Index() : 0, res.Overtone());
        TSeriesChange change(fsSweep);
        fsSweep.Clear();
        const TDoubleArray& freqs = res.SweepFreqs();
        const TDoubleArray& amps = res.SweepAmps();
        // A recorded sweep is drawn with its own span. Otherwise the axis shows the search window:
        // centre 5e6 and range 2e4 give 4.99e6 to 5.01e6.
        if (res.SweepExists() && !freqs.empty()) {
            for (std::size_t i = 0; i < freqs.size() && i < amps.size(); ++i)
                fsSweep.AddXY(freqs[i], amps[i]);
            minX = freqs.front();
            maxX = freqs.back();
        } else {
            minX = res.SearchCenterFreq() - res.SearchFreqRange() / 2;
            maxX = res.SearchCenterFreq() + res.SearchFreqRange() / 2;
        }
    }
    // The axis is set after the lock is released; an invalid index leaves the chart as it was.
    SetSweepRange(minX, maxX);
}

// ---- Charts

void TSetupMeasurementsModel::SetChartText(std::int32_t XtalIndex, std::int32_t Overtone) {
    // Example: sensor index 1, overtone 3 gives "S2 R3".
    FChartBackgroundText = "S" + IntToStr(XtalIndex + 1) + " R" + IntToStr(Overtone);
    if (FView)
        FView->ChartBackgroundTextChanged();
}

void TSetupMeasurementsModel::SetChartTextOfRes(std::int32_t ResIndex) {
    std::int32_t xtal = 0, overtone = 0;
    {
        TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, true);
        if (!guard.Container())
            return;
        const TResonances& all = guard.Container()->Xtals().Resonances();
        if (ResIndex < 0 || ResIndex >= all.Count())
            return;
        const TResonance& res = all.Items(ResIndex);
        xtal = res.Xtal() ? res.Xtal()->Index() : 0;
        overtone = res.Overtone();
    }
    // Called after the lock is released, so the view is told outside it.
    SetChartText(xtal, overtone);
}

void TSetupMeasurementsModel::SweepChartClicked(double Freq) {
    // With no handler the click is ignored.
    if (FOnClickedSweepChart)
        FOnClickedSweepChart(Freq);
}

// ---- Pages

bool TSetupMeasurementsModel::CanLeavePage(TSetupMeasPage Current, ISetupTempSettingsPage* Temp) {
    // No page can be left during a search.
    if (FBusy)
        return false;
    // Only the temperature page has settings to check.
    if (Current != TSetupMeasPage::smpTemperature || !Temp)
        return true;
    // An edit still in progress keeps the user on the page.
    if (Temp->SettingsChanging())
        return false;
    if (!Temp->SettingsChanged())
        return true;
    switch (AskQuestion(TMsgDlgType::mtConfirmation, "Do you want to apply changes to temperature settings?",
                        mbYesNoCancel, mbYes)) {
    case mrYes:
        // Yes leaves only if applying succeeds; No reloads from the instrument and leaves;
        // anything else stays.
        return Temp->ApplyUserSettings();
    case mrNo:
        Temp->ReloadSettingsFromInstrument();
        return true;
    default:
        return false;
    }
}

// ---- Save

// The container is locked only while it is read and written, never across the dialogs.
void TSetupMeasurementsModel::SaveSweepClick(const TExportDataDialog& Dialog) {
    bool sweeps = false, found = false;
    std::string fileName;
    {
        TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, true);
        if (guard.Container()) {
            sweeps = guard.Container()->HasSweepsToSave();
            found = guard.Container()->HasFoundResonance();
            fileName = guard.Container()->FileName();
        }
    }
    // The check uses what the container held before the dialog opened.
    if (!sweeps && !found) {
        ShowError("No resonance or sweep data to save!");
        return;
    }
    TExportOptions options;
    // An empty or cancelled dialog saves nothing; the dialog may change fileName and options.
    if (!Dialog || !Dialog(fileName, options))
        return;
    {
        // The chosen name is stored even if the export is declined later.
        TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, false);
        if (guard.Container())
            guard.Container()->SetFileName(fileName);
    }
    const bool sorvex = options.Format == TExportDataFormat::edfSorvexFormat;
    // Without sweeps only the found values can go. The user is asked only when both kinds exist
    // and the format is not the analysis-program one.
    TFoundFnDDataType what = sweeps ? TFoundFnDDataType::ffddSweepsOnly : TFoundFnDDataType::ffddFnDsOnly;
    if (!sorvex && sweeps && found && !AskWhatToExport(what))
        return;
    std::string error;
    bool exported = false;
    {
        TCurrentAcqDataCntnrGuard guard(SetupMeasLockPos, true);
        // The container may have gone while the dialogs were open; then nothing is exported.
        if (!guard.Container())
            return;
        // The analysis-program format goes to SaveSweepsToSorvexFile there.
        exported = guard.Container()->ExportFoundFnDsToFile(fileName, options, what, error);
    }
    // A failure that leaves error empty shows nothing.
    if (!exported && !error.empty())
        ShowError("Error when exporting data: " + error);
}

bool TSetupMeasurementsModel::AskWhatToExport(TFoundFnDDataType& What) {
    switch (UserPrompts().TaskDialog(ExportQuestion())) {
    case mrJustFnDs:
        What = TFoundFnDDataType::ffddFnDsOnly;
        return true;
    case mrJustSweeps:
        What = TFoundFnDDataType::ffddSweepsOnly;
        return true;
    case mrBoth:
        What = TFoundFnDDataType::ffddBothSweepsAndFnDs;
        return true;
    default:
        return false;
    }
}

// ---- Closing

void TSetupMeasurementsModel::CloseRequest() { SafePostMessage(FManagerHandle, WM_CLOSE_SETUP_MEAS_FORM, 1, FTag); }

} // namespace pellion
