/*
 * Keeps each line's X, Y and colour lists together with a change mark, FChangedFrom, that tells
 * the widget from which entry it must copy again. Every edit goes through Changed, which lowers
 * that mark and then either asks the parent chart to repaint or waits for the outermost EndUpdate.
 * A line joins or leaves a chart only through SetParentChart, which takes that chart's lock and
 * calls the chart's private InsertSeries and RemoveSeries. A dying chart fires its free
 * notifications and clears each line's back pointer, so a line destroyed later does not touch it.
 */
#include "acquisition/core/series/UVtChart.h"

#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellion {

// ---- TLineSeries ----

TLineSeries::~TLineSeries() {
    // SetParentChart takes the chart lock and may throw; the handler then removes the line without
    // the lock, so the chart keeps no pointer to a destroyed line.
    try {
        SetParentChart(nullptr);
    } catch (const std::exception&) {
        // Only a failed lock report can land here; the chart must not keep a dead line anyway.
        if (FParentChart)
            FParentChart->RemoveSeries(this);
    }
}

void TLineSeries::SetParentChart(TVtChart* Chart) {
    if (Chart == FParentChart)
        return;
    // The old chart is left under its own lock before the new one is joined, so the two chart
    // locks are never held together.
    if (FParentChart) {
        TCSGuardEx guard(FParentChart->CSLock(), ChartLockReportMs);
        FParentChart->RemoveSeries(this);
        FParentChart->Invalidate();
        FParentChart = nullptr;
    }
    if (Chart) {
        TCSGuardEx guard(Chart->CSLock(), ChartLockReportMs);
        Chart->InsertSeries(this);
        FParentChart = Chart;
        // Setting the mark to 0 makes the new chart's widget copy every entry.
        FChangedFrom = 0;  // a widget meets the line for the first time
        Chart->Invalidate();
    }
}

std::int32_t TLineSeries::AddXY(double X, double Y, TColor Color) {
    FXValues.push_back(X);
    FYValues.push_back(Y);
    FValueColors.push_back(Color);
    Changed(Count() - 1);
    return Count() - 1;
}

void TLineSeries::SetXY(std::int32_t ValueIndex, double X, double Y) {
    if (ValueIndex < 0 || ValueIndex >= Count())
        throw ERangeError();
    FXValues[std::size_t(ValueIndex)] = X;
    FYValues[std::size_t(ValueIndex)] = Y;
    Changed(ValueIndex);
}

void TLineSeries::Clear() {
    FXValues.clear();
    FYValues.clear();
    FValueColors.clear();
    Changed(0);
}


void TLineSeries::AssignValues(std::int32_t From, std::int32_t NewCount, const double* Xs, const double* Ys) {
    if (From < 0 || NewCount < 0)
        throw ERangeError();
    const std::int32_t oldCount = Count();
    // With an unchanged count nothing has changed yet, so the mark starts at NewCount; otherwise
    // entries from the smaller count on are new or gone. Example: 5 entries grown to 8 starts at
    // 5, so entries 5..7 are always copied and only 0..4 are compared.
    std::int32_t firstChange = oldCount == NewCount ? NewCount : std::min(oldCount, NewCount);
    if (oldCount != NewCount) {
        FXValues.resize(std::size_t(NewCount));
        FYValues.resize(std::size_t(NewCount));
        FValueColors.resize(std::size_t(NewCount), clTeeColor);
    }
    for (std::int32_t i = From; i < NewCount; ++i) {
        // An entry below the mark whose X and Y both match is left as it is and does not move the
        // mark.
        if (i < firstChange && SameBits(FXValues[std::size_t(i)], Xs[i]) && SameBits(FYValues[std::size_t(i)], Ys[i]))
            continue;
        firstChange = std::min(firstChange, i);
        FXValues[std::size_t(i)] = Xs[i];
        FYValues[std::size_t(i)] = Ys[i];
    }
    // Neither a repaint nor a lower mark is requested when no entry differs and the count stayed
    // the same.
    if (firstChange < NewCount || oldCount != NewCount)
        Changed(firstChange);
}

void TLineSeries::Changed(std::int32_t FromIndex) {
    // The mark only goes down until MarkCopied, and it is clamped to Count(); after Clear,
    // Changed(0) leaves it at 0.
    FChangedFrom = std::min(FChangedFrom, FromIndex);
    FChangedFrom = std::min(FChangedFrom, Count());
    // Inside BeginUpdate/EndUpdate only the flag is set; the repaint waits for the outermost
    // EndUpdate.
    if (FUpdateDepth > 0)
        FChangedInUpdate = true;
    else if (FParentChart)
        FParentChart->Invalidate();
}

