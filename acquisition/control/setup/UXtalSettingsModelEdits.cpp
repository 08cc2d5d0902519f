// The user's edits of the crystal settings window: each checked against its range; a valid one
// marks the settings changed, an invalid one is reported with a beep and changes nothing.
#include "acquisition/control/setup/UXtalSettingsModel.h"

#include "common/UCmnUtil.h"
#include "common/UDesktop.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

// The one report for every refused detail-grid edit, text or list alike, so a listener set by
// SetOnDebugOutput sees the same string whichever row failed.
const std::string ResSettingsInvalid = "Not valid user input in ResSettingsCellValidate";

// A finite number within Min..Max, any decimal separator ("NAN" is no setting).
bool TryFloatInRange(const std::string& Text, double Min, double Max, double& Value) {
    // A NaN fails both comparisons and is refused here, whatever the bounds.
    return TryDecimalNumberStr(Text, Value) && Value >= Min && Value <= Max;
}

// A frequency in MHz within the DDS limits (in Hz), as Hz.
bool TryMHzInRange(const std::string& Text, const TXtalSettingsLimits& Limits, double& Hz) {
    double mhz = 0;
    // The infinite bounds only require a number; the range that matters is checked in Hz below.
    // Example: "4.95" gives 4 950 000 Hz, accepted when DDSFreqMin <= 4 950 000 <= DDSFreqMax;
    // without an instrument that is any value of 0 Hz or more.
    if (!TryFloatInRange(Text, -HUGE_VAL, HUGE_VAL, mhz))
        return false;
    Hz = mhz * 1e6;
    return Hz >= Limits.DDSFreqMin && Hz <= Limits.DDSFreqMax;
}

} // namespace

// While the working copy is still being loaded (FInitialized false), changes neither enable
// "Apply" nor ask FRefresh for a refresh.
void TXtalSettingsModel::SetChanged() {
    if (!FInitialized)
        return;
    FSettingsChanged = true;
    FRefresh->ForceRefresh();
}

// A listener set by SetOnDebugOutput replaces the debug output entirely; the beep sounds in both
// cases.
void TXtalSettingsModel::Refused(const std::string& Text) {
    if (FDebugOutput)
        FDebugOutput(Text);
    else
        OutputDebugMsg(Text, false);
    Beep();
}

// Crystal Xtal's column in the crystal grid is Xtal + 1, and the cell's Editable flag from the
// last fill gates the edit. Only resonance 0's centre is written; CalculateXtalAutoValues derives
// that crystal's other values from it.
bool TXtalSettingsModel::SetFundamentalText(std::int32_t Xtal, const std::string& Text) {
    CheckIndex(Xtal, 0);
    double hz = 0;
    if (!FXtalsCells[2][std::size_t(Xtal) + 1].Editable || !TryMHzInRange(Text, FLimits, hz)) {
        Refused("\"" + Text + "\" is not valid input in asgXtalsCell");
        return false;
    }
    FResSettings[Xtal][0].SearchCenterFreq = hz;
    CalculateXtalAutoValues(Xtal);
    SetChanged();
    return true;
}

void TXtalSettingsModel::SetXtalIncluded(std::int32_t Xtal, bool Value) {
    CheckIndex(Xtal, 0);
    // The inclusion rules run at once so dependent flags are consistent before the refresh.
    FInclXtal[Xtal] = Value;
    ApplyInclusionRules();
    SetChanged();
}

void TXtalSettingsModel::ResonanceCellClicked(std::int32_t Xtal, std::int32_t Res) {
    CheckIndex(Xtal, Res);
    FCurrentXtal = Xtal;
    FCurrentRes = Res;
    // The current resonance moves even with a modifier held; only the toggle needs a plain click.
    if (!IsCtrlDown() && !IsShiftDown() && !IsAltDown() && ResonanceIncludeAllowed(Xtal, Res)) {
        // The new state comes from the clicked crystal. With FSameInclRes, every included crystal
        // takes it, except one whose centre is at or above DDSFreqMax, which stays excluded.
        // Example: the clicked resonance is excluded, so include is true, but crystal x with
        // centre >= DDSFreqMax still gets false.
        const bool include = !FResSettings[Xtal][Res].Include;
        for (std::int32_t x = 0; x < FXtalCount; ++x)
            if (x == Xtal || (FSameInclRes && FInclXtal[x]))
                FResSettings[x][Res].Include = include && BelowDDSMax(FResSettings[x][Res]);
        SetChanged();
    }
    // The grids are refilled and shown here, not at the refresh, so the newly current cell shows
    // at once even when no inclusion changed.
    FillInclResGrid();
    FillResSettingsGrid();
    if (FView)
        FView->XtalSettingsUpdated();
}

bool TXtalSettingsModel::IsListRow(TResSettingsRow Row) {
    return Row == rsrDecayLength || Row == rsrDecayAverage || Row == rsrDecaySampleRate;
}

