// The service window's tools for decays already measured or stored: browsing a decay file,
// amplitude versus time along one decay, each decay of a raw record fitted on its own, and
// peak curves fitted to the "MaxMin" sweep line.
#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"

#include "common/UCmnMath.h"
#include "common/UCmnUtil.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

// AcqTime differences are multiplied by this to give seconds, so a difference of 0.5 plots at
// 43200.
constexpr double DecaySecondsPerDay = 86400;
constexpr std::int32_t PeakHalfWindow = 4;   // points either side of a peak
constexpr std::int32_t PeakScanWindow = 4;   // a scan window spans From .. From + 4
// The indices fitted by AvsTimeClick. Index 1, which OpenDecays plots as frequency, is left out.
const TIntArray ParamsButFrequency{3, 0, 2, 4};
const TIntArray AllParams{0, 1, 2, 3, 4};

} // namespace

// ---- stored decays ----------------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::OpenDecaysClick() {
    TFileChoice choice;
    choice.Title = "Open decay a file";
    choice.Filter = "Decay files (*.bdc)|*.bdc";
    // Cancelling the dialog leaves everything as it was.
    if (!UserPrompts().OpenFile(choice))
        return;
    try {
        OpenDecays(choice.FileName);
    } catch (const std::exception& e) {
        ShowError(e.what());  // the decays shown before stay
    }
}

void TAdvKSeriesAnalysisModel::OpenDecays(const std::string& FileName) {
    ReadDecayFile(FDecays, FileName);
    const std::int32_t count = std::int32_t(FDecays.size());
    FControls.DecaysLoaded = "Decays loaded : " + IntToStr(count);
    // Decay positions run from 1 to the count.
    FControls.DecayToShowMax = count;
    FControls.DecayToShow = 1;
    SetupContChart(1);
    if (count > 0) {
        const TResDecay& first = FDecays.front();
        const auto param = [](const TResDecay& Decay, std::size_t Index) {
            return Index < Decay.Fit.size() ? Decay.Fit[Index] : 0.0;
        };
        // Each decay is plotted relative to the first. Parameter 0's change is scaled by 1e6, so
        // 0.001000 to 0.001002 plots as 2. A parameter missing from a short Fit reads as 0.
        for (const TResDecay& decay : FDecays) {
            const double x = (decay.AcqTime - first.AcqTime) * DecaySecondsPerDay;
            Series(fsContD).AddXY(x, (param(decay, 0) - param(first, 0)) * 1e6);
            Series(fsContFreq).AddXY(x, param(decay, 1) - param(first, 1));
            Series(fsContAmp).AddXY(x, param(decay, 3));
            Series(fsContPhi).AddXY(x, param(decay, 2));
            Series(fsContDC).AddXY(x, param(decay, 4));
        }
    }
    Changed();
}

bool TAdvKSeriesAnalysisModel::DecayToShowChanging(std::int32_t NewPosition) {
    // Out of range returns false and leaves the shown decay as it was.
    if (NewPosition < 1 || NewPosition > std::int32_t(FDecays.size()))
        return false;
    FControls.DecayToShow = NewPosition;
    ShowLoadedDecay(NewPosition);
    return true;
}

// The good-point range as far as the stored samples reach; an empty or too short curve gives
// no fit (and an empty range when nothing is there).
static bool GoodRangeOf(const TResDecay& Decay, std::int32_t& First, std::int32_t& Last) {
    First = std::max(Decay.FirstGoodPoint, 0);
    // FirstGoodPoint -3 and LastGoodPoint 900 on 500 samples give 0..499. An empty curve gives
    // Last -1, so the function returns false.
    Last = std::min(Decay.LastGoodPoint, std::int32_t(Decay.Decay.size()) - 1);
    return Last >= First;
}

