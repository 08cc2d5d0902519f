/*
 * Drives the service window's measurements and charts. The constructor builds one chart series per
 * SeriesDefs entry and a capture item primed from the instrument's last settings, then fills the
 * settings grid. A measurement goes through MeasureWithImage by one of three routes: directly on
 * the instrument, through the controller, or as two phase-shifted halves. On success it refreshes
 * temperatures and the grid, fits when asked, and plots decay, residuals and spectrum, while
 * AddContinuousPoint appends one point per acquisition to the continuous chart. Form activation
 * stops the background temperature measurement, Release turns it back on once, and visible changes
 * end in Changed, which calls OnChanged.
 */
#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"

#include "acquisition/control/service/UAdvKSeriesAnalysisView.h"
#include "acquisition/core/instrument/KR_HwLib.h"
#include "common/UCmnColorUtils.h"
#include "common/UCmnMath.h"
#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <utility>
#include <cmath>

namespace pellion {

namespace {

// One chart series' look; Points draws markers only, without the connecting line.
struct TSeriesDef {
    TColor Colour;
    const char* Title;
    TVertAxis Axis;
    bool Points;
};

// Colours, titles and axes in creation order.
constexpr std::array<TSeriesDef, AdvSeriesCount> SeriesDefs{{
    {clGreen, "Decay", TVertAxis::aLeftAxis, false},
    {clBlack, "Residual", TVertAxis::aRightAxis, false},
    {clRed, "Fit", TVertAxis::aLeftAxis, false},
    {clGreen, "Measured", TVertAxis::aLeftAxis, false},
    {clBlack, "Residual", TVertAxis::aRightAxis, false},
    {clBlack, "F", TVertAxis::aLeftAxis, false},
    {clGreen, "Amp", TVertAxis::aRightAxis, false},
    {clBlue, "Phi", TVertAxis::aLeftAxis, false},
    {clTeal, "DC", TVertAxis::aLeftAxis, false},
    {clRed, "D", TVertAxis::aRightAxis, false},
    {clLime, "DecGain", TVertAxis::aLeftAxis, false},
    {clNavy, "DrvGain", TVertAxis::aLeftAxis, false},
    {clGreen, "MaxMin", TVertAxis::aLeftAxis, false},
    {clRed, "FFT Apex", TVertAxis::aRightAxis, true},
    {clRed, "FFT Apex", TVertAxis::aLeftAxis, true},
    {clRed, "LinReg", TVertAxis::aLeftAxis, false},
}};

// Parameter indices passed to the fitter. The set without 4 is used in the dpMinus phase mode,
// where FitMeasuredDecay also zeroes guess[4], so that parameter stays at zero.
const TIntArray ParamsWithOffset{3, 0, 1, 2, 4};
const TIntArray ParamsWithoutOffset{3, 0, 1, 2};
// DebugMsg keeps this many recent messages and drops the oldest first.
constexpr std::size_t DebugMessagesKept = 100;
// Caps the FFT length at 524288 samples.
constexpr std::int32_t LargestSpectrum = 1 << 19;

} // namespace

// Built once on first call and returned by reference, so the reference stays valid for the
// program's run.
const std::vector<std::string>& SweepTypeItems() {
    static const std::vector<std::string> items{
        "SetTemp (C)",      "DriveFreq (Hz)", "MixFreq (Hz)",       "MixFreqOffset (Hz)",     "Drive amp",
        "Drive time (ms)",  "Decay amp",      "Decay discard (us)", "Decay sample rate (Hz)", "MixPhase (0-31)"};
    return items;
}

// Order matters: FCapItem's settings and FMainPcbLimitsAndValues must be set before
// RefreshSettingsGrid, which reads both. Both automatic gains are switched off and the item starts
// with the decay-and-temperatures command.
TAdvKSeriesAnalysisModel::TAdvKSeriesAnalysisModel(TKSeriesInstr& Instr, IAcqCtrlrServiceMeasure& Measure,
                                                   IAcqCtrlrTemperature& Temperature)
    : FInstr(Instr), FMeasure(Measure), FTemperature(Temperature), FCapItem(std::make_shared<TCaptureItem>(false)) {
    // Entry i of SeriesDefs becomes FSeries[i], so Series finds a line by its position in that
    // table.
    for (std::int32_t i = 0; i < AdvSeriesCount; ++i) {
        const TSeriesDef& def = SeriesDefs[std::size_t(i)];
        auto line = std::make_unique<TLineSeries>();
        line->SetSeriesColor(def.Colour);
        line->SetTitle(def.Title);
        line->SetVertAxis(def.Axis);
        if (def.Points) {
            line->SetPointerVisible(true);
            line->SetLinePenVisible(false);
        }
        FSeries[std::size_t(i)] = std::move(line);
    }
    Series(fsLineRegr).SetShowInLegend(false);
    FCapItem->DecayMeasSettings = FInstr.LastMeasSettings();
    FCapItem->AutoDecayGain = false;
    FCapItem->AutoXtalDriveGain = false;
    FCapItem->MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    FMainPcbLimitsAndValues = FInstr.InstrSettings();
    FTemperatureControlOn = FInstr.TemperatureControlOn();
    RefreshSettingsGrid();
}

TAdvKSeriesAnalysisModel::~TAdvKSeriesAnalysisModel() { Release(); }

// std::exchange marks the model released on the first call, so the destructor's call after an
// explicit Release does nothing. A failure to re-enable background temperatures is only logged, so
// the destructor does not throw.
void TAdvKSeriesAnalysisModel::Release() {
    if (std::exchange(FReleased, true))
        return;
    try {
        FTemperature.SetEnableBackgroundTemperatureMeasurement(true);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Background temperatures not restored: ") + e.what());
    }
}

// ---- the form's events --------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::FormShow() {
    // Cleared first so the list holds only what the controller reports now.
    FFoundResonances.clear();
    FMeasure.GetFoundResonances(FFoundResonances);
    Changed();
}

