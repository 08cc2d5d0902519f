#pragma once
// The curve tools of a sensor's plot: a small window that stays on top (a hint a Wayland
// compositor may ignore) beside the plot, whose two green cursors on the plot's chart pick a
// time span. Per overtone it shows the F and D shifts, the slopes with their means as two slope
// lines on the chart, and, when opened with Shift, the noise; it previews and commits a drift
// correction of the sensor. The rules are TResSlopeToolsCalc's; this is the view and wiring.
// GUI thread only. It frees itself on close; the plot holds it through a QPointer.

#include "acquisition/control/datawindow/UResSlopeToolsCalc.h"
#include "common/ui/QtEventLoop.h"
#include "platform/Messages.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QCPItemStraightLine;
class QLabel;
class QTabWidget;
class QGroupBox;

namespace pellion {

class TAdvEditEx;
class TAdvOfficeCheckBoxEx;
class TColorButton;
class TLineSeries;
class TSlopeToolsGrid;
class TVtChartWidget;
class TXtal;

class TfrmResSlopeTools : public QWidget {
public:
    // Loop: where its own recalculation message goes; the main loop when none is given.
    explicit TfrmResSlopeTools(QWidget* Owner, EventLoop* Loop = nullptr);
    ~TfrmResSlopeTools() override;

    bool AllowSlopeAdjust() const { return FCalc.AllowSlopeAdjust(); }
    void SetAllowSlopeAdjust(bool Value);
    // Cursors and slope lines onto Chart, the tables filled, the window shown.
    void Initiate(TargetRef PlotHandle, TXtal& Xtal, bool ShowNoise, TVtChartWidget& Chart);
    // WM_SLOPE_TOOLS_EVENT goes here.
    TargetRef Handle() const { return FTarget.Ref(); }

    // Recalculates the active page's table, the slope lines and the edits; an error is shown.
    void UpdateCalculations();

    const TResSlopeToolsCalc& Calc() const { return FCalc; }
    QCPItemStraightLine* LeftLine() const { return FLeftLine; }
    QCPItemStraightLine* RightLine() const { return FRightLine; }
    TLineSeries& FreqSlopeLine() const { return *lsFreqSlope; }
    TLineSeries& DSlopeLine() const { return *lsDSlope; }

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void BuildForm();
    QWidget* BuildShiftsPage();
    QWidget* BuildSlopePage();
    QWidget* BuildNoisePage();
    QGroupBox* BuildAdjustSlopeGroup();
    void LayOutGrids();
    TSlopeToolsPage ActivePage() const;

    LRESULT HandleMessage(const TMessage& Message);
    void CursorDragged(QCPItemStraightLine* Line, double Value);
    void ShowSlopes();
    void UpdateSlopeEditsAndLines();
    bool UpdateSlopeLinesVisibility();
    void DrawSlopeLines(double FSlope, double DSlope);
    void ClearSlopeLines();
    void MoveCopyButton();
    void SlopeEditFinished(TAdvEditEx& Edit);
    void GetSlopesToApply(double& FSlope, double& DSlope) const;
    void PreviewSlopeCorrection();
    void CommitToData();
    void ResetSlopes();
    void CopyActiveGrid();
    void PostToPlot(std::uint32_t Msg, WPARAM WParam);
    void RemoveFromChart();

    TResSlopeToolsCalc FCalc;
    TargetRef FPlotHandle;
    QPointer<TVtChartWidget> FChart;
    QCPItemStraightLine* FLeftLine = nullptr;   // owned by the chart widget
    QCPItemStraightLine* FRightLine = nullptr;  // owned by the chart widget
    std::unique_ptr<TLineSeries> lsFreqSlope;
    std::unique_ptr<TLineSeries> lsDSlope;
    bool FInitiated = false;
    bool FClosed = false;

    // Owned by this window as Qt children.
    QLabel* lblTime;
    TSlopeToolsGrid* asgTime;
    QTabWidget* pagerCalculations;
    TSlopeToolsGrid* asgFnDShifts;
    TSlopeToolsGrid* asgSlopes;
    TSlopeToolsGrid* asgNoise;
    TSlopeToolsGrid* FAsgShowing;
    QGroupBox* gbAdjustSlope = nullptr;
    TAdvEditEx* edtFSlope = nullptr;
    TAdvEditEx* edtDSlope = nullptr;
    TAdvOfficeCheckBoxEx* chbAutoAvgSlopes = nullptr;
    TAdvOfficeCheckBoxEx* chbDontAdjustD = nullptr;
    TColorButton* btnCopy;

    WidgetMessageTarget FTarget;  // last: goes first
};

} // namespace pellion
