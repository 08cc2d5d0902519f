/*
 * Keeps the X values and per-line Y values of a measurement in growable shared arrays, and turns
 * them into chart-line points, one or two per pixel column, so long series draw quickly. Appends
 * run under the attribute lock: they store the values, widen each line's extremes and the X range,
 * and take auto offsets from the first value; the new-values callback runs after the lock is
 * released. A draw takes the chart lock, copies the attributes and keeps the arrays alive in a
 * snapshot, then reduces each active line's values per column of the bottom axis. A resume point
 * between draws lets the next draw add only the columns that later values have closed. Clears,
 * style changes and range errors ask for a full redraw instead.
 */
#include "acquisition/core/series/UFastVtSeries.h"

#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace pellion {

namespace {

// Every X in a draw is measured against the chart's bottom axis.
constexpr TChartAxisKind bottomAxis = TChartAxisKind::akBottom;
// Markers on every 21st point keep a dense line readable.
constexpr std::int32_t markerSpacing = 21;
// Frequency drop per bar and overtone of a crystal under pressure.
constexpr double pressureCoefficient = 5.3;
// Wider than any screen: a view claiming more is broken, and its columns would not fit memory.
constexpr std::int32_t maxPlotPixels = 1 << 20;

// Widening that neither starts from nor keeps a NaN.
void Widen(double Value, double& MinVal, double& MaxVal) {
    // A NaN value is skipped, and a NaN bound is replaced by the first real value. For example,
    // bounds NaN..NaN widened by 3 become 3..3.
    if (std::isnan(Value))
        return;
    if (std::isnan(MinVal) || Value < MinVal)
        MinVal = Value;
    if (std::isnan(MaxVal) || Value > MaxVal)
        MaxVal = Value;
}

// Widens by a run of values as widening by each of them in turn would.
void WidenBy(const double* Values, std::size_t Count, double& MinVal, double& MaxVal) {
    double lo = 0, hi = 0;
    ExtremesOfValues(Values, Count, lo, hi);
    if (lo > hi)
        return;  // only NaN
    // Widening by the run's two extremes gives the same bounds as widening by each value, since
    // Widen only moves the ends.
    Widen(lo, MinVal, MaxVal);
    Widen(hi, MinVal, MaxVal);
}

// Growing within the reserved room keeps the values in place; otherwise they move to a new
// array, and a draw holding the old one keeps reading it. Room doubles, so appends stay cheap
// while the visible length still steps by the increment.
void ResizeKeepingReaders(std::shared_ptr<TDoubleArray>& Values, std::size_t NewLength) {
    TDoubleArray& old = *Values;
    // Only growth within capacity stays in place, because resize then never reallocates and a draw
    // reading the first Size values is undisturbed. A shrink also takes the copy path, so a draw
    // still reading past the new length keeps its old array.
    if (NewLength >= old.size() && NewLength <= old.capacity()) {
        old.resize(NewLength);
        return;
    }
    auto fresh = std::make_shared<TDoubleArray>();
    // Example: capacity 1000 growing to 1010 reserves 2000, while growing to 5000 reserves 5000. A
    // shrink reserves nothing extra.
    if (NewLength > old.size())
        fresh->reserve(std::max(NewLength, 2 * old.capacity()));
    fresh->assign(old.begin(), old.begin() + std::ptrdiff_t(std::min(old.size(), NewLength)));
    // Slots beyond the copied values start at zero.
    fresh->resize(NewLength);
    Values = std::move(fresh);
}

// Every new array is zero-filled to the given length.
std::shared_ptr<TDoubleArray> NewValues(std::int32_t Length) {
    return std::make_shared<TDoubleArray>(std::size_t(Length), 0.0);
}

// The last value left of XMin among X[0..Index], or 0: where a line enters the plot.
std::int32_t EntryIndex(const double* X, std::int32_t Index, double XMin) {
    // lower_bound needs X ascending over 0..Index. Example: X = 0,1,2,3 and XMin 1.5 finds index 2
    // and returns 1. An XMin at or below X[0] finds 0, which is clamped to 0; an XMin past every
    // value returns Index.
    const double* found = std::lower_bound(X, X + Index + 1, XMin);
    return std::max<std::int32_t>(std::int32_t(found - X) - 1, 0);
}

// Scales divide stored values when they are shown (ShownX, MinX, ShownLimit), so zero, NaN and
// infinities are refused.
void CheckScale(double Value) {
    if (!std::isfinite(Value) || Value == 0)
        throw EInvalidOp("Scale must be a finite number other than 0");
}

} // namespace

// ---- Draw state

// A value array as a draw reads it: pointer and length taken under the attribute lock, the
// array kept alive by Keep even when an append moves the values meanwhile.
struct TFastVtSeries::TValuesView {
    TSharedValues Keep;
    // The draw reads no further than the snapshot's Index, so values stored after the snapshot lie
    // beyond what it reads.
    const double* Data = nullptr;
    std::size_t Size = 0;

    explicit TValuesView(const TSharedValues& Values) : Keep(Values), Data(Values->data()), Size(Values->size()) {}
};

struct TFastVtSeries::TResumePoint {
    std::int32_t SeriesIndex = 0;  // last committed output point
    std::int32_t ValuesIndex = 0;  // last input value it covers
    // Stays false until a draw has committed a column; a resume is only tried when it is set.
    bool Valid = false;
};

// Everything a draw reads from the series, copied in one hold of the attribute lock, so that the
// build itself runs with only the chart lock held.
struct TFastVtSeries::TDrawSnapshot {
    TSeriesAttributes Attributes;
    TSameXPixDrawingStyle Style = TSameXPixDrawingStyle::sxpdAverage;
    bool Substitute = false;
    bool RedrawAll = true;
    // The redraw-request counter at snapshot time; FinishDraw compares it to spot a request made
    // during the draw.
    std::uint64_t RedrawRequests = 0;
    TResumePoint Resume;
    // LastGeneration is the generation of the last draw that finished with lines built.
    // NewGeneration is this draw's number, stamped on each line it builds.
    std::uint64_t LastGeneration = 0;
    std::uint64_t NewGeneration = 0;
    std::optional<TValuesView> Xs;
    std::vector<TValuesView> LeftValues;
    std::vector<TValuesView> RightValues;
};

// Raw X range of the plot and its pixel columns.
struct TFastVtSeries::TColumnGrid {
    double XMinRaw = 0;
    double XMaxRaw = 0;
    // Pixels divided by the raw X span, so a raw X difference times this gives a pixel distance.
    double PixelsPerUnit = 0;
    std::int32_t Pixels = 0;
    std::int32_t Room = 0;  // output points a line may get

    // Column numbers only need to compare equal; far-off and NaN values get the ends.
    std::int64_t ColumnOf(double X) const {
        // Example: with XMinRaw 0 and PixelsPerUnit 2, X 1.2 gives 2.4 and X 1.4 gives 2.8, so
        // both land in column 2. The cast truncates toward zero, so every t between -1 and 1 falls
        // in column 0.
        const double t = (X - XMinRaw) * PixelsPerUnit;
        // The bounds keep the cast defined. NaN fails both comparisons, and because t > 0 is also
        // false it gets the minimum.
        if (t > -9.0e18 && t < 9.0e18)
            return std::int64_t(t);
        return t > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
};

struct TFastVtSeries::TLineStart {
    // FirstOutput is the output index the build writes first; FirstInput is the first value it
    // reads.
    std::int32_t FirstOutput = 0;
    std::int32_t FirstInput = 0;
    TResumePoint Resume;  // the resume point the build starts from
};

namespace {

// Offset, scale and slope of what one line shows.
struct TShownTransform {
    double XOffset, XScale, YOffset, YScale, YSlope;

