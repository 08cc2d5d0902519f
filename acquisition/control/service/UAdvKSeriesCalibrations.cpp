/*
 * Runs the factory calibrations of the service window: amplifier DAC gains, the filter after the
 * mixer, the set temperature against its measured value, the actual-temperature ADC against known
 * resistances, the decay discard time and a chamber byte sweep. Most Run methods push fixed
 * settings into the capture item and the model's limits, measure, plot points in the fsMaxMin
 * series and a fit in fsLineRegr, and write their results as text into FControls. The Accept
 * methods parse those texts, write the calibration tables through FParams, then refresh both grids
 * via AcceptedIntoRecord. When the model is set up for calibration, a run checks its result
 * against fixed bounds and accepts it itself; otherwise the user accepts it. Sweeps end early on
 * the model's stop request.
 */
#include "acquisition/control/service/UAdvKSeriesCalibrations.h"

#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"
#include "acquisition/control/service/UAdvKSeriesParamsModel.h"
#include "acquisition/core/instrument/KR_HwLib.h"
#include "common/LinearRegression.h"
#include "common/UCmnPolyFit.h"
#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "platform/Clock.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace pellion {

namespace {

// Highest amplifier DAC word: the calibrated amplifier is set to it, and the DAC maximum in the
// limits is raised to it for the run.
constexpr std::uint16_t FullDacWord = 1023;
constexpr double StartFrequencyLimit = -200000;  // Hz below the calibration crystal
constexpr double BisectionWidth = 50;            // Hz
// With a step of 5 words, the sweep covers words 0, 5, … 1020, which is 205 measurements.
constexpr std::int32_t DacSweepSteps = 204;
// A filter-run decay whose Peak() exceeds this has its decay gain lowered; after lowering, the
// gain is raised back while Peak() stays below LowPeak.
constexpr double ClippingPeak = 1900;
constexpr double LowPeak = 1700;
// Readings averaged per plotted point: 20 for the set temperature and 50 for the actual
// temperature.
constexpr std::int32_t SetTempReadings = 20;
constexpr std::int32_t ActTempReadings = 50;
// Passed with each chamber byte to DeviceSetChmbrByte.
constexpr std::int32_t ChamberSettlingTime = 4;

// Runs its action when the scope ends, an exception included.
class TGiveBack {
public:
    explicit TGiveBack(std::function<void()> Action) : FAction(std::move(Action)) {}
    // The action must hold a callable, or calling it here throws std::bad_function_call from a
    // destructor.
    ~TGiveBack() { FAction(); }
    TGiveBack(const TGiveBack&) = delete;
    TGiveBack& operator=(const TGiveBack&) = delete;

private:
    std::function<void()> FAction;
};

// Index p of KnobPositions pairs with index p of each DummyResistances row, and the user is asked
// for the positions in this order.
const std::array<const char*, 7> KnobPositions{"50 C", "40 C", "30 C", "25 C", "20 C", "10 C", "0 C"};
// One row per dummy chamber, selected by FControls.Dummy (0 to 2), giving one resistance per knob
// position.
const std::array<std::array<double, 7>, 3> DummyResistances{{
    {3587, 5349, 7964, 9869, 12219, 19523, 31274},
    {3582, 5342, 7967, 9857, 12206, 19539, 31340},
    {3596.9, 5346, 8200, 9970, 12374, 19925, 31459},
}};

// An edit's whole number that goes into a 16-bit record field.
std::uint16_t WordOf(const std::string& Text) {
    const std::int32_t value = WholeNumberStrToInt(Text);
    // Values outside 0 to 65535 raise ERangeError rather than wrapping in the 16-bit cast.
    if (value < 0 || value > 65535)
        throw ERangeError();
    return std::uint16_t(value);
}

std::uint16_t RoundedWord(double Value) {
    // The test is negated so that NaN fails as well; the bounds make sure the rounded value lands
    // in 0 to 65535, for example 65535.4 becomes 65535 and 65535.5 is refused.
    if (!(Value >= -0.5 && Value < 65535.5))
        throw ERangeError();
    return std::uint16_t(std::nearbyint(Value));
}

// Six significant digits, for the fit coefficient edits.
std::string SixDigits(double Value) { return FloatToStrG(Value, 6); }

// Three coefficients; callers use index 0 as the offset, 1 as the slope and 2 as the curvature,
// and evaluate them with PolyValue.
TDoubleArray QuadraticFit(const TDoubleArray& X, const TDoubleArray& Y) {
    TDoubleArray coeffs(3, 0.0);
    PolyFitCoefficients(X, Y, coeffs);
    return coeffs;
}

// Both bounds are inclusive.
bool Within(double Value, double Low, double High) { return Value >= Low && Value <= High; }

} // namespace

