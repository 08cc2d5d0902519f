#pragma once
// The rules of the crystal settings window ("Acquisition settings"): a working copy of the user
// settings of every resonance of the current container, the rules that keep it consistent
// (same fundamental, inclusion below the DDS limit, automatic centre estimates), every edit
// with its range, and what "OK"/"Apply" (or every update, when embedded) writes back. The
// model fills the three grids cell by cell; the window (acquisition/ui/setup/FXtalSettings.h) only
// shows them and hands the user's edits back here.
// GUI thread only.

#include "acquisition/core/UAcqFormRefresh.h"
#include "platform/Messages.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

inline constexpr std::uint32_t WM_XTAL_SETTINGS_CHANGED = 0x8651;

// The working copy of one resonance's user settings.
struct TResonanceUserSettings {
    std::int32_t Overtone = 1;
    bool AutoFreqEstimation = false;
    bool Include = false;
    double SearchCenterFreq = 0;  // Hz
    double SearchRange = 0;       // Hz
    bool AutoSearchRange = false;
    double XtalDriveGain = 0;
    bool AutoXtalDriveGain = false;
    std::int32_t XtalDriveTime = 0;  // ms
    bool AutoXtalDriveTime = false;
    double DecayGain = 0;
    bool AutoDecayGain = false;
    std::int32_t DecayLength = 0;
    bool AutoDecayLength = false;
    std::int32_t DecayAverage = 0;
    std::int32_t PointAverage = 0;  // not transferred
    bool AutoDecayAverage = false;
    double DecaySamplingFreq = 0;  // Hz
    bool AutoDecaySamplingFreq = false;
};
using TResonanceUserSettingsArray = std::vector<TResonanceUserSettings>;

// Rows of the detail grid "Individual resonance settings".
enum TResSettingsRow : std::int32_t {
    rsrHeader,
    rsrCenterFreq,
    rsrFreqRange,
    rsrDriveGain,
    rsrDriveTime,
    rsrDecayGain,
    rsrDecayLength,
    rsrDecayAverage,
    rsrDecaySampleRate,
    rsrCount
};

// Columns of the detail grid: the row's label, its "automatic" box, its value.
inline constexpr std::int32_t ResSettingsAutoCol = 1;
inline constexpr std::int32_t ResSettingsValueCol = 2;

// A value the user set is drawn normally; an automatic one in grey.
inline constexpr TColor XtalSettingsUserValueColor = 0x000000;
inline constexpr TColor XtalSettingsAutoValueColor = 0x808080;

// One grid cell as the window shows it.
struct TXtalSettingsCell {
    std::string Text;
    bool HasCheckBox = false;
    bool Checked = false;
    bool Editable = false;
    TColor FontColor = XtalSettingsUserValueColor;
    std::string Hint;
};
using TXtalSettingsGrid = std::vector<std::vector<TXtalSettingsCell>>;  // [row][column]

// What the edits are checked against: the current instrument's limits and lists, read at each
// update. Without an instrument nothing limits a frequency or gain and the lists are empty.
struct TXtalSettingsLimits {
    double DDSFreqMin = 0;
    double DDSFreqMax = std::numeric_limits<double>::infinity();
    double DriveGainMin = 0;
    double DriveGainMax = std::numeric_limits<double>::infinity();
    double DecayGainMin = 0;
    double DecayGainMax = std::numeric_limits<double>::infinity();
    TIntArray DecayLengths;
    TIntArray DecayAverages;
    TDoubleArray DecaySamplingFreqs;  // Hz
    std::int32_t InstrumentFamily = 0;
};

// The window, as the model reaches it.
class IXtalSettingsView {
public:
    virtual ~IXtalSettingsView() = default;
    // UpdateForm filled the grids and boxes anew: show them.
    virtual void XtalSettingsUpdated() = 0;

protected:
    IXtalSettingsView() = default;
    IXtalSettingsView(const IXtalSettingsView&) = default;
    IXtalSettingsView& operator=(const IXtalSettingsView&) = default;
};

class TXtalSettingsModel {
public:
    // Where invalid input is reported (the beep is the desktop's either way); OutputDebugMsg
    // unless a test listens instead.
    using TDebugOutput = std::function<void(const std::string& Text)>;

    // Loop: where WM_REFRESH_FORM reaches this window. View may be null (tests of the rules).
    explicit TXtalSettingsModel(EventLoop& Loop, IXtalSettingsView* View = nullptr);

