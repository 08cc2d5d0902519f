/*
 * Keeps an editable copy of the current container's sensor and resonance settings and builds the
 * cells of three grids from it. SetXtalSettingsToForm snapshots the container under its lock, and
 * UpdateForm then applies the rules: shared fundamentals, overtone estimates and inclusion limits.
 * UpdateForm fills the sensor, inclusion and detail grids, writes to the container when
 * FAutoUpdate is set, and tells the owner window and the view. ApplyToContainer writes the copy
 * back only when the container still has the same sensor and resonance counts, and otherwise
 * reloads. The averaging-time and simulated-liquid texts are checked when written and listed by
 * RefusedTexts for the error or warning box.
 */
#include "acquisition/control/setup/UXtalSettingsModel.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

// The container keeps the averaging time in days; the window shows seconds.
constexpr double SecondsPerDay = 86400;
constexpr std::int32_t SimulatedFamily = 5;

// The heading when an explicit apply is refused. KeptOnLeaveText is used when leaving, where
// nothing is refused outright.
const char* const RefusedOnApplyText = "These values are not valid; nothing was applied:";
const char* const KeptOnLeaveText =
    "These values are not valid and were not applied; each field keeps its previous value:";

// Seconds (or days x 86400) as whole units; a value a damaged file may hold (NaN, huge) gives 0
// or the largest, never an exception in the middle of loading.
std::int32_t RoundedUnits(double Value) {
    // A non-finite value gives 0, and anything else is clamped to the int32 range before rounding.
    // For example, 1e12 gives 2147483647.
    if (!std::isfinite(Value))
        return 0;
    return std::int32_t(Round(std::clamp(Value, -2147483648.0, 2147483647.0)));
}

// XtalDriveTime is kept in milliseconds in the user settings and in seconds in the resonance. For
// example, 5 becomes 0.005, the inverse of the *1000 used when loading.
void CopyResonance(const TResonanceUserSettings& From, TResonance& To) {
    To.SetOvertone(From.Overtone);
    To.SetAutomaticOvertoneEstimation(From.AutoFreqEstimation);
    To.SetInclude(From.Include);
    To.SetSearchCenterFreq(From.SearchCenterFreq);
    To.SetSearchFreqRange(From.SearchRange);
    To.SetAutoSearchFreqRange(From.AutoSearchRange);
    To.SetXtalDriveGain(From.XtalDriveGain);
    To.SetAutoXtalDriveGain(From.AutoXtalDriveGain);
    To.SetDecayGain(From.DecayGain);
    To.SetXtalDriveTime(From.XtalDriveTime / 1000.0);
    To.SetAutoXtalDriveTime(From.AutoXtalDriveTime);
    To.SetAutoDecayGain(From.AutoDecayGain);
    To.SetDecayLength(From.DecayLength);
    To.SetAutoDecayLength(From.AutoDecayLength);
    To.SetDecayAverage(From.DecayAverage);
    To.SetAutoDecayAverage(From.AutoDecayAverage);
    To.SetDecaySamplingFreq(From.DecaySamplingFreq);
    To.SetAutoDecaySamplingFreq(From.AutoDecaySamplingFreq);
}

} // namespace

// The refresh callback captures this, so it calls UpdateForm on this model. The view may be null.
TXtalSettingsModel::TXtalSettingsModel(EventLoop& Loop, IXtalSettingsView* View)
    : FView(View), FRefresh(TAcqFormRefresh::Create(Loop, [this] { UpdateForm(); })) {}

// ---- Loading

