#pragma once
// The chart of a plot window without its widget: the chart lock, the lines shown on the chart
// (line models whose value lists the widget copies) and the view interface through which the
// widget answers for its axes and pixels.
// Thread-safe only under the chart lock: whoever changes the chart's lines, axes or the
// values handed to it holds CSLock(), taken with EnterCSLockEx and 10000 ms.

#include "acquisition/core/series/UCommonPlotTypes.h"
#include "common/UCmnLocks.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellion {

class TVtChart;

// How long a piece of plot code waits for the chart lock before it reports the wait.
constexpr std::uint32_t ChartLockReportMs = 10000;

// A rectangle in widget pixels; Right and Bottom lie just outside it.
struct TChartRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    bool Contains(std::int32_t X, std::int32_t Y) const { return X >= Left && X < Right && Y >= Top && Y < Bottom; }
};

// What the chart widget answers for the series. Called under the chart lock, on the thread
// that draws. Values are in shown units (after offset and scale), pixels in widget coordinates.
class IVtChartView {
public:
    virtual ~IVtChartView() = default;

    virtual double AxisMinimum(TChartAxisKind Axis) const = 0;
    virtual double AxisMaximum(TChartAxisKind Axis) const = 0;
    // Screen position of Value on Axis, and the value at a screen position.
    virtual std::int32_t AxisValueToPixel(TChartAxisKind Axis, double Value) const = 0;
    virtual double AxisPixelToValue(TChartAxisKind Axis, std::int32_t Pixel) const = 0;
    // Lets an automatic axis recompute its range from the values the lines hold.
    virtual void AdjustAutomaticRange(TChartAxisKind Axis) = 0;
    virtual std::int32_t ChartWidth() const = 0;
    virtual bool Zoomed() const = 0;
    // The rectangle the series are drawn in.
    virtual TChartRect PlotRect() const = 0;
    // The lines changed: repaint when convenient (never synchronously inside this call).
    virtual void Invalidate() = 0;
};

// One drawn line: its settings and the value lists the widget shows. The widget copies the
// entries from ChangedFrom() on, then calls MarkCopied(). Used under the chart lock of its
// parent chart; a line without parent chart belongs to whoever created it.
class TLineSeries {
public:
    using TPointerStyleEvent = std::function<TSeriesPointerStyle(TLineSeries& Sender, std::int32_t ValueIndex)>;
    using TMarkTextEvent = std::function<void(TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkText)>;
    using TNotifyEvent = std::function<void(TLineSeries& Sender)>;

    TLineSeries() = default;
    virtual ~TLineSeries();  // leaves its chart
    TLineSeries(const TLineSeries&) = delete;
    TLineSeries& operator=(const TLineSeries&) = delete;

    // Attaching or detaching takes the chart lock of the chart concerned; the line joins the
    // end of the chart's series order.
    TVtChart* ParentChart() const { return FParentChart; }
    void SetParentChart(TVtChart* Chart);

    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }
    TVertAxis VertAxis() const { return FVertAxis; }
    void SetVertAxis(TVertAxis Value) { FVertAxis = Value; }
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& Value) { FTitle = Value; }
    TColor SeriesColor() const { return FSeriesColor; }
    void SetSeriesColor(TColor Value) { FSeriesColor = Value; }
    TSeriesPointerStyle PointerStyle() const { return FPointerStyle; }
    void SetPointerStyle(TSeriesPointerStyle Value) { FPointerStyle = Value; }
    bool PointerVisible() const { return FPointerVisible; }
    void SetPointerVisible(bool Value) { FPointerVisible = Value; }
    bool Stairs() const { return FStairs; }
    void SetStairs(bool Value) { FStairs = Value; }
    bool LinePenVisible() const { return FLinePenVisible; }
    void SetLinePenVisible(bool Value) { FLinePenVisible = Value; }
    bool ShowInLegend() const { return FShowInLegend; }
    void SetShowInLegend(bool Value) { FShowInLegend = Value; }
    bool MarksVisible() const { return FMarksVisible; }
    void SetMarksVisible(bool Value) { FMarksVisible = Value; }
    // Points take their colour from ValueColors() instead of the line's colour.
    bool ColorEachPoint() const { return FColorEachPoint; }
    void SetColorEachPoint(bool Value) { FColorEachPoint = Value; }
    std::int32_t Tag() const { return FTag; }
    void SetTag(std::int32_t Value) { FTag = Value; }

    // The value lists (never sorted); all three have Count() entries.
    std::int32_t Count() const { return std::int32_t(FXValues.size()); }
    const TDoubleArray& XValues() const { return FXValues; }
    const TDoubleArray& YValues() const { return FYValues; }
    const TColorArray& ValueColors() const { return FValueColors; }
    std::int32_t AddXY(double X, double Y, TColor Color = clTeeColor);
    void SetXY(std::int32_t ValueIndex, double X, double Y);  // ERangeError outside the lists
    void Clear();
    // Sets the lists to NewCount entries and copies entries From .. NewCount - 1 from Xs and Ys
    // (indexed as the lists); entries below From stay. New entries get clTeeColor.
    void AssignValues(std::int32_t From, std::int32_t NewCount, const double* Xs, const double* Ys);

    // The first entry that differs from what the widget last copied (Count() when none).
    std::int32_t ChangedFrom() const { return FChangedFrom; }
    void MarkCopied() { FChangedFrom = Count(); }

    // Between the two, changes collect; the last EndUpdate asks the chart to repaint once.
    void BeginUpdate() { ++FUpdateDepth; }
    void EndUpdate();

    // The events the widget fires while drawing, as the chart component has them.
    TPointerStyleEvent OnGetPointerStyle;
    TMarkTextEvent OnGetMarkText;
    TNotifyEvent OnBeforeDrawValues;
    TNotifyEvent OnAfterDrawValues;

    // What the widget calls: the marker of a point, the text of a mark or hint, and the
    // brackets around drawing the values.
    TSeriesPointerStyle GetPointerStyle(std::int32_t ValueIndex);
    std::string GetMarkText(std::int32_t ValueIndex);  // ERangeError outside the lists
    void DoBeforeDrawValues();
    void DoAfterDrawValues();