TAdvKSeriesCalibrations::TAdvKSeriesCalibrations(TAdvKSeriesAnalysisModel& Analysis, TAdvKSeriesParamsModel& Params)
    : FAnalysis(Analysis), FParams(Params) {}

bool TAdvKSeriesCalibrations::Automatic() const { return FAnalysis.SetupForCalibration(); }

// Largest magnitude of the decay's extremes: a minimum of -1950 and a maximum of 1800 give 1950.
double TAdvKSeriesCalibrations::Peak() const {
    const TKRSeriesMeasData& d = FAnalysis.CapItem().MeasData;
    return std::max(std::fabs(d.MinDecayY), std::fabs(d.MaxDecayY));
}

// Called last by each Accept method, after the tables have changed, so the grids and listeners see
// the new values.
void TAdvKSeriesCalibrations::AcceptedIntoRecord() {
    FAnalysis.RefreshSettingsGrid();
    FParams.UpdateCalibGrid(true);
    if (FAnalysis.OnChanged)
        FAnalysis.OnChanged();
}

// ---- amplifier DACs ---------------------------------------------------------------------------

bool TAdvKSeriesCalibrations::RunGainDacCalibration(TAmplificationDAC Amplifier) {
    TAdvKSeriesAnalysisModel& m = FAnalysis;
    TCaptureItem& item = m.CapItem();
    TDecayMeasSettings& s = item.DecayMeasSettings;
    TMainPcbLimitsAndValues& limits = m.MainPcbLimitsAndValues();
    const bool drive = Amplifier == TAmplificationDAC::adDrive;
    // A single decay is measured with fitting on, under short drive and discard times, before
    // fitting is switched off for the search and the sweep.
    m.SetupContChart(0);
    s.XtalDriveTime = 0.004;
    limits.DecayDiscardTime = 0.0001;
    s.DecayAverage = 16;
    s.Wavelength = 768;
    m.FitClick(true);
    m.OneDecayClick();
    m.FitClick(false);
    std::uint16_t& dacMax = drive ? limits.DriveDacMax : limits.DecayDacMax;
    // The chosen amplifier's DAC maximum is raised to full scale for the run; giveBack puts the
    // record value back on every exit, early returns and exceptions included.
    const std::uint16_t keptMax = dacMax;
    TGiveBack giveBack([&] { dacMax = keptMax; });
    dacMax = FullDacWord;
    TKSeriesInstr& instr = m.Instr();
    // The amplifier under calibration is set to full DAC and the other one to 0: for the drive
    // amplifier that means drive at 1023 and decay at 0.
    s.XtalDriveGain = instr.DacLevelToGain(drive ? FullDacWord : 0, TAmplificationDAC::adDrive);
    s.DecayGain = instr.DacLevelToGain(drive ? 0 : FullDacWord, TAmplificationDAC::adDecay);
    instr.SetInstrSettings(limits);
    instr.PrepareMeasData(item.MeasData, s, false);
    item.ResWC().SetFitParamsOK(false);
    m.RefreshSettingsGrid();
    if (!FindCalibrationStartFrequency()) {
        ShowError("Could not find a good starting frequency for calibration");
        return false;
    }
    (drive ? item.AutoDecayGain : item.AutoXtalDriveGain) = true;
    {
        // The auto gain of the amplifier that is not being calibrated is on for one measurement
        // only; autoOff clears both flags when the block ends, even if the measurement throws.
        TGiveBack autoOff([&] { item.AutoDecayGain = item.AutoXtalDriveGain = false; });
        m.MeasureOneDecay();
    }
    SweepAmplifierDac(Amplifier);
    // After a stop, no line is fitted and false is returned, so the automatic sequence ends too.
    if (m.StopRequested())
        return false;
    TryFitClick();
    return true;
}