void TXtalSettingsModel::SetXtalSettingsToForm() {
    FInitialized = false;
    // The limits are read first because LoadSimulatedInstrument checks FLimits.InstrumentFamily.
    ReadLimits();
    LoadSimulatedInstrument();
    {
        // The lock is held while the whole snapshot is copied, so counts and settings come from
        // one consistent state.
        TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, true);
        const std::shared_ptr<TAcqDataContainer>& container = guard.Container();
        FHasContainer = container != nullptr;
        // These are cleared before the container test. Without a container both counts are 0 and
        // the grids come out empty, while the flags and the averaging text keep their previous
        // values.
        FResSettings.clear();
        FInclXtal.clear();
        FXtalCount = 0;
        FResCount = 0;
        if (container) {
            TXtals& xtals = container->Xtals();
            FXtalCount = xtals.Count();
            FResCount = xtals.NumOfResPerXtal();
            for (std::int32_t x = 0; x < FXtalCount; ++x) {
                FInclXtal.push_back(xtals.Items(x).Include());
                TResonanceUserSettingsArray settings;
                for (std::int32_t r = 0; r < FResCount; ++r)
                    settings.push_back(GetResSettingsFromCurrentAcqDataCntnr(x, r));
                FResSettings.push_back(std::move(settings));
            }
            FAllXtalsSameFundamental = xtals.AllXtalsSameFundamental();
            FSameInclRes = xtals.SameInclResForAllXtals();
            FAutoOptimizeAllRes = xtals.OptimizeAllResonances();
            // A stored priority outside 1 to 5 is pulled to the nearest end.
            FNoisePriority = std::clamp(container->NoisePriority(), 1, 5);
            FUseTimeAvg = container->UseAcqAveragingTime();
            // Days become whole seconds: 0.5 days gives 43200.
            FTimeAvgText = SecondsToShortStr(RoundedUnits(container->AcqAveragingTime() * SecondsPerDay));
            FTimeAvgValid = true;
        }
    }
    // The selection survives a reload but is clamped to the new counts. For example, sensor 5 with
    // only 3 sensors becomes 2; with no sensors both indices become 0.
    FCurrentXtal = std::clamp(FCurrentXtal, 0, std::max(FXtalCount - 1, 0));
    FCurrentRes = std::clamp(FCurrentRes, 0, std::max(FResCount - 1, 0));
    // FSettingsChanged is cleared after UpdateForm, so the load itself leaves the settings
    // unmodified. If FAutoUpdate is set, UpdateForm has already written the snapshot back.
    UpdateForm();
    FInitialized = true;
    FSettingsChanged = false;
}

TResonanceUserSettings TXtalSettingsModel::GetResSettingsFromCurrentAcqDataCntnr(std::int32_t Index,
                                                                                 std::int32_t Index2) {
    // Without a current container this throws ERangeError instead of reading.
    if (!CurrentAcqDataCntnr)
        throw ERangeError("No current data container");
    const TResonance& res = CurrentAcqDataCntnr->Xtals().Items(Index).Resonances().Items(Index2);
    TResonanceUserSettings s;
    s.Overtone = res.Overtone();
    s.AutoFreqEstimation = res.AutomaticOvertoneEstimation();
    s.Include = res.Include();
    s.SearchCenterFreq = res.SearchCenterFreq();
    s.SearchRange = res.SearchFreqRange();
    s.AutoSearchRange = res.AutoSearchFreqRange();
    s.XtalDriveGain = res.XtalDriveGain();
    s.AutoXtalDriveGain = res.AutoXtalDriveGain();
    // Seconds become whole milliseconds: 0.005 gives 5.
    s.XtalDriveTime = RoundedUnits(res.XtalDriveTime() * 1000);
    s.AutoXtalDriveTime = res.AutoXtalDriveTime();
    s.DecayGain = res.DecayGain();
    s.AutoDecayGain = res.AutoDecayGain();
    s.DecayLength = res.DecayLength();
    s.AutoDecayLength = res.AutoDecayLength();
    s.DecayAverage = res.DecayAverage();
    s.AutoDecayAverage = res.AutoDecayAverage();
    s.DecaySamplingFreq = res.DecaySamplingFreq();
    s.AutoDecaySamplingFreq = res.AutoDecaySamplingFreq();
    return s;
}

void TXtalSettingsModel::ReadLimits() {
    // The limits are reset to the struct's defaults first, so without an instrument none of the
    // previous instrument's limits remain.
    FLimits = {};
    TKCommonInstr* instr = CurrentInstrument.load();
    if (!instr)
        return;
    FLimits.DDSFreqMin = instr->DDSFreqMin();
    FLimits.DDSFreqMax = instr->DDSFreqMax();
    FLimits.DriveGainMin = instr->DriveGainMin();
    FLimits.DriveGainMax = instr->DriveGainMax();
    FLimits.DecayGainMin = instr->DecayGainMin();
    FLimits.DecayGainMax = instr->DecayGainMax();
    FLimits.DecayLengths = instr->DecayLengths();
    FLimits.DecayAverages = instr->DecayAverages();
    FLimits.DecaySamplingFreqs = instr->DecaySamplingFreqs();
    FLimits.InstrumentFamily = instr->InstrumentFamily();
}