    double ShownX(double X) const { return (X - XOffset) / XScale; }
    // Example: Y 105, offset 100, scale 5, shown X 2 and slope 0.5 give (105 - 100)/5 - 2*0.5 = 0.
    double ShownY(double Y, double ShownXValue) const { return (Y - YOffset) / YScale - ShownXValue * YSlope; }
};

// The last value of the column that starts at First: values in one column are consecutive.
std::int32_t ColumnEnd(const double* X, std::int32_t First, std::int32_t Index, const auto& Grid) {
    // Scans forward while X stays in First's column, never past Index. With X ascending, one
    // column's values form a single run.
    const std::int64_t column = Grid.ColumnOf(X[First]);
    std::int32_t last = First;
    while (last < Index && Grid.ColumnOf(X[last + 1]) == column)
        ++last;
    return last;
}

// ColumnEnd, and where in the column its smallest and largest values are (the first of equal
// ones). Selects rather than branches: noisy values would make the branches random.
std::int32_t ColumnEndAndExtremes(const double* X, const double* Y, std::int32_t First, std::int32_t Index,
                                  const auto& Grid, std::int32_t& LoAt, std::int32_t& HiAt) {
    // Example: Y = 3,1,5,1 in one column gives LoAt at the second value and HiAt at the third. The
    // later 1 does not move LoAt, because only a strictly smaller value does.
    const std::int64_t column = Grid.ColumnOf(X[First]);
    double lo = Y[First], hi = Y[First];
    std::int32_t loAt = First, hiAt = First;
    std::int32_t last = First;
    while (last < Index && Grid.ColumnOf(X[last + 1]) == column) {
        ++last;
        const double v = Y[last];
        const bool below = v < lo, above = v > hi;
        loAt = below ? last : loAt;
        lo = below ? v : lo;
        hiAt = above ? last : hiAt;
        hi = above ? v : hi;
    }
    LoAt = loAt;
    HiAt = hiAt;
    return last;
}

// Four partial sums, so that the adds of a long column do not wait on each other.
double SumOf(const double* Y, std::int32_t First, std::int32_t Last) {
    // Example: First 0 and Last 5 give s0 = Y0+Y4+Y5, s1 = Y1, s2 = Y2, s3 = Y3. The rounding can
    // differ slightly from a left-to-right sum.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::int32_t i = First;
    for (; i + 3 <= Last; i += 4) {
        s0 += Y[i];
        s1 += Y[i + 1];
        s2 += Y[i + 2];
        s3 += Y[i + 3];
    }
    for (; i <= Last; ++i)
        s0 += Y[i];
    return (s0 + s1) + (s2 + s3);
}

// Values of one line reduced to one point per pixel column (two for sxpdMinAndMax), from input
// FirstIn and output FirstOut on, into OutX/OutY (at least Room long). A column is final once a
// later value than the one closing it has arrived; Resume follows the last final column.
// Returns the next free output index.
template <TSameXPixDrawingStyle Style>
std::int32_t ReduceColumns(const double* X, const double* Y, std::int32_t Index, std::int32_t FirstIn,
                           std::int32_t FirstOut, std::int32_t Room, const auto& Grid, const TShownTransform& T,
                           double* OutX, double* OutY, auto& Resume) {
    // out counts absolute output positions, so a resumed build writes after the committed points.
    std::int32_t out = FirstOut;
    // A column that starts at the newest value waits for later values.
    for (std::int32_t first = FirstIn; first < Index;) {
        // Both extremes are found while the column's end is (one pass over the values);
        // another style reads the column once its end is known.
        std::int32_t loAt = first, hiAt = first;
        const std::int32_t last = Style == TSameXPixDrawingStyle::sxpdMinAndMax
                                      ? ColumnEndAndExtremes(X, Y, first, Index, Grid, loAt, hiAt)
                                      : ColumnEnd(X, first, Index, Grid);
        // A point sits at the X of its column's last value; the newest column (not final) at the
        // value before the newest.
        const double sx = T.ShownX(X[last < Index ? last : Index - 1]);
        // All points of one column share the X sx, and the slope term in ShownY uses that same X.
        const auto emit = [&](double Value) {
            OutX[out] = sx;
            OutY[out] = T.ShownY(Value, sx);
            ++out;
        };
        if constexpr (Style == TSameXPixDrawingStyle::sxpdAverage) {
            // Example: a column holding 2, 4 and 9 emits 5.
            emit(SumOf(Y, first, last) / (last - first + 1));
        } else if constexpr (Style == TSameXPixDrawingStyle::sxpdFirstValue) {
            emit(Y[first]);
        } else if constexpr (Style == TSameXPixDrawingStyle::sxpdMinOrMax) {
            // The phase follows the output index, so a resumed draw matches a full one.
            const bool minimum = out % 2 == 0;
            double acc = Y[first];
            for (std::int32_t j = first + 1; j <= last; ++j)
                acc = minimum ? std::min(acc, Y[j]) : std::max(acc, Y[j]);
            emit(acc);
        } else {
            // Both extremes, in the order they came, so the line passes through them in time.
            emit(Y[std::min(loAt, hiAt)]);
            // A column whose extremes are at the same index (one value, or all equal) gives a
            // single point. The second point is also dropped once Room is reached.
            if (loAt != hiAt && out < Room)
                emit(Y[std::max(loAt, hiAt)]);
        }
        // Commit needs the value after the column to be older than the newest. With Index 10, a
        // column ending at 8 is committed, but one ending at 9 is not yet.
        if (last + 1 < Index) {
            Resume.SeriesIndex = out - 1;
            Resume.ValuesIndex = last;
            Resume.Valid = true;
        }
        // Output is full at Room points; later columns are left out of this draw.
        if (out >= Room)
            break;
        first = last + 1;
    }
    return out;
}

} // namespace

// ---- Life

TFastVtSeries::TFastVtSeries(std::int32_t NumberOfY1Series, std::int32_t NumberOfY2Series, std::int32_t ATag)
    : FTag(ATag), FXs(NewValues(0)) {
    // FXs already exists (empty), because the ClearValues at the end of SetSeriesCount resizes it.
    TFastVtSeries::SetSeriesCount(NumberOfY1Series, NumberOfY2Series);
}

TFastVtSeries::~TFastVtSeries() {
    try {
        // The chart's free notification captures this, so it is removed before the object goes.
        if (TVtChart* chart = FChart.load())
            chart->RemoveFreeNotification(this);
    } catch (const std::exception&) {
        // Only the report of a long lock wait can fail here; the lines still leave below.
    }
    // Each line leaves its chart as it goes.
    FY1Series.clear();
    FY2Series.clear();
    FY3Series.clear();
}

// Every line's events call back into this series through lambdas that capture this. The lines are
// kept in this series' own line arrays.
std::unique_ptr<TLineSeriesEx> TFastVtSeries::CreateLine(TChannel Channel, std::int32_t LineIndex) {
    auto line = std::make_unique<TLineSeriesEx>();
    line->SetPointerVisible(true);
    // Y2 lines use the right axis; Y1 and Y3 lines use the left.
    line->SetVertAxis(Channel == TChannel::chY2 ? TVertAxis::aRightAxis : TVertAxis::aLeftAxis);
    // The tag is the line's position within its channel.
    line->SetTag(LineIndex);
    line->OnGetPointerStyle = [this](TLineSeries& Sender, std::int32_t ValueIndex) {
        return SeriesGetPointerStyle(Sender, ValueIndex);
    };
    line->OnGetMarkText = [this](TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkText) {
        SeriesGetMarkText(Sender, ValueIndex, MarkText);
    };
    // SeriesGetMarkText gives no text while this flag is set.
    line->OnBeforeDrawValues = [this](TLineSeries&) { FDrawingValues = true; };
    line->OnAfterDrawValues = [this](TLineSeries&) { FDrawingValues = false; };
    return line;
}

// ---- Channels

std::vector<TFastVtSeries::TSharedValues>& TFastVtSeries::ValuesOf(TChannel Channel) {
    switch (Channel) {
    case TChannel::chY1: return FY1s;
    case TChannel::chY2: return FY2s;
    case TChannel::chY3: break;
    }
    return FY3s;
}

TLineSeriesExArray& TFastVtSeries::LinesOf(TChannel Channel) {
    switch (Channel) {
    case TChannel::chY1: return FY1Series;
    case TChannel::chY2: return FY2Series;
    case TChannel::chY3: break;
    }
    return FY3Series;
}

std::int32_t TFastVtSeries::CountOf(TChannel Channel) const {
    switch (Channel) {
    case TChannel::chY1: return FY1SeriesCount;
    case TChannel::chY2: return FY2SeriesCount;
    case TChannel::chY3: break;
    }
    return FY3SeriesCount;
}

namespace {

// Member pointers let one code path reach a channel's offset, scale, slope and auto-offset flag.
struct TChannelFields {
    double TSeriesAttributes::*Offset;
    double TSeriesAttributes::*Scale;
    double TSeriesAttributes::*Slope;
    bool TSeriesAttributes::*AutoOffset;
};

// Rows are indexed by the channel's numeric value, so their order must match TChannel's values.
constexpr TChannelFields channelFields[3] = {
    {&TSeriesAttributes::Y1Offset, &TSeriesAttributes::Y1Scale, &TSeriesAttributes::Y1Slope, &TSeriesAttributes::Y1AutoOffset},
    {&TSeriesAttributes::Y2Offset, &TSeriesAttributes::Y2Scale, &TSeriesAttributes::Y2Slope, &TSeriesAttributes::Y2AutoOffset},
    {&TSeriesAttributes::Y3Offset, &TSeriesAttributes::Y3Scale, &TSeriesAttributes::Y3Slope, &TSeriesAttributes::Y3AutoOffset},
};

template <typename TChannelEnum>
const TChannelFields& FieldsOf(TChannelEnum Channel) {
    return channelFields[std::size_t(Channel)];
}

template <typename TChannelEnum>
TShownTransform TransformOf(const TSeriesAttributes& A, TChannelEnum Channel) {
    const TChannelFields& f = FieldsOf(Channel);
    return {A.XOffset, A.XScale, A.*f.Offset, A.*f.Scale, A.*f.Slope};
}

} // namespace

// ---- Virtual operations

bool TFastVtSeries::SeriesIncluded(const TLineSeriesExArray& Lines) {
    // Null lines are skipped; a channel counts as included when any of its lines is active.
    return std::any_of(Lines.begin(), Lines.end(), [](const auto& line) { return line && line->Active(); });
}

bool TFastVtSeries::IsY1SeriesIncluded() { return SeriesIncluded(LinesOf(LeftChannel())); }

bool TFastVtSeries::IsY2SeriesIncluded() { return SeriesIncluded(FY2Series); }

// X and every line of every channel take the same length. Shrinking below Count drops the values
// past the new length.
void TFastVtSeries::SetArrayCapacity(std::int32_t Value) {
    if (Value < 0)
        throw ERangeError();
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    const std::size_t length = std::size_t(Value);
    ResizeKeepingReaders(FXs, length);
    for (auto* channel : {&FY1s, &FY2s, &FY3s})
        for (TSharedValues& values : *channel)
            ResizeKeepingReaders(values, length);
    FArrayCapacity = Value;
    // Values cut off are gone: the indices must not point past them.
    FAttributes.Index = std::min(FAttributes.Index, Value - 1);
    FAttributes.Count = std::min(FAttributes.Count, Value);
}

void TFastVtSeries::SetSeriesCount(std::int32_t NumberOfY1Series, std::int32_t NumberOfY2Series) {
    if (NumberOfY1Series < 0 || NumberOfY2Series < 0)
        throw ERangeError();
    // The chart lock is taken before the attribute lock, the same order as UpdateSeries and
    // ClearValues, so neither waits on the other in reverse.
    std::optional<TCSGuardEx> chartGuard;
    if (TVtChart* chart = FChart.load())
        chartGuard.emplace(chart->CSLock(), ChartLockReportMs);
    {
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        // Clearing the line arrays destroys the old lines, and each one leaves its chart as it
        // goes.
        FY1Series.clear();
        FY2Series.clear();
        FY3Series.clear();
        FY1SeriesCount = NumberOfY1Series;
        FY2SeriesCount = NumberOfY2Series;
        // Y3 always gets as many lines as Y1.
        FY3SeriesCount = NumberOfY1Series;
        for (TChannel channel : {TChannel::chY1, TChannel::chY2, TChannel::chY3}) {
            std::vector<TSharedValues>& values = ValuesOf(channel);
            values.clear();
            TLineSeriesExArray& lines = LinesOf(channel);
            for (std::int32_t i = 0; i < CountOf(channel); ++i) {
                // New arrays take the current capacity. New lines have no parent chart until
                // SetParentChart gives them one.
                values.push_back(NewValues(FArrayCapacity));
                lines.push_back(CreateLine(channel, i));
            }
        }
        // Scratch arrays for the single-value appends, one slot per line.
        FtmpNewY1s.assign(std::size_t(NumberOfY1Series), 0.0);
        FtmpNewY2s.assign(std::size_t(NumberOfY2Series), 0.0);
        FtmpNewY3s.assign(std::size_t(NumberOfY1Series), 0.0);
    }
    // Drops all values and sets the capacity back to 0.
    ClearValues();
}

void TFastVtSeries::DetachLines(const TLineSeriesExArray& Lines) {
    for (const auto& line : Lines)
        line->SetParentChart(nullptr);
}

void TFastVtSeries::SetParentChart(TVtChart* AChart, TFastVtSeriesNotify AOnNewSeriesValues) {
    TVtChart* oldChart = FChart.load();
    // Moving to a different chart, or to none, first ends the old chart's notification.
    if (oldChart && oldChart != AChart) {
        oldChart->RemoveFreeNotification(this);
        // The compensated lines leave the old chart too, or it would keep showing them.
        for (const auto& line : FY3Series)
            if (line->ParentChart() == oldChart)
                line->SetParentChart(nullptr);
    }
    // Y1 and Y2 lines join the new chart, or leave with nullptr. Y3 lines are only taken out of
    // charts here, never put into one.
    for (const TLineSeriesExArray* lines : {&FY1Series, &FY2Series})
        for (const auto& line : *lines)
            if (line->ParentChart() != AChart)
                line->SetParentChart(AChart);
    if (!AChart)
        DetachLines(FY3Series);
    {
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        // FChart and the callback change under the attribute lock, which is the lock NotifyAfter
        // reads the callback under.
        FChart = AChart;
        FOnNewSeriesValues = std::move(AOnNewSeriesValues);
    }
    if (AChart) {
        // If the chart is freed first it clears FChart, so later updates find no chart and skip
        // drawing.
        AChart->FreeNotification(this, [this] { FChart = nullptr; });
        UpdateSeriesProperties();
    }
}

// The body is empty here.
void TFastVtSeries::UpdateSeriesProperties() {}

void TFastVtSeries::ClearValues() {
    std::optional<TCSGuardEx> chartGuard;
    if (TVtChart* chart = FChart.load())
        chartGuard.emplace(chart->CSLock(), ChartLockReportMs);
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    // Capacity 0 empties every array. A draw still holding the old arrays keeps reading them.
    SetArrayCapacity(0);
    FAttributes.Index = -1;
    FAttributes.Count = 0;
    // A refilled series must not resume from the old data's columns.
    RequestRedrawAll();
    for (TChannel channel : {TChannel::chY1, TChannel::chY2, TChannel::chY3})
        for (const auto& line : LinesOf(channel))
            line->Clear();
    // Offsets, scales and slopes return to 0, 1 and 0; the auto-offset flags are left as set.
    FAttributes.XOffset = 0;
    FAttributes.XScale = 1.0;
    for (const TChannelFields& f : channelFields) {
        FAttributes.*f.Offset = 0;
        FAttributes.*f.Scale = 1.0;
        FAttributes.*f.Slope = 0;
    }
}

void TFastVtSeries::AddSeries(TFastVtSeries& SeriesToAdd, double XValueOffset) {
    // The source's arrays as they are now; its later appends write behind what is read here.
    std::int32_t count = 0, n1 = 0, n2 = 0;
    std::optional<TValuesView> xs;
    std::vector<TValuesView> ys[3];
    {
        TCSGuardEx guard(SeriesToAdd.FAttributesCriticalSection, AttributesLockReportMs);
        count = SeriesToAdd.FAttributes.Count;
        n1 = SeriesToAdd.FY1SeriesCount;
        n2 = SeriesToAdd.FY2SeriesCount;
        xs.emplace(SeriesToAdd.FXs);
        for (TChannel channel : {TChannel::chY1, TChannel::chY2, TChannel::chY3})
            for (const TSharedValues& values : SeriesToAdd.ValuesOf(channel))
                ys[std::size_t(channel)].emplace_back(values);
    }
    // An empty source adds nothing and leaves this series untouched.
    if (count <= 0)
        return;
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    Assert(n1 == FY1SeriesCount, "Number of Y1 series must match when appending");
    Assert(n2 == FY2SeriesCount, "Number of Y2 series must match when appending");
    const std::size_t needed = std::size_t(count);
    // Every source array must hold at least Count values, and each channel must have as many lines
    // as here. Otherwise ERangeError is raised before anything is written.
    bool complete = xs->Size >= needed;
    for (TChannel channel : {TChannel::chY1, TChannel::chY2, TChannel::chY3}) {
        const auto& source = ys[std::size_t(channel)];
        complete = complete && source.size() == ValuesOf(channel).size();
        for (const TValuesView& values : source)
            complete = complete && values.Size >= needed;
    }
    if (!complete || std::int64_t(FArrayCapacity) + count > std::numeric_limits<std::int32_t>::max())
        throw ERangeError();
    // Grows by exactly count, not by whole increments. Example: capacity 100, Index 79 and count
    // 30 give 109 >= 100, so the capacity becomes 130.
    if (FAttributes.Index + count >= FArrayCapacity)
        SetArrayCapacity(FArrayCapacity + count);
    const std::size_t at = std::size_t(FAttributes.Index + 1);
    double* x = FXs->data() + at;
    // X values are shifted by XValueOffset; Y values are copied unchanged.
    for (std::size_t k = 0; k < needed; ++k)
        x[k] = xs->Data[k] + XValueOffset;
    for (TChannel channel : {TChannel::chY1, TChannel::chY2, TChannel::chY3}) {
        std::vector<TSharedValues>& target = ValuesOf(channel);
        for (std::size_t line = 0; line < target.size(); ++line)
            std::copy_n(ys[std::size_t(channel)][line].Data, needed, target[line]->data() + at);
    }
    // Extremes, X range and auto offsets are left as they were; RecalculateAttributes rebuilds
    // them from the arrays.
    FAttributes.Index += count;
    FAttributes.Count += count;
}

void TFastVtSeries::UpdateLineSeriesIfIncluded() {
    UpdateSeries();
    UpdateSeriesProperties();
}

// ---- Appending

void TFastVtSeries::AddXY1sY2sY3s(double NewX, const TDoubleArray& NewY1s, const TDoubleArray& NewY2s,
                                  const TDoubleArray& NewY3s) {
    // Every appender runs its store under the attribute lock through NotifyAfter, then calls the
    // new-values callback.
    NotifyAfter([&] { StoreValues(NewX, &NewY1s, &NewY2s, &NewY3s); });
}

void TFastVtSeries::AddXY1sY2s(double NewX, const TDoubleArray& NewY1s, const TDoubleArray& NewY2s) {
    NotifyAfter([&] { StoreValues(NewX, &NewY1s, &NewY2s, nullptr); });
}

void TFastVtSeries::AddXY1sY2s(double NewX, double NewY1, double NewY2) {
    NotifyAfter([&] {
        // Only the first line of each channel takes the given value. The other lines take what
        // their scratch slots hold, which SetSeriesCount sets to zero.
        if (!FtmpNewY1s.empty())
            FtmpNewY1s[0] = NewY1;
        if (!FtmpNewY2s.empty())
            FtmpNewY2s[0] = NewY2;
        StoreValues(NewX, &FtmpNewY1s, &FtmpNewY2s, nullptr);
    });
}

void TFastVtSeries::AddXY1sY2sP(double NewX, double NewY1, double NewY2, double PToOvertone) {
    NotifyAfter([&] {
        if (!FtmpNewY1s.empty())
            FtmpNewY1s[0] = NewY1;
        if (!FtmpNewY2s.empty())
            FtmpNewY2s[0] = NewY2;
        // Y3 is Y1 minus 5.3 times PToOvertone. Example: Y1 -1000 and PToOvertone 2 give -1010.6.
        if (!FtmpNewY3s.empty())
            FtmpNewY3s[0] = NewY1 - pressureCoefficient * PToOvertone;
        StoreValues(NewX, &FtmpNewY1s, &FtmpNewY2s, &FtmpNewY3s);
    });
}

void TFastVtSeries::AddXsY1sY2s(const TDoubleArray& NewXs, const TDoubleMatrix& NewY1s, const TDoubleMatrix& NewY2s) {
    // No X values means no store and no notify.
    if (NewXs.empty())
        return;
    NotifyAfter([&] {
        const std::size_t n = NewXs.size();
        const TDoubleMatrix* given[2] = {&NewY1s, &NewY2s};
        for (TChannel channel : {TChannel::chY1, TChannel::chY2}) {
            const TDoubleMatrix& values = *given[std::size_t(channel)];
            // Every given array is checked before anything is written, so a short one leaves the
            // series unchanged. Y3 values are not written by this appender.
            if (values.size() < ValuesOf(channel).size())
                throw ERangeError("One value array per line is needed");
            for (std::size_t line = 0; line < ValuesOf(channel).size(); ++line)
                if (values[line].size() < n)
                    throw ERangeError("One value per X is needed");
        }
        const std::int64_t last = std::int64_t(FAttributes.Index) + std::int64_t(n);
        // The index is computed in 64 bits so that a batch cannot wrap past the int32 range.
        if (last >= std::numeric_limits<std::int32_t>::max())
            throw ERangeError();
        // The capacity the single appends would reach: whole increments past the last index.
        if (last >= FArrayCapacity) {
            const std::int64_t step = std::max(FDefaultArrayIncrement, 1);
            // Example: capacity 100, increment 50 and last index 180 give 100 + (80/50 + 1)*50 =
            // 200; a last index of 200 gives 250.
            const std::int64_t capacity = FArrayCapacity + ((last - FArrayCapacity) / step + 1) * step;
            if (capacity > std::numeric_limits<std::int32_t>::max())
                throw ERangeError();
            SetArrayCapacity(std::int32_t(capacity));
        }
        const std::size_t at = std::size_t(FAttributes.Index + 1);
        std::copy_n(NewXs.data(), n, FXs->data() + at);
        for (TChannel channel : {TChannel::chY1, TChannel::chY2}) {
            std::vector<TSharedValues>& arrays = ValuesOf(channel);
            TLineSeriesExArray& lines = LinesOf(channel);
            for (std::size_t line = 0; line < arrays.size(); ++line) {
                const double* y = (*given[std::size_t(channel)])[line].data();
                std::copy_n(y, n, arrays[line]->data() + at);
                TLineSeriesEx& l = *lines[line];
                std::size_t k = 0;
                // The first batch in an empty series sets the extremes from its first value
                // instead of widening old ones. A NaN there is replaced by the next real value.
                if (at == 0) {
                    l.FExMinY = l.FExMaxY = y[0];
                    k = 1;
                }
                WidenBy(y + k, n - k, l.FExMinY, l.FExMaxY);
            }
            // The auto offset comes from the first line's first value of the channel.
            if (at == 0 && FAttributes.*FieldsOf(channel).AutoOffset && !arrays.empty())
                FAttributes.*FieldsOf(channel).Offset = (*given[std::size_t(channel)])[0][0];
        }
        std::size_t k = 0;
        if (at == 0) {
            FAttributes.MinX = FAttributes.MaxX = NewXs[0];
            if (FAttributes.XAutoOffset)
                FAttributes.XOffset = NewXs[0];
            k = 1;
        }
        WidenBy(NewXs.data() + k, n - k, FAttributes.MinX, FAttributes.MaxX);
        FAttributes.Index = std::int32_t(last);
        FAttributes.Count += std::int32_t(n);
    });
}

// Change runs under the attribute lock; the notify follows outside it, in this thread.
template <typename TChange>
void TFastVtSeries::NotifyAfter(TChange&& Change) {
    // The callback is copied under the lock and called outside it, so it may take the chart lock
    // without reversing the chart-then-attributes order. If Change throws, the exception leaves
    // before any notify.
    TFastVtSeriesNotify notify;
    {
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        Change();
        if (FOnNewSeriesValues)
            notify = FOnNewSeriesValues;
    }
    if (notify)
        notify(*this);
}

void TFastVtSeries::GrowFor(std::int32_t NewIndex) {
    // Example: capacity 100 and step 50 give 150 for NewIndex 100. A NewIndex of 200 gives 250.
    const std::int64_t step = std::max(FDefaultArrayIncrement, 1);
    std::int64_t capacity = std::int64_t(FArrayCapacity) + step;
    if (capacity <= NewIndex)
        capacity = std::int64_t(NewIndex) + step;
    if (capacity > std::numeric_limits<std::int32_t>::max())
        throw ERangeError();
    SetArrayCapacity(std::int32_t(capacity));
}

// The caller holds the attribute lock.
void TFastVtSeries::StoreValues(double NewX, const TDoubleArray* NewY1s, const TDoubleArray* NewY2s,
                                const TDoubleArray* NewY3s) {
    // A null pointer means that channel is not given; its arrays are not written for this X.
    const TDoubleArray* given[3] = {NewY1s, NewY2s, NewY3s};
    for (TChannel channel : {TChannel::chY1, TChannel::chY2, TChannel::chY3}) {
        const TDoubleArray* values = given[std::size_t(channel)];
        // All given arrays are checked before the store, so a short one leaves the series
        // unchanged.
        if (values && values->size() < ValuesOf(channel).size())
            throw ERangeError("One value per line is needed");
    }
    const std::int32_t index = FAttributes.Index + 1;
    if (index >= FArrayCapacity)
        GrowFor(index);
    const std::size_t at = std::size_t(index);
    (*FXs)[at] = NewX;
    for (TChannel channel : {TChannel::chY1, TChannel::chY2, TChannel::chY3}) {
        const TDoubleArray* values = given[std::size_t(channel)];
        if (!values)
            continue;
        std::vector<TSharedValues>& arrays = ValuesOf(channel);
        TLineSeriesExArray& lines = LinesOf(channel);
        for (std::size_t line = 0; line < arrays.size(); ++line) {
            const double y = (*values)[line];
            (*arrays[line])[at] = y;
            TLineSeriesEx& l = *lines[line];
            // The first value (index 0) sets a line's extremes; later values widen them.
            if (index > 0) {
                Widen(y, l.FExMinY, l.FExMaxY);
            } else {
                l.FExMinY = y;
                l.FExMaxY = y;
            }
        }
        // With auto offset, the channel's offset is the first line's first value.
        if (index == 0 && FAttributes.*FieldsOf(channel).AutoOffset && !arrays.empty())
            FAttributes.*FieldsOf(channel).Offset = (*values)[0];
    }
    if (index > 0) {
        Widen(NewX, FAttributes.MinX, FAttributes.MaxX);
    } else {
        FAttributes.MinX = NewX;
        FAttributes.MaxX = NewX;
        // With X auto offset, the first X becomes XOffset, so the shown X starts at 0.
        if (FAttributes.XAutoOffset)
            FAttributes.XOffset = NewX;
    }
    FAttributes.Index = index;
    FAttributes.Count += 1;
}

// ---- Recalculation

void TFastVtSeries::RecalculateChannel(TChannel Channel, std::int32_t LastIndex) {
    std::vector<TSharedValues>& arrays = ValuesOf(Channel);
    TLineSeriesExArray& lines = LinesOf(Channel);
    if (arrays.empty())
        return;
    const TChannelFields& f = FieldsOf(Channel);
    const double slope = FAttributes.*f.Slope;
    const double scale = FAttributes.*f.Scale;
    const TDoubleArray& x = *FXs;
    for (std::size_t line = 0; line < arrays.size(); ++line) {
        const TDoubleArray& y = *arrays[line];
        double minVal = 0, maxVal = 0;
        // Example: Y 10 at shown X 2, slope 0.5 and scale 4 gives 10 - 4 = 6. ShownLimit's (v -
        // offset)/scale then yields the shown extreme.
        if (slope != 0) {
            // Extremes of what is shown before the offset: the slope is per shown X unit.
            minVal = maxVal = std::numeric_limits<double>::quiet_NaN();
            for (std::int32_t k = 0; k <= LastIndex; ++k) {
                const double shownX = (x[std::size_t(k)] - FAttributes.XOffset) / FAttributes.XScale;
                Widen(y[std::size_t(k)] - shownX * slope * scale, minVal, maxVal);
            }
        } else {
            MinMaxOfRange(y, 0, LastIndex, minVal, maxVal);
        }
        lines[line]->FExMinY = minVal;
        lines[line]->FExMaxY = maxVal;
    }
    // Runs only for a non-empty channel, so the first line exists.
    if (FAttributes.*f.AutoOffset)
        FAttributes.*f.Offset = (*arrays[0])[0];
}

void TFastVtSeries::RecalculateAttributes(std::int32_t ValuesInArrayCount) {
    NotifyAfter([&] {
        // Sets Index and Count from the given count, then rebuilds the X range, extremes and auto
        // offsets from the arrays.
        if (ValuesInArrayCount < 0 || ValuesInArrayCount > FArrayCapacity)
            throw ERangeError("More values than the arrays hold");
        FAttributes.Count = ValuesInArrayCount;
        FAttributes.Index = ValuesInArrayCount - 1;
        // With zero values the lambda returns early: the extremes keep their old values, and the
        // notify still runs.
        if (FAttributes.Count == 0)
            return;
        MinMaxOfRange(*FXs, 0, FAttributes.Index, FAttributes.MinX, FAttributes.MaxX);
        if (FAttributes.XAutoOffset)
            FAttributes.XOffset = (*FXs)[0];
        for (TChannel channel : {TChannel::chY1, TChannel::chY2, TChannel::chY3})
            RecalculateChannel(channel, FAttributes.Index);
    });
}

// Rebuilds only the Y3 extremes and auto offset. Index and Count stay, and no notify follows.
void TFastVtSeries::RecalculateY3Attributes(std::int32_t ValuesInArrayCount) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    if (ValuesInArrayCount < 0 || ValuesInArrayCount > FArrayCapacity)
        throw ERangeError("More values than the arrays hold");
    if (ValuesInArrayCount > 0)
        RecalculateChannel(TChannel::chY3, ValuesInArrayCount - 1);
}