void TAdvKSeriesAnalysisModel::FormActivate() {
    // After Release the background measurement is left on.
    if (!FReleased)
        FTemperature.SetEnableBackgroundTemperatureMeasurement(false);
}

// Returns false while continuous decay acquisition runs; otherwise returns whether the close
// notice, carrying FTag, was posted to the manager window.
bool TAdvKSeriesAnalysisModel::FormClose() {
    if (FContDecayRunning) {
        DebugMsg("Cannot close when ContDecayRunning");
        return false;
    }
    // Set up for calibration, the controller closes it only on the calibration window's notice:
    // the service window's would leave it open for good.
    const WPARAM kind = SetupForCalibration() ? afeCalibrationWindowClosed : afeServiceWindowClosed;
    return SafePostMessage(FManagerHandle, WM_ADV_FORM_EVENT, kind, LPARAM(FTag));
}

double TAdvKSeriesAnalysisModel::CalibrationXtalFreq() const { return StrToFloatAnySeparator(FControls.CalibFreq); }

// ---- buttons ----------------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::SetSettingsClick() {
    // Sends the PCB limits, then runs the capture item once with the set-settings command so the
    // instrument receives the decay settings.
    FInstr.SetInstrSettings(FMainPcbLimitsAndValues);
    FInstr.PrepareMeasData(FCapItem->MeasData, FCapItem->DecayMeasSettings, false);
    FCapItem->MeasCommand = TMeasurementCommand::mcSetDecayMeasSettings;
    FInstr.MeasureCaptureItem(*FCapItem);
    // The item measures decays again afterwards.
    FCapItem->MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
}

void TAdvKSeriesAnalysisModel::OneDecayClick() { OneDecay(); }

bool TAdvKSeriesAnalysisModel::OneDecay() {
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    // Difference mode subtracts the last decay of a raw record from its first, so it needs raw
    // records of at least two decays.
    if (FControls.Diff && !(s.DecayType == DecayTypeRaw && s.DecayAverage >= 2)) {
        ShowError("Decay type must be Raw and Average >= 2");
        return false;
    }
    // -1 is the value the crystal list's last '0' item stands for.
    s.XtalIndex = -1;
    FInstr.SetInstrSettings(FMainPcbLimitsAndValues);
    FInstr.PrepareMeasData(FCapItem->MeasData, s, false);
    FCapItem->ResWC().SetFitParamsOK(false);
    MeasureOneDecay();
    return true;
}

