/*
 * Backs the curve tools of one sensor. Initiate builds one record per resonance and maps the two
 * time cursors to an index range in each resonance's series. From those ranges come the shifts,
 * the slopes with their averages and intercepts, and the residual noise, each kept for the table
 * methods. Series arrays are read under a scope guard holding the series' attribute lock. Slope
 * corrections are previewed on the sensor, committed to its data, or zeroed by Reset and, when
 * adjusting is allowed, by Closing.
 */
#include "acquisition/control/datawindow/UResSlopeToolsCalc.h"

#include "acquisition/core/data/UResonancesXtals.h"
#include "common/UCmnMath.h"
#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pellion {

namespace {

// Cursor and axis values are in days: slopes per hour are scaled by this factor, and TimeLabel
// switches at one hour.
constexpr double hoursPerDay = 24;
constexpr std::int32_t noiseTerms = 3;
constexpr int shiftPrecision = 8;
constexpr int shiftDecimals = 2;
constexpr int tableDigits = 3;

// The series' stored arrays, read while appends wait.
class TSeriesValuesGuard {
public:
    // Acquire in the constructor and release in the destructor pair up even if a read throws;
    // copying is deleted so the release runs once.
    explicit TSeriesValuesGuard(TResSeries& Series) : FSeries(Series) { FSeries.AcquireAttributes(); }
    ~TSeriesValuesGuard() { FSeries.ReleaseAttributes(); }
    TSeriesValuesGuard(const TSeriesValuesGuard&) = delete;
    TSeriesValuesGuard& operator=(const TSeriesValuesGuard&) = delete;

private:
    TResSeries& FSeries;
};

std::string TableNumber(double Value) { return FloatToStrG(Value, tableDigits); }

// A usable range needs a found start and at least two points; FindCursorIndexes leaves -1 when no
// point lies right of the left cursor.
bool HasRange(const TResCalculation& Calc) { return Calc.StartIndex >= 0 && Calc.StartIndex < Calc.StopIndex; }

// Residual noise as a standard deviation; a window too short for the fit stays -1.
double ResidualDeviation(const TDoubleArray& X, const TDoubleArray& Y, const TResCalculation& Calc) {
    const double variance = WindowResidualVariance(X, Y, noiseTerms, Calc.StartIndex, Calc.StopIndex);
    // A NaN variance also fails this test and passes on unchanged, which CalcNoise then keeps
    // visible.
    return variance >= 0 ? std::sqrt(variance) : variance;
}

} // namespace

TSlopeToolsCursors InitialSlopeToolsCursors(double AxisMin, double AxisMax) {
    // Cursors start at 30% and 60% of the axis: an axis from 0 to 10 gives 3 and 6.
    const double span = AxisMax - AxisMin;
    return {AxisMin + 0.3 * span, AxisMin + 0.6 * span};
}

double ClampSlopeToolsCursor(double Value, double AxisMin, double AxisMax) {
    // The min is taken before the max, so if AxisMin exceeds AxisMax the result is AxisMin.
    return std::max(AxisMin, std::min(Value, AxisMax));
}

void PlaceSlopeTools(const TSlopeToolsRect& Plot, std::int32_t Width, std::int32_t Height,
                     const TSlopeToolsRect& Screen, std::int32_t& Left, std::int32_t& Top) {
    // Prefer the left of the plot when the tools fit there on screen; otherwise sit at the plot's
    // right edge, pulled left to keep the right edge on screen.
    if (Plot.Left - Width >= Screen.Left)
        Left = Plot.Left - Width;
    else
        Left = std::min(Plot.Left + Plot.Width, Screen.Left + Screen.Width - Width);
    // Centred on the plot, then clamped into the screen; the max comes last, so a window taller
    // than the screen keeps its top visible.
    Top = Plot.Top + (Plot.Height - Height) / 2;
    Top = std::max(Screen.Top, std::min(Top, Screen.Top + Screen.Height - Height));
}

// ---- Set-up and cursors

void TResSlopeToolsCalc::Initiate(TXtal& Xtal, bool ShowNoise, double LeftX, double RightX) {
    FXtal = &Xtal;
    FShowNoise = ShowNoise;
    FResCalcs.clear();
    for (std::int32_t i = 0; i < Xtal.Resonances().Count(); ++i) {
        TResCalculation calc;
        // Overtones are odd: resonance 0 is 1, resonance 1 is 3, and so on. The -1 values mark
        // noise and range as not yet found.
        calc.Overtone = 2 * i + 1;
        calc.Fsd = -1;
        calc.Dsd = -1;
        calc.StartIndex = -1;
        calc.StopIndex = -1;
        FResCalcs.push_back(calc);
    }
    // FXtal must be set before this, since SetCursors maps the cursors to index ranges at once.
    SetCursors(LeftX, RightX);
}

