// The service window's runs: continuous decays, sweeps of one setting, the quick resonance
// find, the speed test, the resonance shortcuts and the sweep files.
#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"

#include "acquisition/core/data/USweepFile.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/KR_HwLib.h"
#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace pellion {

namespace {

// Indexed by TSweepType in list order, so each entry is the bottom-axis title of the chart for
// that sweep type; both mix-frequency sweeps share one title.
const std::array<const char*, SweepTypeCount> SweepChartTitles{
    "SetTemperature [C]", "XtalDriveFreq [Hz]", "MixFreq [Hz]", "MixFreq [Hz]", "XtalDriveGain",
    "XtalDriveTime [ms]", "DecayGain",          "DecayDiscardTime [us]", "DecaySamplingFreq [Hz]", "MixPhase"};

// Compared in QuickFindFound with the apex height divided by the square root of the spectrum
// length M; for M = 1024 the apex must exceed about 32 × 1818.2 ≈ 58182.
constexpr double QuickFindPeakLimit = 20000.0 / 11;  // spectrum apex over sqrt(M)
// The flanks count as wide only when the peak starts at bin 1 and its stop bin lies past this one.
constexpr std::int32_t QuickFindLastFlankBin = 20;
// Step of the pause loop while Shift is held during a continuous run.
constexpr std::int64_t ShiftPauseMs = 50;
// After each set-temperature point the status is polled this many times, this far apart, adding
// about 40 ms per point.
constexpr std::int32_t SetTempStatusUpdates = 4;
constexpr std::int64_t SetTempStatusIntervalMs = 10;
// The speed test's total is divided by this count to give a time per decay.
constexpr std::int32_t SpeedTestDecays = 100;

// The sweep's edits, checked as a whole before a run clears anything.
constexpr std::int32_t MaxSweepPauseMs = 3600000;
// Limits of the sweep edits; the pause and repetition bounds are inclusive.
constexpr std::int32_t MaxSweepRepCount = 1000000;
constexpr std::int32_t MaxSweepPoints = 1000000;

// The parsed sweep edits; Points counts the start value as well.
struct TSweepEdits {
    double Start = 0, Stop = 0, Step = 0;
    std::int32_t Pause = 0, Repetitions = 0, Points = 0;
};

// A parse failure becomes NaN, so unparsable text and an infinite or NaN result get the same
// message naming the field.
double SweepFloat(const std::string& Field, const std::string& Text) {
    double value = 0;
    try {
        value = StrToFloatAnySeparator(Text);
    } catch (const EStrToFloatError&) {
        value = NAN;
    }
    if (!std::isfinite(value))
        throw Exception(Field + " must be a number; \"" + Trim(Text) + "\" is not.");
    return value;
}

// The trimmed text must be a whole number within Min..Max inclusive, else the message names the
// field and its range.
std::int32_t SweepWhole(const std::string& Field, const std::string& Text, std::int32_t Min, std::int32_t Max) {
    std::int32_t value = 0;
    if (!TryStrToIntInRange(Trim(Text), Min, Max, value))
        throw Exception(Field + " must be a whole number from " + std::to_string(Min) + " to " +
                        std::to_string(Max) + "; \"" + Trim(Text) + "\" is not.");
    return value;
}

// Checks in order start, stop, step, point count, pause, repetitions, so the first bad edit is the
// one reported.
TSweepEdits CheckSweepEdits(const TAdvKSeriesControls& C) {
    TSweepEdits e;
    e.Start = SweepFloat("Start value", C.SweepStart);
    e.Stop = SweepFloat("Stop value", C.SweepStop);
    e.Step = SweepFloat("Step", C.SweepStep);
    // Example: start 0, stop 10, step 3 gives |10/3| + 1 ≈ 4.33 points, rounded to 4: 0, 3, 6, 9.
    const double points = std::abs((e.Stop - e.Start) / e.Step) + 1;
    // A zero step makes points infinite, or NaN when stop equals start; the negated comparison
    // rejects both along with too many points.
    if (e.Step == 0 || !(points <= MaxSweepPoints))
        throw Exception("Step must be a number other than 0 that gives at most " + std::to_string(MaxSweepPoints) +
                        " points from the start to the stop value; \"" + Trim(C.SweepStep) + "\" is not.");
    e.Points = Round32(points);
    e.Pause = SweepWhole("Pause (ms)", C.SweepPause, 0, MaxSweepPauseMs);
    e.Repetitions = SweepWhole("Rep. count", C.SweepRepCount, 1, MaxSweepRepCount);
    return e;
}

// Rounds to a 16-bit DAC level and throws ERangeError outside 0..65535, so 65535.4 passes while
// 65535.6 is refused.
std::uint16_t WordOf(double Value) {
    const std::int64_t word = Round(Value);
    if (word < 0 || word > 65535)
        throw ERangeError();
    return std::uint16_t(word);
}

} // namespace