// Writes the first Y3 line only; its extremes are not updated.
void TFastVtSeries::SetY3Value(std::int32_t Index, double Value) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    if (FY3s.empty() || Index < 0 || Index >= FArrayCapacity)
        throw ERangeError();
    (*FY3s[0])[std::size_t(Index)] = Value;
}

// Takes the first Y3 line's extremes over the stored values. Y3Offset becomes its first value
// whatever the auto-offset flag says.
void TFastVtSeries::UpdateY3Attributes() {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    FY3SeriesCount = FY1SeriesCount;
    if (FY3s.empty() || FAttributes.Index < 0)
        return;
    const TDoubleArray& y3 = *FY3s[0];
    MinMaxOfRange(y3, 0, FAttributes.Index, FY3Series[0]->FExMinY, FY3Series[0]->FExMaxY);
    FAttributes.Y3Offset = y3[0];
}

// ---- Access

TDoubleArray& TFastVtSeries::GetXValues() {
    // The lock covers only the lookup. A later capacity change can move the values to a new array,
    // so take the reference again after one.
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    return *FXs;
}

TDoubleArray& TFastVtSeries::ValuesOfLine(TChannel Channel, std::int32_t Index) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    std::vector<TSharedValues>& arrays = ValuesOf(Channel);
    if (Index < 0 || Index >= std::int32_t(arrays.size()))
        throw ERangeError();
    return *arrays[std::size_t(Index)];
}