bool TXtalSettingsModel::SimulationPanelVisible() const {
    return FLimits.InstrumentFamily == SimulatedFamily || FLimits.InstrumentFamily == 8;
}

void TXtalSettingsModel::LoadSimulatedInstrument() {
    // The cast yields null for any instrument that is not a TKSeriesSoftInstr; both the family and
    // the type must match.
    auto* soft = dynamic_cast<TKSeriesSoftInstr*>(CurrentInstrument.load());
    if (FLimits.InstrumentFamily != SimulatedFamily || !soft)
        return;
    const TSimulatedLiquid liquid = soft->Liquid();
    // The frequency is kept in Hz and shown in MHz: 10e6 shows as "10".
    FFundFreqText = FloatToStr(liquid.FundFreq / 1e6);
    FLiqDensText = FloatToStr(liquid.LiqDensity);
    FLiqViscText = FloatToStr(liquid.LiqViscosity);
}

// An edit that is no positive number leaves the simulated crystal's value as it was.
void TXtalSettingsModel::ApplySimulatedInstrument() {
    auto* soft = dynamic_cast<TKSeriesSoftInstr*>(CurrentInstrument.load());
    if (FLimits.InstrumentFamily != SimulatedFamily || !soft)
        return;
    // One snapshot in, one out: the measuring thread reads the liquid once per decay.
    TSimulatedLiquid liquid = soft->Liquid();
    double v = 0;
    // Each field is checked on its own. A refused text keeps the liquid's current value and is
    // listed by RefusedTexts.
    if (TrySimulationValue(FFundFreqText, v))
        liquid.FundFreq = v * 1e6;
    if (TrySimulationValue(FLiqDensText, v))
        liquid.LiqDensity = v;
    if (TrySimulationValue(FLiqViscText, v))
        liquid.LiqViscosity = v;
    soft->SetLiquid(liquid);
}

bool TXtalSettingsModel::TrySimulationValue(const std::string& Text, double& Value) {
    double v = 0;
    // Zero and negative numbers are refused as well as non-numbers. Value changes only on success.
    if (!TryDecimalNumberStr(Text, v) || v <= 0)
        return false;
    Value = v;
    return true;
}

// Each field whose finished text would not be written, as a line "  <caption>: "<text>"".
TStringArray TXtalSettingsModel::RefusedTexts() const {
    TStringArray lines;
    auto refuse = [&lines](const char* Caption, const std::string& Text) {
        lines.push_back(std::string("  ") + Caption + ": \"" + Text + "\"");
    };
    // The averaging time is judged by the flag from the last load or write, while the simulation
    // texts are parsed again on each call.
    if (!FTimeAvgValid)
        refuse("Time to average", FTimeAvgText);
    if (FLimits.InstrumentFamily == SimulatedFamily) {
        double v = 0;
        if (!TrySimulationValue(FFundFreqText, v))
            refuse("FundFreq [MHz]", FFundFreqText);
        if (!TrySimulationValue(FLiqDensText, v))
            refuse("LiqDens", FLiqDensText);
        if (!TrySimulationValue(FLiqViscText, v))
            refuse("LiqVisc", FLiqViscText);
    }
    return lines;
}

std::string TXtalSettingsModel::RefusedTextsMessage(const char* Heading) const {
    const TStringArray lines = RefusedTexts();
    // An empty string means nothing was refused. Otherwise the heading is followed by one
    // CRLF-separated line per field.
    if (lines.empty())
        return {};
    std::string text = Heading;
    for (const std::string& line : lines)
        text += "\r\n" + line;
    return text;
}

// ---- Rules