std::string TResSlopeToolsCalc::Caption() const {
    // The sensor number is shown from 1; before Initiate it reads 0.
    return "Curve tools for Sensor " + std::to_string(FXtal ? FXtal->Index() + 1 : 0);
}

void TResSlopeToolsCalc::SetCursors(double LeftX, double RightX) {
    FXStart = LeftX;
    FXStop = RightX;
    FindCursorIndexes();
}

// NaN marks an unplaced cursor; with either one NaN, slopes and noise are left empty.
bool TResSlopeToolsCalc::CursorsValid() const { return !std::isnan(FXStart) && !std::isnan(FXStop); }

void TResSlopeToolsCalc::FindCursorIndexes() {
    // Cursors may come in either order; after the swap FXStart is the smaller, unless one is NaN.
    if (FXStop < FXStart)
        std::swap(FXStart, FXStop);
    if (!FXtal)
        return;
    for (std::size_t r = 0; r < FResCalcs.size(); ++r) {
        TResCalculation& calc = FResCalcs[r];
        // Reset first, so a series with no point in range keeps -1 and HasRange skips it.
        calc.StartIndex = calc.StopIndex = -1;
        TResSeries& series = FXtal->Resonances().Items(std::int32_t(r)).Series();
        TSeriesValuesGuard guard(series);
        const TSeriesAttributes a = series.Attributes();
        const TDoubleArray& xs = series.GetXValues();
        // Only points both counted by the attributes and present in the array are scanned.
        const std::int32_t count = std::min(a.Count, std::int32_t(xs.size()));
        std::int32_t start = 0;
        // Series x values carry XOffset, so the cursor is shifted to match, and a NaN x fails the
        // test and is skipped. Example: xs 0,1,2,3,4, cursors 1.5 and 3.2, offset 0 give start 2
        // and, below, stop 3.
        while (start < count && !(xs[std::size_t(start)] >= FXStart + a.XOffset))
            ++start;
        if (start >= count)
            continue;
        calc.StartIndex = start;
        // With no point beyond the right cursor, the range runs to the last counted point.
        calc.StopIndex = count - 1;
        for (std::int32_t i = start + 1; i < count; ++i)
            if (xs[std::size_t(i)] > FXStop + a.XOffset) {
                calc.StopIndex = i - 1;
                break;
            }
    }
}

// ---- Calculations

void TResSlopeToolsCalc::CalcShifts() {
    FCalculatedShifts.clear();
    if (!FXtal)
        return;
    const TFormatSettings& fs = UserFormatSettings();
    for (std::size_t r = 0; r < FResCalcs.size(); ++r) {
        const TResCalculation& calc = FResCalcs[r];
        if (!HasRange(calc))
            continue;
        TResSeries& series = FXtal->Resonances().Items(std::int32_t(r)).Series();
        TSeriesValuesGuard guard(series);
        const std::int32_t count = series.Count();
        const TDoubleArray& f = series.AcqFreqs();
        const TDoubleArray& d = series.AcqDis();
        const auto start = std::size_t(calc.StartIndex), stop = std::size_t(calc.StopIndex);
        // Every overtone with a range gets a row; N/A stays when the stored points no longer reach
        // StopIndex.
        TShiftRecord row{std::to_string(calc.Overtone), "N/A", "N/A"};
        // The points may have been cleared since the cursors were placed.
        if (calc.StopIndex < count && stop < f.size() && stop < d.size()) {
            // The frequency change is divided by the overtone so that overtones compare, and
            // dissipation is not: 300 Hz on overtone 3 shows as 100.
            row.fsd = FloatToStrF((f[stop] - f[start]) / calc.Overtone, shiftPrecision, shiftDecimals, fs);
            row.Dsd = FloatToStrF(d[stop] - d[start], shiftPrecision, shiftDecimals, fs);
        }
        FCalculatedShifts.push_back(row);
    }
}