// This lookup takes no lock.
TLineSeriesEx* TFastVtSeries::LineOf(TChannel Channel, std::int32_t Index) {
    TLineSeriesExArray& lines = LinesOf(Channel);
    if (Index < 0 || Index >= std::int32_t(lines.size()))
        throw ERangeError();
    return lines[std::size_t(Index)].get();
}

TDoubleArray& TFastVtSeries::GetY1Values(std::int32_t Index) { return ValuesOfLine(LeftChannel(), Index); }
TDoubleArray& TFastVtSeries::GetY2Values(std::int32_t Index) { return ValuesOfLine(TChannel::chY2, Index); }
TDoubleArray& TFastVtSeries::GetY3Values(std::int32_t Index) { return ValuesOfLine(TChannel::chY3, Index); }
TLineSeriesEx* TFastVtSeries::GetY1Series(std::int32_t Index) { return LineOf(LeftChannel(), Index); }
TLineSeriesEx* TFastVtSeries::GetY2Series(std::int32_t Index) { return LineOf(TChannel::chY2, Index); }
TLineSeriesEx* TFastVtSeries::GetY3Series(std::int32_t Index) { return LineOf(TChannel::chY3, Index); }

// These counts are read without the lock.
void TFastVtSeries::GetY1Y2SeriesCount(std::int32_t& N1, std::int32_t& N2) {
    N1 = FY1SeriesCount;
    N2 = FY2SeriesCount;
}