// Difference and fit exclude each other. Checking Diff clears Fit, forces the raw type and raises
// an average of 1 to 2, which meets OneDecay's requirement.
void TAdvKSeriesAnalysisModel::DiffClick(bool Checked) {
    FControls.Diff = Checked;
    if (Checked) {
        FControls.Fit = false;
        TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
        s.DecayType = DecayTypeRaw;
        if (s.DecayAverage == 1)
            s.DecayAverage = 2;
    }
    RefreshSettingsGrid();
}

// Clears Diff and sets the averaged type whether Fit is being checked or cleared.
void TAdvKSeriesAnalysisModel::FitClick(bool Checked) {
    FControls.Fit = Checked;
    FControls.Diff = false;
    FCapItem->DecayMeasSettings.DecayType = DecayTypeAveraged;
    RefreshSettingsGrid();
}

// ---- measuring --------------------------------------------------------------------------------

TBinaryMeasSettings TAdvKSeriesAnalysisModel::ImageOfSettings() {
    // Starts from the instrument's current binary settings and overlays the capture item's decay
    // settings, giving the image whose digital values the grid's second column shows.
    TBinaryMeasSettings image = FInstr.BinaryMeasSettings();
    FInstr.ApplyDecayMeasSettingsToBinaryMeasSettings(FCapItem->DecayMeasSettings, image);
    return image;
}

void TAdvKSeriesAnalysisModel::MeasureOneDecay() { MeasureWithImage(ImageOfSettings()); }

// NoThread measures on the calling thread, dpNormal goes through the controller, and any other
// phase mode measures two halves. The first two routes copy the image back into the decay settings
// before measuring. Only a successful measurement is fitted and plotted, and the residual spectrum
// is passed only when a fit succeeded.
void TAdvKSeriesAnalysisModel::MeasureWithImage(const TBinaryMeasSettings& Image) {
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    bool measured = false;
    if (FControls.NoThread) {
        FInstr.SetBinaryMeasSettings(Image);
        FInstr.GetDecayMeasSettingsFromBinaryMeasSettings(Image, s);
        FInstr.DoDecayMeasurement(*FCapItem);
        // A failed decay leaves the curve of no decay: reported and not plotted, as through the
        // controller.
        measured = FCapItem->ErrorCode == ResultSuccess;
        if (!measured)
            DebugMsg("FCapItem.ErrorCode <> RC_OK: " + IntToStr(FCapItem->ErrorCode));
    } else if (FControls.DecPhase == TDecPhase::dpNormal) {
        FInstr.SetBinaryMeasSettings(Image);
        FInstr.GetDecayMeasSettingsFromBinaryMeasSettings(Image, s);
        measured = MeasureThroughController();
    } else {
        measured = MeasureWithPhases(Image);
    }
    if (!measured)
        return;
    UseRunningAverageTemperatures();
    RefreshSettingsGrid();
    // Fitting runs only with Fit on and Diff off; a good fit shows the parameter table and, with
    // TrackDriveFreq, moves the drive frequency.
    const bool fitting = !FControls.Diff && FControls.Fit;
    if (fitting) {
        FitMeasuredDecay();
        if (FCapItem->ResWC().FitParamsOK()) {
            FControls.FitParamsVisible = true;
            if (FControls.TrackDriveFreq)
                TrackFittedFrequency();
        }
    }
    PlotDecay();
    const bool withResiduals = fitting && FCapItem->ResWC().FitParamsOK();
    PlotDecaySpectrum(FCapItem->MeasData.FirstGoodDecayPoint, s.DecaySamplingFreq,
                      withResiduals ? &FCapItem->Residuals : nullptr, FCapItem->MeasData.DecayCurveY, s.DecayAverage);
    Changed();
}

// Blocks until the controller finishes the item; a failure is logged and gives false.
bool TAdvKSeriesAnalysisModel::MeasureThroughController() {
    FMeasure.MeasureOneCapItemAndWaitTillFinished(FCapItem);
    if (FCapItem->ErrorCode == ResultSuccess)
        return true;
    DebugMsg("FCapItem.ErrorCode <> RC_OK: " + IntToStr(FCapItem->ErrorCode));
    return false;
}