// ---- continuous decays ------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::ContDecayClick() {
    // The continuous run, the sweep and the quick find share this flag, so any of their buttons
    // stops whichever run is going.
    if (FContDecayRunning) {
        FStop = true;
        return;
    }
    // The run starts only when a first decay through OneDecay returns true.
    if (!OneDecay())
        return;
    // The AutoGain box sets both gains for the run; the end action leaves them as set.
    FCapItem->AutoXtalDriveGain = FControls.AutoGain;
    FCapItem->AutoDecayGain = FControls.AutoGain;
    SetupContChart(1);
    // The fitted-frequency average starts empty, and the end action switches its use off again.
    FRunningFittedFreq.Clear();
    FUseRunningFittedFreqAve = true;
    // Start time for the x axis: elapsed milliseconds over 1000, so 2500 ms plots at 2.5.
    const std::uint64_t t0 = TickCount64();
    FContDecayRunning = true;
    FControls.ContDecayCaption = "Stop";
    FStop = false;
    // TRunEnd clears the flag and restores the caption on every way out, including an exception
    // from MeasureOneDecay.
    TRunEnd end([this] {
        FContDecayRunning = false;
        FControls.ContDecayCaption = "Cont. decay";
        FUseRunningFittedFreqAve = false;
        Changed();
    });
    Changed();
    for (;;) {
        // Messages are pumped before the check, so a Stop click is seen before the next decay
        // starts.
        ProcessMessages();
        if (FStop)
            break;
        MeasureOneDecay();
        // A point is added only while fitting is on and the last fit is marked OK.
        if (FControls.Fit && FCapItem->ResWC().FitParamsOK())
            AddContinuousPoint(double(TickCount64() - t0) / 1000);
        // The stop condition only sets FStop, so the loop ends at its next check after the Shift
        // pause.
        if (FControls.StopIf && StopConditionMet())
            FStop = true;
        // While Shift is held messages are still pumped, but FStop is checked only after release.
        while (IsShiftDown()) {  // a pause while Shift is held
            ProcessMessages();
            DelayMs(ShiftPauseMs);
        }
    }
}

// A band's two edits may come in either order; both bounds belong to it.
bool TAdvKSeriesAnalysisModel::StopConditionMet() {
    // Min and max make the edit order irrelevant: YminLow -1800 and YminHigh -2100 give the band
    // -2100..-1800, bounds included.
    const auto inBand = [this](double Value, const std::string& A, const std::string& B) {
        const double a = EditFloat(A), b = EditFloat(B);
        return Value >= std::min(a, b) && Value <= std::max(a, b);
    };
    const TKRSeriesMeasData& d = FCapItem->MeasData;
    // Either checked band alone is enough; an unchecked band is ignored.
    return (FControls.YmaxInRange && inBand(d.MaxDecayY, FControls.YmaxLow, FControls.YmaxHigh)) ||
           (FControls.YminInRange && inBand(d.MinDecayY, FControls.YminLow, FControls.YminHigh));
}