void TFastVtSeries::AffirmArrayCapacity(std::int32_t NeededCapacity) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    if (FArrayCapacity >= NeededCapacity)
        return;
    // Example: capacity 100, need 120 and increment 50 give 170.
    const std::int64_t capacity = std::int64_t(NeededCapacity) + FDefaultArrayIncrement;
    if (capacity > std::numeric_limits<std::int32_t>::max())
        throw ERangeError();
    SetArrayCapacity(std::int32_t(capacity));
}

// For callers reading several attributes or arrays under one hold; each acquire needs a matching
// ReleaseAttributes.
void TFastVtSeries::AcquireAttributes() { EnterCSLockEx(&FAttributesCriticalSection, AttributesLockReportMs); }

void TFastVtSeries::ReleaseAttributes() { FAttributesCriticalSection.Leave(); }

// The caller holds the attribute lock. The counter lets FinishDraw tell that a request arrived
// during a draw.
void TFastVtSeries::RequestRedrawAll() {
    FLastFullSeriesIndex = 0;
    FLastFullValuesIndex = 0;
    FRedrawAllValues = true;
    resumeValid = false;
    ++redrawRequests;
}

void TFastVtSeries::ForceRedrawAll() {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    RequestRedrawAll();
}

double TFastVtSeries::GetIncludedSeconds() {
    TVtChart* chart = FChart.load();
    if (!chart)
        return 0;
    TCSGuardEx chartGuard(chart->CSLock(), ChartLockReportMs);
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    if (FAttributes.Index < 0)
        return 0;
    // X is in days. Example: stored X running from 0 to 0.5 gives 43200 seconds.
    constexpr double secondsPerDay = 86400;
    IVtChartView* view = chart->View();
    // When zoomed, the shown axis span times XScale gives the raw span of days in view.
    if (view && view->Zoomed())
        return (view->AxisMaximum(bottomAxis) - view->AxisMinimum(bottomAxis)) * FAttributes.XScale * secondsPerDay;
    return ((*FXs)[std::size_t(FAttributes.Index)] - (*FXs)[0]) * secondsPerDay;
}