void TAdvKSeriesAnalysisModel::ShowLoadedDecay(std::int32_t N) {
    if (N < 1 || N > std::int32_t(FDecays.size()))
        return;
    // N is 1-based, as on the slider.
    const TResDecay& decay = FDecays[std::size_t(N - 1)];
    TDoubleArray residuals;
    const bool fitted = FitLoadedDecay(decay, residuals);
    // The spectrum runs from the first good point; only as far as the samples go.
    const std::int32_t first = std::clamp(decay.FirstGoodPoint, 0, std::int32_t(decay.Decay.size()));
    const bool fitWas = FControls.Fit;
    FControls.Fit = true;  // a stored decay's residuals come from its own fit, not the box
    // A failed fit passes no residuals.
    PlotDecaySpectrum(first, decay.SamplingFreq, fitted ? &residuals : nullptr, decay.Decay, decay.DecayAverage);
    FControls.Fit = fitWas;
    Changed();
}

// A fit of all five parameters from the estimate, over the good points; Residuals comes back
// aligned with the stored curve (zero outside the good points).
bool TAdvKSeriesAnalysisModel::FitLoadedDecay(const TResDecay& Decay, TDoubleArray& Residuals) {
    std::int32_t first = 0, last = 0;
    if (!GoodRangeOf(Decay, first, last) || !(Decay.SamplingFreq > 0))
        return false;
    const std::int32_t count = last - first + 1;
    // At least twice FitParamCount good points are needed.
    if (count < std::int32_t(FitParamCount) * 2)
        return false;  // too short to fit
    TDoubleArray x(std::size_t(count), 0.0), y(std::size_t(count), 0.0);
    for (std::int32_t i = 0; i < count; ++i) {
        // Times count from sample 0 of the stored curve, not from the good range: at 1 MHz, sample
        // 100 is at 1e-4 s.
        x[std::size_t(i)] = (first + i) / Decay.SamplingFreq;
        y[std::size_t(i)] = Decay.Decay[std::size_t(first + i)];
    }
    TSmartExpCosFit& fitter = Fitter();
    fitter.SetStart(0);
    // Start and stop index into the x and y built here, so 0..count-1 covers all of them.
    fitter.SetStop(count - 1);
    TDoubleArray params(FitParamCount, 0.0), fitted, residuals;
    try {
        // Both estimation and fitting must succeed; a throw counts as failure, and in every
        // failure case Residuals is left untouched.
        if (!fitter.EstimateParams(x, y, params) || !fitter.Execute(x, y, params, AllParams, fitted, residuals))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    Residuals.assign(Decay.Decay.size(), 0.0);
    for (std::int32_t i = 0; i < count && std::size_t(i) < residuals.size(); ++i)
        Residuals[std::size_t(first + i)] = residuals[std::size_t(i)];
    return true;
}

// ---- amplitude versus time --------------------------------------------------------------------

void TAdvKSeriesAnalysisModel::AvsTimeClick() {
    // Cleared so a stop from an earlier run does not end this one. The loop reads FStop between
    // windows, and ProcessMessages lets a stop request arrive.
    FStop = false;
    const std::int32_t length = EditInt(FControls.FitLength);
    const std::int32_t increment = EditInt(FControls.FitStartIncr);
    // Nothing is changed when the length or step is not positive.
    if (length < 1 || increment < 1)
        throw ERangeError();
    // Without usable fit parameters, the whole decay is fitted once first. If that fails too, the
    // chart is set up and nothing is plotted.
    if (!FCapItem->ResWC().FitParamsOK()) {
        FControls.Fit = true;
        OneDecayClick();
    }
    SetupContChart(1, "Decay #");
    if (!FCapItem->ResWC().FitParamsOK()) {
        DebugMsg("FitParamsOK is false in AvsTimeClicked");
        return;
    }
    const TDoubleArray base = FCapItem->ResWC().LastUsedFitParams();
    const TKRSeriesMeasData& d = FCapItem->MeasData;
    // The last window start that keeps c + length inside both the good range and the curve. With
    // LastGoodDecayPoint 999, 2000 samples and length 100, it is 899, which the loop never
    // reaches.
    const std::int32_t lastStart = std::min(d.LastGoodDecayPoint, std::int32_t(d.DecayCurveY.size()) - 1) - length;
    std::int32_t k = 0;
    for (std::int32_t c = d.FirstGoodDecayPoint; c < lastStart && !FStop; c += increment) {
        Fitter().SetStart(c);
        Fitter().SetStop(c + length);
        // Each window starts from the same base parameters, not from the previous window's result.
        TDoubleArray params = base;
        bool ok = false;
        try {
            ok = Fitter().Execute(d.DecayCurveX, d.DecayCurveY, params, ParamsButFrequency, FCapItem->FittedValues,
                                  FCapItem->Residuals);
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok)
            DebugMsg("FitResult is false in AvsTimeClicked");
        try {
            // Results are stored even after a failed fit, so the point shows whatever the item
            // then holds.
            FCapItem->SetSmartExpCosFitResults(params);
        } catch (const std::exception&) {
            // logged by the item; the point shows what the item holds
        }
        ++k;
        // Windows are numbered 1, 2, … along the chart's x axis.
        AddContinuousPoint(k);
        ProcessMessages();
    }
    Changed();
}

// ---- each decay of a raw record -----------------------------------------------------------------

void TAdvKSeriesAnalysisModel::FitVsDecClick() {
    const TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    TDoubleArray& curve = FCapItem->MeasData.DecayCurveY;
    SetupContChart(1, "Decay \xC2\xA4");
    const TDoubleArray whole = curve;
    const std::int64_t w = s.Wavelength;
    // Only the decays the record really holds: an averaged record holds one.
    const std::int64_t n = w > 0 ? std::min<std::int64_t>(s.DecayAverage, std::int64_t(whole.size()) / w) : 0;
    // Holds the action that puts the whole record back into the item's curve.
    TRunEnd restore([&] { curve = whole; });
    for (std::int64_t i = 0; i < n; ++i) {
        // Only the first w samples are overwritten; the rest of the curve keeps the whole record's
        // values during each fit.
        std::copy(whole.begin() + i * w, whole.begin() + (i + 1) * w, curve.begin());
        FitMeasuredDecay();
        AddContinuousPoint(double(i + 1));
    }
    Changed();
}

// ---- peak curves on the sweep line --------------------------------------------------------------

void TAdvKSeriesAnalysisModel::PlotLorentzianCurve(TLineSeries& Series, std::int32_t FromIndex, double Width,
                                                   double Center, double Amp, const TDoubleArray& Y,
                                                   const TDoubleArray& X, std::int32_t ToIndex) {
    Series.BeginUpdate();
    Series.Clear();
    const std::int32_t from = std::max(FromIndex, 0);
    // Clipped to both arrays; if from is past to, nothing is drawn and ChiSqr is 0.
    const std::int32_t to = std::min({ToIndex, std::int32_t(X.size()) - 1, std::int32_t(Y.size()) - 1});
    double sum = 0;
    for (std::int32_t i = from; i <= to; ++i) {
        const double e = (X[std::size_t(i)] - Center) / Width;
        // At one width from the centre the curve is Amp/√2, about 0.707 of Amp.
        const double y = Amp / std::sqrt(e * e + 1);
        Series.AddXY(X[std::size_t(i)], y);
        // A plain sum of squared differences over the drawn points, with no weighting.
        sum += (Y[std::size_t(i)] - y) * (Y[std::size_t(i)] - y);
    }
    Series.EndUpdate();
    FControls.ChiSqr = "ChiSqr = " + FloatToStr(sum);
}

void TAdvKSeriesAnalysisModel::FindFirstPeakClick() {
    ClearSeries({fsContPhi, fsContFreq});
    const TDoubleArray& x = Series(fsMaxMin).XValues();
    const TDoubleArray& y = Series(fsMaxMin).YValues();
    const std::int32_t last = Series(fsMaxMin).Count() - 1;
    std::int32_t start = 0, peak = 0, end = 0;
    // With an empty line or no signal found, only the chart refresh happens.
    if (last < 0 || !FindSignalStart(x, y, 0, last, start, peak, end)) {
        Changed();
        return;
    }
    // The fit window is four points either side of the peak, kept inside the signal. For peak 10,
    // start 8 and end 20, it is 8..14, and the first width is a third of x[14]-x[8].
    const std::int32_t from = std::max(peak - PeakHalfWindow, start);
    const std::int32_t to = std::min(peak + PeakHalfWindow, end);
    double width = (x[std::size_t(to)] - x[std::size_t(from)]) / 3;
    double centre = x[std::size_t(peak)];
    double amp = y[std::size_t(peak)];
    // The estimate is drawn in the phase series over the window, and the fitted curve in the
    // frequency series over the whole line.
    PlotLorentzianCurve(Series(fsContPhi), from, width, centre, amp, y, x, to);
    double chiSqr = 0;
    if (!FitLorenzianSqrtPeak(x, y, from, to, centre, width, amp, chiSqr))
        DebugMsg("LorenzianPeakFit failed");
    // A failed fit is only logged, and the curve uses whatever centre, width and amp hold after
    // the call.
    PlotLorentzianCurve(Series(fsContFreq), 0, width, centre, amp, y, x, last);
    Changed();
}

void TAdvKSeriesAnalysisModel::DrawPeakCurve(TLineSeries& Series, std::int32_t From, std::int32_t To, double F,
                                             double Width, double Amp) {
    // this-> is needed because the parameter Series hides the member function of the same name.
    PlotLorentzianCurve(Series, From, Width, F, Amp, this->Series(fsMaxMin).YValues(),
                        this->Series(fsMaxMin).XValues(), To);
}

void TAdvKSeriesAnalysisModel::FindFirstPeakHarmonicClick() {
    TLineSeries& phi = Series(fsContPhi);
    phi.SetActive(true);
    phi.Clear();
    const TDoubleArray& x = Series(fsMaxMin).XValues();
    const TDoubleArray& y = Series(fsMaxMin).YValues();
    const std::int32_t last = Series(fsMaxMin).Count() - 1;
    if (last < 0) {
        Changed();
        return;
    }
    // The cut-off is the mean of the whole line. It is also written to the Cutoff box, which
    // PeakScanClick reads.
    const double cutOff = MeanOfRange(y, 0, last);
    FControls.Cutoff = FloatToStr(cutOff);
    double f = 0, width = 0, amp = 0;
    if (FitPeakWithHarmonicAmp(x, y, 0, last, cutOff, f, width, amp))
        DrawPeakCurve(phi, 0, last, f, width, amp);
    Changed();
}

void TAdvKSeriesAnalysisModel::PeakScanClick() {
    TLineSeries& phi = Series(fsContPhi);
    phi.SetActive(true);
    phi.Clear();
    const double cutOff = EditFloat(FControls.Cutoff);
    const TDoubleArray& x = Series(fsMaxMin).XValues();
    const TDoubleArray& y = Series(fsMaxMin).YValues();
    const std::int32_t count = Series(fsMaxMin).Count();
    // Each five-point window starts at From. With 20 points, the last start is 14 (window 14..18),
    // and a negative start runs nothing.
    for (std::int32_t from = EditInt(FControls.Start); from >= 0 && from <= count - 6; ++from) {
        double f = 0, width = 0, amp = 0;
        if (!FitPeakWithHarmonicAmp(x, y, from, from + PeakScanWindow, cutOff, f, width, amp))
            continue;
        DrawPeakCurve(phi, from, from + PeakScanWindow, f, width, amp);
        FControls.Amp = FloatToStr(amp);
        FControls.F = FloatToStr(f);
        FControls.Width = FloatToStr(width);
        Changed();
        ProcessMessages();
        TMessageBox box;
        box.Kind = TMsgDlgType::mtInformation;
        box.Text = "Hep";
        box.Buttons = mbOKCancel;
        // After each fitted window the values are shown and the user is asked; Cancel ends the
        // scan, OK moves on by one point.
        if (UserPrompts().MessageDlg(box) == mrCancel)
            break;
    }
    Changed();
}

void TAdvKSeriesAnalysisModel::DrawPeakClick() {
    const std::int32_t start = EditInt(FControls.Start);
    // Draws straight from the boxes' values, without fitting.
    DrawPeakCurve(Series(fsContPhi), start, start + PeakScanWindow, EditFloat(FControls.F),
                  EditFloat(FControls.Width), EditFloat(FControls.Amp));
    Changed();
}

} // namespace pellion
