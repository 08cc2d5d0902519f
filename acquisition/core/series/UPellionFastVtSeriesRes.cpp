// The F and D series of one resonance.
#include "acquisition/core/series/UPellionFastVtSeries.h"

#include "common/UFileStreamParser.h"

#include <algorithm>
#include <optional>
#include <string>

namespace pellion {

namespace {

// Dissipation is kept in units of 1e-6.
constexpr double dissipationScale = 1e6;

// A lock entered only when it was free at once.
class TTryGuard {
public:
    explicit TTryGuard(TCmnCriticalSection* Lock) : FLock(Lock && Lock->TryEnter() ? Lock : nullptr) {}
    ~TTryGuard() {
        if (FLock)
            FLock->Leave();
    }
    TTryGuard(const TTryGuard&) = delete;
    TTryGuard& operator=(const TTryGuard&) = delete;
    bool Entered() const { return FLock != nullptr; }

private:
    TCmnCriticalSection* FLock;
};

void Attach(TLineSeriesEx& Line, TVtChart* Chart) {
    if (Line.ParentChart() != Chart)
        Line.SetParentChart(Chart);
}

void SetTitleIfChanged(TLineSeriesEx& Line, const std::string& Title) {
    if (Line.Title() != Title)
        Line.SetTitle(Title);
}

// The tag and count of the next double array, then back to the tag: the array must hold Count.
void ExpectDoubleArrayOf(std::int32_t Count, TStream& Stream) {
    const std::int64_t start = Stream.Position();
    ReadExpectedBID(tagDoubleArray, Stream);
    const std::int32_t stored = ReadInt32(Stream);
    if (stored != Count)
        throw EFileParserException("Expected " + std::to_string(Count) + " values but read " + std::to_string(stored) +
                                   " when parsing stream");
    Stream.SetPosition(start);
}

} // namespace

TResSeries::TResSeries(IResSeriesResonance* OwnerResonance) : TAcqSeries(1, 1, 222), FResonance(OwnerResonance) {
    SetY1AutoOffset(true);
    SetY2AutoOffset(true);
    {
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        FAttributes.Y3AutoOffset = true;
    }
    for (TLineSeriesEx* line : {GetY1Series(0), GetY2Series(0), GetY3Series(0)})
        line->SetCrossCursor(true);
}

std::int32_t TResSeries::OvertoneOrOne() const { return FResonance ? FResonance->Overtone() : 1; }

TDoubleArray& TResSeries::AcqFreqs() {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    return *FY1s.at(0);
}

double TResSeries::FOffset() const { return SubstituteCompensatedF() ? Y3Offset() : Y1Offset(); }
double TResSeries::FScale() const { return SubstituteCompensatedF() ? Y3Scale() : Y1Scale(); }
double TResSeries::FSlope() const { return SubstituteCompensatedF() ? Y3Slope() : Y1Slope(); }

// ---- Appending

void TResSeries::AddTimeFreqDis(TDateTime NewTime, double NewFreq, double NewDis) {
    const double pressure = FActualPressure.load();
    if (pressure > 0)
        AddXY1sY2sP(NewTime, NewFreq, NewDis * dissipationScale, pressure * OvertoneOrOne());
    else
        AddXY1sY2s(NewTime, NewFreq, NewDis * dissipationScale);
}

void TResSeries::AddTimesFreqsDis(const TDoubleArray& NewTimes, const TDoubleArray& NewFreqs,
                                  const TDoubleArray& NewDis) {
    const std::size_t n = NewTimes.size();
    if (NewFreqs.size() < n || NewDis.size() < n)
        throw ERangeError("A point needs a frequency and a dissipation");
    // The compensated channel is worked out value by value.
    if (FActualPressure.load() > 0) {
        for (std::size_t i = 0; i < n; ++i)
            AddTimeFreqDis(NewTimes[i], NewFreqs[i], NewDis[i]);
        return;
    }
    TDoubleMatrix dis(1, TDoubleArray(n));
    std::transform(NewDis.begin(), NewDis.begin() + std::ptrdiff_t(n), dis[0].begin(),
                   [](double D) { return D * dissipationScale; });
    AddXsY1sY2s(NewTimes, TDoubleMatrix{TDoubleArray(NewFreqs.begin(), NewFreqs.begin() + std::ptrdiff_t(n))}, dis);
}

// ---- What is shown

bool TResSeries::SeriesIncluded(const TLineSeriesExArray& Lines) {
    if (FResonance && !FResonance->Include())
        return false;
    return !Lines.empty() && Lines[0] && Lines[0]->Active();
}

void TResSeries::MoveLines(TLineSeriesEx& From, TLineSeriesEx& To) {
    To.SetActive(From.Active());
    From.SetParentChart(nullptr);
    GetY2Series(0)->SetParentChart(nullptr);
    // F before D, so that D stays behind F in the chart's order of series.
    if (TVtChart* chart = Chart()) {
        To.SetParentChart(chart);
        GetY2Series(0)->SetParentChart(chart);
    }
}

void TResSeries::SwitchCompensatedF() {
    const bool on = !SubstituteCompensatedF();
    SetSubstituteCompensatedF(on);
    if (on)
        MoveLines(*FY1Series[0], *GetY3Series(0));
    else
        MoveLines(*GetY3Series(0), *FY1Series[0]);
}

void TResSeries::ToggleAbsDValues() {
    const bool wasAbsolute = FShowingAbsDValues;
    FShowingAbsDValues = !FShowingAbsDValues;
    double offset = 0;
    if (wasAbsolute) {
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        if (FAttributes.Count > 0)
            offset = (*FY2s[0])[0];
    }
    SetDOffset(offset);
}

void TResSeries::UpdateSeriesProperties() {
    if (!FResonance)
        return;
    // A busy collection skips this refresh; the next one catches up.
    TTryGuard resonances(FResonance->ResonancesThreadLock());
    if (FResonance->ResonancesThreadLock() && !resonances.Entered())
        return;
    TLineSeriesEx& fLine = *GetY1Series(0);
    TLineSeriesEx& dLine = *GetY2Series(0);
    if (!FResonance->Include()) {
        fLine.SetParentChart(nullptr);
        dLine.SetParentChart(nullptr);
        return;
    }
    TVtChart* chart = Chart();
    Attach(fLine, chart);
    Attach(dLine, chart);
    const std::int32_t overtone = FResonance->Overtone();
    std::optional<TCSGuardEx> chartGuard;
    if (chart)
        chartGuard.emplace(chart->CSLock(), ChartLockReportMs);
    SetTitleIfChanged(dLine, "D" + std::to_string(overtone));
    SetTitleIfChanged(fLine, (SubstituteCompensatedF() ? "Fcomp" : "F") + std::to_string(overtone));
    fLine.SetSeriesColor(FResonance->FPlotColor());
    dLine.SetSeriesColor(FResonance->DPlotColor());
    if (FScaleFWithOvertone)
        SetFScale(overtone);
    fLine.SetPointerStyle(FResonance->FPlotSymbol());
    dLine.SetPointerStyle(FResonance->DPlotSymbol());
}

void TResSeries::UpdateLineSeriesIfIncluded() {
    if (!FResonance || !FResonance->Include())
        return;
    if (!GetY1Series(0)->Active() && !GetY2Series(0)->Active())
        return;
    UpdateSeries();
    UpdateSeriesProperties();
}

void TResSeries::SetScaleFWithOvertone(bool Value) {
    if (Value == FScaleFWithOvertone)
        return;
    FScaleFWithOvertone = Value;
    UpdateSeriesProperties();
}

// ---- Offsets and slopes

void TResSeries::OffsetToZero(double NewXValueForZero) {
    double fOffset = 0, dOffset = 0;
    {
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        const TSeriesAttributes& a = FAttributes;
        if (a.Count <= 1)
            return;
        // The raw X of a shown X; at the plot windows' scale 1 it is NewXValueForZero + XOffset.
        const double x = NewXValueForZero * a.XScale + a.XOffset;
        const TDoubleArray& xs = *FXs;
        const auto last = xs.begin() + a.Count;
        const auto found = std::find_if(xs.begin(), last, [x](double X) { return X > x; });
        if (found == last)
            return;
        const std::size_t c = std::max<std::size_t>(std::size_t(found - xs.begin()), 1);
        const std::size_t j = c - 1;
        const auto interpolate = [&](const TDoubleArray& Y) {
            return Y[j] + (x - xs[j]) * (Y[c] - Y[j]) / (xs[c] - xs[j]);
        };
        fOffset = interpolate(*(FSubstituteCompensatedF ? FY3s : FY1s)[0]);
        dOffset = interpolate(*FY2s[0]);
    }
    SetFOffset(fOffset);
    SetDOffset(dOffset);
    SetY1AutoOffset(false);
    SetY2AutoOffset(false);
}

void TResSeries::ResetOffsets() {
    double fOffset = 0, dOffset = 0;
    {
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        if (FAttributes.Count <= 1)
            return;
        fOffset = (*(FSubstituteCompensatedF ? FY3s : FY1s)[0])[0];
        dOffset = (*FY2s[0])[0];
    }
    SetFOffset(fOffset);
    SetDOffset(dOffset);
}

// The slopes are per shown X unit and the windows show X in days (scale 1), so the time from
// the first value in days is the X the correction is taken over.
void TResSeries::CommitSlopeCorrectionToData() {
    {
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        const TSeriesAttributes& a = FAttributes;
        const bool compensated = FSubstituteCompensatedF;
        const double fCorrection = (compensated ? a.Y3Slope * a.Y3Scale : a.Y1Slope * a.Y1Scale);
        const double dCorrection = a.Y2Slope * a.Y2Scale;
        if (a.Count > 0) {
            const TDoubleArray& x = *FXs;
            TDoubleArray& f = *(compensated ? FY3s : FY1s)[0];
            TDoubleArray& d = *FY2s[0];
            for (std::size_t i = 0; i < std::size_t(a.Count); ++i) {
                const double dx = x[i] - x[0];
                f[i] -= dx * fCorrection;
                d[i] -= dx * dCorrection;
            }
        }
    }
    SetFSlope(0);
    SetDSlope(0);
    ForceRedrawAll();
}

// ---- Block 2050's arrays

void TResSeries::WriteAllValuesToStream(TStream& Stream) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    const std::int32_t count = FAttributes.Count;
    WriteDoubleArray(*FXs, count, Stream);
    WriteDoubleArray(*FY1s[0], count, Stream);  // uncompensated, also while Fcomp is shown
    WriteDoubleArray(*FY2s[0], count, Stream);
}

// The values are read in place, so a cut stream must not leave a held series half overwritten:
// the reader takes an emptied series (as the resonance's reader clears it first).
void TResSeries::ReadAllValuesFromStream(TStream& Stream, std::int32_t ValuesInStreamCount) {
    Assert(Count() == 0, "Values are read into an emptied series only (UPellionFastVtSeries)");
    if (ValuesInStreamCount < 0 || ValuesInStreamCount > (Stream.BytesLeft() - 18) / 24)
        throw EFileParserException("Invalid value count \"" + std::to_string(ValuesInStreamCount) +
                                   "\" when parsing stream");
    if (ArrayCapacity() < ValuesInStreamCount)
        SetArrayCapacity(ValuesInStreamCount);
    {
        // The arrays stay in place while they are read into (no append may grow them now).
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        for (TDoubleArray* values : {FXs.get(), FY1s[0].get(), FY2s[0].get()}) {
            ExpectDoubleArrayOf(ValuesInStreamCount, Stream);
            ReadDoubleArray(*values, 0, Stream);
        }
    }
    RecalculateAttributes(ValuesInStreamCount);
}

} // namespace pellion