// Two decays with the mixer's phase 16 and 0 apart, each of half the average: their sum keeps
// the beat, their difference cancels what does not turn with the mixer.
bool TAdvKSeriesAnalysisModel::MeasureWithPhases(const TBinaryMeasSettings& Image) {
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    TBinaryMeasSettings half = Image;
    const std::int32_t average = half.DecayAverage;
    // Each half gets half the averages, at least one: 5 becomes 2 and 1 stays 1.
    half.DecayAverage = std::max(1, average / 2);
    half.MixPhase = 16;
    FInstr.SetBinaryMeasSettings(half);
    FInstr.GetDecayMeasSettingsFromBinaryMeasSettings(half, s);
    if (!MeasureThroughController())
        return false;
    // Copied because the second measurement overwrites DecayCurveY in the same item.
    const TDoubleArray first = FCapItem->MeasData.DecayCurveY;
    half.MixPhase = 0;
    FInstr.SetBinaryMeasSettings(half);
    FInstr.GetDecayMeasSettingsFromBinaryMeasSettings(half, s);
    FMeasure.MeasureOneCapItemAndWaitTillFinished(FCapItem);
    // The full average is restored and downloaded before the error check, so the settings go back
    // even when the second half fails.
    s.DecayAverage = average;
    FInstr.DoDownloadDecayMeasSettings(FCapItem->TransactionNumber, s);
    if (FCapItem->ErrorCode != ResultSuccess) {
        DebugMsg("FCapItem.ErrorCode <> RC_OK: " + IntToStr(FCapItem->ErrorCode));
        return false;
    }
    TDoubleArray& y = FCapItem->MeasData.DecayCurveY;
    // dpPlus adds the halves and any other phase mode subtracts the first; each point is halved,
    // and points past the shorter curve keep the second half's values.
    const double sign = FControls.DecPhase == TDecPhase::dpPlus ? 1.0 : -1.0;
    const std::size_t n = std::min(y.size(), first.size());
    for (std::size_t i = 0; i < n; ++i)
        y[i] = (y[i] + sign * first[i]) / 2;
    return true;
}

void TAdvKSeriesAnalysisModel::UseRunningAverageTemperatures() {
    // Until the running-average buffer is full, this measurement's temperatures stay as measured.
    if (!FInstr.ActTemps().ArrayFilled())
        return;
    FCapItem->MeasData.ActTemp = FInstr.ActTemps().CurrentAverage();
    FCapItem->MeasData.SetTemp = FInstr.SetTemps().CurrentAverage();
}

// Moves the drive frequency to the fitted one minus the drive offset, optionally through a running
// average, and keeps the drive-to-mix gap when TrackMixFreqAlso is set: drive 32000, mix 31000,
// fitted 32010 and offset 5 give drive 32005 and mix 31005.
void TAdvKSeriesAnalysisModel::TrackFittedFrequency() {
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    const double offset = s.XtalDriveFreq - s.MixFreq;
    const double driveOffset = EditFloat(FControls.DriveFOffset);
    const double fitted = FCapItem->ResWC().FittedFreq();
    if (FUseRunningFittedFreqAve) {
        FRunningFittedFreq.Add(fitted);
        s.XtalDriveFreq = FRunningFittedFreq.CurrentAverage() - driveOffset;
    } else {
        s.XtalDriveFreq = fitted - driveOffset;
    }
    if (FControls.TrackMixFreqAlso)
        s.MixFreq = s.XtalDriveFreq - offset;
    RefreshSettingsGrid();
}

// ---- fitting ----------------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::FitMeasuredDecay() {
    const TKRSeriesMeasData& d = FCapItem->MeasData;
    Fitter().SetStart(d.FirstGoodDecayPoint);
    Fitter().SetStop(d.LastGoodDecayPoint);
    TDoubleArray guess = FCapItem->ResWC().LastUsedFitParams();
    // Padded with zeros so a short or empty previous set still gives FitParamCount start values.
    guess.resize(FitParamCount, 0.0);
    const bool minus = FControls.DecPhase == TDecPhase::dpMinus;
    if (minus)
        guess[4] = 0;
    bool ok = FCapItem->ResWC().FitParamsOK() && FitDecay(guess);
    if (!ok) {
        try {
            if (Fitter().EstimateParams(d.DecayCurveX, d.DecayCurveY, guess)) {
                if (minus)
                    guess[4] = 0;
                ok = FitDecay(guess);
            }
        } catch (const std::exception&) {
            ok = false;
        }
    }
    FCapItem->ResWC().SetFitParamsOK(ok);
    if (!ok)
        return;
    try {
        FCapItem->SetSmartExpCosFitResults(guess);
    } catch (const std::exception&) {
        FCapItem->ResWC().SetFitParamsOK(false);  // the item logged why
    }
}