// A choice's position equals its index in the limits array, which ChooseResSetting and
// ResSettingChoiceIndex rely on. Rates are divided by 1e6, so they read in MHz.
TStringArray TXtalSettingsModel::ResSettingChoices(TResSettingsRow Row) const {
    TStringArray texts;
    switch (Row) {
    case rsrDecayLength:
        for (std::int32_t v : FLimits.DecayLengths)
            texts.push_back(IntToStr(v));
        break;
    case rsrDecayAverage:
        for (std::int32_t v : FLimits.DecayAverages)
            texts.push_back(IntToStr(v));
        break;
    case rsrDecaySampleRate:
        for (double v : FLimits.DecaySamplingFreqs)
            texts.push_back(FloatToStrF(v / 1e6, 1));
        break;
    default: break;
    }
    return texts;
}

std::int32_t TXtalSettingsModel::ResSettingChoiceIndex(TResSettingsRow Row) const {
    if (!IsListRow(Row) || FXtalCount == 0 || FResCount == 0)
        return -1;
    const TResonanceUserSettings& res = FResSettings[FCurrentXtal][FCurrentRes];
    TDoubleArray values;
    double current = 0;
    if (Row == rsrDecayLength) {
        values.assign(FLimits.DecayLengths.begin(), FLimits.DecayLengths.end());
        current = res.DecayLength;
    } else if (Row == rsrDecayAverage) {
        values.assign(FLimits.DecayAverages.begin(), FLimits.DecayAverages.end());
        current = res.DecayAverage;
    } else {
        values = FLimits.DecaySamplingFreqs;
        current = res.DecaySamplingFreq;
    }
    if (values.empty())
        return -1;
    // The smallest absolute distance wins; on a tie the first such choice wins. Example: lengths
    // {256, 512, 1024} and current 600 give distances 344, 88, 424, so the index is 1.
    const auto nearest = std::min_element(values.begin(), values.end(), [current](double A, double B) {
        return std::fabs(A - current) < std::fabs(B - current);
    });
    return std::int32_t(nearest - values.begin());
}

bool TXtalSettingsModel::SetResSettingText(TResSettingsRow Row, const std::string& Text) {
    // The trimmed text must equal a choice's text exactly (a rate in the MHz format above).
    // Otherwise -1 goes to ChooseResSetting, which refuses and reports it.
    if (IsListRow(Row)) {
        const TStringArray choices = ResSettingChoices(Row);
        const auto found = std::find(choices.begin(), choices.end(), Trim(Text));
        return ChooseResSetting(Row, found == choices.end() ? -1 : std::int32_t(found - choices.begin()));
    }
    bool valid = FResSettingsVisible && Row > rsrHeader && Row < rsrCount &&
                 FResSettingsCells[Row][ResSettingsValueCol].Editable;
    // The edit goes to a copy, so a text that fails to parse leaves the current resonance
    // untouched.
    TResonanceUserSettings candidate = valid ? Current() : TResonanceUserSettings{};
    double number = 0;
    std::int32_t whole = 0;
    if (valid) {
        switch (Row) {
        case rsrCenterFreq:
            valid = TryMHzInRange(Text, FLimits, candidate.SearchCenterFreq);
            // A typed centre turns off automatic estimation for this resonance.
            candidate.AutoFreqEstimation = false;
            break;
        case rsrFreqRange:
            // The text is whole kHz, stored as Hz: "250" gives 250 000 Hz. Values from 0 to
            // MaxSearchRangeKHz are accepted.
            valid = TryStrToIntInRange(Text, 0, MaxSearchRangeKHz, whole);
            candidate.SearchRange = whole * 1000.0;
            candidate.AutoSearchRange = false;
            break;
        case rsrDriveGain:
            valid = TryFloatInRange(Text, FLimits.DriveGainMin, FLimits.DriveGainMax, number);
            candidate.XtalDriveGain = number;
            candidate.AutoXtalDriveGain = false;
            break;
        case rsrDriveTime:
            valid = TryStrToIntInRange(Text, MinDriveTimeMs, MaxDriveTimeMs, whole);
            candidate.XtalDriveTime = whole;
            candidate.AutoXtalDriveTime = false;
            break;
        case rsrDecayGain:
            valid = TryFloatInRange(Text, FLimits.DecayGainMin, FLimits.DecayGainMax, number);
            candidate.DecayGain = number;
            candidate.AutoDecayGain = false;
            break;
        default: valid = false; break;
        }
    }
    if (!valid) {
        Refused(ResSettingsInvalid);
        return false;
    }
    Current() = candidate;
    SetChanged();
    return true;
}

