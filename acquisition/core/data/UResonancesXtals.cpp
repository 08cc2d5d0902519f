// The sensors and their collection: creation, settings, plot looks, the fit acceptance test,
// the laps and averaging of the acquisition path, and the predicates over sensors. The stream
// blocks are in UResonancesXtalsStreams.cpp.
#include "acquisition/core/data/UResonancesXtals.h"

#include "acquisition/core/series/UCommonPlotTypes.h"
#include "common/UCmnColorUtils.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace pellion {

namespace {

// Gradients of the overtones' colours: never fewer than this many steps, so that a sensor of
// few overtones gets the same first colours as one of many.
constexpr std::size_t MinGradientColors = 9;
// Each pair gives the ends of the gradient that FillHslColorGradient fills, with F and D each
// using their own pair.
constexpr THslColor FColorFrom{162, 235, 87};
constexpr THslColor FColorTo{116, 125, 203};
constexpr THslColor DColorFrom{0, 240, 120};
constexpr THslColor DColorTo{33, 222, 190};
// Overtone indices from here on are drawn without markers.
constexpr std::int32_t FirstIndexWithoutSymbol = 20;

// The fit acceptance limits that are not settings.
constexpr double MinPeakPurity = 60.0;
// The largest fitted D accepted at 5 MHz. CheckFitResult scales it by 1/sqrt(f / 5 MHz).
constexpr double DLimitAt5MHz = 0.005;
constexpr double DLimitReferenceHz = 5000000.0;
// The accepted band reaches a third of the gap between the drive and mix frequencies on each side
// of the drive frequency.
constexpr double DriveBandDivisor = 3.0;
// The mean residual may reach a fifth of the residual limit.
constexpr double ResidualSumDivisor = 5.0;

TSeriesPointerStyle DefaultSymbol(std::int32_t OvertoneIndex) {
    using enum TSeriesPointerStyle;
    static constexpr TSeriesPointerStyle ByIndexMod10[10] = {psNothing, psRectangle,    psCircle,
                                                             psTriangle, psCross,        psDownTriangle,
                                                             psDiamond,  psLeftTriangle, psStar,
                                                             psRightTriangle};
    // Index 13 gets the entry at 3, psTriangle. Indices 0 and 10 get psNothing, as does every
    // index from 20 on.
    if (OvertoneIndex >= FirstIndexWithoutSymbol)
        return psNothing;
    return ByIndexMod10[OvertoneIndex % 10];
}

TPlotProperties DefaultPlotProperties(std::int32_t Count, const THslColor& From, const THslColor& To) {
    // The gradient has at least nine steps, so a sensor of 3 overtones takes the first three
    // colours of a 9-step gradient.
    TColorArray colors(std::max(std::size_t(Count), MinGradientColors));
    FillHslColorGradient(From, To, colors);
    // One entry per overtone, sized from Count and not from the gradient.
    TPlotProperties properties(static_cast<std::size_t>(Count));
    for (std::int32_t i = 0; i < Count; ++i) {
        properties[std::size_t(i)].Color = colors[std::size_t(i)];
        properties[std::size_t(i)].Symbol = std::int32_t(DefaultSymbol(i));
        properties[std::size_t(i)].SymbolPixelCount = 0;
    }
    return properties;
}

bool AnyResonance(const TResonances& Resonances, const std::function<bool(const TResonance&)>& Test) {
    return std::any_of(Resonances.begin(), Resonances.end(), [&](const auto& r) { return Test(*r); });
}

std::int32_t CountResonances(const TResonances& Resonances, const std::function<bool(const TResonance&)>& Test) {
    return std::int32_t(std::count_if(Resonances.begin(), Resonances.end(), [&](const auto& r) { return Test(*r); }));
}

// Every included resonance passes Test; true when none is included.
bool AllIncluded(const TResonances& Resonances, const std::function<bool(const TResonance&)>& Test) {
    // A resonance that is not included can never make the inner test true.
    return !AnyResonance(Resonances, [&](const TResonance& r) { return r.Include() && !Test(r); });
}

bool IsFound(const TResonance& r) { return r.FitParamsOK(); }
bool IsQuickSearched(const TResonance& r) { return r.QuickSearched(); }
bool IsFullSearched(const TResonance& r) { return r.FullSearched(); }

} // namespace