TResonanceUserSettings TXtalSettingsModel::GetResSetting(std::int32_t Xtal, std::int32_t Res) const {
    CheckIndex(Xtal, Res);
    // The settings are returned by value, so changing the result does not change the model.
    return FResSettings[Xtal][Res];
}

void TXtalSettingsModel::CheckIndex(std::int32_t Xtal, std::int32_t Res) const {
    // Both indices are always checked. XtalIncluded passes resonance 0, so it also throws while
    // there are no resonances.
    if (Xtal < 0 || Xtal >= FXtalCount || Res < 0 || Res >= FResCount)
        throw ERangeError("No resonance " + std::to_string(Res) + " of sensor " + std::to_string(Xtal));
}

bool TXtalSettingsModel::XtalIncluded(std::int32_t Xtal) const {
    CheckIndex(Xtal, 0);
    return FInclXtal[Xtal];
}

void TXtalSettingsModel::SetAllXtalsEqual() {
    // Every resonance setting of sensor 0 is copied, its include flags among them. The sensors'
    // own include flags in FInclXtal are left alone.
    for (std::int32_t x = 1; x < FXtalCount; ++x)
        FResSettings[x] = FResSettings[0];
    SetChanged();
}

void TXtalSettingsModel::CalculateResAutoValues() {
    for (std::int32_t x = 0; x < FXtalCount; ++x)
        CalculateXtalAutoValues(x);
}

void TXtalSettingsModel::CalculateXtalAutoValues(std::int32_t Xtal) {
    TResonanceUserSettingsArray& settings = FResSettings[Xtal];
    if (settings.empty())
        return;
    // Resonance 0's centre is the fundamental. Resonance r, when automatic, is estimated as
    // overtone 2r+1 from its index rather than its Overtone field: r=1 gives the 3rd and r=2 the
    // 5th.
    const double fundamental = settings[0].SearchCenterFreq;
    for (std::int32_t r = 1; r < FResCount; ++r)
        if (settings[r].AutoFreqEstimation)
            settings[r].SearchCenterFreq =
                TKCommonInstr::EstimateOvertoneFrequency(2 * r + 1, fundamental, ElectrodeThickness);
}

void TXtalSettingsModel::ApplyInclusionRules() {
    // First pass: every resonance the DDS limit does not allow loses its include flag, whether or
    // not its sensor is included.
    for (TResonanceUserSettingsArray& settings : FResSettings)
        for (TResonanceUserSettings& res : settings)
            res.Include = res.Include && BelowDDSMax(res);
    if (!FSameInclRes)
        return;
    // The source is the first included sensor, not always sensor 0. With sensor 0 excluded and
    // sensor 1 included, sensor 1's flags are copied. With no sensor included, the flags are not
    // shared.
    const auto first = std::find(FInclXtal.begin(), FInclXtal.end(), true);
    if (first == FInclXtal.end())
        return;
    const std::size_t from = std::size_t(first - FInclXtal.begin());
    for (std::size_t x = 0; x < FResSettings.size(); ++x)
        if (x != from)
            for (std::int32_t r = 0; r < FResCount; ++r)
                FResSettings[x][r].Include = FResSettings[from][r].Include && BelowDDSMax(FResSettings[x][r]);
}

bool TXtalSettingsModel::ResonanceIncludeAllowed(std::int32_t Xtal, std::int32_t Res) const {
    CheckIndex(Xtal, Res);
    // A resonance can be ticked only when its sensor is included and BelowDDSMax allows it.
    return FInclXtal[Xtal] && BelowDDSMax(FResSettings[Xtal][Res]);
}

// ---- UpdateForm

// The estimates are recomputed on every update, also while the detail grid is hidden: the
// first centres the same fundamental copies must move the other sensors' overtones with them.
void TXtalSettingsModel::UpdateForm() {
    // The order matters. Fundamentals are copied in UpdateXtalsGrid before the estimates use them,
    // and inclusion is settled before the grids read the Include flags.
    ReadLimits();
    UpdateXtalsGrid();
    CalculateResAutoValues();
    ApplyInclusionRules();
    FillInclResGrid();
    FillResSettingsGrid();
    // With auto-update on, every refresh writes to the container, including the one made while
    // loading.
    if (FAutoUpdate)
        ApplyToContainer();
    // The owner is told only while its handle is alive. An EOSError from posting is swallowed.
    if (!FOwnerHandle.expired()) {
        try {
            SafePostMessage(FOwnerHandle, WM_XTAL_SETTINGS_CHANGED, 0, 0);
        } catch (const EOSError&) {
            // The owner's loop is closing: there is nobody left to tell.
        }
    }
    if (FView)
        FView->XtalSettingsUpdated();
}