    // ---- Loading, rules and writing back
    // Loads the working copy from the current container (and, for the simulated instrument,
    // its crystal), runs UpdateForm; initialised, not changed. Without a current container
    // the grids are empty and HasContainer() is false.
    void SetXtalSettingsToForm();
    // One resonance of the current container; the caller holds the container lock.
    static TResonanceUserSettings GetResSettingsFromCurrentAcqDataCntnr(std::int32_t Index, std::int32_t Index2);
    TResonanceUserSettings GetResSetting(std::int32_t Xtal, std::int32_t Res) const;  // ERangeError outside
    // The first crystal's resonance settings (not its inclusions) to every other crystal.
    void SetAllXtalsEqual();
    void CalculateResAutoValues();
    void UpdateForm();
    // Writes everything to the current container; false, writing nothing, without one or when
    // the current container no longer has the loaded shape (the settings are then loaded anew).
    bool ApplyToContainer();
    // "OK" and "Apply" of the window on its own: every finished text is checked first; when
    // any is not valid, an error names each such field, nothing is written and the answer is
    // false (the window stays open). Else ApplyToContainer, and true.
    bool ApplyWhenAllValid();
    // The user leaves the embedded window (the setup window's close, Escape, a start): the
    // texts just finished are written now rather than at the next refresh, and a warning names
    // each field whose text is not valid and so keeps its previous value.
    void ApplyOnLeave();

    // ---- The user's edits (each valid one marks the settings changed)
    // Row 2 of the crystal grid: MHz within the DDS limits. False (reported) when refused.
    bool SetFundamentalText(std::int32_t Xtal, const std::string& Text);
    void SetXtalIncluded(std::int32_t Xtal, bool Value);
    // A click on a resonance cell: it becomes the current one; without Ctrl, Shift or Alt held
    // its inclusion toggles too, when allowed.
    void ResonanceCellClicked(std::int32_t Xtal, std::int32_t Res);
    bool ResonanceIncludeAllowed(std::int32_t Xtal, std::int32_t Res) const;
    // Column 2 of the detail grid, for the current resonance. A list row takes the text of one
    // of its choices. False (reported) when refused.
    bool SetResSettingText(TResSettingsRow Row, const std::string& Text);
    // A list row's choice by its index in ResSettingChoices(Row).
    bool ChooseResSetting(TResSettingsRow Row, std::int32_t Index);
    // The "automatic" box of a row of the current resonance.
    void SetResSettingAuto(TResSettingsRow Row, bool Value);
    void SetAutoOptimizeAllRes(bool Value);
    void SetAllXtalsSameFundamental(bool Value);
    void SetSameInclRes(bool Value);
    void SetNoisePriority(std::int32_t Value);  // clamped to 1..5
    void SetUseTimeAvg(bool Value);
    // The text of a finished edit: the window applies it when the user ends the edit, never a
    // key at a time (a text on its way, "2 m" before "2 ms", is no averaging time).
    void SetTimeAvgText(const std::string& Value);
    // A text of the averaging time as seconds: a duration that is finite and not negative.
    static bool TryAveragingSeconds(const std::string& Text, double& Seconds);
    // A simulated crystal's value: a positive number.
    static bool TrySimulationValue(const std::string& Text, double& Value);
    void SetFundFreqText(const std::string& Value);
    void SetLiqDensText(const std::string& Value);
    void SetLiqViscText(const std::string& Value);
    void SetSawtoothText(const std::string& Value);
    // The sensor and resonance lists.
    void SelectXtal(std::int32_t Xtal);
    void SelectRes(std::int32_t Res);

    // ---- What the window shows
    bool HasContainer() const { return FHasContainer; }
    const TXtalSettingsGrid& XtalsCells() const { return FXtalsCells; }
    const TXtalSettingsGrid& InclResCells() const { return FInclResCells; }
    const TXtalSettingsGrid& ResSettingsCells() const { return FResSettingsCells; }
    // The texts of a list row's choices (lengths, averages, rates in MHz), empty for others.
    TStringArray ResSettingChoices(TResSettingsRow Row) const;
    // The choice nearest to the current value of a list row, -1 without choices.
    std::int32_t ResSettingChoiceIndex(TResSettingsRow Row) const;
    static bool IsListRow(TResSettingsRow Row);
    const TStringArray& XtalItems() const { return FXtalItems; }
    const TStringArray& ResItems() const { return FResItems; }
    bool AllXtalsSameFundamental() const { return FAllXtalsSameFundamental; }
    bool SameInclRes() const { return FSameInclRes; }
    bool SameInclResEnabled() const { return FSameInclResEnabled; }
    const std::string& SameInclResHint() const { return FSameInclResHint; }
    bool AutoOptimizeAllRes() const { return FAutoOptimizeAllRes; }
    bool ResSettingsVisible() const { return FResSettingsVisible; }
    std::int32_t NoisePriority() const { return FNoisePriority; }
    bool UseTimeAvg() const { return FUseTimeAvg; }
    const std::string& TimeAvgText() const { return FTimeAvgText; }
    bool TimeAvgValid() const { return FTimeAvgValid; }
    bool SimulationPanelVisible() const;
    const std::string& FundFreqText() const { return FFundFreqText; }
    const std::string& LiqDensText() const { return FLiqDensText; }
    const std::string& LiqViscText() const { return FLiqViscText; }
    const std::string& SawtoothText() const { return FSawtoothText; }
    // Without automatic update, "Apply" is enabled while changed; "Cancel", which closes without
    // writing, always: without a window manager's close box it is the one way out that keeps
    // the settings as they were.
    bool ApplyEnabled() const { return !FAutoUpdate && FSettingsChanged; }
    bool CancelEnabled() const { return !FAutoUpdate; }