void TResSlopeToolsCalc::CalcSlopes() {
    FCalculatedResSlopes.clear();
    FAvgFreqSlope = FAvgDSlope = FFreqIntercept = FDIntercept = 0;
    if (!CursorsValid() || !FXtal)
        return;
    std::int32_t included = 0;
    for (std::size_t r = 0; r < FResCalcs.size(); ++r) {
        TResCalculation& calc = FResCalcs[r];
        // The resonance fills this record's slope fields from its range; only records it marks
        // SlopeCalculated are listed.
        FXtal->Resonances().Items(std::int32_t(r)).GetScaledFnDSlopes(calc);
        if (!calc.SlopeCalculated)
            continue;
        // Hidden overtones are still listed, in italics, but stay out of the averages and
        // intercepts.
        if (calc.Visible) {
            FAvgFreqSlope += calc.FreqSlope;
            FAvgDSlope += calc.DSlope;
            FFreqIntercept += calc.FreqIntercept;
            FDIntercept += calc.DIntercept;
            ++included;
        }
        FCalculatedResSlopes.push_back(calc);
    }
    // With none included, the averages and intercepts stay 0, and the slope lines and
    // auto-averaged slopes use those zeros.
    if (included >= 1) {
        FAvgFreqSlope /= included;
        FAvgDSlope /= included;
        FFreqIntercept /= included;
        FDIntercept /= included;
    }
}

// Shown as standard deviations, F per overtone as the shifts are.
void TResSlopeToolsCalc::CalcNoise() {
    FCalculatedResStds.clear();
    if (!FXtal)
        return;
    for (std::size_t r = 0; r < FResCalcs.size(); ++r) {
        TResCalculation& calc = FResCalcs[r];
        // Cleared first, so a record skipped below does not keep an earlier result.
        calc.StdDevCalculated = false;
        if (!CursorsValid() || !HasRange(calc))
            continue;
        TResSeries& series = FXtal->Resonances().Items(std::int32_t(r)).Series();
        TSeriesValuesGuard guard(series);
        const TDoubleArray& x = series.GetXValues();
        calc.Fsd = ResidualDeviation(x, series.AcqFreqs(), calc) / calc.Overtone;
        calc.Dsd = ResidualDeviation(x, series.AcqDis(), calc);
        // A NaN (a point without a value) shows as such rather than hiding the overtone.
        calc.StdDevCalculated = (calc.Fsd > 0 || std::isnan(calc.Fsd)) && (calc.Dsd > 0 || std::isnan(calc.Dsd));
        // A deviation of -1 from a window too short for the fit, or exactly 0, leaves the overtone
        // out of the table.
        if (calc.StdDevCalculated)
            FCalculatedResStds.push_back(calc);
    }
}

// ---- Tables

TSlopeToolsTable TResSlopeToolsCalc::TimeTable() const {
    TSlopeToolsTable t;
    // Delta uses the cursors as FindCursorIndexes sorted them, so it is not negative once both are
    // placed.
    t.Cells = {{"Start", "Stop", "Delta"}, {DaysToHMSStr(FXStart), DaysToHMSStr(FXStop), DaysToHMSStr(FXStop - FXStart)}};
    // One italic flag per row, header included; none are italic in this table.
    t.ItalicRows.assign(t.Cells.size(), false);
    return t;
}

TSlopeToolsTable TResSlopeToolsCalc::ShiftTable() const {
    TSlopeToolsTable t;
    t.Cells.push_back({"Res", "F [Hz]", "D [1E-6]"});
    for (const TShiftRecord& s : FCalculatedShifts)
        t.Cells.push_back({s.Overtone, s.fsd, s.Dsd});
    t.ItalicRows.assign(t.Cells.size(), false);
    return t;
}

TSlopeToolsTable TResSlopeToolsCalc::SlopeTable() const {
    TSlopeToolsTable t;
    // The Incl column exists only when slope adjusting is allowed, and each row below follows the
    // same flag, so the columns line up.
    t.Cells.push_back(FAllowSlopeAdjust ? std::vector<std::string>{"Res", "Incl", "F [Hz/hr]", "D [1E-6/hr]"}
                                        : std::vector<std::string>{"Res", "F [Hz/hr]", "D [1E-6/hr]"});
    t.ItalicRows.push_back(false);
    for (const TResCalculation& c : FCalculatedResSlopes) {
        std::vector<std::string> row{std::to_string(c.Overtone)};
        if (FAllowSlopeAdjust)
            row.push_back(c.Visible ? "Y" : "N");
        row.push_back(TableNumber(c.FreqSlope));
        row.push_back(TableNumber(c.DSlope));
        t.Cells.push_back(std::move(row));
        // Excluded overtones show in italics; the flags stay aligned with Cells, header first.
        t.ItalicRows.push_back(!c.Visible);
    }
    return t;
}