// ---- TXtal

TXtal::TXtal(TXtals* Xtals, std::int32_t Index, std::int32_t NumOfRes) : FIndex(Index), FXtals(Xtals) {
    // A negative count is refused before any resonance is made. Each resonance gets this sensor
    // and its index within it, and TXtals sets the index over all sensors.
    if (NumOfRes < 0)
        throw ERangeError("A sensor cannot have " + std::to_string(NumOfRes) + " resonances");
    for (std::int32_t i = 0; i < NumOfRes; ++i)
        FResonances.Add(std::make_shared<TResonance>(this, i));
}

TXtal::~TXtal() {
    // The resonances are shared with the collection's flat list and can outlive this sensor, so
    // each one is detached from it.
    for (const std::shared_ptr<TResonance>& res : FResonances)
        if (res)
            res->DetachFromXtal();
}

IResonanceXtals* TXtal::Xtals() const { return FXtals; }

void TXtal::AddXtalSettingsToVariablesFiler(TVariablesFiler& Filer, const std::string& Section) {
    TVariableList& list = Filer.GetVariableList(Section);
    list.AddVariable(FInclude, "Include");
    list.AddVariable(FFreqSlope, "FreqSlopet");  // the key as stored since the first version
    list.AddVariable(FDSlope, "DSlope");
    list.AddVariable(FFnDSlopeAdjusted, "FnDSlopeAdjusted");
    // Each resonance adds its own settings under the same section.
    for (const auto& r : FResonances)
        r->AddResonanceSettingsToFiler(Filer, Section);
}

void TXtal::SetUseAutoPgrmIncluded(bool Value) {
    FUseAutoPgrmIncluded = Value;
    for (const auto& r : FResonances)
        r->SetUseAutoPgrmIncluded(Value);
}

void TXtal::PlotWithFreqSlopeCorrection(double FSlope) {
    // The slope is kept so that settings and CommitSlopeCorrectionToData see it, and each
    // resonance plots with it.
    FFreqSlope = FSlope;
    for (const auto& r : FResonances)
        r->PlotWithFreqSlopeCorrection(FSlope);
}

void TXtal::PlotWithDSlopeCorrection(double DSlope) {
    FDSlope = DSlope;
    for (const auto& r : FResonances)
        r->PlotWithDSlopeCorrection(DSlope);
}

void TXtal::CommitSlopeCorrectionToData() {
    // When neither slope is set, nothing changes. Otherwise each resonance commits the correction
    // into its data and both slopes return to 0.
    if (FFreqSlope == 0 && FDSlope == 0)
        return;
    for (const auto& r : FResonances)
        r->CommitSlopeCorrectionToData();
    FFreqSlope = 0;
    FDSlope = 0;
}

void TXtal::UpdateSensorStabilityInfo(double DurationInSeconds, double MaxFSlopeHzPerMin, double MaxFDeviation,
                                      double MaxDSlopeUPerMin, double MaxDDeviation, bool ScaleFByOvertone) {
    // Excluded resonances keep their earlier stability information.
    for (const auto& r : FResonances)
        if (r->Include())
            r->UpdateStabilityInfo(DurationInSeconds, MaxFSlopeHzPerMin, MaxFDeviation, MaxDSlopeUPerMin,
                                   MaxDDeviation, ScaleFByOvertone);
}

std::int32_t TXtal::StableResCount() const {
    // An excluded sensor reports 0, whatever its resonances are.
    if (!Include())
        return 0;
    return CountResonances(FResonances, [](const TResonance& r) { return r.Include() && r.IsStable(1); });
}

void TXtal::ClearAcqData() {
    for (const auto& r : FResonances)
        r->ClearAcqData();
}

void TXtal::ResetAllFoundResonanceData() {
    for (const auto& r : FResonances)
        r->ResetFoundResonanceData(true);
}

std::int32_t TXtal::ResonancesWithDataCount() const {
    return CountResonances(FResonances, [](const TResonance& r) { return r.Series().Count() > 0; });
}