// Fits in place: Guess receives the result, and fitted values and residuals go to the capture
// item; an exception reads as failure.
bool TAdvKSeriesAnalysisModel::FitDecay(TDoubleArray& Guess) {
    const TKRSeriesMeasData& d = FCapItem->MeasData;
    const TIntArray& params = FControls.DecPhase == TDecPhase::dpMinus ? ParamsWithoutOffset : ParamsWithOffset;
    try {
        return Fitter().Execute(d.DecayCurveX, d.DecayCurveY, Guess, params, FCapItem->FittedValues,
                                FCapItem->Residuals);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- plots ------------------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::PlotDecay() {
    TLineSeries& meas = Series(fsDecayMeas);
    TLineSeries& fit = Series(fsDecayFit);
    TLineSeries& res = Series(fsDecayRes);
    for (TLineSeries* line : {&fit, &meas, &res}) {
        line->BeginUpdate();
        line->Clear();
    }
    const TKRSeriesMeasData& d = FCapItem->MeasData;
    const TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    const std::int32_t from = std::max(d.FirstGoodDecayPoint, 0);
    const std::int32_t to = std::min({d.LastGoodDecayPoint, std::int32_t(d.DecayCurveX.size()) - 1,
                                      std::int32_t(d.DecayCurveY.size()) - 1});
    for (std::int32_t j = from; j <= to; ++j)
        meas.AddXY(d.DecayCurveX[std::size_t(j)] * 1000, d.DecayCurveY[std::size_t(j)]);
    if (FControls.Diff) {
        // The first decay of the raw record minus its last, when the record holds them all.
        const std::int64_t w = s.Wavelength, n = s.DecayAverage;
        if (n >= 2 && w > 0 && w * n <= std::int64_t(d.DecayCurveY.size()))
            for (std::int32_t j = from; j <= to; ++j)
                res.AddXY(d.DecayCurveX[std::size_t(j)] * 1000,
                          d.DecayCurveY[std::size_t(j)] - d.DecayCurveY[std::size_t(j + w * (n - 1))]);
    } else if (FControls.Fit && FCapItem->ResWC().FitParamsOK() &&
               std::int32_t(FCapItem->Residuals.size()) > to) {
        for (std::int32_t j = from; j <= to; ++j) {
            const double x = d.DecayCurveX[std::size_t(j)] * 1000;
            const double r = FCapItem->Residuals[std::size_t(j)];
            res.AddXY(x, r);
            fit.AddXY(x, d.DecayCurveY[std::size_t(j)] - r);
        }
    }
    for (TLineSeries* line : {&fit, &meas, &res})
        line->EndUpdate();
}

// Loads M samples starting at From into the shared FFT object, padding with zeros past the end of
// Values, and transforms them; the results stay in fftDecay until the next call.
void TAdvKSeriesAnalysisModel::SpectrumOf(const TDoubleArray& Values, std::int32_t From, std::int32_t M,
                                          double SamplingFreq) {
    fftDecay.SetNumSamples(M);
    fftDecay.SetSamplingFrequency(SamplingFreq);
    for (std::int32_t i = 0; i < M; ++i) {
        const std::size_t k = std::size_t(From) + std::size_t(i);
        fftDecay.RealIn[std::size_t(i)] = k < Values.size() ? Values[k] : 0.0;
        fftDecay.ImagIn[std::size_t(i)] = 0;
    }
    fftDecay.CalcFFT(true, false);
}

// The decay spectrum comes first, then either the Diff or the residual spectrum. The second reuses
// fftDecay, so the decay bins must be plotted and the apex found before it runs.
void TAdvKSeriesAnalysisModel::PlotDecaySpectrum(std::int32_t FirstGoodPoint, double SamplingFreq,
                                                 const TDoubleArray* Residuals, const TDoubleArray& Curve,
                                                 std::int32_t DecayAverage) {
    ClearSeries({fsFFTDecay, fsFFTResidual, psFFTApexFFTchart});
    FFftApexExists = false;
    if (!FControls.FFT)
        return;
    const std::int64_t n = std::int64_t(Curve.size()) - FirstGoodPoint;
    if (FirstGoodPoint < 0 || n < 4 || !(SamplingFreq > 0))
        return;  // no bin between the constant one and the middle
    // The largest power of two not above the good sample count, from 4 up to LargestSpectrum: 1000
    // samples give m = 512 and a title of 256.
    std::int32_t m = 4;
    while (std::int64_t(m) * 2 <= n && m < LargestSpectrum)
        m *= 2;
    FFftLength = m;
    SpectrumOf(Curve, FirstGoodPoint, m, SamplingFreq);
    FChartTexts[std::size_t(TAdvChart::crtFFT)].Title = "FFT of " + IntToStr(m / 2) + " number of samples";
    const std::int32_t last = m / 2 - 1;
    TLineSeries& decay = Series(fsFFTDecay);
    decay.BeginUpdate();
    FfftSum = 0;
    // Bin 0 and the bins from m/2 on are skipped; FfftSum totals the plotted magnitudes for the
    // continuous chart.
    for (std::int32_t bin = 1; bin <= last; ++bin) {
        decay.AddXY(fftDecay.Frequency[std::size_t(bin)], fftDecay.Magnitude[std::size_t(bin)]);
        FfftSum += fftDecay.Magnitude[std::size_t(bin)];
    }
    decay.EndUpdate();
    FFftApexExists = FindPeaksByApexInterpolation(fftDecay.Frequency, fftDecay.Magnitude, 1, last, FFftApexX,
                                                  FFftApexY, FfftApexStartIndex, FfftApexStopIndex) > 0;
    if (FFftApexExists)
        Series(psFFTApexFFTchart).AddXY(FFftApexX, FFftApexY);
    if (FControls.Diff) {
        // The first decay of the raw record minus its last, over the same samples; beyond the
        // first decay's end there is nothing to subtract.
        const std::int64_t w = FCapItem->DecayMeasSettings.Wavelength, count = DecayAverage;
        if (count < 2 || w <= 0 || w * count > std::int64_t(Curve.size()))
            return;
        // Only w points are built, so SpectrumOf pads with zeros wherever FirstGoodPoint plus m
        // reaches past w.
        TDoubleArray diff(std::size_t(w), 0.0);
        for (std::int64_t j = 0; j < w; ++j)
            diff[std::size_t(j)] = Curve[std::size_t(j)] - Curve[std::size_t(j + w * (count - 1))];
        SpectrumOf(diff, FirstGoodPoint, m, SamplingFreq);
    } else if (Residuals && FControls.Fit) {
        SpectrumOf(*Residuals, FirstGoodPoint, m, SamplingFreq);
    } else {
        return;
    }
    TLineSeries& residual = Series(fsFFTResidual);
    residual.BeginUpdate();
    for (std::int32_t bin = 1; bin <= last; ++bin)
        residual.AddXY(fftDecay.Frequency[std::size_t(bin)], fftDecay.Magnitude[std::size_t(bin)]);
    residual.EndUpdate();
}

// Appends one point at X to the continuous chart, chosen by priority: SetTemp sweep, then fit
// results, then FFT, else the decay's peak-to-peak span. D and frequency are drawn relative to
// their values at the first point, taken while the D series is empty; the FFT apex is shifted by
// MixFreq.
void TAdvKSeriesAnalysisModel::AddContinuousPoint(double X) {
    const TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    if (FControls.SweepType == stSetTemp) {
        Series(fsMaxMin).AddXY(X, FInstr.InstrStatus().AD_ReadSetTemp);
    } else if (FControls.Fit) {
        const TResonanceSettings& r = FCapItem->ResWC();
        if (Series(fsContD).Count() == 0) {
            FFirstAcqD = r.FittedD() * 1e6;
            FFirstAcqFreq = r.FittedFreq();
        }
        Series(fsContD).AddXY(X, r.FittedD() * 1e6 - FFirstAcqD);
        Series(fsContFreq).AddXY(X, r.FittedFreq() - FFirstAcqFreq);
        Series(fsContAmp).AddXY(X, r.FittedAmp());
        Series(fsContPhi).AddXY(X, r.FittedPhi());
        Series(fsContDC).AddXY(X, r.FittedDC());
        if (FControls.AutoGain) {
            Series(fsDriveGain).AddXY(X, s.XtalDriveGain);
            Series(fsDecayGain).AddXY(X, s.DecayGain);
        }
    } else if (FControls.FFT) {
        Series(fsMaxMin).AddXY(X, FfftSum);
        if (FFftApexExists)
            Series(psFFTPeakContAcq).AddXY(FFftApexX + s.MixFreq, FFftApexY);
    } else {
        Series(fsMaxMin).AddXY(X, FCapItem->MeasData.MaxDecayY - FCapItem->MeasData.MinDecayY);
    }
}

// Kinds 0, 1 and 2 set the axis titles; only kind 1 activates the fit lines and shows the legend,
// with the gain lines following AutoGain. A non-empty BottomTitle overrides the bottom title, and
// the continuous series are cleared in every case.
void TAdvKSeriesAnalysisModel::SetupContChart(std::int32_t Kind, const std::string& BottomTitle) {
    TAdvChartTexts& texts = FChartTexts[std::size_t(TAdvChart::crtContAcq)];
    switch (Kind) {
    case 0:
        texts.Bottom = "DAC value";
        texts.Left = "Ln(Amp)";
        break;
    case 1:
        texts.Bottom = "Time [s]";
        texts.Left = "F [Hz]";
        texts.Right = "D [1E-6]";
        for (TAdvSeries fitLine : {fsContFreq, fsContAmp, fsContPhi, fsContDC, fsContD})
            Series(fitLine).SetActive(true);
        Series(fsDecayGain).SetActive(FControls.AutoGain);
        Series(fsDriveGain).SetActive(FControls.AutoGain);
        texts.LegendVisible = true;
        break;
    case 2:
        texts.Bottom = "Discard Time [us]";
        texts.Left = "Amplitude [a.u.]";
        break;
    default:
        break;
    }
    if (!BottomTitle.empty())
        texts.Bottom = BottomTitle;
    ClearSeries({fsContD, fsMaxMin, psFFTPeakContAcq, fsContFreq, fsContAmp, fsContPhi, fsContDC, fsDecayGain,
                 fsDriveGain});
    Changed();
}

// Series not named here belong to the continuous-acquisition chart.
TAdvChart TAdvKSeriesAnalysisModel::ChartOf(TAdvSeries Which) {
    switch (Which) {
    case fsFFTDecay:
    case fsFFTResidual:
    case psFFTApexFFTchart:
        return TAdvChart::crtFFT;
    case fsDecayFit:
    case fsDecayMeas:
    case fsDecayRes:
        return TAdvChart::crtDecay;
    default:
        return TAdvChart::crtContAcq;
    }
}

// ---- helpers ----------------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::ClearSeries(std::initializer_list<TAdvSeries> Which) {
    for (TAdvSeries line : Which)
        Series(line).Clear();
}

// Sends the text to the debug output and keeps the last 100 in FDebugMessages.
void TAdvKSeriesAnalysisModel::DebugMsg(const std::string& Text) {
    OutputDebugMsg(Text, true);
    if (FDebugMessages.size() >= DebugMessagesKept)
        FDebugMessages.erase(FDebugMessages.begin());
    FDebugMessages.push_back(Text);
}

// Does nothing when no OnChanged handler is set.
void TAdvKSeriesAnalysisModel::Changed() {
    if (OnChanged)
        OnChanged();
}

void TAdvKSeriesAnalysisModel::ProcessMessages() { KeepResponsive(0); }

double TAdvKSeriesAnalysisModel::EditFloat(const std::string& Text) const { return StrToFloatAnySeparator(Text); }

std::int32_t TAdvKSeriesAnalysisModel::EditInt(const std::string& Text) const { return WholeNumberStrToInt(Text); }

} // namespace pellion