bool TAdvKSeriesCalibrations::FindCalibrationStartFrequency() {
    TAdvKSeriesAnalysisModel& m = FAnalysis;
    TCaptureItem& item = m.CapItem();
    TDecayMeasSettings& s = item.DecayMeasSettings;
    // Leaves the drive frequency at the last one tried; true means the peak is above the capture
    // item's preferred maximum.
    const auto overloadedAt = [&](double Frequency) {
        s.XtalDriveFreq = Frequency;
        m.RefreshSettingsGrid();
        m.MeasureOneDecay();
        return Peak() > item.MaxPreferredDecayValue;
    };
    // The current drive frequency is kept if it does not overload.
    if (!overloadedAt(s.XtalDriveFreq))
        return true;
    const double calibration = m.CalibrationXtalFreq();
    // Offsets double from -1000 Hz: -1000, -2000 and so on to -128000 are tried; the next,
    // -256000, passes the limit and the search fails.
    double offset = -500;
    do {
        offset *= 2;
        if (offset < StartFrequencyLimit)
            return false;
    } while (overloadedAt(calibration + offset));
    // Bisection between the calibration frequency, taken as overloaded, and the first good offset.
    // It halves the gap until it is under 50 Hz: a gap of 4000 Hz takes seven measurements to
    // reach 31.25 Hz.
    double overloaded = calibration, good = calibration + offset;
    while (std::fabs(overloaded - good) >= BisectionWidth) {
        const double middle = (overloaded + good) / 2;
        (overloadedAt(middle) ? overloaded : good) = middle;
    }
    // The good side is kept, so the chosen frequency lies at or below the overload edge.
    s.XtalDriveFreq = good;
    return true;
}

void TAdvKSeriesCalibrations::SweepAmplifierDac(TAmplificationDAC Amplifier) {
    TAdvKSeriesAnalysisModel& m = FAnalysis;
    TCaptureItem& item = m.CapItem();
    const bool drive = Amplifier == TAmplificationDAC::adDrive;
    m.FitClick(true);
    m.SetupContChart(0, drive ? "Drive amp DAC value" : "Decay amp DAC value");
    m.Series(fsLineRegr).Clear();
    // The binary image is read once; each step changes only the calibrated amplifier's word and
    // converts the image back into decay settings.
    TBinaryMeasSettings image = m.Instr().BinaryMeasSettings();
    for (std::int32_t i = 0; i <= DacSweepSteps && !m.StopRequested(); ++i) {
        const std::uint16_t word = std::uint16_t(5 * i);
        (drive ? image.XtalDriveGain : image.DecayGain) = word;
        m.Instr().GetDecayMeasSettingsFromBinaryMeasSettings(image, item.DecayMeasSettings);
        m.RefreshSettingsGrid();
        m.MeasureOneDecay();
        const TKRSeriesMeasData& d = item.MeasData;
        // The fitted amplitude is used when the fit succeeded, otherwise the peak-to-peak value.
        // The plotted Y is its logarithm, so the points lie on a line against the DAC word.
        const double amplitude = item.ResWC().FitParamsOK() ? item.ResWC().FittedAmp() : d.MaxDecayY - d.MinDecayY;
        // A decay without amplitude has no logarithm: it is left out of the fit.
        if (amplitude > 0)
            m.Series(fsMaxMin).AddXY(word, std::log(amplitude));
    }
}

void TAdvKSeriesCalibrations::TryFitClick() {
    // A bad MaxDacInFit edit throws here, before the line series is touched.
    const double maxDac = WordOf(FControls.MaxDacInFit);
    const TLineSeries& points = FAnalysis.Series(fsMaxMin);
    TDoubleArray x, y;
    // Only points at or below the maximum DAC word enter the regression.
    for (std::int32_t i = 0; i < points.Count(); ++i)
        if (points.XValues()[std::size_t(i)] <= maxDac) {
            x.push_back(points.XValues()[std::size_t(i)]);
            y.push_back(points.YValues()[std::size_t(i)]);
        }
    const std::int32_t last = std::int32_t(x.size()) - 1;
    double slope = 0, offset = 0;
    LinearRegressionOfRange(x, y, 0, last, SumOfRange(y, 0, last), slope, offset);
    TLineSeries& line = FAnalysis.Series(fsLineRegr);
    line.Clear();
    line.AddXY(0, offset);
    line.AddXY(maxDac, offset + slope * maxDac);
    // Because Y is a log amplitude, exp(slope × maxDac) is the amplification between word 0 and
    // maxDac: a slope of 0.004 and maxDac 1000 give about 54.6.
    FControls.AmpFactor = FloatToStrF(std::exp(slope * maxDac), 1);
    if (FAnalysis.OnChanged)
        FAnalysis.OnChanged();
}