void TXtal::CopyAllAcqSettings(const TXtal& FromXtal) {
    if (&FromXtal == this)
        return;
    // A source with more resonances is allowed, but one with fewer is refused before anything is
    // copied.
    if (FromXtal.FResonances.Count() < FResonances.Count())
        throw ERangeError("Can only copy from a sensor with as many resonances");
    FInclude = FromXtal.FInclude;
    FAutoPgrmIncluded = FromXtal.FAutoPgrmIncluded;
    FUseAutoPgrmIncluded = FromXtal.FUseAutoPgrmIncluded;
    FResonances.CopyAllAcqSettings(FromXtal.FResonances);
}

void TXtal::AppendAcqData(TXtal& AcqDataToAdd, double TimeToAddToAddedData, std::int32_t LapOffset) {
    // Resonances are paired by position, and all of them get the same time shift and lap offset.
    if (AcqDataToAdd.FResonances.Count() != FResonances.Count())
        throw ERangeError("Can only append a sensor with as many resonances");
    for (std::int32_t i = 0; i < FResonances.Count(); ++i)
        FResonances.Items(i).AppendAcqData(AcqDataToAdd.FResonances.Items(i), TimeToAddToAddedData, LapOffset);
}

bool TXtal::UnsavedAcqData() const {
    // True as soon as any resonance has acquisition data not yet written to a data block.
    return AnyResonance(FResonances, [](const TResonance& r) { return r.UnsavedAcqData(); });
}

bool TXtal::UserModified() const {
    return AnyResonance(FResonances, [](const TResonance& r) { return r.UserModified(); });
}

bool TXtal::Found() const { return AnyResonance(FResonances, IsFound); }
// The fundamental is the first resonance, so a sensor with no resonances gives false.
bool TXtal::FundamentalFreqFound() const { return FResonances.Count() > 0 && FResonances.Items(0).FitParamsOK(); }
bool TXtal::QuickSearched() const { return AnyResonance(FResonances, IsQuickSearched); }
bool TXtal::FullSearched() const { return AnyResonance(FResonances, IsFullSearched); }

std::int32_t TXtal::IncludedResCount() const {
    return CountResonances(FResonances, [](const TResonance& r) { return r.Include(); });
}

std::int32_t TXtal::IncludedResFoundCount() const {
    return CountResonances(FResonances, [](const TResonance& r) { return r.Include() && r.FitParamsOK(); });
}

bool TXtal::AllIncludedResFound() const { return AllIncluded(FResonances, IsFound); }
bool TXtal::AllIncludedResQuickSearched() const { return AllIncluded(FResonances, IsQuickSearched); }
bool TXtal::AllIncludedResFullSearched() const { return AllIncluded(FResonances, IsFullSearched); }
bool TXtal::HasInclResNotQuickSearched() const { return !AllIncludedResQuickSearched(); }
bool TXtal::HasInclResNotFullSearched() const { return !AllIncludedResFullSearched(); }

// An included sensor is red when no resonance is found and lime when some but not all included
// ones are found. When all are found, it is yellow if an included one has a positive purity index
// and green otherwise. An excluded sensor is white when none is found, and otherwise yellow or
// green judged over all its resonances.
TColor TXtal::StatusColor() const {
    const auto impure = [](const TResonance& r) { return r.PeakPurityIndex() > 0; };
    if (Include()) {
        if (!AllIncludedResFound())
            return Found() ? clLime : clRed;
        return AnyResonance(FResonances, [&](const TResonance& r) { return r.Include() && impure(r); }) ? clYellow
                                                                                                       : clGreen;
    }
    if (!Found())
        return clWhite;
    return AnyResonance(FResonances, impure) ? clYellow : clGreen;
}

std::string TXtal::StatusText() const { return "To be defined"; }

// ---- TXtals: creation and settings

TXtals::TXtals(std::int32_t NumOfXtals, std::int32_t NumOfResPerXtal)
    : FNumOfResPerXtal(NumOfResPerXtal), FCount(NumOfXtals) {
    // Negative sizes are refused before any plot properties or sensors are made.
    if (NumOfXtals < 0 || NumOfResPerXtal < 0)
        throw ERangeError("Cannot make " + std::to_string(NumOfXtals) + " sensors of " +
                          std::to_string(NumOfResPerXtal) + " resonances");
    MakeDefaultPlotProperties();
    for (std::int32_t i = 0; i < NumOfXtals; ++i)
        FXtals.push_back(std::make_unique<TXtal>(this, i, NumOfResPerXtal));
    // Resonances enter the flat list sensor by sensor. With 3 per sensor, sensor 1's resonance 2
    // gets index 1*3 + 2 = 5.
    std::int32_t resIndex = 0;
    for (const auto& xtal : FXtals)
        for (const auto& r : xtal->Resonances()) {
            r->SetResIndex(resIndex++);
            FResonances.Add(r);
        }
}