private:
    friend class TVtChart;  // a dying chart lets its lines go
    void Changed(std::int32_t FromIndex);

    TVtChart* FParentChart = nullptr;
    bool FActive = true;
    TVertAxis FVertAxis = TVertAxis::aLeftAxis;
    std::string FTitle;
    TColor FSeriesColor = clTeeColor;
    TSeriesPointerStyle FPointerStyle = TSeriesPointerStyle::psRectangle;
    bool FPointerVisible = false;
    bool FStairs = false;
    bool FLinePenVisible = true;
    bool FShowInLegend = true;
    bool FMarksVisible = false;
    bool FColorEachPoint = false;
    std::int32_t FTag = 0;
    TDoubleArray FXValues;
    TDoubleArray FYValues;
    TColorArray FValueColors;
    std::int32_t FChangedFrom = 0;
    std::int32_t FUpdateDepth = 0;
    bool FChangedInUpdate = false;
};

// The chart: its lock, the lines on it in series order, and the widget's view.
class TVtChart {
public:
    TVtChart() = default;
    ~TVtChart();  // detaches its lines and tells those who asked for a free notification
    TVtChart(const TVtChart&) = delete;
    TVtChart& operator=(const TVtChart&) = delete;

    // The chart lock (recursive).
    TCmnCriticalSection& CSLock() { return FCSLock; }

    // The widget sets itself here and clears it before it goes; without a view nothing draws.
    IVtChartView* View() const { return FView; }
    void SetView(IVtChartView* View) { FView = View; }

    std::int32_t SeriesCount() const { return std::int32_t(FSeries.size()); }
    TLineSeries* Series(std::int32_t Index) const;  // ERangeError outside
    // Whether an active line is drawn against the left (right) axis.
    bool AxisHasSeries(TVertAxis Axis) const;

    // The values under a pixel: X on the bottom axis, Y1 on the left and Y2 on the right axis
    // (each only when its axis has series, else NaN). False, with three NaN, outside the plot.
    bool GetPositions(std::int32_t XPixel, std::int32_t YPixel, double& X, double& Y1, double& Y2);

    void Invalidate();

    // Client is told (OnFree called) when the chart goes; a client that goes first removes itself.
    void FreeNotification(const void* Client, std::function<void()> OnFree);
    void RemoveFreeNotification(const void* Client);

private:
    friend class TLineSeries;  // a line attaching or detaching keeps the series order here
    void InsertSeries(TLineSeries* Line);
    void RemoveSeries(TLineSeries* Line);

    struct TFreeNotification {
        const void* Client;
        std::function<void()> OnFree;
    };

    TCmnCriticalSection FCSLock;
    IVtChartView* FView = nullptr;
    std::vector<TLineSeries*> FSeries;  // not owned
    std::vector<TFreeNotification> FFreeNotifications;
};

} // namespace pellion