void TAdvKSeriesCalibrations::AcceptFitClick() {
    // Every edit is checked before anything changes.
    const std::uint16_t maxDac = WordOf(FControls.MaxDacInFit);
    // The table keeps the factor in tenths: "54.6" becomes 546, and the limits get 54.6 back as
    // word / 10.0.
    const std::uint16_t word = RoundedWord(StrToFloatAnySeparator(FControls.AmpFactor) * 10);
    const bool drive = FControls.DacToCalibrate == TAmplificationDAC::adDrive;
    // The drive amplifier writes the DacDds fields and the decay amplifier writes the DacMix
    // fields.
    FParams.ChangeCalibTables([&](TParCalibrateTables& Tables) {
        (drive ? Tables.DacDdsMax : Tables.DacMixMax) = maxDac;
        (drive ? Tables.DacDdsGain : Tables.DacMixGain) = word;
    });
    // The limits are updated as well, so later measurements use the accepted gain and DAC maximum.
    TMainPcbLimitsAndValues& limits = FAnalysis.MainPcbLimitsAndValues();
    (drive ? limits.DriveGainMax : limits.DecayGainMax) = word / 10.0;
    (drive ? limits.DriveDacMax : limits.DecayDacMax) = maxDac;
    AcceptedIntoRecord();
}

void TAdvKSeriesCalibrations::DacAmpRunClick() {
    FAnalysis.ClearStop();
    // Manual mode runs only the amplifier chosen in the controls and leaves acceptance to the
    // user.
    if (!Automatic()) {
        RunGainDacCalibration(FControls.DacToCalibrate);
        return;
    }
    struct TStep {
        TAmplificationDAC Amplifier;
        double Low, High;
        const char* Refusal;
    };
    // The automatic sequence does drive and then decay; each factor must lie in its range (40 to
    // 60, then 90 to 110) and is accepted before the next step, and the first failure ends the
    // sequence.
    for (const TStep& step : {TStep{TAmplificationDAC::adDrive, 40, 60, "Unacceptable Drive amplification"},
                              TStep{TAmplificationDAC::adDecay, 90, 110, "Unacceptable Decay amplification"}}) {
        // AcceptFitClick reads the amplifier from the controls, so the controls are set before
        // each step.
        FControls.DacToCalibrate = step.Amplifier;
        if (!RunGainDacCalibration(step.Amplifier))
            return;
        if (!Within(StrToFloatAnySeparator(FControls.AmpFactor), step.Low, step.High)) {
            ShowError(step.Refusal);
            return;
        }
        AcceptFitClick();
    }
}

// ---- the filter after the mixer ---------------------------------------------------------------

void TAdvKSeriesCalibrations::RunFilterClick() {
    TAdvKSeriesAnalysisModel& m = FAnalysis;
    TCaptureItem& item = m.CapItem();
    TDecayMeasSettings& s = item.DecayMeasSettings;
    TKSeriesInstr& instr = m.Instr();
    const double calibration = m.CalibrationXtalFreq();
    m.ClearStop();
    s.XtalDriveTime = 0.015;
    m.MainPcbLimitsAndValues().DecayDiscardTime = 0.0001;
    s.DecaySamplingFreq = 3000000;
    s.DecayAverage = 1;
    s.Wavelength = 512;
    s.XtalDriveFreq = calibration;
    // The mixer is set 75 kHz below the crystal and both gains start at DAC 0 for the tracking
    // decays.
    s.MixFreq = calibration - 75000;
    s.XtalDriveGain = instr.DacLevelToGain(0, TAmplificationDAC::adDrive);
    s.DecayGain = instr.DacLevelToGain(0, TAmplificationDAC::adDecay);
    m.FitClick(true);
    m.Controls().TrackDriveFreq = true;
    m.OneDecayClick();  // twice: the drive frequency follows the crystal
    m.OneDecayClick();
    m.FitClick(false);
    m.Controls().TrackDriveFreq = false;
    m.Series(fsLineRegr).Clear();
    // The sweep itself runs with the decay gain at the instrument's decay DAC maximum.
    s.DecayGain = instr.DacLevelToGain(instr.InstrSettings().DecayDacMax, TAmplificationDAC::adDecay);
    bool repeat = true;
    // The whole sweep is redone while any point needed a gain change, so all plotted points are
    // measured with the gain left by the previous pass.
    while (repeat && !m.StopRequested()) {
        repeat = false;
        m.Series(fsMaxMin).Clear();
        for (std::int32_t i = 0; i <= 150 && !m.StopRequested(); ++i) {
            // The mixer goes from 0 to 300 kHz below the drive frequency in 2000 Hz steps, which
            // gives 151 points per pass.
            const double offset = 2000.0 * i;
            s.MixFreq = s.XtalDriveFreq - offset;
            m.MeasureOneDecay();
            TBinaryMeasSettings image = instr.BinaryMeasSettings();
            // Each point is measured once more at a lowered gain whenever it clips, before its
            // peak-to-peak value is plotted.
            AdjustDecayGainForFilterRun(image, repeat);
            KeepResponsive(0);
            const TKRSeriesMeasData& d = item.MeasData;
            m.Series(fsMaxMin).AddXY(offset, d.MaxDecayY - d.MinDecayY);
        }
    }
    if (m.StopRequested())
        return;
    // The cut-off fields are filled in manual mode too; only automatic mode goes on to judge and
    // accept them.
    const TFilterResponse response = EvaluateFilter();
    if (!Automatic())
        return;
    if (FilterAcceptable(response))
        AcceptFilterClick();
    else
        ShowError("Unacceptable filter characteristics");
}