// ---- Line events

TSeriesPointerStyle TFastVtSeries::SeriesGetPointerStyle(TLineSeries& Sender, std::int32_t ValueIndex) {
    // Markers fall on points 0, 21, 42 and so on; every other point gets none.
    if (ValueIndex >= 0 && ValueIndex % markerSpacing == 0)
        return Sender.PointerStyle();
    return TSeriesPointerStyle::psNothing;
}

void TFastVtSeries::SeriesGetMarkText(TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkText) {
    // No text is made while the line draws its values.
    if (FDrawingValues) {
        MarkText.clear();
        return;
    }
    if (FOnGetCustomMarkerText) {
        FOnGetCustomMarkerText(Sender, ValueIndex, MarkText);
        return;
    }
    // The index refers to the line's own points, not the raw arrays.
    if (ValueIndex < 0 || ValueIndex >= Sender.Count())
        throw ERangeError();
    const std::size_t i = std::size_t(ValueIndex);
    // The default text is "x, y" with seven significant digits each.
    MarkText = FloatToStrG(Sender.XValues()[i], 7) + ", " + FloatToStrG(Sender.YValues()[i], 7);
}

// ---- Properties

TSeriesAttributes TFastVtSeries::Attributes() const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    return FAttributes;
}

template <typename T>
T TFastVtSeries::ReadAttribute(T TSeriesAttributes::*Field) const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    return FAttributes.*Field;
}

template <typename T>
void TFastVtSeries::WriteAttribute(T TSeriesAttributes::*Field, T Value) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    FAttributes.*Field = Value;
}

void TFastVtSeries::WriteChannelAttribute(double TSeriesAttributes::*Y1Field, double TSeriesAttributes::*Y3Field,
                                          double Value) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    // While Y3 stands in for Y1, the Y1 setters write the Y3 fields.
    FAttributes.*(FSubstituteCompensatedF ? Y3Field : Y1Field) = Value;
}

std::int32_t TFastVtSeries::Index() const { return ReadAttribute(&TSeriesAttributes::Index); }
std::int32_t TFastVtSeries::Count() const { return ReadAttribute(&TSeriesAttributes::Count); }

TSameXPixDrawingStyle TFastVtSeries::SameXPixDrawingStyle() const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    return FSameXPixDrawingStyle;
}

void TFastVtSeries::SetSameXPixDrawingStyle(TSameXPixDrawingStyle Value) {
    // Rejects values outside the enum, such as a cast from a larger number.
    if (Value > TSameXPixDrawingStyle::sxpdFirstValue)
        throw Exception("Unknown SameXPixDrawingStyle");
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    // Setting the same style again makes no redraw request.
    if (Value == FSameXPixDrawingStyle)
        return;
    FSameXPixDrawingStyle = Value;
    RequestRedrawAll();
}

std::int32_t TFastVtSeries::DefaultArrayIncrement() const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    return FDefaultArrayIncrement;
}

void TFastVtSeries::SetDefaultArrayIncrement(std::int32_t Value) {
    if (Value < 1)
        throw ERangeError("The array increment must be at least 1");
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    FDefaultArrayIncrement = Value;
}

std::int32_t TFastVtSeries::ArrayCapacity() const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    return FArrayCapacity;
}

bool TFastVtSeries::SubstituteCompensatedF() const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    return FSubstituteCompensatedF;
}

void TFastVtSeries::SetSubstituteCompensatedF(bool Value) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    FSubstituteCompensatedF = Value;
}

void TFastVtSeries::SetOnGetCustomMarkerText(TOnGetCustomMarkerText Value) {
    Assert(bool(Value), "A custom marker text handler must be given (UFastVtSeries)");
    FOnGetCustomMarkerText = std::move(Value);
}

bool TFastVtSeries::XAutoOffset() const { return ReadAttribute(&TSeriesAttributes::XAutoOffset); }
void TFastVtSeries::SetXAutoOffset(bool Value) { WriteAttribute(&TSeriesAttributes::XAutoOffset, Value); }
double TFastVtSeries::XOffset() const { return ReadAttribute(&TSeriesAttributes::XOffset); }
void TFastVtSeries::SetXOffset(double Value) { WriteAttribute(&TSeriesAttributes::XOffset, Value); }
double TFastVtSeries::XScale() const { return ReadAttribute(&TSeriesAttributes::XScale); }
void TFastVtSeries::SetXScale(double Value) {
    CheckScale(Value);
    WriteAttribute(&TSeriesAttributes::XScale, Value);
}