    // ---- State
    std::int32_t XtalCount() const { return FXtalCount; }
    std::int32_t ResCount() const { return FResCount; }
    std::int32_t CurrentXtal() const { return FCurrentXtal; }
    std::int32_t CurrentRes() const { return FCurrentRes; }
    bool Initialized() const { return FInitialized; }
    bool SettingsChanged() const { return FSettingsChanged; }
    bool XtalIncluded(std::int32_t Xtal) const;
    bool AutoUpdate() const { return FAutoUpdate; }
    void SetAutoUpdate(bool Value) { FAutoUpdate = Value; }
    const TargetRef& OwnerHandle() const { return FOwnerHandle; }
    void SetOwnerHandle(TargetRef Value) { FOwnerHandle = std::move(Value); }
    const TXtalSettingsLimits& Limits() const { return FLimits; }
    // Where WM_REFRESH_FORM goes.
    TargetRef Handle() const { return FRefresh->Handle(); }
    void SetOnDebugOutput(TDebugOutput Value) { FDebugOutput = std::move(Value); }

    static constexpr std::int32_t ContainerLockPosition = 41;
    static constexpr double ElectrodeThickness = 1e-7;
    static constexpr std::int32_t MaxSearchRangeKHz = 1000;
    static constexpr std::int32_t MinDriveTimeMs = 1;
    static constexpr std::int32_t MaxDriveTimeMs = 1000;

private:
    // ---- Steps of UpdateForm
    void UpdateXtalsGrid();
    void ApplyInclusionRules();
    void FillInclResGrid();
    void FillResSettingsGrid();
    void FillResSettingValues(const TResonanceUserSettings& Res);

    void ReadLimits();
    void LoadSimulatedInstrument();
    void ApplySimulatedInstrument();
    void CalculateXtalAutoValues(std::int32_t Xtal);
    bool BelowDDSMax(const TResonanceUserSettings& Res) const { return Res.SearchCenterFreq < FLimits.DDSFreqMax; }
    // A row's "automatic" flag of Res; the centre's box exists only above the fundamental.
    bool RowIsAuto(const TResonanceUserSettings& Res, std::int32_t ResIndex, TResSettingsRow Row) const;
    bool RowHasAutoBox(TResSettingsRow Row) const;
    bool CenterFreqEditable() const;
    TResonanceUserSettings& Current();
    void SetChanged();
    void Refused(const std::string& Text);
    TStringArray RefusedTexts() const;
    // Heading and the refused texts, one a line; empty when every text can be written.
    std::string RefusedTextsMessage(const char* Heading) const;
    void CheckIndex(std::int32_t Xtal, std::int32_t Res) const;

    // ---- Fields in the order of the window's data model
    std::vector<TResonanceUserSettingsArray> FResSettings;
    TBoolArray FInclXtal;
    std::int32_t FXtalCount = 0;
    std::int32_t FResCount = 0;
    std::int32_t FCurrentXtal = 0;
    std::int32_t FCurrentRes = 0;
    bool FInitialized = false;
    bool FSettingsChanged = false;
    bool FAutoUpdate = false;
    TargetRef FOwnerHandle;

    // ---- The controls' state
    bool FHasContainer = false;
    bool FAllXtalsSameFundamental = true;
    bool FSameInclRes = true;
    bool FSameInclResEnabled = true;
    std::string FSameInclResHint;
    bool FAutoOptimizeAllRes = true;
    bool FResSettingsVisible = false;
    std::int32_t FNoisePriority = 3;
    bool FUseTimeAvg = false;
    std::string FTimeAvgText = "10 s";
    bool FTimeAvgValid = true;
    std::string FFundFreqText = "4.95";
    std::string FLiqDensText = "1";
    std::string FLiqViscText = "0.001";
    std::string FSawtoothText = "10";
    TStringArray FXtalItems;
    TStringArray FResItems;
    TXtalSettingsGrid FXtalsCells;
    TXtalSettingsGrid FInclResCells;
    TXtalSettingsGrid FResSettingsCells;
    TXtalSettingsLimits FLimits;

    IXtalSettingsView* FView;
    TDebugOutput FDebugOutput;
    std::shared_ptr<TAcqFormRefresh> FRefresh;  // last: goes first, dropping queued refreshes
};

} // namespace pellion