void TAdvKSeriesCalibrations::AdjustDecayGainForFilterRun(TBinaryMeasSettings& Image, bool& Repeat) {
    if (Peak() <= ClippingPeak)
        return;
    TAdvKSeriesAnalysisModel& m = FAnalysis;
    std::uint16_t& word = Image.DecayGain;
    const std::int32_t g0 = word;
    // Starting step: half the gain word below 258, otherwise 128. A word of 100 starts at 50, a
    // word of 600 at 128.
    std::int32_t c = g0 < 258 ? g0 / 2 : 128;
    // A step of 0 would lower nothing while the decay still clips, round after round.
    while (c > 0) {
        bool lowered = false;
        while (Peak() > ClippingPeak && word > 0) {
            word = std::uint16_t(std::max(0, std::int32_t(word) - c));
            Repeat = lowered = true;
            m.MeasureWithImage(Image);
            if (m.StopRequested())
                return;
        }
        if (lowered)
            while (Peak() < LowPeak && std::int32_t(word) + c / 2 < g0) {
                Repeat = true;
                word = std::uint16_t(word + c / 2);
                m.MeasureWithImage(Image);
                if (m.StopRequested())
                    return;
            }
        // Rounds go on only while the last round lowered the gain. The step is divided by 4 each
        // time: from 128 the steps are 128, 32, 8, and the round at 8 is the last because 8 is
        // below 20.
        if (!lowered || c < 20)
            return;
        c /= 4;
    }
}

TFilterResponse TAdvKSeriesCalibrations::EvaluateFilter() {
    const TLineSeries& points = FAnalysis.Series(fsMaxMin);
    TFilterResponse r;
    const std::int32_t n = points.Count();
    // An empty series returns the default response and leaves the fields untouched.
    if (n == 0)
        return r;
    const TDoubleArray& x = points.XValues();
    const TDoubleArray& y = points.YValues();
    const std::size_t k = std::size_t(std::max_element(y.begin(), y.end()) - y.begin());
    // The cut-off level is RelativeCutOff times the highest amplitude: 0.5 and a peak of 800 give
    // 400.
    const double limit = StrToFloatAnySeparator(FAnalysis.Controls().RelativeCutOff) * y[k];
    r.Peak = x[k];
    r.Lower = x[0];
    // Lower is the first point from index 1 up to the peak that is above the level; if none is
    // found, it stays at the first offset.
    for (std::size_t i = 0; i < k; ++i)
        if (y[i + 1] > limit) {
            r.Lower = x[i + 1];
            break;
        }
    r.Upper = x.back();
    // Upper is the first point after the peak that is below the level, or the last offset if the
    // curve never drops.
    for (std::size_t i = k + 1; i < x.size(); ++i)
        if (y[i] < limit) {
            r.Upper = x[i];
            break;
        }
    FControls.LowerCutOff = IntToStr(std::int64_t(std::nearbyint(r.Lower)));
    FControls.UpperCutOff = IntToStr(std::int64_t(std::nearbyint(r.Upper)));
    FControls.PeakFreq = IntToStr(std::int64_t(std::nearbyint(r.Peak)));
    if (FAnalysis.OnChanged)
        FAnalysis.OnChanged();
    return r;
}

