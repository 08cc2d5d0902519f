#pragma once
// The rules of the measurement setup window ("Measurement setup"): the user's choices and how
// they show, the find buttons and what they ask of the controller, the busy state and the start
// request when a search ends, the live sweep and decay series of the resonance being searched,
// the results grid, the page rules and the export of found values and sweeps. The window
// (acquisition/ui/setup/FSetupMeasurements.h) shows what the model holds and hands the user's
// clicks back here; the controller reaches the window through ISetupMeasurementsForm.
// GUI thread only; the current container is read under its lock.

#include "acquisition/control/datawindow/UAcqDataCntnrSave.h"  // TExportDataDialog
#include "acquisition/control/setup/UFindResonancesCtrlr.h"
#include "acquisition/control/setup/USetupMeasResultGrid.h"
#include "acquisition/control/setup/USetupMeasurementsForm.h"
#include "acquisition/core/series/UVtChart.h"  // TLineSeries
#include "platform/Messages.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pellion {

// Where the view's fixed texts and colours come from.
inline constexpr const char* SetupMeasCaption = "Measurement setup";
inline constexpr std::int32_t SetupMeasHelpContext = 1001;
inline constexpr TColor SweepSeriesColor = 255;
inline constexpr TColor DecayFitSeriesColor = 255;
inline constexpr TColor DecayMeasSeriesColor = 0x8000;
inline constexpr TColor DecayResSeriesColor = 0;

// What the window shows of the model's state besides the grid and the series.
struct TSetupMeasControls {
    std::string FindAllCaption = "Find all";
    std::string FindSpecificCaption = "Find";
    bool AutostartMeasurementChecked = false;
    bool AutostartPrimingChecked = false;
    bool AutostartPrimingEnabled = false;
    bool AutostartPrimingVisible = false;
    bool OnlySweepUnfoundChecked = false;
    TStringArray XtalItems;  // "1".."n"
    TStringArray ResItems;   // "1st", "3rd", ...
    std::int32_t XtalItemIndex = -1;
    std::int32_t ResItemIndex = -1;
    bool ChoicesEnabled = true;  // check boxes, combo boxes, grid and "Advanced..."
    bool SaveEnabled = false;
    bool BusyCursor = false;
    bool XtalSettingsEnabled = true;
};

// The window, as the model reaches it.
class ISetupMeasurementsView {
public:
    virtual ~ISetupMeasurementsView() = default;
    virtual void ControlsChanged() = 0;
    // The grid was filled anew; ScrollToActive: bring the active row into view.
    virtual void ResultGridChanged(bool ScrollToActive) = 0;
    virtual void SetSweepAxisRange(double MinXValue, double MaxXValue) = 0;
    virtual void ChartBackgroundTextChanged() = 0;

protected:
    ISetupMeasurementsView() = default;
    ISetupMeasurementsView(const ISetupMeasurementsView&) = default;
    ISetupMeasurementsView& operator=(const ISetupMeasurementsView&) = default;
};

// The embedded temperature settings, as leaving their page asks them.
class ISetupTempSettingsPage {
public:
    virtual ~ISetupTempSettingsPage() = default;
    virtual bool SettingsChanging() = 0;  // a field is being edited (ends the edit)
    virtual bool SettingsChanged() const = 0;
    virtual bool ApplyUserSettings() = 0;
    // From the instrument again, redrawn and unmodified.
    virtual void ReloadSettingsFromInstrument() = 0;

protected:
    ISetupTempSettingsPage() = default;
    ISetupTempSettingsPage(const ISetupTempSettingsPage&) = default;
    ISetupTempSettingsPage& operator=(const ISetupTempSettingsPage&) = default;
};

class TSetupMeasurementsModel {
public:
    // Loop: where WM_APPLY_SETUP_CHOICES runs. View may be null (tests of the rules).
    TSetupMeasurementsModel(EventLoop& Loop, IFindResonancesCtrlr& Ctrlr, ISetupMeasurementsView* View = nullptr);
    ~TSetupMeasurementsModel();
    TSetupMeasurementsModel(const TSetupMeasurementsModel&) = delete;
    TSetupMeasurementsModel& operator=(const TSetupMeasurementsModel&) = delete;

    // The creation steps, once the view exists: priming box visibility, combo items, the
    // choices applied through the window's message, not busy.
    void FormCreate();
    // Destruction: the current container's settings to the registry.
    void FormDestroy();