void TXtalSettingsModel::UpdateXtalsGrid() {
    // The hint is rebuilt on every update, so the extra line never piles up.
    FSameInclResHint = "All sensors will have the same include resonances as the first sensor";
    if (FAllXtalsSameFundamental) {
        FSameInclResEnabled = true;
        if (FResCount > 0)
            for (std::int32_t x = 1; x < FXtalCount; ++x)
                FResSettings[x][0].SearchCenterFreq = FResSettings[0][0].SearchCenterFreq;
    } else {
        // Without a shared fundamental, shared inclusion is switched off. It stays off even after
        // the fundamental box is checked again, until it is checked itself.
        FSameInclRes = false;
        FSameInclResEnabled = false;
        FSameInclResHint += "\r\nEnable by checking \"All sensors have the same fundamental freq.\" checkbox";
    }
    // Three rows with one column per sensor plus a title column 0.
    FXtalsCells.assign(3, std::vector<TXtalSettingsCell>(std::size_t(FXtalCount) + 1));
    FXtalsCells[0][0].Text = "Sensor";
    FXtalsCells[1][0].Text = "Include";
    FXtalsCells[2][0].Text = "Fund. [MHz]";
    for (std::int32_t x = 0; x < FXtalCount; ++x) {
        FXtalsCells[0][x + 1].Text = IntToStr(x + 1);
        TXtalSettingsCell& include = FXtalsCells[1][x + 1];
        include.HasCheckBox = true;
        include.Checked = FInclXtal[x];
        include.Editable = true;
        TXtalSettingsCell& fundamental = FXtalsCells[2][x + 1];
        if (FResCount > 0)
            fundamental.Text = FloatToStr(FResSettings[x][0].SearchCenterFreq / 1e6);
        // With a shared fundamental only sensor 0's cell can be edited; the others are shown in
        // the automatic colour.
        fundamental.Editable = FResCount > 0 && (x == 0 || !FAllXtalsSameFundamental);
        fundamental.FontColor = fundamental.Editable ? XtalSettingsUserValueColor : XtalSettingsAutoValueColor;
    }
}

void TXtalSettingsModel::FillInclResGrid() {
    // One row per resonance plus a header row, and one column per sensor plus a label column. The
    // row labels come from sensor 0's overtones.
    FInclResCells.assign(std::size_t(FResCount) + 1, std::vector<TXtalSettingsCell>(std::size_t(FXtalCount) + 1));
    for (std::int32_t x = 0; x < FXtalCount; ++x)
        FInclResCells[0][x + 1].Text = IntToStr(x + 1);
    for (std::int32_t r = 0; r < FResCount; ++r) {
        if (FXtalCount > 0)
            FInclResCells[r + 1][0].Text = IntToOrdinal(FResSettings[0][r].Overtone);
        for (std::int32_t x = 0; x < FXtalCount; ++x) {
            const TResonanceUserSettings& res = FResSettings[x][r];
            TXtalSettingsCell& cell = FInclResCells[r + 1][x + 1];
            cell.HasCheckBox = true;
            cell.Checked = res.Include;
            cell.Editable = ResonanceIncludeAllowed(x, r);
            cell.FontColor = cell.Editable ? XtalSettingsUserValueColor : XtalSettingsAutoValueColor;
            cell.Hint = FloatToStrF(res.SearchCenterFreq / 1e6, 2) + " MHz";
            if (!cell.Editable)
                cell.Hint += "\r\nCannot include resonance if sensor is not included or resonance frequency is too high";
        }
    }
}