void TLineSeries::EndUpdate() {
    // An EndUpdate at depth 0 does nothing, and only the last one with a pending change asks for a
    // repaint.
    if (FUpdateDepth > 0 && --FUpdateDepth == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        if (FParentChart)
            FParentChart->Invalidate();
    }
}

TSeriesPointerStyle TLineSeries::GetPointerStyle(std::int32_t ValueIndex) {
    return OnGetPointerStyle ? OnGetPointerStyle(*this, ValueIndex) : FPointerStyle;
}

std::string TLineSeries::GetMarkText(std::int32_t ValueIndex) {
    if (ValueIndex < 0 || ValueIndex >= Count())
        throw ERangeError();
    std::string text = FloatToStr(FYValues[std::size_t(ValueIndex)]);
    if (OnGetMarkText)
        OnGetMarkText(*this, ValueIndex, text);
    return text;
}

void TLineSeries::DoBeforeDrawValues() {
    if (OnBeforeDrawValues)
        OnBeforeDrawValues(*this);
}

void TLineSeries::DoAfterDrawValues() {
    if (OnAfterDrawValues)
        OnAfterDrawValues(*this);
}

// ---- TVtChart ----

TVtChart::~TVtChart() {
    // Whoever still points here learns it now; the lines stay with their owners.
    std::vector<TFreeNotification> notifications;
    // The list is swapped out first, so a callback that calls RemoveFreeNotification does not
    // change the vector being walked.
    notifications.swap(FFreeNotifications);
    for (TFreeNotification& n : notifications)
        n.OnFree();
    // The back pointer is cleared directly, without SetParentChart, so a line destroyed later
    // neither locks nor edits this chart.
    for (TLineSeries* line : FSeries)
        line->FParentChart = nullptr;
    FSeries.clear();
}

TLineSeries* TVtChart::Series(std::int32_t Index) const {
    if (Index < 0 || Index >= SeriesCount())
        throw ERangeError();
    return FSeries[std::size_t(Index)];
}

bool TVtChart::AxisHasSeries(TVertAxis Axis) const {
    return std::any_of(FSeries.begin(), FSeries.end(),
                       [Axis](const TLineSeries* line) { return line->Active() && line->VertAxis() == Axis; });
}

bool TVtChart::GetPositions(std::int32_t XPixel, std::int32_t YPixel, double& X, double& Y1, double& Y2) {
    TCSGuardEx guard(FCSLock, ChartLockReportMs);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    X = nan;
    Y1 = nan;
    Y2 = nan;
    // The plot has no 3-D depth, so the point is taken as it is.
    constexpr std::int32_t width3D = 0, height3D = 0;
    if (!FView || !FView->PlotRect().Contains(XPixel - width3D, YPixel + height3D))
        return false;
    X = FView->AxisPixelToValue(TChartAxisKind::akBottom, XPixel);
    // Y1 stays NaN unless an active line is drawn against the left axis; Y2 is handled the same
    // way for the right axis.
    if (AxisHasSeries(TVertAxis::aLeftAxis))
        Y1 = FView->AxisPixelToValue(TChartAxisKind::akLeft, YPixel);
    if (AxisHasSeries(TVertAxis::aRightAxis))
        Y2 = FView->AxisPixelToValue(TChartAxisKind::akRight, YPixel);
    return true;
}

void TVtChart::Invalidate() {
    if (FView)
        FView->Invalidate();
}

void TVtChart::FreeNotification(const void* Client, std::function<void()> OnFree) {
    TCSGuardEx guard(FCSLock, ChartLockReportMs);
    // Each client holds at most one notification, so registering again replaces the earlier
    // callback.
    RemoveFreeNotification(Client);
    FFreeNotifications.push_back({Client, std::move(OnFree)});
}

void TVtChart::RemoveFreeNotification(const void* Client) {
    TCSGuardEx guard(FCSLock, ChartLockReportMs);
    std::erase_if(FFreeNotifications, [Client](const TFreeNotification& n) { return n.Client == Client; });
}

void TVtChart::InsertSeries(TLineSeries* Line) {
    // A line already in the list keeps its place, so the list never holds duplicates.
    if (std::find(FSeries.begin(), FSeries.end(), Line) == FSeries.end())
        FSeries.push_back(Line);
}

void TVtChart::RemoveSeries(TLineSeries* Line) { std::erase(FSeries, Line); }

} // namespace pellion