TXtals::~TXtals() {
    // The flat list gives up its shares before the sensors are destroyed and detach their
    // resonances.
    FResonances.Clear();
    FXtals.clear();
}

void TXtals::MakeDefaultPlotProperties() {
    // Both lists are sized by the overtones per sensor and rebuilt from the fixed gradient ends.
    FPlotPropertiesF = DefaultPlotProperties(FNumOfResPerXtal, FColorFrom, FColorTo);
    FPlotPropertiesD = DefaultPlotProperties(FNumOfResPerXtal, DColorFrom, DColorTo);
}

TXtal& TXtals::Items(std::int32_t Index) const {
    if (Index < 0 || Index >= std::int32_t(FXtals.size()))
        throw ERangeError("Sensor index " + std::to_string(Index) + " out of range");
    return *FXtals[std::size_t(Index)];
}

void TXtals::AddXtalsSettingsToFiler(TVariablesFiler& Filer, const std::string& RegSection) {
    TVariableList& list = Filer.GetVariableList(RegSection);
    list.AddVariable(FScaleFWithOvertone, "ScaleFWithOvertone");
    list.AddVariable(FSameInclResForAllXtals, "SameInclResForAllXtals");
    list.AddVariable(FAllXtalsSameFundamental, "AllXtalsSameFundamental");
    list.AddVariable(FOptimizeAllResonances, "OptimizeAllResonances");
    list.AddVariable(FMaxDecayResidualDeviation, "MaxDecayResidualDeviation");
    list.AddVariable(FUseAcqAveragingTime, "UseMinAcqTime");
    list.AddVariable(FAcqAveragingTime, "MinAcqTime");
    for (std::int32_t i = 0; i < FNumOfResPerXtal; ++i) {
        // The keys number overtones 1, 3, 5 and on, index i giving 2i + 1, so index 2 writes
        // PlotColor_F5.
        const std::string n = std::to_string(2 * i + 1);
        TPlotProperty& f = FPlotPropertiesF[std::size_t(i)];
        TPlotProperty& d = FPlotPropertiesD[std::size_t(i)];
        list.AddVariable(f.Color, "PlotColor_F" + n);
        list.AddVariable(d.Color, "PlotColor_D" + n);
        list.AddVariable(f.Symbol, "PlotSymbol_F" + n);
        list.AddVariable(d.Symbol, "PlotSymbol_D" + n);
        list.AddVariable(f.SymbolPixelCount, "PlotSymbolPixelCount_F" + n);
        list.AddVariable(d.SymbolPixelCount, "PlotSymbolPixelCount_D" + n);
    }
    for (std::int32_t j = 0; j < FCount; ++j)
        Items(j).AddXtalSettingsToVariablesFiler(Filer, RegSection + "\\Xtal_" + std::to_string(j) + "_Settings");
}

// ---- Properties

TPlotProperties TXtals::PlotPropertiesF() const {
    // The list is copied under the lock, so a reader never sees a half-done SetPlotProperties.
    std::lock_guard guard(FPlotLock);
    return FPlotPropertiesF;
}

TPlotProperties TXtals::PlotPropertiesD() const {
    std::lock_guard guard(FPlotLock);
    return FPlotPropertiesD;
}

void TXtals::SetPlotProperties(TPlotProperties& Target, const TPlotProperties& Value) {
    // The overtone count is fixed at construction, so a list of another size is refused before the
    // lock is taken.
    if (Value.size() != Target.size())
        throw ERangeError("Plot properties for " + std::to_string(Value.size()) + " overtones, not " +
                          std::to_string(Target.size()));
    std::lock_guard guard(FPlotLock);
    std::copy(Value.begin(), Value.end(), Target.begin());
}