bool TFastVtSeries::Y1AutoOffset() const { return ReadAttribute(&TSeriesAttributes::Y1AutoOffset); }
void TFastVtSeries::SetY1AutoOffset(bool Value) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    (FSubstituteCompensatedF ? FAttributes.Y3AutoOffset : FAttributes.Y1AutoOffset) = Value;
}
double TFastVtSeries::Y1Offset() const { return ReadAttribute(&TSeriesAttributes::Y1Offset); }
void TFastVtSeries::SetY1Offset(double Value) {
    WriteChannelAttribute(&TSeriesAttributes::Y1Offset, &TSeriesAttributes::Y3Offset, Value);
}
double TFastVtSeries::Y1Scale() const { return ReadAttribute(&TSeriesAttributes::Y1Scale); }
void TFastVtSeries::SetY1Scale(double Value) {
    CheckScale(Value);
    WriteChannelAttribute(&TSeriesAttributes::Y1Scale, &TSeriesAttributes::Y3Scale, Value);
}
double TFastVtSeries::Y1Slope() const { return ReadAttribute(&TSeriesAttributes::Y1Slope); }
void TFastVtSeries::SetY1Slope(double Value) {
    WriteChannelAttribute(&TSeriesAttributes::Y1Slope, &TSeriesAttributes::Y3Slope, Value);
}

bool TFastVtSeries::Y2AutoOffset() const { return ReadAttribute(&TSeriesAttributes::Y2AutoOffset); }
void TFastVtSeries::SetY2AutoOffset(bool Value) { WriteAttribute(&TSeriesAttributes::Y2AutoOffset, Value); }
double TFastVtSeries::Y2Offset() const { return ReadAttribute(&TSeriesAttributes::Y2Offset); }
void TFastVtSeries::SetY2Offset(double Value) { WriteAttribute(&TSeriesAttributes::Y2Offset, Value); }
double TFastVtSeries::Y2Scale() const { return ReadAttribute(&TSeriesAttributes::Y2Scale); }
void TFastVtSeries::SetY2Scale(double Value) {
    CheckScale(Value);
    WriteAttribute(&TSeriesAttributes::Y2Scale, Value);
}
double TFastVtSeries::Y2Slope() const { return ReadAttribute(&TSeriesAttributes::Y2Slope); }
void TFastVtSeries::SetY2Slope(double Value) { WriteAttribute(&TSeriesAttributes::Y2Slope, Value); }

bool TFastVtSeries::Y3AutoOffset() const { return ReadAttribute(&TSeriesAttributes::Y3AutoOffset); }
double TFastVtSeries::Y3Offset() const { return ReadAttribute(&TSeriesAttributes::Y3Offset); }
double TFastVtSeries::Y3Scale() const { return ReadAttribute(&TSeriesAttributes::Y3Scale); }
double TFastVtSeries::Y3Slope() const { return ReadAttribute(&TSeriesAttributes::Y3Slope); }

double TFastVtSeries::MinX() const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    // Example: MinX 45000.5, offset 45000 and scale 1/24 give 12.
    return (FAttributes.MinX - FAttributes.XOffset) / FAttributes.XScale;
}

double TFastVtSeries::MaxX() const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    return (FAttributes.MaxX - FAttributes.XOffset) / FAttributes.XScale;
}

double TFastVtSeries::ShownLimit(bool Maximum, bool LeftAxis) const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    const TChannel channel = LeftAxis ? LeftChannel() : TChannel::chY2;
    // Inactive lines are skipped. With none active the raw value is 0, so the result is (0 -
    // offset)/scale.
    const TLineSeriesExArray& lines = LeftAxis ? (FSubstituteCompensatedF ? FY3Series : FY1Series) : FY2Series;
    std::optional<double> unscaled;
    for (const auto& line : lines) {
        if (!line->Active())
            continue;
        const double v = Maximum ? line->FExMaxY : line->FExMinY;
        if (!unscaled || (Maximum ? v > *unscaled : v < *unscaled))
            unscaled = v;
    }
    const TChannelFields& f = FieldsOf(channel);
    return (unscaled.value_or(0.0) - FAttributes.*f.Offset) / FAttributes.*f.Scale;
}

double TFastVtSeries::MinY1() const { return ShownLimit(false, true); }
double TFastVtSeries::MaxY1() const { return ShownLimit(true, true); }
double TFastVtSeries::MinY2() const { return ShownLimit(false, false); }
double TFastVtSeries::MaxY2() const { return ShownLimit(true, false); }

// ---- The fast draw

void TFastVtSeries::UpdateSeries() {
    TVtChart* chart = FChart.load();
    if (!chart)
        return;
    TCSGuardEx chartGuard(chart->CSLock(), ChartLockReportMs);
    // The attribute lock is held only while the snapshot is taken; the build runs under the chart
    // lock alone.
    const TDrawSnapshot snap = TakeDrawSnapshot();
    IVtChartView* view = chart->View();
    // Nothing to show yet, or no widget to show it: the next update still has everything to do.
    if (snap.Attributes.Index < 1 || !view)
        return;
    // A full redraw first adjusts the bottom axis range, so the grid is taken from the new range.
    if (snap.RedrawAll)
        view->AdjustAutomaticRange(bottomAxis);

    const TSeriesAttributes& a = snap.Attributes;
    TColumnGrid grid;
    // Axis values are turned back into raw X: raw = shown*XScale + XOffset.
    grid.XMinRaw = view->AxisMinimum(bottomAxis) * a.XScale + a.XOffset;
    grid.XMaxRaw = view->AxisMaximum(bottomAxis) * a.XScale + a.XOffset;
    grid.Pixels = view->AxisValueToPixel(bottomAxis, view->AxisMaximum(bottomAxis)) -
                  view->AxisValueToPixel(bottomAxis, view->AxisMinimum(bottomAxis));
    // An axis that reports zero pixels falls back to the chart's width.
    if (grid.Pixels == 0)
        grid.Pixels = view->ChartWidth();

    bool built = false, rangeError = false;
    TResumePoint result = snap.Resume;
    // Without a positive width and span nothing is built; FinishDraw then gets built false.
    if (grid.Pixels >= 1 && grid.XMaxRaw - grid.XMinRaw > 0) {
        grid.PixelsPerUnit = grid.Pixels / (grid.XMaxRaw - grid.XMinRaw);
        switch (snap.Style) {
        // Example with 800 pixels: 802 points for the one-per-column styles and 1602 for
        // sxpdMinAndMax. sxpdAll keeps every value.
        case TSameXPixDrawingStyle::sxpdAll: grid.Room = a.Index + 1; break;
        case TSameXPixDrawingStyle::sxpdAverage:
        case TSameXPixDrawingStyle::sxpdMinOrMax:
        case TSameXPixDrawingStyle::sxpdFirstValue: grid.Room = grid.Pixels + 2; break;
        case TSameXPixDrawingStyle::sxpdMinAndMax: grid.Room = 2 * grid.Pixels + 2; break;
        default: throw Exception("Unknown SameXPixDrawingStyle");
        }
        try {
            if (grid.Pixels > maxPlotPixels)
                throw ERangeError("The plot is wider than any screen");
            built = BuildLines(snap, grid, result);
        } catch (const ERangeError&) {
            rangeError = true;  // the next update redraws everything
        }
    }
    FinishDraw(snap, built, rangeError, result);
}

TFastVtSeries::TDrawSnapshot TFastVtSeries::TakeDrawSnapshot() {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    TDrawSnapshot snap;
    snap.Attributes = FAttributes;
    snap.Style = FSameXPixDrawingStyle;
    snap.Substitute = FSubstituteCompensatedF;
    snap.RedrawAll = FRedrawAllValues;
    snap.RedrawRequests = redrawRequests;
    snap.Resume = {FLastFullSeriesIndex, FLastFullValuesIndex, resumeValid};
    snap.LastGeneration = lastDrawGeneration;
    // Each draw gets a new generation number, even when it builds nothing.
    snap.NewGeneration = ++drawGenerations;
    // The views hold the arrays, so appends that move values during the build do not free what it
    // reads.
    snap.Xs.emplace(FXs);
    for (const TSharedValues& values : ValuesOf(LeftChannel()))
        snap.LeftValues.emplace_back(values);
    for (const TSharedValues& values : FY2s)
        snap.RightValues.emplace_back(values);
    return snap;
}