void TXtalSettingsModel::FillResSettingsGrid() {
    static const char* const labels[rsrCount] = {
        "",           "Center freq [MHz]", "Freq range [kHz]", "Drive gain",    "Drive time [ms]",
        "Decay Gain", "Decay length",      "Decay average",    "Decay sample rate [MHz]"};
    FResSettingsCells.assign(rsrCount, std::vector<TXtalSettingsCell>(3));
    for (std::int32_t row = 0; row < rsrCount; ++row)
        FResSettingsCells[row][0].Text = labels[row];
    FXtalItems.clear();
    FResItems.clear();
    const bool any = FXtalCount > 0 && FResCount > 0;
    // The detail grid is hidden when all resonances are optimized or there are none. In that case
    // Current() is never reached, so CheckIndex does not throw on empty counts.
    FResSettingsVisible = any && !FAutoOptimizeAllRes;
    if (!FResSettingsVisible)
        return;
    for (std::int32_t x = 0; x < FXtalCount; ++x)
        FXtalItems.push_back(IntToStr(x + 1));
    for (std::int32_t r = 0; r < FResCount; ++r)
        FResItems.push_back(IntToOrdinal(FResSettings[0][r].Overtone));
    const TResonanceUserSettings& res = Current();
    std::string header = IntToOrdinal(res.Overtone) + " Res";
    // The sensor ordinal is put in front only when there is more than one sensor.
    if (FXtalCount > 1)
        header = IntToOrdinal(FCurrentXtal + 1) + " Xtal / " + header;
    FResSettingsCells[rsrHeader][0].Text = header;
    FillResSettingValues(res);
}

void TXtalSettingsModel::FillResSettingValues(const TResonanceUserSettings& Res) {
    // Centre frequency is shown in MHz with 4 decimals, range in kHz with none, and sample rate in
    // MHz with 1.
    const std::string texts[rsrCount] = {"",
                                         FloatToStrF(Res.SearchCenterFreq / 1e6, 4),
                                         FloatToStrF(Res.SearchRange / 1000, 0),
                                         FloatToStrF(Res.XtalDriveGain, 1),
                                         IntToStr(Res.XtalDriveTime),
                                         FloatToStrF(Res.DecayGain, 1),
                                         IntToStr(Res.DecayLength),
                                         IntToStr(Res.DecayAverage),
                                         FloatToStrF(Res.DecaySamplingFreq / 1e6, 1)};
    for (std::int32_t row = rsrCenterFreq; row < rsrCount; ++row) {
        const auto r = TResSettingsRow(row);
        const bool automatic = RowIsAuto(Res, FCurrentRes, r);
        TXtalSettingsCell& box = FResSettingsCells[row][ResSettingsAutoCol];
        box.HasCheckBox = RowHasAutoBox(r);
        box.Checked = box.HasCheckBox && automatic;
        box.Editable = box.HasCheckBox;
        TXtalSettingsCell& value = FResSettingsCells[row][ResSettingsValueCol];
        value.Text = texts[row];
        // A value can be edited only when its row is not automatic, and for the centre frequency
        // only when CenterFreqEditable also allows it.
        value.Editable = !automatic && (r != rsrCenterFreq || CenterFreqEditable());
        value.FontColor = value.Editable ? XtalSettingsUserValueColor : XtalSettingsAutoValueColor;
    }
}

bool TXtalSettingsModel::RowHasAutoBox(TResSettingsRow Row) const {
    // Resonance 0's centre has no auto box: it is the typed fundamental from which the other
    // resonances are estimated.
    return Row != rsrHeader && (Row != rsrCenterFreq || FCurrentRes > 0);
}

bool TXtalSettingsModel::RowIsAuto(const TResonanceUserSettings& Res, std::int32_t ResIndex,
                                   TResSettingsRow Row) const {
    switch (Row) {
    // The index test mirrors RowHasAutoBox, so a stray AutoFreqEstimation on resonance 0 never
    // makes it automatic.
    case rsrCenterFreq: return ResIndex > 0 && Res.AutoFreqEstimation;
    case rsrFreqRange: return Res.AutoSearchRange;
    case rsrDriveGain: return Res.AutoXtalDriveGain;
    case rsrDriveTime: return Res.AutoXtalDriveTime;
    case rsrDecayGain: return Res.AutoDecayGain;
    case rsrDecayLength: return Res.AutoDecayLength;
    case rsrDecayAverage: return Res.AutoDecayAverage;
    case rsrDecaySampleRate: return Res.AutoDecaySamplingFreq;
    default: return false;
    }
}