// ---- sweeps -----------------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::PrepareForRun() {
    // Sends the window's main-board limits to the instrument, prepares the measurement data for
    // the item's decay settings, and marks the last fit not OK so no earlier fit counts.
    FInstr.SetInstrSettings(FMainPcbLimitsAndValues);
    FInstr.PrepareMeasData(FCapItem->MeasData, FCapItem->DecayMeasSettings, false);
    FCapItem->ResWC().SetFitParamsOK(false);
}

void TAdvKSeriesAnalysisModel::SweepClick() {
    if (FContDecayRunning) {
        FStop = true;
        return;
    }
    // A bad edit is told, naming its field and range, before the last sweep's curve is wiped.
    const TSweepEdits edits = CheckSweepEdits(FControls);
    const double start = edits.Start, step = edits.Step;
    const std::int32_t pause = edits.Pause, repetitions = edits.Repetitions, n = edits.Points;
    // Also checked before the run flag is set.
    if (FControls.SweepType == stSetTemp)
        CheckSetTempSweep(start, step, n);
    FContDecayRunning = true;
    TRunEnd end([this] {
        FContDecayRunning = false;
        FControls.SweepCaption = "Sweep";
        Changed();
    });
    PrepareForRun();
    const std::int32_t type = FControls.SweepType;
    // This throw comes after the flag is set; the end action clears it.
    if (type < 0 || type >= SweepTypeCount)
        throw Exception("unknown sweep type");
    SetupContChart(1, SweepChartTitles[std::size_t(type)]);
    // The stop edit is rewritten to the last point actually reached; the sweep walks start + i ×
    // step, so the step's sign sets the direction.
    FControls.SweepStop = FloatToStr(start + (n - 1) * step);
    FControls.SweepCaption = "Stop";
    FStop = false;
    Changed();
    // FStop ends both loops: the inner break, then the outer condition.
    for (std::int32_t r = 1; r <= repetitions && !FStop; ++r) {
        for (std::int32_t i = 0; i < n; ++i) {
            ProcessMessages();
            if (FStop)
                break;
            // Computed from the index rather than summed, so rounding does not build up over many
            // points.
            const double value = start + i * step;
            ApplySweepValue(type, value);
            // The grid shows the applied value before the decay is measured.
            RefreshSettingsGrid();
            MeasureOneDecay();
            if (type == stSetTemp)
                for (std::int32_t k = 0; k < SetTempStatusUpdates; ++k) {
                    std::uint32_t transaction = 0;
                    FInstr.UpdateInstrStatus(transaction);
                    DelayMs(SetTempStatusIntervalMs);
                }
            // One repetition plots the swept value; several plot a running index (r − 1) × n + i,
            // e.g. n = 5, r = 2, i = 3 gives 8, so the repetitions lie end to end.
            AddContinuousPoint(repetitions == 1 ? value : double((r - 1) * n + i));
            Changed();
            // The pause follows every point, the last included.
            DelayMs(pause);
        }
    }
}

// A set-temperature sweep drives the chamber to each of its points: every point is held to the
// instrument's range, as "3 Set Temp" holds it, before the sweep sets or wipes anything. The
// points are rounded, so the last one may lie past the typed stop value.
void TAdvKSeriesAnalysisModel::CheckSetTempSweep(double Start, double Step, std::int32_t Points) {
    const double min = FInstr.SetTemperatureMin();
    const double max = FInstr.SetTemperatureMax();
    const auto check = [&](const char* Field, double Point) {
        // The negated test also refuses a NaN point.
        if (!(Point >= min && Point <= max))
            throw Exception(std::string(Field) + " must keep the set temperatures within " + FloatToStrF(min, 1) +
                            " - " + FloatToStrF(max, 1) + " C; the sweep would set " + FloatToStr(Point) + " C.");
    };
    // Rounded as ApplySweepValue rounds; the points are linear in the index, so checking the first
    // and last covers every point between.
    check("Start value", double(Round(Start)));
    check("Stop value", double(Round(Start + (Points - 1) * Step)));
}