void TXtals::SetPlotPropertiesF(const TPlotProperties& Value) { SetPlotProperties(FPlotPropertiesF, Value); }
void TXtals::SetPlotPropertiesD(const TPlotProperties& Value) { SetPlotProperties(FPlotPropertiesD, Value); }

void TXtals::SetUseAcqAveragingTime(bool Value) {
    FUseAcqAveragingTime = Value;
    // Any change to averaging restarts the window. The next lapped result with a time above 0 then
    // commits at once.
    FNextAcqTimeForAverage = 0;
}

void TXtals::SetAcqAveragingTime(TDateTime Value) {
    FAcqAveragingTime = Value;
    FNextAcqTimeForAverage = 0;
}

void TXtals::SetAllowSlopeAdjust(bool Value) {
    // The setting is kept here and passed on to each sensor.
    FAllowSlopeAdjust = Value;
    for (const auto& xtal : FXtals)
        xtal->SetAllowSlopeAdjust(Value);
}

void TXtals::SetUseAutoPgrmIncluded(bool Value) {
    FUseAutoPgrmIncluded = Value;
    for (const auto& xtal : FXtals)
        xtal->SetUseAutoPgrmIncluded(Value);
}

// The first resonance's start time stands for all of them, since SetAcqStartTime sets each one
// alike. It is 0 when there are no resonances.
TDateTime TXtals::AcqStartTime() const { return FResonances.Count() > 0 ? FResonances.Items(0).AcqStartTime() : 0.0; }

void TXtals::SetAcqStartTime(TDateTime Value) {
    for (const auto& r : FResonances)
        r->SetAcqStartTime(Value);
    // The callback is loaded atomically once and called only when it is set.
    if (TSetAcquisitionStartTimeProc publish = SetAcquisitionStartTime.load())
        publish(Value);
}

TDateTime TXtals::LastAcqTime() const {
    // Only resonances with points count, and the first of them sets the starting value. The result
    // is 0 when none has points.
    bool any = false;
    TDateTime last = 0;
    for (const auto& r : FResonances) {
        if (r->Series().Count() == 0)
            continue;
        const TDateTime t = r->LastAcqTime();
        last = any ? std::max(last, t) : t;
        any = true;
    }
    return last;
}

bool TXtals::UnsavedAcqData() const {
    return std::any_of(FXtals.begin(), FXtals.end(), [](const auto& x) { return x->UnsavedAcqData(); });
}

bool TXtals::UserModified() const {
    return std::any_of(FXtals.begin(), FXtals.end(), [](const auto& x) { return x->UserModified(); });
}

// ---- The fit acceptance test

