#pragma once
// The plot base of a data window's views: a chart with its list of fast series, automatic axes
// with margins that pause while the user zooms or pans, time labels on the bottom axis and the
// cursor read-out for the status bar. A series' appends (from any thread) only mark the plot
// dirty; the data window's tick then refreshes it.
// GUI thread, but for the series' notify; everything touching the chart or its series runs
// under the chart lock.

#include "acquisition/control/datawindow/UAcqPlotReadOut.h"
#include "acquisition/core/series/UFastVtSeries.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/datawindow/FAcqFormChild.h"

#include <QFrame>

#include <cstdint>
#include <functional>
#include <string>

namespace pellion {

class TPlotTimeTicker;
class TfrmAcqPlotChild;

enum class TTimeScale : std::uint8_t { tsSeconds, tsMinutes, tsHours, tsDays, tsAutomatic };

// Axis: 1 left, 2 right, 0 any other.
using TOnClickAxis = std::function<void(TfrmAcqPlotChild& Sender, std::int32_t Axis)>;
using TOnChartMouseMove = std::function<void(TfrmAcqPlotChild& Sender, const std::string& XText,
                                             const std::string& ExtraText, const std::string& Y2Text,
                                             const std::string& Y1Text)>;

class TfrmAcqPlotChild : public TfrmAcqFormChild {
public:
    explicit TfrmAcqPlotChild(QWidget* Parent = nullptr, EventLoop* Loop = nullptr);
    ~TfrmAcqPlotChild() override;  // the series leave the chart first

    TVtChartWidget& TheChart() const { return *FTheChart; }
    QFrame& Bevel() const { return *FBevel; }

    // ---- Properties
    const TOnClickAxis& OnClickAxis() const { return FOnClickAxis; }
    void SetOnClickAxis(TOnClickAxis Value) { FOnClickAxis = std::move(Value); }
    const TOnChartMouseMove& OnChartMouseMove() const { return FOnChartMouseMove; }
    void SetOnChartMouseMove(TOnChartMouseMove Value) { FOnChartMouseMove = std::move(Value); }
    const TFastVtSeriesList& FastVtSeries() const { return FFastVtSeries; }
    bool ContainsData() const;
    TSameXPixDrawingStyle SameXPixDrawingStyle() const { return FSameXPixDrawingStyle; }
    void SetSameXPixDrawingStyle(TSameXPixDrawingStyle Value) { FSameXPixDrawingStyle = Value; }
    const std::string& XInfoLabel() const { return FXInfoLabel; }
    void SetXInfoLabel(const std::string& Value) { FXInfoLabel = Value; }
    const std::string& Y1InfoLabel() const { return FY1InfoLabel; }
    void SetY1InfoLabel(const std::string& Value) { FY1InfoLabel = Value; }
    const std::string& Y2InfoLabel() const { return FY2InfoLabel; }
    void SetY2InfoLabel(const std::string& Value) { FY2InfoLabel = Value; }
    double XScale() const { return FXScale; }
    void SetXScale(double Value) { FXScale = Value; }
    bool PannedOrZoomed() const { return FPannedOrZoomed; }

    // ---- Overrides of the view base
    bool GetIncluded() const override { return ContainsData(); }
    void DoRefreshForm() override;
    void DrawBackgroundText() override;  // repaints; the text is drawn before the axes
    void SetDisplayAsSingleForm(bool Value) override;
    void ShowCompensatedFSwitch() override {}
    void ForceRefresh() override;
    void ResetForm() override;
    int ReadableHeight() const override;

    // ---- New virtual operations
    virtual void GetCursorInfoText(std::string& Text, double X, double Y1, double Y2);
    virtual void UpdateIncludedSeries();

    void ClearSeriesValues();
    void UpdateWhichSeriesAreShown();

protected:
    // The series joins the list and the chart, its appends marking this plot dirty.
    void AttachSeries(TFastVtSeries* Series);
    // Chart events a plot adds to (under the chart lock).
    virtual void ChartClickLegend();

    bool FUseTimeFormatForXAxis = true;
    TTimeScale FCurrentTimeScale = TTimeScale::tsSeconds;
    TTimeScale FUserPreferedTimeScale = TTimeScale::tsAutomatic;
    bool FPannedOrZoomed = false;
    TSameXPixDrawingStyle FSameXPixDrawingStyle = TSameXPixDrawingStyle::sxpdAverage;
    double FGlobalMaxX = 0, FGlobalMinX = 0, FGlobalMaxY1 = 0, FGlobalMinY1 = 0, FGlobalMaxY2 = 0, FGlobalMinY2 = 0;
    bool FAutoIncrX = true, FAutoIncrY1 = true, FAutoIncrY2 = true;
    double FXIncr = 300.0 / 86400;  // five minutes, in days
    double FY1Incr = 1, FY2Incr = 1;
    double FXScale = 1.0, FY1Scale = 1.0, FY2Scale = 1.0;
    bool FXExists = false, FY1Exists = false, FY2Exists = false;
    // The value axes hold a range set from the data (by the automatic scaling); until then
    // they hold the widget's default, and the first automatic scaling starts from the data.
    bool FY1Started = false, FY2Started = false;
    TOnClickAxis FOnClickAxis;
    TOnChartMouseMove FOnChartMouseMove;
    TFastVtSeriesList FFastVtSeries;  // not owned
    std::string FXInfoLabel = "X", FY1InfoLabel = "Y1", FY2InfoLabel = "Y2";

private:
    void SetupChart();
    void ConnectChartEvents();
    // Runs Handler under the chart lock; a lock that cannot be had skips the event.
    template <typename THandler>
    void UnderChartLock(THandler&& Handler);
    void MarkDirtyFromSeries();
    void ApplyXScale();
    void FindDataExtent();
    void AutoScaleAxes();
    void ForceRedrawAllSeries();
    void BeforeDrawAxes();
    void ChartMouseMove(QPoint At);
    void ChartClickAxis(QCPAxis* Axis);
    void PaintBackgroundText(QPainter& Painter, const TChartRect& PlotRect);
    void DetachAllSeries();

    QFrame* FBevel;            // owned by this view
    TVtChartWidget* FTheChart;  // owned by the bevel
    QSharedPointer<TPlotTimeTicker> FTimeTicker;
};

} // namespace pellion