void TAdvKSeriesAnalysisModel::ApplySweepValue(std::int32_t SweepType, double Value) {
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    switch (SweepType) {
    case stSetTemp:
        FInstr.SetDesiredSetTemperature(double(Round(Value)));
        break;
    case stDriveFreq:
        // The mix frequency moves with the drive, keeping their offset: drive 5000000, mix
        // 4990000, value 5002000 gives mix 4992000.
        s.MixFreq = Value - s.XtalDriveFreq + s.MixFreq;
        s.XtalDriveFreq = Value;
        break;
    case stMixFreq:
        s.MixFreq = Value;
        break;
    case stMixFreqOffset:
        // The swept value is the drive-minus-mix offset.
        s.MixFreq = s.XtalDriveFreq - Value;
        break;
    case stDriveAmp:
        // The swept value is a DAC level, converted to the item's gain.
        s.XtalDriveGain = FInstr.DacLevelToGain(WordOf(Value), TAmplificationDAC::adDrive);
        break;
    case stDriveTime:
        // The value is in ms, as the chart title shows; the setting takes it divided by 1000.
        s.XtalDriveTime = Value / 1000;
        break;
    case stDecayAmp:
        s.DecayGain = FInstr.DacLevelToGain(WordOf(Value), TAmplificationDAC::adDecay);
        break;
    case stDecayDiscard:
        // The value is in µs; as a main-board limit it goes to the instrument at once, and the
        // first good decay point is recomputed for the current sampling frequency.
        FMainPcbLimitsAndValues.DecayDiscardTime = Value * 1e-6;
        FInstr.SetInstrSettings(FMainPcbLimitsAndValues);
        FCapItem->MeasData.FirstGoodDecayPoint = FInstr.FirstGoodDecayIndex(s.DecaySamplingFreq);
        break;
    case stDecaySampleRate:
        s.DecaySamplingFreq = Value;
        break;
    case stMixPhase: {
        // The phase must round into 0..255 to fit the byte setting.
        const std::int64_t phase = Round(Value);
        if (phase < 0 || phase > 255)
            throw ERangeError();
        s.MixPhase = std::uint8_t(phase);
        break;
    }
    default:
        throw Exception("Unknown sweep type");
    }
}

// ---- quick find -------------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::PrepareQuickFind() {
    // Sets fixed settings for fast decays with automatic gains; the preferred decay range runs
    // from a tenth to 95% of DecayValueMax, e.g. 200..1900 for a maximum of 2000.
    TCaptureItem& item = *FCapItem;
    TDecayMeasSettings& s = item.DecayMeasSettings;
    item.MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    item.ResWC().SetFitParamsOK(false);
    item.ResWC().SetEstimateExists(false);
    item.AutoDecayGain = true;
    item.AutoXtalDriveGain = true;
    // Read from the instrument before QuickFindClick's PrepareForRun sends the window's limits.
    const TMainPcbLimitsAndValues limits = FInstr.InstrSettings();
    item.MaxPreferredDecayValue = limits.DecayValueMax * 0.95;
    item.MinPreferredDecayValue = limits.DecayValueMax / 10.0;
    s.DecayAverage = 1;
    s.PointAverage = 1;
    s.DecayType = DecayTypeAveraged;
    item.SetSweepMixOffsetFreq(limits.MixFreqOffsetMax);
    s.DecaySamplingFreq = 7500000;
    s.Wavelength = 768;
    s.DecayGain = limits.DecayGainMax;
    s.XtalDriveTime = 0.005;
    s.AfterDecayDelay = 0;
    s.MixPhase = 0;
    s.DrivePhase = 0;
}