// Written so that a NaN fails every comparison but those of the fit errors, and so that a
// division by zero or an overflow fails the fit rather than passing an infinite limit.
bool TXtals::CheckFitResult(TResonanceSettings& FitResults, const TKRSeriesMeasData& MeasData,
                            const TDecayMeasSettings& MeasSettings) const {
    // The flag is cleared first, so every early return leaves the fit refused.
    FitResults.SetFitParamsOK(false);
    const TDoubleArray& errors = FitResults.FitErrors();
    // Two errors are read: index 1 for the frequency and index 0 for the decay.
    if (errors.size() < 2)
        return false;
    // Written as a negated >= so that a NaN purity fails.
    if (!(FitResults.PeakPurity() >= MinPeakPurity))  // 1
        return false;
    if (MeasData.Overflow)  // 2
        return false;
    if (errors[1] >= FAllowedFitFreqError)  // 3: NaN passes
        return false;
    if (errors[0] >= FAllowedFitDecError)  // 4: NaN passes
        return false;
    const double amp = FitResults.FittedAmp();
    // The amplitude must be strictly above the minimum, and a NaN amplitude fails.
    if (!(amp > FMinAllowedFitAmp))  // 5
        return false;
    const double freq = FitResults.FittedFreq();
    // A drive of 5,000,000 Hz and a mix of 4,997,000 Hz give g = 1000 Hz, so the fitted F must lie
    // from 4,999,000 to 5,001,000 Hz.
    const double g = std::fabs(MeasSettings.XtalDriveFreq - MeasSettings.MixFreq) / DriveBandDivisor;
    if (!std::isfinite(g) || !(MeasSettings.XtalDriveFreq - g <= freq && freq <= MeasSettings.XtalDriveFreq + g))
        return false;  // 6
    const double ratio = freq / DLimitReferenceHz;
    // A zero, negative, NaN or infinite frequency fails here, before sqrt or the division could
    // give an infinite limit.
    if (!(ratio > 0) || !std::isfinite(ratio))
        return false;
    // At 15 MHz the ratio is 3, so D may be at most 0.005 / sqrt(3), about 0.00289.
    const double dLimit = DLimitAt5MHz / std::sqrt(ratio);
    if (!std::isfinite(dLimit) || !(FitResults.FittedD() <= dLimit))  // 7
        return false;
    const double span = MeasData.MaxDecayY - MeasData.MinDecayY;
    if (std::isnan(span))  // std::min would pass over it
        return false;
    // The residual limit scales the smaller of the fitted amplitude and the measured decay span.
    // An amplitude of 2.0, a span of 1.5 and a deviation of 0.1 give a = 0.15.
    const double a = std::min(amp, span) * FMaxDecayResidualDeviation;
    if (!std::isfinite(a) || !(a >= FitResults.MaxFittedResidual()))  // 8
        return false;
    const std::int64_t goodPoints =
        std::int64_t(MeasData.LastGoodDecayPoint) - std::int64_t(MeasData.FirstGoodDecayPoint) + 1;
    // A good range that is empty or reversed fails, rather than dividing by zero or a negative
    // count.
    if (goodPoints < 1)
        return false;
    // A residual sum of 0.2 over points 10 to 29, 20 points, gives 0.01, which passes against 0.15
    // / 5 = 0.03.
    const double meanResidual = FitResults.FittedResidualSum() / double(goodPoints);
    if (!std::isfinite(meanResidual) || !(a / ResidualSumDivisor >= meanResidual))  // 9
        return false;
    FitResults.SetFitParamsOK(true);
    return true;
}

// ---- The search and acquisition paths

void TXtals::SetAcqFitResultIfOK(TResonance& Res, TResonanceSettings& FitResults, const TKRSeriesMeasData& MeasData,
                                 const TDecayMeasSettings& MeasSettings) {
    // An accepted fit replaces the resonance's current result, while a refused one only raises its
    // error count.
    if (CheckFitResult(FitResults, MeasData, MeasSettings)) {
        Res.SetFitParamsOK(true);
        Res.SetCheckedFitResult(FitResults, MeasSettings);
    } else {
        Res.IncrementFitErrorCount();
    }
}

void TXtals::AddAcqFitResult(TResonance& Res, TResonanceSettings& FitResults, const TKRSeriesMeasData& MeasData,
                             bool AcqLapped, const TDecayMeasSettings& MeasSettings) {
    if (CheckFitResult(FitResults, MeasData, MeasSettings)) {
        Res.SetFitParamsOK(true);
        // An accepted fit is added to the results the resonance is collecting, and only a commit
        // turns them into data.
        Res.AddCheckedFitResult(FitResults, MeasSettings);
    } else {
        Res.IncrementFitErrorCount();
    }
    // Without averaging, each call commits this resonance's collected results at once. If this
    // call ended a lap, the lap count rises first.
    if (!FUseAcqAveragingTime) {
        if (AcqLapped)
            FAcqResLaps += 1;
        Res.CommitCollectedFitResults(FAcqResLaps);
        return;
    }
    // With averaging, a commit happens only on a lapped call whose time is past the window's end.
    // The window then moves to that time plus the averaging time, and results before it only
    // collect.
    if (!AcqLapped || !(FitResults.AcqTime() > FNextAcqTimeForAverage))
        return;
    FNextAcqTimeForAverage = FitResults.AcqTime() + FAcqAveragingTime;
    // Every included resonance commits, not only the one passed in, all with the same lap count.
    for (const auto& r : FResonances)
        if (r->Include())
            r->CommitCollectedFitResults(FAcqResLaps);
    // The count rises after the commits, so they carry the count from before this lap.
    FAcqResLaps += 1;
}