// With the same fundamental the other sensors' fundamentals follow the first sensor's: an
// edit there would be overwritten by the next update, so it is not offered.
bool TXtalSettingsModel::CenterFreqEditable() const {
    // Example: with a shared fundamental, resonance 0 of sensor 2 is locked, while resonance 0 of
    // sensor 0 stays editable.
    return !(FCurrentRes == 0 && FCurrentXtal > 0 && FAllXtalsSameFundamental);
}

TResonanceUserSettings& TXtalSettingsModel::Current() {
    // Throws ERangeError when the selection does not lie within the counts.
    CheckIndex(FCurrentXtal, FCurrentRes);
    return FResSettings[FCurrentXtal][FCurrentRes];
}

// ---- Writing back

bool TXtalSettingsModel::TryAveragingSeconds(const std::string& Text, double& Seconds) {
    // A duration is accepted only when it parses and is finite and not negative.
    return TryDurationStrToSeconds(Text, Seconds) && std::isfinite(Seconds) && Seconds >= 0;
}

bool TXtalSettingsModel::ApplyWhenAllValid() {
    // Nothing is written while any text is refused, and the error box lists each refused field.
    if (const std::string refused = RefusedTextsMessage(RefusedOnApplyText); !refused.empty()) {
        ShowError(refused);
        return false;
    }
    ApplyToContainer();
    return true;
}

void TXtalSettingsModel::ApplyOnLeave() {
    // With auto-update on, pending changes are written first. The warning that follows does not
    // stop the window from being left.
    if (FAutoUpdate && FSettingsChanged)
        UpdateForm();
    if (const std::string refused = RefusedTextsMessage(KeptOnLeaveText); !refused.empty())
        ShowWarning(refused);
}

bool TXtalSettingsModel::ApplyToContainer() {
    bool reload = false;
    {
        TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, true);
        const std::shared_ptr<TAcqDataContainer>& container = guard.Container();
        // The model writes nothing when it was loaded without a container, even if one has become
        // current since.
        if (!container || !FHasContainer)
            return false;
        TXtals& xtals = container->Xtals();
        // Different counts mean another measurement is now current.
        reload = xtals.Count() != FXtalCount || xtals.NumOfResPerXtal() != FResCount;
        if (!reload) {
            container->SetNoisePriority(FNoisePriority);
            container->SetUseAcqAveragingTime(FUseTimeAvg);
            // A text that is no duration keeps the averaging time the container has.
            double seconds = 0;
            // A text that is no valid duration leaves the container's time alone and marks the
            // field refused for RefusedTexts.
            FTimeAvgValid = TryAveragingSeconds(FTimeAvgText, seconds);
            if (FTimeAvgValid)
                container->SetAcqAveragingTime(seconds / SecondsPerDay);
            xtals.SetSameInclResForAllXtals(FSameInclRes);
            xtals.SetAllXtalsSameFundamental(FAllXtalsSameFundamental);
            xtals.SetOptimizeAllResonances(FAutoOptimizeAllRes);
            for (std::int32_t x = 0; x < FXtalCount; ++x) {
                TXtal& xtal = xtals.Items(x);
                xtal.SetInclude(FInclXtal[x]);
                for (std::int32_t r = 0; r < FResCount; ++r)
                    CopyResonance(FResSettings[x][r], xtal.Resonances().Items(r));
            }
        }
    }
    // This runs after the guard's block has ended, so SetXtalSettingsToForm takes the container
    // lock afresh.
    if (reload) {
        // Another measurement became current: its own settings are shown, nothing is written.
        ShowWarning("The current measurement has changed. Its acquisition settings are shown instead.");
        SetXtalSettingsToForm();
        return false;
    }
    ApplySimulatedInstrument();
    // FSettingsChanged is cleared even when some simulated-liquid texts were refused and kept
    // their old values.
    FSettingsChanged = false;
    return true;
}

} // namespace pellion
