/*
 * Runs the data tools window over a resonance plot: two draggable cursor lines on the chart bound
 * the span that FCalc measures, and three tabs show its shifts, slopes and noise in grids, with a
 * copy button that follows the active tab. Initiate must be called once after construction; it
 * adds the cursors and slope series to the chart and starts the first recalculation. Cursor drags,
 * tab changes and WM_SLOPE_TOOLS_EVENT messages all end in UpdateCalculations, while changes the
 * plot must redraw are posted to it as WM_REFRESH_FORM. Closing detaches everything from the chart
 * once and tells the plot through two posted messages.
 */
#include "acquisition/ui/datawindow/FResSlopeTools.h"

#include "acquisition/core/UAcqFormRefresh.h"
#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/datawindow/UResSlopeToolsGrids.h"
#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"
#include "common/UUserPrompts.h"
#include "common/ui/UColorButton.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UOfficeHintPanel.h"
#include "common/ui/UQtColor.h"
#include "common/ui/UQtText.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace pellion {

namespace {

// Sizes in pixels: panelWidth fixes the form's width, and formHeight is the form's height while
// the tab pager has its default pagerHeight; UpdateCalculations grows both heights by the same
// amount.
constexpr int panelWidth = 325;
constexpr int pagerHeight = 285;
constexpr int formHeight = 392;
constexpr int slopeGridLargeHeight = 35;
constexpr int slopePagerExtra = 250;
constexpr int copyButtonGap = 10;
constexpr int valueColumnWidth = 70;
constexpr int inclColumnWidth = 30;
constexpr TColor cursorColor = 0x00FF00;
constexpr TColor freqSlopeColor = 0x800000;
constexpr TColor dSlopeColor = 0xFF00FF;

QLabel* AddLabel(QVBoxLayout& Layout, const char* Text) {
    auto* label = new QLabel(QString::fromUtf8(Text));
    Layout.addWidget(label);
    return label;
}

// A page: its title over its grid, with room for the copy button below the grid.
QVBoxLayout* PageLayout(QWidget& Page, const char* Title, TSlopeToolsGrid& Grid) {
    // Items end up as title at index 0, grid at 1 and stretch at 2; MoveCopyButton inserts the
    // copy button at index 2, so it lands right under the grid and above the stretch.
    auto* layout = new QVBoxLayout(&Page);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(copyButtonGap);
    AddLabel(*layout, Title);
    layout->addWidget(&Grid, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return layout;
}

TColorButton* AddButton(QWidget& Parent, const char* Name, const char* Caption, const char* Hint) {
    auto* button = new TColorButton(QString::fromUtf8(Caption), &Parent);
    button->setObjectName(QString::fromUtf8(Name));
    button->setToolTip(QString::fromUtf8(Hint));
    return button;
}

TAdvOfficeCheckBoxEx* AddCheckBox(QWidget& Parent, const char* Name, const char* Caption, const char* Hint) {
    auto* box = new TAdvOfficeCheckBoxEx(QString::fromUtf8(Caption), &Parent);
    box->setObjectName(QString::fromUtf8(Name));
    // Every check box built here starts checked.
    box->setChecked(true);
    box->SetOfficeHint({"", {Hint}});
    return box;
}

std::unique_ptr<TLineSeries> NewSlopeLine(const char* Title, TColor Color, TVertAxis Axis) {
    auto line = std::make_unique<TLineSeries>();
    line->SetTitle(Title);
    // Series start inactive; UpdateSlopeLinesVisibility switches them on only for pages where
    // FCalc says slope lines show.
    line->SetActive(false);
    line->SetSeriesColor(Color);
    line->SetVertAxis(Axis);
    return line;
}

} // namespace

TfrmResSlopeTools::TfrmResSlopeTools(QWidget* Owner, EventLoop* Loop)
    : QWidget(Owner, Qt::Tool | Qt::WindowStaysOnTopHint),
      lsFreqSlope(NewSlopeLine("Freq slope", freqSlopeColor, TVertAxis::aLeftAxis)),
      lsDSlope(NewSlopeLine("D slope", dSlopeColor, TVertAxis::aRightAxis)),
      FTarget(LoopOrMainEventLoop(Loop, "TfrmResSlopeTools"),
              [this](const TMessage& Message) { return HandleMessage(Message); }) {
    setObjectName(QStringLiteral("frmResSlopeTools"));
    setWindowTitle(QStringLiteral("Data tools"));
    setAttribute(Qt::WA_DeleteOnClose);
    if (Owner)
        setFont(Owner->font());  // a window does not take its owner's font by itself
    BuildForm();
    // F8 closes the window while it is the active one, through the normal close path, so
    // closeEvent runs.
    auto* close = new QShortcut(QKeySequence(Qt::Key_F8), this);
    close->setContext(Qt::WindowShortcut);
    QObject::connect(close, &QShortcut::activated, this, &QWidget::close);
}

// Covers destruction without a close event; once closeEvent has run, RemoveFromChart finds FChart
// null and does nothing.
TfrmResSlopeTools::~TfrmResSlopeTools() { RemoveFromChart(); }

// ---- The form

void TfrmResSlopeTools::BuildForm() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    lblTime = AddLabel(*layout, "Cursor times (H:M:S)");
    lblTime->setObjectName(QStringLiteral("lblTime"));
    asgTime = new TSlopeToolsGrid(false, this);
    asgTime->setObjectName(QStringLiteral("asgTime"));
    asgTime->ShowTable(FCalc.TimeTable());
    layout->addWidget(asgTime, 0, Qt::AlignLeft);
    layout->addStretch(1);
    pagerCalculations = new QTabWidget(this);
    pagerCalculations->setObjectName(QStringLiteral("pagerCalculations"));
    pagerCalculations->addTab(BuildShiftsPage(), QStringLiteral("Shifts"));
    pagerCalculations->addTab(BuildSlopePage(), QStringLiteral("Slope"));
    pagerCalculations->addTab(BuildNoisePage(), QStringLiteral("Noise"));
    pagerCalculations->setFixedHeight(pagerHeight);
    layout->addWidget(pagerCalculations);
    // The copy button copies whichever grid FAsgShowing names; the Shifts grid is the start value
    // until UpdateCalculations shows another page.
    FAsgShowing = asgFnDShifts;
    btnCopy = AddButton(*this, "btnCopy", "Copy",
                        "Copy table to clipboard. You can also select specific values and copy them with Ctrl + C.");
    QObject::connect(btnCopy, &QPushButton::clicked, this, Guarded([this] { CopyActiveGrid(); }));
    MoveCopyButton();
    // Tab changes before Initiate do nothing, because there are no cursors on a chart to calculate
    // from yet.
    QObject::connect(pagerCalculations, &QTabWidget::currentChanged, this, [this] {
        if (FInitiated)
            UpdateCalculations();
    });
    setFixedWidth(panelWidth);
    resize(panelWidth, formHeight);
}