void TXtals::UpdateSensorStabilityInfo(double DurationInSeconds, double MaxFSlopeHzPerMin, double MaxFDeviation,
                                       double MaxDSlopeUPerMin, double MaxDDeviation) {
    // Only included sensors are updated, and this collection's overtone-scaling setting is passed
    // down.
    for (const auto& xtal : FXtals)
        if (xtal->Include())
            xtal->UpdateSensorStabilityInfo(DurationInSeconds, MaxFSlopeHzPerMin, MaxFDeviation, MaxDSlopeUPerMin,
                                            MaxDDeviation, FScaleFWithOvertone);
}

// ---- Acquisition data

void TXtals::CheckSameShape(const TXtals& Other) const {
    Assert(Other.FNumOfResPerXtal == FNumOfResPerXtal, "Can only copy from Xtals with the same number of resonances.");
    Assert(Other.FCount == FCount, "Can only copy from Xtals with the same number of xtals.");
}

// The shapes are checked before anything is copied, so that a refused copy changes nothing.
void TXtals::CopyAllAcqSettings(const TXtals& FromXtals) {
    if (&FromXtals == this)
        return;
    CheckSameShape(FromXtals);
    SetAcqStartTime(FromXtals.AcqStartTime());
    FAcqResLaps = FromXtals.FAcqResLaps;
    // Going through the setters restarts the averaging window and passes the auto-programme flag
    // on to the sensors.
    SetUseAcqAveragingTime(FromXtals.FUseAcqAveragingTime);
    SetAcqAveragingTime(FromXtals.FAcqAveragingTime);
    SetUseAutoPgrmIncluded(FromXtals.FUseAutoPgrmIncluded);
    FMaxDecayResidualDeviation = FromXtals.FMaxDecayResidualDeviation;
    FScaleFWithOvertone = FromXtals.FScaleFWithOvertone;
    FAllowedFitFreqError = FromXtals.FAllowedFitFreqError;
    FAllowedFitDecError = FromXtals.FAllowedFitDecError;
    FSameInclResForAllXtals = FromXtals.FSameInclResForAllXtals;
    FAllXtalsSameFundamental = FromXtals.FAllXtalsSameFundamental;
    for (std::int32_t j = 0; j < FCount; ++j)
        Items(j).CopyAllAcqSettings(FromXtals.Items(j));
    FOptimizeAllResonances = FromXtals.FOptimizeAllResonances;
    // The locked setters refuse another overtone count, and CheckSameShape has already made the
    // counts match.
    SetPlotPropertiesF(FromXtals.PlotPropertiesF());
    SetPlotPropertiesD(FromXtals.PlotPropertiesD());
}

// The highest lap end over all resonances, or 0 when none has sections.
std::int32_t TXtals::AcqLapEnd() const {
    std::int32_t end = 0;
    for (const auto& r : FResonances)
        end = std::max(end, r->AcqLapEnd());
    return end;
}

// The added laps go behind the last lap of this whole collection, so that the points of one
// cycle stay on one lap across all overtones.
void TXtals::AppendAcqData(TXtals& AcqDataToAdd, double TimeToAddToAddedData) {
    if (&AcqDataToAdd == this)
        return;
    if (AcqDataToAdd.FCount != FCount || AcqDataToAdd.FNumOfResPerXtal != FNumOfResPerXtal)
        throw ERangeError("Can only append sensors of the same shape");
    // Checked whole first: a resonance refuses only laps past the int32 range.
    const std::int32_t lapEnd = AcqLapEnd();
    // Say this collection's laps end at 120 with 118 laps counted, and the added data ends at 50
    // with 48 counted. The added sections then start at lap 120, and the count becomes 166.
    const std::int64_t laps = std::int64_t(FAcqResLaps) + AcqDataToAdd.FAcqResLaps;
    const std::int64_t stitchedEnd = std::int64_t(lapEnd) + AcqDataToAdd.AcqLapEnd();
    // Both the new lap count and the stitched end must fit in int32. This is checked before any
    // sensor changes.
    if (std::max(laps, stitchedEnd) > std::numeric_limits<std::int32_t>::max())
        throw ERangeError("Appended laps out of range");
    for (std::int32_t j = 0; j < FCount; ++j)
        Items(j).AppendAcqData(AcqDataToAdd.Items(j), TimeToAddToAddedData, lapEnd);
    FAcqResLaps = std::int32_t(laps);
}