// Offsets in Hz: the peak must be between 60 and 85 kHz, the lower cut-off at least 40 kHz and at
// least 5 kHz below the peak, and the upper cut-off 5 to 30 kHz above it. A peak of 70000 needs an
// upper cut-off between 75000 and 100000.
bool TAdvKSeriesCalibrations::FilterAcceptable(const TFilterResponse& R) {
    return Within(R.Peak, 60000, 85000) && R.Lower >= 40000 && R.Lower <= R.Peak - 5000 &&
           Within(R.Upper, R.Peak + 5000, R.Peak + 30000);
}

bool TAdvKSeriesCalibrations::SetVsSetAcceptable(const TDoubleArray& C) {
    // Bounds by coefficient index; anything other than three coefficients fails.
    return C.size() == 3 && Within(C[0], 0.48, 0.51) && Within(C[1], -10, 10) && Within(C[2], -0.00001, 0.00001);
}

bool TAdvKSeriesCalibrations::DacFitAcceptable(const TDoubleArray& C) {
    return C.size() == 3 && Within(C[0], -10, 10) && Within(C[1], 0.04, 0.042) && Within(C[2], -0.00001, 0.00001);
}

void TAdvKSeriesCalibrations::AcceptFilterClick() {
    // All four edits are parsed before the tables change; they are stored as floats in DacMixMath
    // in the order lower, upper, peak, relative.
    const std::int32_t lower = WholeNumberStrToInt(FControls.LowerCutOff);
    const std::int32_t upper = WholeNumberStrToInt(FControls.UpperCutOff);
    const std::int32_t peak = WholeNumberStrToInt(FControls.PeakFreq);
    const double relative = StrToFloatAnySeparator(FAnalysis.Controls().RelativeCutOff);
    FParams.ChangeCalibTables([&](TParCalibrateTables& Tables) {
        Tables.DacMixMath[0] = float(lower);
        Tables.DacMixMath[1] = float(upper);
        Tables.DacMixMath[2] = float(peak);
        Tables.DacMixMath[3] = float(relative);
    });
    AcceptedIntoRecord();
}

// ---- set temperature against measured set temperature ---------------------------------------

void TAdvKSeriesCalibrations::RunSetTempClick() {
    TAdvKSeriesAnalysisModel& m = FAnalysis;
    TKSeriesInstr& instr = m.Instr();
    TBusyCursor busy;
    // One decay is measured before temperature control is switched off for the sweep.
    m.OneDecayClick();
    const double setTemp = instr.GetDesiredSetTemperature();
    const bool controlOn = instr.TemperatureControlOn();
    // The saved set temperature and control state are restored on every exit.
    TGiveBack giveBack([&] {
        instr.SetDesiredSetTemperature(setTemp);
        instr.SetTemperatureControlOn(controlOn);
    });
    instr.SetTemperatureControlOn(false);
    m.Series(fsMaxMin).Clear();
    m.Series(fsLineRegr).Clear();
    std::uint32_t transaction = 0;
    // The DAC starts at 0, followed by five status reads 100 ms apart before the sweep begins.
    instr.AdvSetSetTempDAC(0);
    for (std::int32_t i = 0; i < 5; ++i) {
        instr.UpdateInstrStatus(transaction);
        CurrentClock().sleepFor(100);
    }
    // Steps are 10 below 100 and above 3900 and 40 in between, so the ends are sampled more
    // densely: 0, 10, … 100, 140, ….
    for (std::int32_t n = 0; n < 4096; n += (n < 100 || n > 3900) ? 10 : 40) {
        instr.AdvSetSetTempDAC(std::uint16_t(n));
        KeepResponsive(0);
        CurrentClock().sleepFor(50);
        // X is the set DAC value the instrument reports back, not the loop counter.
        const double x = instr.DesiredSetTemperatureDacValue();
        double sum = 0;
        for (std::int32_t r = 0; r < SetTempReadings; ++r) {
            instr.UpdateInstrStatus(transaction);
            sum += instr.GetMeasuredSetTempDac();
        }
        m.Series(fsMaxMin).AddXY(x, sum / SetTempReadings);
    }
    FitSetVsSetClick();
}