TSlopeToolsTable TResSlopeToolsCalc::NoiseTable() const {
    TSlopeToolsTable t;
    t.Cells.push_back({"Res", "F [Hz]", "D [1E-6]"});
    for (const TResCalculation& c : FCalculatedResStds)
        t.Cells.push_back({std::to_string(c.Overtone), TableNumber(c.Fsd), TableNumber(c.Dsd)});
    t.ItalicRows.assign(t.Cells.size(), false);
    return t;
}

std::string TResSlopeToolsCalc::TimeLabel(double AxisMax) {
    // An axis reaching one hour (1/24 day) shows hours; shorter axes show minutes and seconds.
    return AxisMax >= 1.0 / hoursPerDay ? "Cursor times [h:m:s]" : "Cursor times [m:s]";
}

std::string TResSlopeToolsCalc::SlopeText(double Value) { return TableNumber(Value); }

// ---- Slope lines and correction

bool TResSlopeToolsCalc::SlopeLinesVisible(TSlopeToolsPage ActivePage) const {
    return CursorsValid() && ActivePage == TSlopeToolsPage::stpSlope;
}

void TResSlopeToolsCalc::GetSlopesToApply(bool AutoAvgSlopes, const std::string& FText, const std::string& DText,
                                          double& FSlope, double& DSlope) const {
    if (AutoAvgSlopes) {
        FSlope = FAvgFreqSlope;
        DSlope = FAvgDSlope;
        return;
    }
    // Typed slopes are read whichever decimal separator the user typed.
    FSlope = StrToFloatAnySeparator(FText);
    DSlope = StrToFloatAnySeparator(DText);
}

TSlopeLineEnds TResSlopeToolsCalc::SlopeLineEnds(double FSlope, double DSlope, double AxisMax) const {
    TSlopeLineEnds ends;
    for (std::size_t i = 0; i < 2; ++i) {
        const double x = i == 0 ? 0 : AxisMax;
        // Lines run from x 0 to the axis end, the hourly slope times 24 per day. Slope 2 Hz/hr,
        // intercept 10 and AxisMax 0.5 give (0,10) and (0.5,34).
        ends.Freq[i] = {x, x * FSlope * hoursPerDay + FFreqIntercept};
        ends.D[i] = {x, x * DSlope * hoursPerDay + FDIntercept};
    }
    return ends;
}

// The sensor's corrections are per day.
void TResSlopeToolsCalc::PreviewSlopeCorrection(double FSlope, double DSlope, bool DontAdjustD) {
    if (!FXtal)
        return;
    FXtal->PlotWithFreqSlopeCorrection(FSlope * hoursPerDay);
    // With DontAdjustD, the D plot keeps whatever correction it had; it is not set to zero.
    if (!DontAdjustD)
        FXtal->PlotWithDSlopeCorrection(DSlope * hoursPerDay);
}

std::string TResSlopeToolsCalc::CommitQuestion(bool DontAdjustD) {
    // Dissipation is named only when it will be adjusted too.
    return std::string("Are you sure you want to modify the slope of all recorded frequency") +
           (DontAdjustD ? "" : " and dissipation") + " values?";
}

void TResSlopeToolsCalc::CommitSlopeCorrectionToData() {
    if (FXtal)
        FXtal->CommitSlopeCorrectionToData();
}

void TResSlopeToolsCalc::Reset() {
    FAvgFreqSlope = FAvgDSlope = FFreqIntercept = FDIntercept = 0;
    FCalculatedResSlopes.clear();
    if (!FXtal)
        return;
    // Zeroing both preview corrections shows the plot uncorrected again.
    FXtal->PlotWithFreqSlopeCorrection(0);
    FXtal->PlotWithDSlopeCorrection(0);
}

void TResSlopeToolsCalc::Closing() {
    // Only when adjusting is allowed are both preview corrections zeroed as the tools close.
    if (FAllowSlopeAdjust && FXtal) {
        FXtal->PlotWithFreqSlopeCorrection(0);
        FXtal->PlotWithDSlopeCorrection(0);
    }
}

} // namespace pellion