void TXtals::ClearAcqData() {
    // Clearing resets the lap count, so new laps start again at 0.
    FAcqResLaps = 0;
    for (const auto& xtal : FXtals)
        xtal->ClearAcqData();
}

void TXtals::ResetAllFoundResonanceData() {
    FAcqResLaps = 0;
    for (const auto& xtal : FXtals)
        xtal->ResetAllFoundResonanceData();
}

// Once backup data has been applied, the lap count is set to the furthest lap the sections reach.
void TXtals::EstimateAcqResLapsForBackupData() { FAcqResLaps = AcqLapEnd(); }

// ---- Predicates over the sensors

namespace {

// True for an empty list of sensors.
bool AllXtals(const std::vector<std::unique_ptr<TXtal>>& Xtals, const std::function<bool(const TXtal&)>& Test) {
    return std::all_of(Xtals.begin(), Xtals.end(), [&](const auto& x) { return Test(*x); });
}

std::int32_t SumXtals(const std::vector<std::unique_ptr<TXtal>>& Xtals,
                      const std::function<std::int32_t(const TXtal&)>& Value) {
    std::int32_t sum = 0;
    for (const auto& x : Xtals)
        sum += Value(*x);
    return sum;
}

// Only a sensor that is included and holds an included resonance has to pass the
// AllIncludedXtalsWithRes tests; any other passes as it is.
bool WithIncludedRes(const TXtal& x) { return x.Include() && x.IncludedResCount() > 0; }

} // namespace

// Looks over the flat list of every resonance, whether included or not.
bool TXtals::AtLeastOneResFound() const { return AnyResonance(FResonances, IsFound); }
bool TXtals::AllXtalsFound() const { return AllXtals(FXtals, [](const TXtal& x) { return x.Found(); }); }
bool TXtals::AllXtalsQuickSearched() const {
    return AllXtals(FXtals, [](const TXtal& x) { return x.QuickSearched(); });
}
bool TXtals::AllXtalsFullSearched() const { return AllXtals(FXtals, [](const TXtal& x) { return x.FullSearched(); }); }
bool TXtals::AllUnfoundXtalsFullSearched() const {
    // A sensor passes when it is found or, failing that, full-searched.
    return AllXtals(FXtals, [](const TXtal& x) { return x.Found() || x.FullSearched(); });
}
bool TXtals::AllIncludedXtalsWithResFound() const {
    return AllXtals(FXtals, [](const TXtal& x) { return !WithIncludedRes(x) || x.Found(); });
}
bool TXtals::AllIncludedXtalsWithResQuickSearched() const {
    return AllXtals(FXtals, [](const TXtal& x) { return !WithIncludedRes(x) || x.QuickSearched(); });
}
bool TXtals::AllIncludedXtalsWithResFullSearched() const {
    return AllXtals(FXtals, [](const TXtal& x) { return !WithIncludedRes(x) || x.FullSearched(); });
}

std::int32_t TXtals::IncludedResCount() const {
    // Resonances of an excluded sensor are not counted, even when they are included themselves.
    return SumXtals(FXtals, [](const TXtal& x) { return x.Include() ? x.IncludedResCount() : 0; });
}

std::int32_t TXtals::IncludedResFoundCount() const {
    return SumXtals(FXtals, [](const TXtal& x) { return x.Include() ? x.IncludedResFoundCount() : 0; });
}

std::int32_t TXtals::IncludedXtalCount() const {
    return SumXtals(FXtals, [](const TXtal& x) { return x.Include() ? 1 : 0; });
}

bool TXtals::AllIncludedResFound() const {
    // Excluded sensors pass, and an included sensor without included resonances passes as well.
    return AllXtals(FXtals, [](const TXtal& x) { return !x.Include() || x.AllIncludedResFound(); });
}
bool TXtals::AllIncludedResQuickSearched() const {
    return AllXtals(FXtals, [](const TXtal& x) { return !x.Include() || x.AllIncludedResQuickSearched(); });
}
bool TXtals::AllIncludedResFullSearched() const {
    return AllXtals(FXtals, [](const TXtal& x) { return !x.Include() || x.AllIncludedResFullSearched(); });
}

} // namespace pellion