void TAdvKSeriesCalibrations::FitSetVsSetClick() {
    TAdvKSeriesAnalysisModel& m = FAnalysis;
    m.Series(fsLineRegr).Clear();
    const double low = StrToFloatAnySeparator(FControls.MinSetDac);
    const double high = StrToFloatAnySeparator(FControls.MaxSetDac);
    const TDoubleArray& px = m.Series(fsMaxMin).XValues();
    const TDoubleArray& py = m.Series(fsMaxMin).YValues();
    // With ascending X, from ends as the last point at or below MinSetDac (index 0 if there is
    // none) and to as the last point below MaxSetDac.
    std::size_t from = 0, to = 0;
    bool haveTo = false;
    for (std::size_t i = 0; i < px.size(); ++i) {
        if (px[i] <= low)
            from = i;
        if (px[i] < high) {
            to = i;
            haveTo = true;
        }
    }
    // With no point below MaxSetDac, or an empty range, nothing is fitted and the fields keep
    // their old values.
    if (!haveTo || to < from)
        return;
    const TDoubleArray x(px.begin() + std::ptrdiff_t(from), px.begin() + std::ptrdiff_t(to) + 1);
    const TDoubleArray y(py.begin() + std::ptrdiff_t(from), py.begin() + std::ptrdiff_t(to) + 1);
    const TDoubleArray c = QuadraticFit(x, y);
    FControls.SetDacOffset = SixDigits(c[0]);
    FControls.SetDacSlope = SixDigits(c[1]);
    FControls.SetDacCurvature = SixDigits(c[2]);
    for (double v : x)
        m.Series(fsLineRegr).AddXY(v, PolyValue(c, v));
    if (m.OnChanged)
        m.OnChanged();
    if (!Automatic())
        return;
    if (SetVsSetAcceptable(c))
        AcceptValuesClick();
    else
        ShowError("Unacceptable SetVsSet temperature");
}

void TAdvKSeriesCalibrations::AcceptValuesClick() {
    // The limits must be whole numbers from 0 to 65535, since they go into the AdcSetGain and
    // AdcSetMax words. Every edit is parsed before the record is upgraded or changed.
    const std::uint16_t low = WordOf(FControls.MinSetDac);
    const std::uint16_t high = WordOf(FControls.MaxSetDac);
    const std::array<float, 3> c{float(StrToFloatAnySeparator(FControls.SetDacOffset)),
                                 float(StrToFloatAnySeparator(FControls.SetDacSlope)),
                                 float(StrToFloatAnySeparator(FControls.SetDacCurvature))};
    FParams.UpgradeCalibrationToMinor2();
    FParams.ChangeCalibTables([&](TParCalibrateTables& Tables) {
        Tables.AdcSetGain = low;
        Tables.AdcSetMax = high;
        Tables.AdcSetMath = c;
    });
    AcceptedIntoRecord();
}

// ---- actual-temperature ADC against resistance -------------------------------------------------

void TAdvKSeriesCalibrations::RunDacVsRClick() {
    // Dummy must be a row index of DummyResistances.
    if (FControls.Dummy < 0 || FControls.Dummy >= std::int32_t(DummyResistances.size())) {
        ShowError("You need to specify Dummy Chamber number!");
        return;
    }
    TAdvKSeriesAnalysisModel& m = FAnalysis;
    TKSeriesInstr& instr = m.Instr();
    const std::array<double, 7>& resistances = DummyResistances[std::size_t(FControls.Dummy)];
    m.Series(fsMaxMin).Clear();
    m.Series(fsLineRegr).Clear();
    std::uint32_t transaction = 0;
    for (std::size_t p = 0; p < KnobPositions.size(); ++p) {
        // Cancel ends the run at once: the points measured so far stay plotted and nothing is
        // fitted.
        if (AskQuestion(TMsgDlgType::mtConfirmation,
                        std::string("Turn temp knob to ") + KnobPositions[p] + " and press OK", mbOKCancel,
                        mbOK) != mrOk)
            return;
        double sum = 0;
        {
            TBusyCursor busy;
            for (std::int32_t r = 0; r < ActTempReadings; ++r) {
                instr.UpdateInstrStatus(transaction);
                sum += instr.GetMeasuredActTempDac();
            }
        }
        m.Series(fsMaxMin).AddXY(resistances[p], sum / ActTempReadings);
    }
    // X is the dummy resistance and Y the averaged actual-temperature ADC reading, one point per
    // knob position.
    const TDoubleArray c = QuadraticFit(m.Series(fsMaxMin).XValues(), m.Series(fsMaxMin).YValues());
    for (double r : resistances)
        m.Series(fsLineRegr).AddXY(r, PolyValue(c, r));
    FControls.TempDacOffset = SixDigits(c[0]);
    FControls.TempDacSlope = SixDigits(c[1]);
    FControls.TempDacCurvature = SixDigits(c[2]);
    if (m.OnChanged)
        m.OnChanged();
    if (!Automatic())
        return;
    if (DacFitAcceptable(c))
        AcceptDacFitClick();
    else
        ShowError("Unacceptable DAC vs resistance fit");
}