    // ---- Choices
    TSetupMeasChoices Choices() const { return FChoices; }
    void SetChoices(const TSetupMeasChoices& Value);
    void ApplyChoicesToControls();
    void SelectXtalItem(std::int32_t Index);
    void SelectResItem(std::int32_t Index);
    void SetOnlySweepUnfoundRes(bool Value);
    void SetAutostartMeasurement(bool Value);
    void SetAutostartPriming(bool Value);  // only stored

    // ---- The controller
    void InitializeForm(TargetRef AcqCtrlrHandle) { FManagerHandle = std::move(AcqCtrlrHandle); }
    const TargetRef& ManagerHandle() const { return FManagerHandle; }
    void SetOnClickedSweepChart(TOnClickedSweepChart Handler) { FOnClickedSweepChart = std::move(Handler); }
    // The window's own address: WM_APPLY_SETUP_CHOICES, and WM_XTAL_SETTINGS_CHANGED from the
    // embedded crystal settings (the grid is filled again).
    TargetRef MessageTarget() const;
    std::int32_t Tag() const { return FTag; }
    void SetTag(std::int32_t Value) { FTag = Value; }

    // ---- Searching
    void FindAllClick() { FindClick(true); }
    void FindSpecificClick() { FindClick(false); }
    // The flat index of the chosen sensor's chosen resonance; 0 when there is none.
    std::int32_t SpecificResIndex() const;
    void InitiateFormForNewSearch(std::int32_t ResToFind);
    bool Busy() const { return FBusy; }
    void SetBusy(bool Value);
    bool StartAcqWhenNotBusyIfAllFound() const { return FStartAcqWhenNotBusyIfAllFound; }
    void AddNewSweepValue(const TCaptureItem& CapItem);
    void AddSweepPeakValue(double PeakFreq, double PeakAmp);
    void PlotDecayFit(const TCaptureItem& CapItem);
    void DisplayResToBeFound(std::int32_t ResToFind);
    void ClearSweepChart();
    void ClearDecayChart();
    void SetSweepChartMinMax(double MinXValue, double MaxXValue);

    // ---- Grid
    void FillResultGrid(std::int32_t ResToFind);
    const TResultGrid& Grid() const { return FGrid; }
    std::int32_t ActiveAsgResonancesRow() const { return FActiveAsgResonancesRow; }
    // The user picks a row: refused while busy or outside the resonance rows.
    bool SelectRow(std::int32_t Row);
    void ShowResonanceSweep(std::int32_t ResIndex);

    // ---- Charts
    const std::string& ChartBackgroundText() const { return FChartBackgroundText; }
    // A click in the sweep chart's plot area at this frequency.
    void SweepChartClicked(double Freq);
    TLineSeries& SweepSeries() { return fsSweep; }
    TLineSeries& DecayFitSeries() { return fsDecayFit; }
    TLineSeries& DecayMeasSeries() { return fsDecayMeas; }
    TLineSeries& DecayResSeries() { return fsDecayRes; }

    // ---- Pages: may the user leave Current? Temp is the embedded temperature settings.
    bool CanLeavePage(TSetupMeasPage Current, ISetupTempSettingsPage* Temp);

    // ---- "Save..." through Dialog (the export dialog with the analysis-program format).
    void SaveSweepClick(const TExportDataDialog& Dialog);

    // ---- Closing: the controller decides.
    void CloseRequest();

    const TSetupMeasControls& Controls() const { return FControls; }

private:
    class TTarget;

    void FindClick(bool All);
    void FindResonances(bool All);
    void PostApplyChoices();
    void FillComboItems();
    void UpdateSaveEnabled();
    void SetChartText(std::int32_t XtalIndex, std::int32_t Overtone);
    void SetChartTextOfRes(std::int32_t ResIndex);
    void SetSweepRange(double MinXValue, double MaxXValue);
    // The task dialog's answer; false on Cancel.
    static bool AskWhatToExport(TFoundFnDDataType& What);

    EventLoop& FLoop;
    IFindResonancesCtrlr& FCtrlr;
    ISetupMeasurementsView* FView;
    std::shared_ptr<TTarget> FTarget;

    // ---- Fields in the order of the data model
    TargetRef FManagerHandle;
    bool FBusy = false;
    bool FStartAcqWhenNotBusyIfAllFound = false;
    TSetupMeasChoices FChoices;
    std::int32_t FActiveAsgResonancesRow = -1;
    std::string FChartBackgroundText;
    TOnClickedSweepChart FOnClickedSweepChart;
    TLineSeries fsSweep;
    TLineSeries fsDecayFit;
    TLineSeries fsDecayMeas;
    TLineSeries fsDecayRes;

    std::int32_t FTag = 0;
    TSetupMeasControls FControls;
    TResultGrid FGrid;
};

} // namespace pellion