QWidget* TfrmResSlopeTools::BuildShiftsPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pageShifts"));
    asgFnDShifts = new TSlopeToolsGrid(true, page);
    asgFnDShifts->setObjectName(QStringLiteral("asgFnDShifts"));
    PageLayout(*page, "F and D shifts between cursors", *asgFnDShifts);
    return page;
}

QWidget* TfrmResSlopeTools::BuildSlopePage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pageSlope"));
    asgSlopes = new TSlopeToolsGrid(true, page);
    asgSlopes->setObjectName(QStringLiteral("asgSlopes"));
    PageLayout(*page, "Calculated slopes between cursors", *asgSlopes)->addWidget(BuildAdjustSlopeGroup());
    return page;
}

QWidget* TfrmResSlopeTools::BuildNoisePage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pageNoise"));
    asgNoise = new TSlopeToolsGrid(true, page);
    asgNoise->setObjectName(QStringLiteral("asgNoise"));
    PageLayout(*page, "F and D noise (standard deviation)", *asgNoise);
    return page;
}

QGroupBox* TfrmResSlopeTools::BuildAdjustSlopeGroup() {
    gbAdjustSlope = new QGroupBox(QStringLiteral("Adjust data"));
    gbAdjustSlope->setObjectName(QStringLiteral("gbAdjustSlope"));
    auto* grid = new QGridLayout(gbAdjustSlope);
    grid->setVerticalSpacing(3);
    const auto addEdit = [this, grid](int Row, const char* Name, const char* Label, const char* Hint) {
        auto* edit = new TAdvEditEx(gbAdjustSlope);
        edit->setObjectName(QString::fromUtf8(Name));
        edit->SetOfficeHint({"", {Hint}});
        // Each edit starts with the text 0.
        edit->setText(QStringLiteral("0"));
        grid->addWidget(new QLabel(QString::fromUtf8(Label), gbAdjustSlope), Row, 0);
        grid->addWidget(edit, Row, 1);
        // Return moves on; leaving the edit (or Return) validates it.
        QObject::connect(edit, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
        QObject::connect(edit, &QLineEdit::editingFinished, this, Guarded([this, edit] { SlopeEditFinished(*edit); }));
        return edit;
    };
    edtFSlope = addEdit(0, "edtFSlope", "F slope [Hz/hr]", "Enter value that should be used to adjust frequency slope");
    edtDSlope = addEdit(1, "edtDSlope", "D slope (1E-6/hour)", "Enter value that should be used to adjust disspation slope");
    chbAutoAvgSlopes = AddCheckBox(*gbAdjustSlope, "chbAutoAvgSlopes", "Auto-update slope values with averages",
                                   "If checked, f and D slopes are automatically set to the average of the calculated "
                                   "values of included f and D slopes, respectively.");
    chbDontAdjustD = AddCheckBox(*gbAdjustSlope, "chbDontAdjustD", "Don't adjust D",
                                 "If checked, only frequency values are commited to data.");
    grid->addWidget(chbAutoAvgSlopes, 2, 0, 1, 2);
    grid->addWidget(chbDontAdjustD, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    TColorButton* preview = AddButton(*gbAdjustSlope, "btnPreview", "Preview", "Show on plot how slope correction would look like");
    TColorButton* commit = AddButton(*gbAdjustSlope, "btnCommit", "Commit to data", "Commit slope correction to data");
    TColorButton* reset = AddButton(*gbAdjustSlope, "btnReset", "Reset", "Reset slope calculations");
    for (TColorButton* b : {preview, commit, reset})
        buttons->addWidget(b);
    grid->addLayout(buttons, 4, 0, 1, 2);
    QObject::connect(preview, &QPushButton::clicked, this, Guarded([this] { PreviewSlopeCorrection(); }));
    QObject::connect(commit, &QPushButton::clicked, this, Guarded([this] { CommitToData(); }));
    QObject::connect(reset, &QPushButton::clicked, this, Guarded([this] { ResetSlopes(); }));
    return gbAdjustSlope;
}

// Besides telling FCalc, hides or shows the adjust group; ShowSlopes later also hides it while no
// slopes are calculated.
void TfrmResSlopeTools::SetAllowSlopeAdjust(bool Value) {
    FCalc.SetAllowSlopeAdjust(Value);
    gbAdjustSlope->setVisible(Value);
}

TSlopeToolsPage TfrmResSlopeTools::ActivePage() const {
    // The tab index is cast straight to TSlopeToolsPage, so this depends on the enum's values
    // following the tab order Shifts, Slope, Noise; hiding the Noise tab keeps its index.
    return static_cast<TSlopeToolsPage>(pagerCalculations->currentIndex());
}

// ---- Initiate

void TfrmResSlopeTools::Initiate(TargetRef PlotHandle, TXtal& Xtal, bool ShowNoise, TVtChartWidget& Chart) {
    // FChart stays null until here, and the methods that need the chart check for that.
    FPlotHandle = std::move(PlotHandle);
    FChart = &Chart;
    pagerCalculations->setTabVisible(int(TSlopeToolsPage::stpNoise), ShowNoise);
    const double m = Chart.AxisMinimum(TChartAxisKind::akBottom), M = Chart.AxisMaximum(TChartAxisKind::akBottom);
    const TSlopeToolsCursors cursors = InitialSlopeToolsCursors(m, M);
    const QPen pen(TColorToQColor(cursorColor), 2);
    FRightLine = Chart.AddDragLine(cursors.Right, pen);
    FLeftLine = Chart.AddDragLine(cursors.Left, pen);
    QObject::connect(&Chart, &TVtChartWidget::lineDragged, this,
                     Guarded([this](QCPItemStraightLine* Line, double Value) { CursorDragged(Line, Value); }));
    lsFreqSlope->SetParentChart(&Chart.Chart());
    lsDSlope->SetParentChart(&Chart.Chart());
    // FCalc gets the same cursor values as the drag lines, so its tables and the chart agree from
    // the start.
    FCalc.Initiate(Xtal, ShowNoise, cursors.Left, cursors.Right);
    setWindowTitle(QStr(FCalc.Caption()));
    LayOutGrids();
    // This may emit currentChanged, but FInitiated is still false so nothing is recalculated
    // there; the first recalculation is the call at the end, after show and a replot.
    pagerCalculations->setCurrentIndex(int(TSlopeToolsPage::stpShifts));
    FInitiated = true;
    show();
    Chart.replot();
    UpdateCalculations();
}

// asgTime is sized to its content; the other grids get valueColumnWidth for their value columns,
// starting at column 1, and column 0 keeps its own width.
void TfrmResSlopeTools::LayOutGrids() {
    std::int32_t width = 0, height = 0;
    CalcGridExtent(*asgTime, width, height);
    asgTime->setFixedSize(width, height);
    // Tables are shown before widths are set, since the loop takes the column count from the
    // table.
    asgSlopes->ShowTable(FCalc.SlopeTable());
    // When slope adjustment is allowed, column 1 of asgSlopes gets the narrow inclColumnWidth, so
    // its value columns start at 2 instead of 1.
    const int valueFrom = FCalc.AllowSlopeAdjust() ? 2 : 1;
    if (FCalc.AllowSlopeAdjust())
        asgSlopes->setColumnWidth(1, inclColumnWidth);
    for (TSlopeToolsGrid* grid : {asgSlopes, asgFnDShifts, asgNoise}) {
        if (grid != asgSlopes)
            grid->ShowTable(grid == asgFnDShifts ? FCalc.ShiftTable() : FCalc.NoiseTable());
        for (int c = grid == asgSlopes ? valueFrom : 1; c < grid->columnCount(); ++c)
            grid->setColumnWidth(c, valueColumnWidth);
        grid->FitGridToContent();
        FitGridHeight(*grid);
    }
}

// ---- Recalculation

LRESULT TfrmResSlopeTools::HandleMessage(const TMessage& Message) {
    // Any other message is ignored; every message returns 0.
    if (Message.Msg == WM_SLOPE_TOOLS_EVENT)
        UpdateCalculations();
    return 0;
}

void TfrmResSlopeTools::CursorDragged(QCPItemStraightLine* Line, double Value) {
    // The chart may carry other drag lines; only this window's two cursors are handled, and
    // nothing happens after RemoveFromChart has cleared FChart.
    if (!FChart || (Line != FLeftLine && Line != FRightLine))
        return;
    const double m = FChart->AxisMinimum(TChartAxisKind::akBottom), M = FChart->AxisMaximum(TChartAxisKind::akBottom);
    // A drag past the axis is pulled back into the bottom axis range [m, M] before FCalc sees it.
    TVtChartWidget::SetDragLineValue(*Line, ClampSlopeToolsCursor(Value, m, M));
    Line->layer()->replot();  // drawn where it stays, not where the mouse went
    // Both values are read from the lines themselves, so dragging one cursor keeps the other's
    // current position.
    FCalc.SetCursors(TVtChartWidget::DragLineValue(*FLeftLine), TVtChartWidget::DragLineValue(*FRightLine));
    UpdateCalculations();
}

void TfrmResSlopeTools::UpdateCalculations() {
    try {
        // Runs first so that a tab change hides or shows the slope series before the active page
        // is calculated.
        UpdateSlopeLinesVisibility();
        // Example: on the Slope tab with adjustment allowed and asgSlopes 60 px high (over
        // slopeGridLargeHeight, 35), pager becomes 60 + 250 = 310 and the form 392 + 310 - 285 =
        // 417; every other case keeps 285 and 392.
        int pager = pagerHeight;
        // Before Initiate there is no chart, so the time label is built from 0.
        const double axisMax = FChart ? FChart->AxisMaximum(TChartAxisKind::akBottom) : 0;
        lblTime->setText(QStr(TResSlopeToolsCalc::TimeLabel(axisMax)));
        asgTime->ShowTable(FCalc.TimeTable());
        // Only the active page is recalculated; the other grids keep the tables they last showed.
        switch (ActivePage()) {
        case TSlopeToolsPage::stpShifts:
            FCalc.CalcShifts();
            asgFnDShifts->ShowTable(FCalc.ShiftTable());
            FitGridHeight(*asgFnDShifts);
            FAsgShowing = asgFnDShifts;
            break;
        case TSlopeToolsPage::stpSlope:
            FCalc.CalcSlopes();
            ShowSlopes();
            FAsgShowing = asgSlopes;
            if (FCalc.AllowSlopeAdjust() && asgSlopes->height() > slopeGridLargeHeight)
                pager = asgSlopes->height() + slopePagerExtra;
            break;
        case TSlopeToolsPage::stpNoise:
            FCalc.CalcNoise();
            asgNoise->ShowTable(FCalc.NoiseTable());
            FitGridHeight(*asgNoise);
            FAsgShowing = asgNoise;
            break;
        }
        pagerCalculations->setFixedHeight(pager);
        setFixedHeight(formHeight + pager - pagerHeight);
        MoveCopyButton();
    } catch (const std::exception&) {
        ShowError("An error occured: " + CurrentExceptionMessage());
    }
}

void TfrmResSlopeTools::ShowSlopes() {
    asgSlopes->ShowTable(FCalc.SlopeTable());
    FitGridHeight(*asgSlopes);
    // The adjust group shows only when adjustment is allowed and at least one slope was
    // calculated.
    gbAdjustSlope->setVisible(FCalc.AllowSlopeAdjust() && !FCalc.CalculatedResSlopes().empty());
    UpdateSlopeEditsAndLines();
}

void TfrmResSlopeTools::UpdateSlopeEditsAndLines() {
    // With auto-average on, the edits are overwritten by the averages each time slopes are shown,
    // so typed values last only while it is off; with no calculated slopes the edits are left
    // alone.
    if (chbAutoAvgSlopes->isChecked() && !FCalc.CalculatedResSlopes().empty()) {
        edtFSlope->setText(QStr(TResSlopeToolsCalc::SlopeText(FCalc.AvgFreqSlope())));
        edtDSlope->setText(QStr(TResSlopeToolsCalc::SlopeText(FCalc.AvgDSlope())));
    }
    double fSlope = 0, dSlope = 0;
    GetSlopesToApply(fSlope, dSlope);
    DrawSlopeLines(fSlope, dSlope);
    PostToPlot(WM_REFRESH_FORM, 1);
}

void TfrmResSlopeTools::GetSlopesToApply(double& FSlope, double& DSlope) const {
    FCalc.GetSlopesToApply(chbAutoAvgSlopes->isChecked(), StdStr(edtFSlope->text()), StdStr(edtDSlope->text()), FSlope,
                           DSlope);
}

bool TfrmResSlopeTools::UpdateSlopeLinesVisibility() {
    const bool visible = FCalc.SlopeLinesVisible(ActivePage());
    for (TLineSeries* line : {lsFreqSlope.get(), lsDSlope.get()}) {
        line->SetShowInLegend(visible);
        line->SetActive(visible);
    }
    return visible;
}

void TfrmResSlopeTools::DrawSlopeLines(double FSlope, double DSlope) {
    ClearSlopeLines();
    // Old points are cleared before the visibility check, so hidden lines are also left empty.
    if (!UpdateSlopeLinesVisibility() || !FChart)
        return;
    const TSlopeLineEnds ends = FCalc.SlopeLineEnds(FSlope, DSlope, FChart->AxisMaximum(TChartAxisKind::akBottom));
    // Points are added while the chart's lock is held, as ClearSlopeLines and RemoveFromChart also
    // do for the series.
    TCSGuardEx guard(FChart->Chart().CSLock(), ChartLockReportMs);
    for (const TSlopeLinePoint& p : ends.Freq)
        lsFreqSlope->AddXY(p.X, p.Y);
    for (const TSlopeLinePoint& p : ends.D)
        lsDSlope->AddXY(p.X, p.Y);
}

void TfrmResSlopeTools::ClearSlopeLines() {
    if (!FChart)
        return;
    TCSGuardEx guard(FChart->Chart().CSLock(), ChartLockReportMs);
    lsFreqSlope->Clear();
    lsDSlope->Clear();
}

// The copy button sits below the grid of the active page.
void TfrmResSlopeTools::MoveCopyButton() {
    QWidget* page = pagerCalculations->currentWidget();
    // Moves the button only when the active tab changed, taking it out of the old parent's layout
    // before inserting it into the new page's.
    if (btnCopy->parentWidget() != page) {
        if (QWidget* old = btnCopy->parentWidget(); old && old->layout())
            old->layout()->removeWidget(btnCopy);
        static_cast<QVBoxLayout*>(page->layout())->insertWidget(2, btnCopy, 0, Qt::AlignLeft);
    }
    btnCopy->show();
}

// ---- The user's actions

void TfrmResSlopeTools::SlopeEditFinished(TAdvEditEx& Edit) {
    // Invalid text turns red and triggers nothing; valid text turns black and posts
    // WM_SLOPE_TOOLS_EVENT, so recalculation runs later from the event loop rather than inside
    // editingFinished.
    const bool valid = IsFloatStr(StdStr(Edit.text()));
    QPalette p = Edit.palette();
    p.setColor(QPalette::Text, valid ? Qt::black : Qt::red);
    Edit.setPalette(p);
    if (valid)
        SafePostMessage(Handle(), WM_SLOPE_TOOLS_EVENT, 0, 0);
}

void TfrmResSlopeTools::PreviewSlopeCorrection() {
    double fSlope = 0, dSlope = 0;
    GetSlopesToApply(fSlope, dSlope);
    FCalc.PreviewSlopeCorrection(fSlope, dSlope, chbDontAdjustD->isChecked());
    PostToPlot(WM_REFRESH_FORM, 1);
}

void TfrmResSlopeTools::CommitToData() {
    // The preview is applied first, so the plot already shows the correction while the question is
    // asked.
    PreviewSlopeCorrection();
    const QPointer<TfrmResSlopeTools> self(this);
    // Pending events run here; since WA_DeleteOnClose is set the window may be deleted meanwhile,
    // which the QPointer detects, and FClosed covers a close that has not yet deleted it.
    KeepResponsive(1);
    if (!self || FClosed)
        return;  // closed while the pending messages ran
    if (AskQuestion(TMsgDlgType::mtWarning, TResSlopeToolsCalc::CommitQuestion(chbDontAdjustD->isChecked()),
                    mbYes | mbCancel, mbCancel) != mrYes)
        return;  // the preview stays
    // After the commit the window closes, and closeEvent then posts its own refresh to the plot.
    FCalc.CommitSlopeCorrectionToData();
    PostToPlot(WM_REFRESH_FORM, 1);
    close();
}

void TfrmResSlopeTools::ResetSlopes() {
    FCalc.Reset();
    if (chbAutoAvgSlopes->isChecked()) {
        edtFSlope->setText(QStr(TResSlopeToolsCalc::SlopeText(FCalc.AvgFreqSlope())));
        edtDSlope->setText(QStr(TResSlopeToolsCalc::SlopeText(FCalc.AvgDSlope())));
    }
    ClearSlopeLines();
    // Recalculation is posted rather than called, so it runs from the event loop after the reset.
    SafePostMessage(Handle(), WM_SLOPE_TOOLS_EVENT, 0, 0);
    PostToPlot(WM_REFRESH_FORM, 1);
}

// Copies the grid of the last successful recalculation, which is the active tab's grid unless that
// pass failed.
void TfrmResSlopeTools::CopyActiveGrid() { QApplication::clipboard()->setText(FAsgShowing->GridText(false)); }

void TfrmResSlopeTools::PostToPlot(std::uint32_t Msg, WPARAM WParam) {
    try {
        SafePostMessage(FPlotHandle, Msg, WParam, 0);
    } catch (const EOSError&) {
        // The program is closing: nothing is left to redraw.
    }
}

// ---- Closing

void TfrmResSlopeTools::closeEvent(QCloseEvent* Event) {
    // FClosed makes the teardown run once, even if close is requested again; the base handler
    // still runs every time.
    if (!FClosed) {
        FClosed = true;
        FCalc.Closing();
        RemoveFromChart();
        PostToPlot(WM_REFRESH_FORM, 1);  // an uncommitted preview is gone
        PostToPlot(WM_SLOPE_TOOLS_EVENT, 1);
    }
    QWidget::closeEvent(Event);
}

void TfrmResSlopeTools::RemoveFromChart() {
    // Returns at once before Initiate or after a first call, since FChart is null then; this makes
    // the destructor's call harmless after closeEvent.
    if (!FChart)
        return;
    {
        TCSGuardEx guard(FChart->Chart().CSLock(), ChartLockReportMs);
        // The series are detached under the chart's lock; the series objects stay owned by this
        // window.
        lsFreqSlope->SetParentChart(nullptr);
        lsDSlope->SetParentChart(nullptr);
    }
    for (QCPItemStraightLine* line : {FLeftLine, FRightLine})
        if (line)
            FChart->RemoveDragLine(line);
    // Nulling the lines and FChart stops later drags and clears from touching the chart.
    FLeftLine = FRightLine = nullptr;
    FChart->replot();
    FChart = nullptr;
}

} // namespace pellion