void TAdvKSeriesCalibrations::AcceptDacFitClick() {
    // All three edits are parsed before the record is upgraded or its tables are changed.
    const std::array<float, 3> c{float(StrToFloatAnySeparator(FControls.TempDacOffset)),
                                 float(StrToFloatAnySeparator(FControls.TempDacSlope)),
                                 float(StrToFloatAnySeparator(FControls.TempDacCurvature))};
    FParams.UpgradeCalibrationToMinor2();
    FParams.ChangeCalibTables([&](TParCalibrateTables& Tables) { Tables.AdcActMath = c; });
    AcceptedIntoRecord();
}

// ---- decay discard time, relays, offset -------------------------------------------------------

void TAdvKSeriesCalibrations::DecayDiscardRunClick() {
    TAdvKSeriesAnalysisModel& m = FAnalysis;
    TCaptureItem& item = m.CapItem();
    TDecayMeasSettings& s = item.DecayMeasSettings;
    TKSeriesInstr& instr = m.Instr();
    const double calibration = m.CalibrationXtalFreq();
    s.XtalDriveTime = 0.015;
    s.DecaySamplingFreq = 100000;
    s.DecayAverage = 1;
    s.Wavelength = 1024;
    s.XtalDriveFreq = calibration - 1000000;  // far off the crystal
    s.MixFreq = calibration - 75000;
    // Both amplifiers are set to DAC 400; fitting and drive tracking are off.
    s.XtalDriveGain = instr.DacLevelToGain(400, TAmplificationDAC::adDrive);
    s.DecayGain = instr.DacLevelToGain(400, TAmplificationDAC::adDecay);
    m.FitClick(false);
    m.Controls().TrackDriveFreq = false;
    m.Series(fsMaxMin).Clear();
    m.Series(fsLineRegr).Clear();
    m.SetupContChart(2);
    // The discard time goes from 0 to 100 µs in 1 µs steps, 101 points. The limits are sent to the
    // instrument before each decay, and the peak-to-peak value is plotted against the discard time
    // in µs.
    for (std::int32_t t = 0; t <= 100; ++t) {
        m.MainPcbLimitsAndValues().DecayDiscardTime = t * 1e-6;
        instr.SetInstrSettings(m.MainPcbLimitsAndValues());
        m.OneDecayClick();
        const TKRSeriesMeasData& d = item.MeasData;
        m.Series(fsMaxMin).AddXY(t, d.MaxDecayY - d.MinDecayY);
    }
}

void TAdvKSeriesCalibrations::CheckSpiRunClick() {
    // A second click sets SpiTag to 0; the loop tests SpiTag before each byte, so the running
    // sweep stops.
    if (FControls.SpiTag == 1) {
        FControls.SpiTag = 0;
        FControls.SpiCaption = "Run";
        return;
    }
    FControls.SpiTag = 1;
    FControls.SpiCaption = "Stop";
    const TLinkEntries& link = LinkEntries();
    // On any exit the chamber byte goes back to 0 and the button shows "Run" again.
    TGiveBack giveBack([&] {
        link.DeviceSetChmbrByte(0, ChamberSettlingTime);
        FControls.SpiTag = 0;
        FControls.SpiCaption = "Run";
    });
    // Bytes 0 to 255, 25 ms apart after each settling call.
    for (std::int32_t b = 0; b <= 255 && FControls.SpiTag == 1; ++b) {
        link.DeviceSetChmbrByte(b, ChamberSettlingTime);
        CurrentClock().sleepFor(25);
        KeepResponsive(0);
    }
}

void TAdvKSeriesCalibrations::OffsetMeasSetDacClick() { throw EAssertionFailed("Not implemented"); }

} // namespace pellion