// Found when the spectrum has a peak and its flanks span the low bins, or it stands high, or it
// stays put above the drive.
bool TAdvKSeriesAnalysisModel::QuickFindFound(double PreviousApex, double Apex, double Step) {
    // Without an apex nothing is found, whatever the other tests would say.
    if (!FFftApexExists)
        return false;
    const bool wideFlanks = FfftApexStartIndex == 1 && FfftApexStopIndex > QuickFindLastFlankBin;
    // The length test keeps the square root and division away from an empty spectrum.
    const bool high = FFftLength > 0 && FFftApexY / std::sqrt(double(FFftLength)) > QuickFindPeakLimit;
    // The apex moved less than four steps since the last decay (8000 Hz for a step of 2000) and
    // lies above drive plus the largest mix offset; with the previous apex 0 at first, the first
    // decay cannot pass unless its apex is under four steps.
    const bool steady = std::abs(PreviousApex - Apex) < 4 * Step &&
                        Apex > FCapItem->DecayMeasSettings.XtalDriveFreq + FInstr.MixFreqOffsetMax();
    return wideFlanks || high || steady;
}

void TAdvKSeriesAnalysisModel::QuickFindClick() {
    if (FContDecayRunning) {
        FStop = true;
        return;
    }
    // Fit is off while scanning; the end action puts back the earlier value, so the Fit set on a
    // find lasts only for the final decay.
    const bool fitWas = FControls.Fit;
    FControls.Fit = false;
    TRunEnd end([this, fitWas] {
        FControls.Fit = fitWas;
        FContDecayRunning = false;
        FControls.QuickFindCaption = "Quick find Res";
        Changed();
    });
    // A bad start or step text throws here; the end action then only resets the caption and flags.
    const double start = StrToFloat(FControls.SweepStart, UserFormatSettings());
    const double step = StrToFloat(FControls.SweepStep, UserFormatSettings());
    FContDecayRunning = true;
    PrepareQuickFind();
    SetupContChart(1, "Quick find res");
    PrepareForRun();
    FControls.QuickFindCaption = "Stop";
    FStop = false;
    Changed();
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    const double mixOffset = FInstr.MixFreqOffsetMax();
    double previousApex = 0;
    // There is no stop value: the scan goes on until a find or a Stop click.
    for (std::int64_t i = 0; !FStop; ++i) {
        s.XtalDriveFreq = start + double(i) * step;
        // The mix frequency is kept the instrument's largest offset below the drive.
        s.MixFreq = s.XtalDriveFreq - mixOffset;
        RefreshSettingsGrid();
        // Set again at each step, since earlier steps do not change it.
        FControls.Fit = false;
        MeasureOneDecay();
        AddContinuousPoint(s.XtalDriveFreq);
        ProcessMessages();
        // The apex position is added to the mix frequency to compare it with drive frequencies.
        const double apex = FFftApexX + s.MixFreq;
        if (QuickFindFound(previousApex, apex, step)) {
            // On a find the drive moves to the apex, fitting and tracking are switched on, one
            // more decay is measured, and the scan stops.
            s.XtalDriveFreq = apex;
            s.MixFreq = apex - mixOffset;
            FControls.Fit = true;
            FControls.TrackDriveFreq = true;
            FControls.TrackMixFreqAlso = true;
            MeasureOneDecay();
            FStop = true;
        }
        previousApex = apex;
    }
}

// ---- speed test -------------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::Speed1Click() {
    std::uint32_t r = 0;
    {
        // The busy cursor ends with this scope, before the result box shows.
        TBusyCursor busy;
        // The speed measurement runs even when this first decay fails.
        OneDecay();
        r = FInstr.AdvKSeriesSpeedDecayMeasurement(SpeedTestDecays, FCapItem->MeasData);
    }
    ShowInformation("Time = " + FloatToStr(double(r) / SpeedTestDecays));
}

// ---- resonance shortcuts ----------------------------------------------------------------------

const std::vector<std::string>& TAdvKSeriesAnalysisModel::SetFreqItems() const {
    // The chosen index is used as a resonance position in the current container, not as the shown
    // number.
    static const std::vector<std::string> items{"1", "3", "5", "7", "9", "11", "13"};
    return items;
}