bool TXtalSettingsModel::ChooseResSetting(TResSettingsRow Row, std::int32_t Index) {
    // The choices come from the same limits arrays that are indexed below, so an index below their
    // count is in range there.
    const bool valid = IsListRow(Row) && FResSettingsVisible && FResSettingsCells[Row][ResSettingsValueCol].Editable &&
                       Index >= 0 && Index < std::int32_t(ResSettingChoices(Row).size());
    if (!valid) {
        Refused(ResSettingsInvalid);
        return false;
    }
    TResonanceUserSettings& res = Current();
    if (Row == rsrDecayLength) {
        res.DecayLength = FLimits.DecayLengths[Index];
        res.AutoDecayLength = false;
    } else if (Row == rsrDecayAverage) {
        res.DecayAverage = FLimits.DecayAverages[Index];
        res.AutoDecayAverage = false;
    } else {
        res.DecaySamplingFreq = FLimits.DecaySamplingFreqs[Index];
        res.AutoDecaySamplingFreq = false;
    }
    SetChanged();
    return true;
}

// The centre and range rows share one pair of flags: ticking either box sets both estimation and
// range to automatic.
void TXtalSettingsModel::SetResSettingAuto(TResSettingsRow Row, bool Value) {
    if (!FResSettingsVisible || !RowHasAutoBox(Row) || Row >= rsrCount)
        return;
    TResonanceUserSettings& res = Current();
    switch (Row) {
    case rsrCenterFreq:
    case rsrFreqRange:
        res.AutoFreqEstimation = Value;
        res.AutoSearchRange = Value;
        break;
    case rsrDriveGain: res.AutoXtalDriveGain = Value; break;
    case rsrDriveTime: res.AutoXtalDriveTime = Value; break;
    case rsrDecayGain: res.AutoDecayGain = Value; break;
    case rsrDecayLength: res.AutoDecayLength = Value; break;
    case rsrDecayAverage: res.AutoDecayAverage = Value; break;
    case rsrDecaySampleRate: res.AutoDecaySamplingFreq = Value; break;
    default: break;
    }
    // Any single row set by hand, or set automatic by hand, ends "optimize all automatically".
    FAutoOptimizeAllRes = false;
    SetChanged();
}

void TXtalSettingsModel::SetAutoOptimizeAllRes(bool Value) {
    FAutoOptimizeAllRes = Value;
    // Turning this on makes every flag of every resonance automatic. Turning it off leaves the
    // flags as they are.
    if (Value)
        for (TResonanceUserSettingsArray& settings : FResSettings)
            for (TResonanceUserSettings& res : settings) {
                res.AutoFreqEstimation = res.AutoSearchRange = true;
                res.AutoXtalDriveGain = res.AutoXtalDriveTime = true;
                res.AutoDecayGain = res.AutoDecayLength = true;
                res.AutoDecayAverage = res.AutoDecaySamplingFreq = true;
            }
    SetChanged();
}

void TXtalSettingsModel::SetAllXtalsSameFundamental(bool Value) {
    FAllXtalsSameFundamental = Value;
    SetChanged();
}

void TXtalSettingsModel::SetSameInclRes(bool Value) {
    // The box cannot be turned on while FSameInclResEnabled is false.
    FSameInclRes = Value && FSameInclResEnabled;
    SetChanged();
}

void TXtalSettingsModel::SetNoisePriority(std::int32_t Value) {
    // Example: 7 becomes 5, and 0 becomes 1.
    FNoisePriority = std::clamp(Value, 1, 5);
    SetChanged();
}

void TXtalSettingsModel::SetUseTimeAvg(bool Value) {
    FUseTimeAvg = Value;
    SetChanged();
}

void TXtalSettingsModel::SetTimeAvgText(const std::string& Value) {
    // The text is kept even when it is not valid; FTimeAvgValid records that for ApplyWhenAllValid
    // and ApplyOnLeave. The parsed seconds are not used here.
    FTimeAvgText = Value;
    double seconds = 0;
    FTimeAvgValid = TryAveragingSeconds(Value, seconds);
    SetChanged();
}

void TXtalSettingsModel::SetFundFreqText(const std::string& Value) {
    // The simulated crystal's texts are stored unchecked at this point; TrySimulationValue is the
    // separate test for them.
    FFundFreqText = Value;
    SetChanged();
}

void TXtalSettingsModel::SetLiqDensText(const std::string& Value) {
    FLiqDensText = Value;
    SetChanged();
}

void TXtalSettingsModel::SetLiqViscText(const std::string& Value) {
    FLiqViscText = Value;
    SetChanged();
}

void TXtalSettingsModel::SetSawtoothText(const std::string& Value) {
    FSawtoothText = Value;
    SetChanged();
}

void TXtalSettingsModel::SelectXtal(std::int32_t Xtal) {
    // Resonance 0 is passed only so CheckIndex tests the crystal; UpdateForm then rebuilds
    // everything for the new selection.
    CheckIndex(Xtal, 0);
    FCurrentXtal = Xtal;
    UpdateForm();
}

void TXtalSettingsModel::SelectRes(std::int32_t Res) {
    // Crystal 0 is passed only so CheckIndex tests the resonance index against FResCount.
    CheckIndex(0, Res);
    FCurrentRes = Res;
    UpdateForm();
}

} // namespace pellion