bool TFastVtSeries::BuildLines(const TDrawSnapshot& Snap, const TColumnGrid& Grid, TResumePoint& Result) {
    const std::int32_t index = Snap.Attributes.Index;
    // The snapshot's X array must hold Index + 1 values.
    if (Snap.Xs->Size < std::size_t(index) + 1)
        throw ERangeError();
    const double* x = Snap.Xs->Data;

    // Step 7: resume behind the last committed column, or enter the plot from its left edge.
    TLineStart full;
    // A full build starts from the last value left of the axis minimum, so the line reaches the
    // left edge.
    full.FirstInput = EntryIndex(x, index, Grid.XMinRaw);
    TLineStart resume;
    const TResumePoint& r = Snap.Resume;
    // Resume needs no redraw-all request, a valid point, output room past it, and a committed
    // value below Index - 1. Example: ValuesIndex 8 with Index 10 resumes; ValuesIndex 9 with
    // Index 10 rebuilds fully.
    const bool canResume = !Snap.RedrawAll && r.Valid && r.SeriesIndex < Grid.Room - 1 && r.ValuesIndex < index - 1;
    if (canResume) {
        resume.FirstOutput = r.SeriesIndex + 1;
        resume.FirstInput = r.ValuesIndex + 1;
        // If the axis has moved so that the next value lies left of the plot, input restarts at
        // the entry value while output continues after the committed points.
        if (x[resume.FirstInput] < Grid.XMinRaw)
            resume.FirstInput = full.FirstInput;
        resume.Resume = r;
    }
    // A full build starts its resume point afresh, even when no line gets drawn.
    if (!canResume && Snap.Style != TSameXPixDrawingStyle::sxpdAll)
        Result = TResumePoint{};

    bool built = false;
    // Y3 lines take the place of Y1 lines while substituting.
    const TChannel left = Snap.Substitute ? TChannel::chY3 : TChannel::chY1;
    const std::pair<TChannel, const std::vector<TValuesView>*> channels[2] = {{left, &Snap.LeftValues},
                                                                             {TChannel::chY2, &Snap.RightValues}};
    for (const auto& [channel, values] : channels) {
        const TLineSeriesExArray& lines = LinesOf(channel);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            TLineSeriesEx* line = lines[i].get();
            // Skipped lines keep their old generation, so they build fully the next time they are
            // drawn.
            if (!line || !line->ParentChart() || !line->Active())
                continue;
            if (i >= values->size())
                throw ERangeError();
            // A line that missed the last draw has no columns to resume from.
            const bool current = canResume && line->drawnGeneration == Snap.LastGeneration;
            TResumePoint lineResult;
            // The resume point kept is the one from the last line that built.
            if (BuildLine(*line, Snap, (*values)[i], channel, Grid, current ? resume : full, lineResult))
                Result = lineResult;
            line->drawnGeneration = Snap.NewGeneration;
            built = true;
        }
    }
    return built;
}

bool TFastVtSeries::BuildLine(TLineSeriesEx& Line, const TDrawSnapshot& Snap, const TValuesView& Ys, TChannel Channel,
                              const TColumnGrid& Grid, const TLineStart& Start, TResumePoint& Result) {
    const std::int32_t index = Snap.Attributes.Index;
    if (Ys.Size < std::size_t(index) + 1)
        throw ERangeError();
    const double* x = Snap.Xs->Data;
    const double* y = Ys.Data;
    const TShownTransform t = TransformOf(Snap.Attributes, Channel);
    const std::size_t room = std::size_t(Grid.Room);
    // The scratch buffers only grow and are reused between draws.
    if (Line.tmpXs.size() < room) {
        Line.tmpXs.resize(room);
        Line.tmpYs.resize(room);
    }
    double* outX = Line.tmpXs.data();
    double* outY = Line.tmpYs.data();

    // sxpdAll converts every value on each draw and leaves the resume point as it was.
    if (Snap.Style == TSameXPixDrawingStyle::sxpdAll) {
        for (std::int32_t i = 0; i <= index; ++i) {
            outX[i] = t.ShownX(x[i]);
            outY[i] = t.ShownY(y[i], outX[i]);
        }
        Line.BeginUpdate();
        Line.AssignValues(0, index + 1, outX, outY);
        Line.EndUpdate();
        Result = Snap.Resume;
        return true;
    }

    // A line whose start lies right of the plot gets no points this time and returns false.
    if (x[Start.FirstInput] > Grid.XMaxRaw)
        return false;
    // Result starts at the start's resume point, and ReduceColumns moves it as columns become
    // final.
    Result = Start.Resume;
    std::int32_t out = 0;
    // Each style gets its own instantiation of ReduceColumns, chosen once per line rather than per
    // column.
    const auto reduce = [&](auto style) {
        return ReduceColumns<decltype(style)::value>(x, y, index, Start.FirstInput, Start.FirstOutput, Grid.Room, Grid,
                                                     t, outX, outY, Result);
    };
    using S = TSameXPixDrawingStyle;
    switch (Snap.Style) {
    case S::sxpdAverage: out = reduce(std::integral_constant<S, S::sxpdAverage>{}); break;
    case S::sxpdMinOrMax: out = reduce(std::integral_constant<S, S::sxpdMinOrMax>{}); break;
    case S::sxpdMinAndMax: out = reduce(std::integral_constant<S, S::sxpdMinAndMax>{}); break;
    case S::sxpdFirstValue: out = reduce(std::integral_constant<S, S::sxpdFirstValue>{}); break;
    default: throw Exception("Unknown SameXPixDrawingStyle");
    }
    // Commit the columns a later value closed; the first point shows even before that. The
    // columns of the newest values follow once later values arrive.
    const std::int32_t committed = std::min(Result.SeriesIndex + 1, out);
    Line.BeginUpdate();
    Line.AssignValues(Start.FirstOutput, std::max(committed, Start.FirstOutput), outX, outY);
    Line.EndUpdate();
    return true;
}

void TFastVtSeries::FinishDraw(const TDrawSnapshot& Snap, bool Built, bool RangeError, const TResumePoint& Result) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    // A clear, ForceRedrawAll or style change during the draw keeps its request for the next.
    if (redrawRequests != Snap.RedrawRequests)
        return;
    // A range error asks for a full redraw next time; any other outcome clears the request.
    FRedrawAllValues = RangeError;
    if (RangeError) {
        resumeValid = false;
        return;
    }
    // With no line built, the resume point and generation stay as they were.
    if (!Built)
        return;
    FLastFullSeriesIndex = Result.SeriesIndex;
    FLastFullValuesIndex = Result.ValuesIndex;
    resumeValid = Result.Valid;
    // Lines stamped with this generation may resume next time.
    lastDrawGeneration = Snap.NewGeneration;
}

// ---- TFastVtSeriesList

TFastVtSeries* TFastVtSeriesList::Items(std::int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw ERangeError();
    return FItems[std::size_t(Index)];
}

void TFastVtSeriesList::SetItems(std::int32_t Index, TFastVtSeries* Value) {
    if (Index < 0 || Index >= Count())
        throw ERangeError();
    FItems[std::size_t(Index)] = Value;
}

std::int32_t TFastVtSeriesList::Add(TFastVtSeries* Item) {
    FItems.push_back(Item);
    // Returns the index of the new last entry.
    return Count() - 1;
}

void TFastVtSeriesList::Insert(std::int32_t Index, TFastVtSeries* Item) {
    // Index may equal Count, which appends.
    if (Index < 0 || Index > Count())
        throw ERangeError();
    FItems.insert(FItems.begin() + Index, Item);
}

void TFastVtSeriesList::Delete(std::int32_t Index) {
    if (Index < 0 || Index >= Count())
        throw ERangeError();
    FItems.erase(FItems.begin() + Index);
}

std::int32_t TFastVtSeriesList::Remove(TFastVtSeries* Item) {
    // Removes the first match only and returns its index, or -1 when the item is absent.
    const std::int32_t index = IndexOf(Item);
    if (index >= 0)
        Delete(index);
    return index;
}

std::int32_t TFastVtSeriesList::IndexOf(const TFastVtSeries* Item) const {
    // Compares pointers, so it finds the first entry holding this exact series.
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    return it == FItems.end() ? -1 : std::int32_t(it - FItems.begin());
}

} // namespace pellion