std::vector<std::string> TAdvKSeriesAnalysisModel::SetResItems() const {
    std::vector<std::string> items;
    for (const TFoundResonance& found : FFoundResonances)
        items.push_back(found.Caption);
    return items;
}

void TAdvKSeriesAnalysisModel::SetFreqChange(std::int32_t ItemIndex) {
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    double fitted = 0;
    {
        // The fitted frequency is copied out inside the guard's scope; the settings change after
        // it ends.
        TCurrentAcqDataCntnrGuard guard(0, true);
        const std::shared_ptr<TAcqDataContainer>& cntnr = guard.Container();
        // A missing container, an xtal or resonance index out of range, or an unfitted resonance
        // leaves the settings unchanged.
        if (!cntnr || s.XtalIndex < 0 || s.XtalIndex >= cntnr->Xtals().Count())
            return;
        const TResonances& resonances = cntnr->Xtals().Items(s.XtalIndex).Resonances();
        if (ItemIndex < 0 || ItemIndex >= resonances.Count())
            return;
        const TResonance& res = resonances.Items(ItemIndex);
        if (!res.FitParamsOK())
            return;
        fitted = res.FittedFreq();
    }
    // The drive-minus-mix offset is kept: offset 10000 with fitted 5001234 gives mix 4991234.
    const double offset = s.XtalDriveFreq - s.MixFreq;
    s.XtalDriveFreq = fitted;
    s.MixFreq = fitted - offset;
    RefreshSettingsGrid();
}

void TAdvKSeriesAnalysisModel::SetResChange(std::int32_t ItemIndex) {
    // An index outside the found list is ignored.
    if (ItemIndex < 0 || ItemIndex >= std::int32_t(FFoundResonances.size()))
        return;
    const TFoundResonance& found = FFoundResonances[std::size_t(ItemIndex)];
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    s.XtalIndex = found.Xtal;
    s.XtalDriveFreq = found.DriveFreq;
    s.MixFreq = found.MixFreq;
    s.XtalDriveGain = found.DriveGain;
    s.XtalDriveTime = found.DriveTime;
    s.DecayGain = found.DecayGain;
    s.AfterDecayDelay = found.AfterDecayDelay;
    s.DecayAverage = found.AveCount;
    s.DecaySamplingFreq = found.SamplingFreq;
    s.Wavelength = found.Wavelength;
    // The calibration edit shows the drive frequency rounded to whole Hz.
    FControls.CalibFreq = IntToStr(Round(found.DriveFreq));
    RefreshSettingsGrid();
}

// ---- sweep files ------------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::SaveSweepClick() {
    TFileChoice choice;
    choice.Filter = SweepFileFilter;
    choice.DefaultExt = SweepFileExt;
    // A cancelled dialog saves nothing.
    if (UserPrompts().SaveFile(choice))
        SaveSweep(choice.FileName);
}

void TAdvKSeriesAnalysisModel::OpenSweepClick() {
    TFileChoice choice;
    choice.Filter = SweepFileFilter;
    choice.DefaultExt = SweepFileExt;
    if (UserPrompts().OpenFile(choice))
        OpenSweep(choice.FileName);
}

void TAdvKSeriesAnalysisModel::SaveSweep(const std::string& FileName) {
    const TLineSeries& maxMin = Series(fsMaxMin);
    // Only the MaxMin line is written.
    WriteSweepFile(FileName, maxMin.XValues(), maxMin.YValues(), maxMin.Count());
}

// Read whole before anything is cleared: a bad file leaves "MaxMin" as it was.
void TAdvKSeriesAnalysisModel::OpenSweep(const std::string& FileName) {
    // A read error throws here, before any line is cleared.
    TSweepValues values = ReadSweepFile(FileName);
    // The FFT-peak line of the continuous chart is cleared too, but not refilled.
    ClearSeries({fsMaxMin, psFFTPeakContAcq});
    Series(fsMaxMin).AssignValues(0, std::int32_t(values.X.size()), values.X.data(), values.Y.data());
    Changed();
}

} // namespace pellion
