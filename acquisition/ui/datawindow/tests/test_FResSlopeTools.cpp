/*
 * Tests the curve tools window that a sensor plot opens from its "miCurveTools" action. The
 * fixture builds a data window with sensor 1's plot, fed with steadily drifting overtones, and a
 * second view. Each test opens the tools, drives cursors, pages, edits, buttons and focus through
 * QTest, and then checks the chart, the grids, the sensor's slope corrections and the scripted
 * prompts. The ways of closing the window (close, F8, focus leaving, another sensor) are checked
 * through ToolsGone. ToolsGone flushes queued loop work and deferred deletes before asking the
 * plot whether it still holds the tools.
 */
#include "acquisition/ui/datawindow/FResSlopeTools.h"

#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/datawindow/FAcqPlotFnD.h"
#include "acquisition/ui/datawindow/UResSlopeToolsGrids.h"
#include "common/ui/UColorButton.h"
#include "common/ui/UOfficeHintPanel.h"
#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/UserLocale.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellion;

namespace slopetoolswindow_tests {

// One minute as a fraction of a day, since the chart's x values are in days: 120 points a minute
// apart span 120 / 1440 = 1/12 day.
constexpr double minute = 1.0 / 1440;

// A data window of two views: sensor 1's plot and, beside it, another view. Overtone n of the
// sensor rises 12 n Hz and 0.5 n D units an hour, a point a minute for two hours.
struct SlopeToolsWindowFixture : ::testing::Test {
    pellion::testing::TUserLocale Locale{'.'};
    // Records every message and prompt shown, and answers prompts with whatever Answer queued; the
    // tests count and read these records.
    pellion::testing::TScriptedUserPrompts Prompts;
    // Its Shift flag is read when the tools open, which decides whether the noise page is offered.
    pellion::testing::TFakeDesktop Desktop;
    // processPending returns how many queued items it ran, which the edit test uses to count
    // recalculations.
    EventLoop Loop;
    // Only item 0 is given data and plotted; item 1 serves only as the other sensor that the plot
    // is switched to.
    TXtals Xtals{4, 4};
    // The plot and the other view are children of this widget, so freeing it frees them. The MDI
    // test releases it so that the sub-window owns it instead.
    std::unique_ptr<QWidget> DataWindow = std::make_unique<QWidget>();
    TfrmAcqPlotFnD* Plot = new TfrmAcqPlotFnD(DataWindow.get(), &Loop);
    QLineEdit* OtherView = new QLineEdit(DataWindow.get());

    // For r = 0..3 the overtone is n = 1, 3, 5, 7. Its frequency starts at n × 5 MHz and gains 12
    // n Hz an hour, so n = 3 gains 72 Hz over the 120 minutes.
    SlopeToolsWindowFixture() {
        TXtal& xtal = Xtals.Items(0);
        xtal.SetInclude(true);
        for (std::int32_t r = 0; r < 4; ++r) {
            Res(r).SetInclude(true);
            TResSeries& s = Res(r).Series();
            s.SetXScale(1);
            const double n = 2 * r + 1;
            // 121 points at i minutes, so a series index equals minutes from the start; the shift
            // check divides an index span by 60 to get hours.
            for (int i = 0; i <= 120; ++i)
                s.AddTimeFreqDis(i * minute, n * 5e6 + 12 * n * i / 60.0, (10 + 0.5 * n * i / 60.0) * 1e-6);
        }
        auto* layout = new QHBoxLayout(DataWindow.get());
        layout->addWidget(Plot, 1);
        layout->addWidget(OtherView);
        DataWindow->resize(900, 420);
        DataWindow->move(600, 150);
        // The plot is bound to the sensor before it is shown, so the first refresh already draws
        // its overtones.
        Plot->SetXtal(&xtal);
        Plot->setVisible(true);
        DataWindow->show();
        // Refreshing here gives the axes their ranges before any test reads AxisMin, AxisMax or
        // pixel positions.
        Refresh();
    }
    // Runs in the destructor body, before any member is destroyed, so the widgets and any open
    // tools go while the loop and sensors still exist. After the MDI test's release this does
    // nothing.
    ~SlopeToolsWindowFixture() override { DataWindow.reset(); }

    TResonance& Res(std::int32_t R) { return Xtals.Items(0).Resonances().Items(R); }
    TXtal& Xtal() { return Xtals.Items(0); }
    TVtChartWidget& Chart() { return Plot->TheChart(); }
    // Runs the plot's forced refresh, then the work it queued on the loop, then a replot, so that
    // data, axis ranges and the pixel mapping all agree.
    void Refresh() {
        Plot->ForceRefresh();
        Loop.processPending();
        Chart().replot();
    }
    // Triggering the action again while the tools are open returns the same window, as the first
    // test checks.
    TfrmResSlopeTools& Open() {
        Plot->MenuItem("miCurveTools").trigger();
        EXPECT_NE(Plot->SlopeTools(), nullptr);
        return *Plot->SlopeTools();
    }
    // Looks the child up by object name through all descendants; a missing name is reported with
    // the failure.
    template <class T>
    T& Child(TfrmResSlopeTools& Tools, const char* Name) {
        T* child = Tools.findChild<T*>(QString::fromUtf8(Name));
        EXPECT_NE(child, nullptr) << Name;
        return *child;
    }
    QTabWidget& Pages(TfrmResSlopeTools& Tools) { return Child<QTabWidget>(Tools, "pagerCalculations"); }
    // The page enum's value is used directly as the tab index.
    void ShowPage(TfrmResSlopeTools& Tools, TSlopeToolsPage Page) { Pages(Tools).setCurrentIndex(int(Page)); }
    // Returns an empty string for a cell with no item.
    QString Cell(TfrmResSlopeTools& Tools, const char* Grid, int Row, int Column) {
        const QTableWidgetItem* item = Child<QTableWidget>(Tools, Grid).item(Row, Column);
        return item ? item->text() : QString();
    }
    double AxisMin() { return Chart().AxisMinimum(TChartAxisKind::akBottom); }
    double AxisMax() { return Chart().AxisMaximum(TChartAxisKind::akBottom); }
    // Rounds the bottom-axis position of X to the nearest chart pixel.
    int PixelOf(double X) { return int(std::lround(Chart().xAxis->coordToPixel(X))); }
    // Presses on the line's current pixel at the plot area's vertical centre, then moves through
    // the midpoint before releasing at the target, so the chart sees a drag rather than a click.
    void DragCursor(QCPItemStraightLine& Line, int ToPixel) {
        const int y = Chart().axisRect()->rect().center().y();
        const int from = PixelOf(TVtChartWidget::DragLineValue(Line));
        QTest::mousePress(&Chart(), Qt::LeftButton, {}, QPoint(from, y));
        QTest::mouseMove(&Chart(), QPoint((from + ToPixel) / 2, y));
        QTest::mouseMove(&Chart(), QPoint(ToPixel, y));
        QTest::mouseRelease(&Chart(), Qt::LeftButton, {}, QPoint(ToPixel, y));
    }
    // The tools freed themselves and the plot forgot them.
    bool ToolsGone() {
        // Queued loop work may be what closes the tools, and their deletion is posted as a
        // deferred delete, so both must run before the plot is asked.
        Loop.processPending();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return Plot->SlopeTools() == nullptr;
    }
    // Focus and key tests need the window to be really active; this reports whether it became
    // active.
    bool Activate(QWidget& Window) {
        Window.activateWindow();
        return QTest::qWaitForWindowActive(&Window);
    }
};

} // namespace slopetoolswindow_tests

using namespace slopetoolswindow_tests;

TEST_F(SlopeToolsWindowFixture, OpensWithCursorsAtThirtyAndSixtyPercentAndTheShiftsBetweenThem) {
    const int itemsBefore = Chart().itemCount();
    TfrmResSlopeTools& tools = Open();
    EXPECT_TRUE(tools.isVisible());
    EXPECT_TRUE(tools.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(tools.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(tools.windowTitle(), QStringLiteral("Curve tools for Sensor 1"));
    // The two added chart items are the left and right cursors.
    ASSERT_EQ(Chart().itemCount(), itemsBefore + 2);
    const double m = AxisMin(), M = AxisMax();
    EXPECT_DOUBLE_EQ(TVtChartWidget::DragLineValue(*tools.LeftLine()), m + 0.3 * (M - m));
    EXPECT_DOUBLE_EQ(TVtChartWidget::DragLineValue(*tools.RightLine()), m + 0.6 * (M - m));
    EXPECT_EQ(tools.LeftLine()->pen().color(), QColor(0, 255, 0));
    EXPECT_EQ(tools.LeftLine()->pen().width(), 2);
    EXPECT_FALSE(Pages(tools).isTabVisible(int(TSlopeToolsPage::stpNoise)));
    EXPECT_EQ(Child<QLabel>(tools, "lblTime").text(), QStringLiteral("Cursor times [h:m:s]"));
    // Four overtones, each shifted 12 Hz an hour per overtone between the cursors.
    QTableWidget& shifts = Child<QTableWidget>(tools, "asgFnDShifts");
    ASSERT_EQ(shifts.rowCount(), 5);
    EXPECT_EQ(Cell(tools, "asgFnDShifts", 0, 1), QStringLiteral("F [Hz]"));
    // Row 0 of the grid is its header, so grid row 2 is the second overtone, the one at index 1 of
    // the calculations.
    const TResCalculation& third = tools.Calc().ResCalcs()[1];
    // Indices are minutes, so the index span divided by 60 gives hours; the cell shows 12 Hz an
    // hour over that time with two decimals.
    const double hours = (third.StopIndex - third.StartIndex) / 60.0;
    EXPECT_EQ(Cell(tools, "asgFnDShifts", 2, 1), QString::number(12 * hours, 'f', 2));
    // The slope lines are on the chart, off while the Shifts page shows.
    EXPECT_EQ(tools.FreqSlopeLine().ParentChart(), &Chart().Chart());
    EXPECT_EQ(tools.DSlopeLine().VertAxis(), TVertAxis::aRightAxis);
    EXPECT_FALSE(tools.FreqSlopeLine().Active());
    // F8 again brings the same window.
    Plot->MenuItem("miCurveTools").trigger();
    EXPECT_EQ(Plot->SlopeTools(), &tools);
}

TEST_F(SlopeToolsWindowFixture, ShiftHeldAtOpeningShowsTheNoisePage) {
    // Shift must be held when the window opens; without it the noise tab stays hidden, as the
    // first test checks.
    Desktop.Shift = true;
    TfrmResSlopeTools& tools = Open();
    EXPECT_TRUE(Pages(tools).isTabVisible(int(TSlopeToolsPage::stpNoise)));
    ShowPage(tools, TSlopeToolsPage::stpNoise);
    EXPECT_EQ(Cell(tools, "asgNoise", 0, 2), QStringLiteral("D [1E-6]"));
}

TEST_F(SlopeToolsWindowFixture, ACursorDraggedPastTheAxisStaysAtItsEndAndCrossingSwapsStartAndStop) {
    TfrmResSlopeTools& tools = Open();
    QCPItemStraightLine& left = *tools.LeftLine();
    QCPItemStraightLine& right = *tools.RightLine();
    // Pixel 1 is left of the plot area, so the cursor stops at the axis minimum, and the
    // calculation's start follows it.
    DragCursor(left, 1);
    EXPECT_DOUBLE_EQ(TVtChartWidget::DragLineValue(left), AxisMin());
    EXPECT_DOUBLE_EQ(tools.Calc().XStart(), AxisMin());
    // The chart's last pixel column is past the plot area's right edge, so this cursor stops at
    // the axis maximum.
    DragCursor(right, Chart().width() - 1);
    EXPECT_DOUBLE_EQ(TVtChartWidget::DragLineValue(right), AxisMax());
    EXPECT_DOUBLE_EQ(tools.Calc().XStop(), AxisMax());
    // The left cursor right of the right one, which goes back into the middle.
    DragCursor(right, PixelOf(AxisMin() + 0.5 * (AxisMax() - AxisMin())));
    DragCursor(left, PixelOf(AxisMin() + 0.9 * (AxisMax() - AxisMin())));
    EXPECT_LT(tools.Calc().XStart(), tools.Calc().XStop());
    EXPECT_NEAR(tools.Calc().XStart(), TVtChartWidget::DragLineValue(right), 1e-12);
    EXPECT_FALSE(Cell(tools, "asgTime", 1, 2).startsWith(QLatin1Char('-')));
    EXPECT_GT(tools.Calc().ResCalcs()[1].StopIndex, tools.Calc().ResCalcs()[1].StartIndex);
}

TEST_F(SlopeToolsWindowFixture, TheSlopePageShowsTheMeansInTheEditsAndDrawsTheSlopeLines) {
    Plot->SetAllowSlopeAdjust(true);
    TfrmResSlopeTools& tools = Open();
    ShowPage(tools, TSlopeToolsPage::stpSlope);
    // With slope adjustment allowed, column 1 is the include column, which pushes the values one
    // column right.
    EXPECT_EQ(Cell(tools, "asgSlopes", 0, 1), QStringLiteral("Incl"));
    EXPECT_EQ(Cell(tools, "asgSlopes", 2, 2), QStringLiteral("12"));
    EXPECT_EQ(Child<QLineEdit>(tools, "edtFSlope").text(), QStringLiteral("12"));
    EXPECT_EQ(Child<QLineEdit>(tools, "edtDSlope").text(), QStringLiteral("2"));
    EXPECT_TRUE(Child<QGroupBox>(tools, "gbAdjustSlope").isVisible());
    TLineSeries& f = tools.FreqSlopeLine();
    EXPECT_TRUE(f.Active());
    EXPECT_TRUE(f.ShowInLegend());
    ASSERT_EQ(f.Count(), 2);
    EXPECT_DOUBLE_EQ(f.XValues()[0], 0);
    EXPECT_DOUBLE_EQ(f.XValues()[1], AxisMax());
    // The line runs from 0 to the axis end in days at 12 Hz an hour. An axis ending at 1/12 day
    // gives a rise of 1/12 × 24 × 12 = 24 Hz.
    EXPECT_NEAR(f.YValues()[1] - f.YValues()[0], AxisMax() * 24 * 12, 1e-6);
    // The copy button follows the page, below its grid.
    auto& copy = Child<TColorButton>(tools, "btnCopy");
    EXPECT_EQ(copy.parentWidget(), Pages(tools).currentWidget());
    QTableWidget& slopes = Child<QTableWidget>(tools, "asgSlopes");
    // The layout is activated first so that the geometry of the button and the grid is current.
    Pages(tools).currentWidget()->layout()->activate();
    // QRect::bottom is the last row inside the grid, so +1 is the row just below it; the button
    // sits 10 pixels lower.
    EXPECT_EQ(copy.y(), slopes.geometry().bottom() + 1 + 10);
    // Leaving the slope page turns the line off and takes it out of the legend.
    ShowPage(tools, TSlopeToolsPage::stpShifts);
    EXPECT_FALSE(f.Active());
    EXPECT_FALSE(f.ShowInLegend());
}

TEST_F(SlopeToolsWindowFixture, WithoutSlopeAdjustmentThreeColumnsNoAdjustGroupAndClosingKeepsTheSlopes) {
    Plot->SetAllowSlopeAdjust(false);
    TfrmResSlopeTools& tools = Open();
    ShowPage(tools, TSlopeToolsPage::stpSlope);
    QTableWidget& slopes = Child<QTableWidget>(tools, "asgSlopes");
    // Without slope adjustment there is no include column, so column 1 holds the frequency slope.
    EXPECT_EQ(slopes.columnCount(), 3);
    EXPECT_EQ(Cell(tools, "asgSlopes", 0, 1), QStringLiteral("F [Hz/hr]"));
    EXPECT_FALSE(Child<QGroupBox>(tools, "gbAdjustSlope").isVisible());
    // A correction set on the sensor directly, not through Preview, so closing has no preview to
    // undo and leaves it at 7.
    Xtal().PlotWithFreqSlopeCorrection(7);
    tools.close();
    EXPECT_TRUE(ToolsGone());
    EXPECT_EQ(Xtal().FreqSlope(), 7);
}

TEST_F(SlopeToolsWindowFixture, AnAxisShorterThanAnHourLabelsTheTimesInMinutes) {
    TfrmResSlopeTools& tools = Open();
    // Half an hour of axis is under an hour, so the times drop their hour part.
    Chart().xAxis->setRange(0, 30 * minute);
    // Recalculated explicitly after the range change so the label is rebuilt for the new span.
    tools.UpdateCalculations();
    EXPECT_EQ(Child<QLabel>(tools, "lblTime").text(), QStringLiteral("Cursor times [m:s]"));
}

TEST_F(SlopeToolsWindowFixture, CommitWithoutDAsksWithoutDissipationAndCancelKeepsThePreview) {
    Plot->SetAllowSlopeAdjust(true);
    TfrmResSlopeTools& tools = Open();
    ShowPage(tools, TSlopeToolsPage::stpSlope);
    // Dissipation is left alone by default, so the commit prompt asks only about frequency.
    ASSERT_TRUE(Child<QCheckBox>(tools, "chbDontAdjustD").isChecked());
    const double f0 = Res(1).Series().AcqFreqs()[0], f120 = Res(1).Series().AcqFreqs()[120];
    const double d120 = Res(1).Series().AcqDis()[120];
    // The queued answer goes to the next prompt, the one the commit click raises.
    Prompts.Answer(mrCancel);
    QTest::mouseClick(&Child<TColorButton>(tools, "btnCommit"), Qt::LeftButton);
    ASSERT_EQ(Prompts.Prompts().size(), 1u);
    EXPECT_EQ(Prompts.Prompts()[0].Box.Text, "Are you sure you want to modify the slope of all recorded frequency values?");
    EXPECT_EQ(Prompts.Prompts()[0].Box.Kind, TMsgDlgType::mtWarning);
    EXPECT_NEAR(Xtal().FreqSlope(), 12 * 24, 1e-6);  // the preview stays
    // With dissipation not adjusted, the D correction stays at 0.
    EXPECT_EQ(Xtal().DSlope(), 0);
    EXPECT_TRUE(tools.isVisible());
    EXPECT_EQ(Res(1).Series().AcqFreqs()[120], f120);

    // Answering yes commits: the drift is written into the data, the window closes, and the
    // correction is cleared because the data now carries it.
    Prompts.Answer(mrYes);
    QTest::mouseClick(&Child<TColorButton>(tools, "btnCommit"), Qt::LeftButton);
    EXPECT_TRUE(ToolsGone());
    EXPECT_TRUE(Xtal().UserModified());
    EXPECT_NEAR(Res(1).Series().AcqFreqs()[120] - f0, 0, 1e-3);  // 72 Hz of drift taken out
    EXPECT_EQ(Res(1).Series().AcqDis()[120], d120);
    EXPECT_EQ(Xtal().FreqSlope(), 0);
}

TEST_F(SlopeToolsWindowFixture, ABadEditTextWithAveragesOffShowsTheErrorAndTheWindowStays) {
    Plot->SetAllowSlopeAdjust(true);
    TfrmResSlopeTools& tools = Open();
    ShowPage(tools, TSlopeToolsPage::stpSlope);
    // With automatic averaging off, the slope is taken from the edit text.
    Child<QCheckBox>(tools, "chbAutoAvgSlopes").setChecked(false);
    auto& edit = Child<QLineEdit>(tools, "edtFSlope");
    // Drains queued work first, so that the count after editingFinished reflects only the edit.
    Loop.processPending();
    edit.setText(QStringLiteral("abc"));
    emit edit.editingFinished();
    // An unparsable text posts nothing to the loop.
    EXPECT_EQ(Loop.processPending(), 0);  // refused: no recalculation
    // The parse error surfaces as a single error message when the calculations are next updated.
    tools.UpdateCalculations();
    ASSERT_EQ(Prompts.MessageTexts().size(), 1u);
    EXPECT_EQ(Prompts.MessageTexts()[0], "An error occured: abc is not a valid float.");
    EXPECT_EQ(Prompts.Prompts()[0].Box.Kind, TMsgDlgType::mtError);
    EXPECT_TRUE(tools.isVisible());
    // A number is taken and recalculates through the window's own message.
    edit.setText(QStringLiteral("1.5"));
    emit edit.editingFinished();
    EXPECT_EQ(Loop.processPending(), 1);
    TLineSeries& f = tools.FreqSlopeLine();
    ASSERT_EQ(f.Count(), 2);
    EXPECT_NEAR(f.YValues()[1] - f.YValues()[0], AxisMax() * 24 * 1.5, 1e-6);
    EXPECT_EQ(Prompts.MessageTexts().size(), 1u);
}

TEST_F(SlopeToolsWindowFixture, ReturnInASlopeEditMovesTheFocusOn) {
    Plot->SetAllowSlopeAdjust(true);
    TfrmResSlopeTools& tools = Open();
    ShowPage(tools, TSlopeToolsPage::stpSlope);
    // Focus can only be set and checked in an active window.
    ASSERT_TRUE(Activate(tools));
    auto& fSlope = Child<QLineEdit>(tools, "edtFSlope");
    fSlope.setFocus();
    ASSERT_TRUE(fSlope.hasFocus());
    // Return moves the focus to another control instead of closing the window.
    QTest::keyClick(&fSlope, Qt::Key_Return);
    EXPECT_FALSE(fSlope.hasFocus());
    EXPECT_TRUE(tools.isVisible());
}

TEST_F(SlopeToolsWindowFixture, ResetZeroesTheSensorsCorrectionsAndPreviewSetsThem) {
    Plot->SetAllowSlopeAdjust(true);
    TfrmResSlopeTools& tools = Open();
    ShowPage(tools, TSlopeToolsPage::stpSlope);
    // With dissipation adjustment on, Preview sets both corrections. They are in units per day: 12
    // an hour gives 12 × 24 = 288, and 2 an hour gives 48.
    Child<QCheckBox>(tools, "chbDontAdjustD").setChecked(false);
    QTest::mouseClick(&Child<TColorButton>(tools, "btnPreview"), Qt::LeftButton);
    EXPECT_NEAR(Xtal().FreqSlope(), 12 * 24, 1e-6);
    EXPECT_NEAR(Xtal().DSlope(), 2 * 24, 1e-6);
    // Reset clears the sensor's corrections, the overtone series' own frequency slope and the
    // edit's text.
    QTest::mouseClick(&Child<TColorButton>(tools, "btnReset"), Qt::LeftButton);
    EXPECT_EQ(Xtal().FreqSlope(), 0);
    EXPECT_EQ(Xtal().DSlope(), 0);
    EXPECT_EQ(Res(1).Series().FSlope(), 0);
    EXPECT_EQ(Child<QLineEdit>(tools, "edtFSlope").text(), QStringLiteral("0"));
}

TEST_F(SlopeToolsWindowFixture, ClosingRemovesCursorsAndLinesAndUndoesAnUncommittedPreview) {
    Plot->SetAllowSlopeAdjust(true);
    const int itemsBefore = Chart().itemCount();
    const int seriesBefore = Chart().Chart().SeriesCount();
    TfrmResSlopeTools& tools = Open();
    // Opening adds the two slope lines as series, besides the two cursor items.
    EXPECT_EQ(Chart().Chart().SeriesCount(), seriesBefore + 2);
    ShowPage(tools, TSlopeToolsPage::stpSlope);
    QTest::mouseClick(&Child<TColorButton>(tools, "btnPreview"), Qt::LeftButton);
    ASSERT_NE(Xtal().FreqSlope(), 0);
    ASSERT_TRUE(Activate(tools));
    // F8 pressed inside the tools closes them, like the menu key on the plot.
    QTest::keyClick(&tools, Qt::Key_F8);
    EXPECT_TRUE(ToolsGone());
    // The preview was never committed, so closing puts the sensor's correction back to 0.
    EXPECT_EQ(Xtal().FreqSlope(), 0);
    EXPECT_EQ(Chart().itemCount(), itemsBefore);
    EXPECT_EQ(Chart().Chart().SeriesCount(), seriesBefore);
}

// The tools hold the sensor: another sensor on the plot closes them first.
TEST_F(SlopeToolsWindowFixture, AnotherSensorOnThePlotClosesTheTools) {
    Plot->SetAllowSlopeAdjust(true);
    TfrmResSlopeTools& tools = Open();
    ShowPage(tools, TSlopeToolsPage::stpSlope);
    QTest::mouseClick(&Child<TColorButton>(tools, "btnPreview"), Qt::LeftButton);
    ASSERT_NE(Xtal().FreqSlope(), 0);
    // Switching the plot to another sensor closes the tools and undoes their preview on the first
    // sensor.
    Plot->SetXtal(&Xtals.Items(1));
    EXPECT_TRUE(ToolsGone());
    EXPECT_EQ(Xtal().FreqSlope(), 0);
}

TEST_F(SlopeToolsWindowFixture, FocusMovingToAnotherViewClosesTheToolsButIntoThemItDoesNot) {
    ASSERT_TRUE(Activate(*DataWindow));
    Chart().setFocus();
    TfrmResSlopeTools& tools = Open();
    ASSERT_TRUE(Activate(tools));
    Child<QTableWidget>(tools, "asgFnDShifts").setFocus();
    // Flushing deferred deletes right after the focus move shows that no deletion was posted for
    // the tools.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Plot->SlopeTools(), &tools);
    EXPECT_TRUE(tools.isVisible());
    ASSERT_TRUE(Activate(*DataWindow));
    // The focus goes back into the plot, so the tools stay open.
    Chart().setFocus();  // back into the plot: still open
    EXPECT_EQ(Plot->SlopeTools(), &tools);
    // A different view of the same data window takes the focus, so the tools close.
    OtherView->setFocus();
    EXPECT_TRUE(ToolsGone());
}

// Two data windows as sub-windows of one main window: the focus going to the other data
// window leaves the tools open, to another view of their own data window closes them.
TEST_F(SlopeToolsWindowFixture, FocusInAnotherDataWindowLeavesTheToolsOpen) {
    QMdiArea area;
    area.resize(1200, 700);
    auto* otherWindow = new QLineEdit;
    area.addSubWindow(otherWindow)->show();
    // The sub-window takes ownership, so the unique_ptr is released and the fixture's destructor
    // has nothing left to free.
    QMdiSubWindow* own = area.addSubWindow(DataWindow.release());  // the area frees it
    own->show();
    area.show();
    ASSERT_TRUE(Activate(area));
    Chart().setFocus();
    ASSERT_TRUE(Chart().hasFocus());
    TfrmResSlopeTools& tools = Open();
    // Another sub-window taking the focus leaves the tools open.
    otherWindow->setFocus();
    ASSERT_TRUE(otherWindow->hasFocus());
    EXPECT_FALSE(ToolsGone());
    EXPECT_EQ(Plot->SlopeTools(), &tools);
    // The focus goes back to the chart first, so the following move goes from the plot to a view
    // of the same window.
    Chart().setFocus();
    OtherView->setFocus();
    EXPECT_TRUE(ToolsGone());
}

// The expected rule: left of the plot when the whole frame fits on screen, otherwise at the plot's
// right edge but pulled left so the frame stays on screen. Vertically it is centred on the plot
// and clamped inside the screen.
TEST_F(SlopeToolsWindowFixture, PlacedLeftOfThePlotWhenThereIsRoomElseAtItsRightEdgeAndOnTheScreen) {
    const QRect screen = Plot->screen()->availableGeometry();
    struct Case { const char* name; QPoint windowAt; };
    for (const Case& c : {Case{"room on the left", {screen.left() + 400, screen.top() + 100}},
                          Case{"no room on the left", {screen.left(), screen.top() + 100}},
                          Case{"near the screen's bottom", {screen.left() + 400, screen.bottom() - 200}}}) {
        SCOPED_TRACE(c.name);
        DataWindow->move(c.windowAt);
        // Lets the move take effect before mapToGlobal reads the plot's position.
        QCoreApplication::processEvents();
        TfrmResSlopeTools& tools = Open();
        const QPoint plotAt = Plot->mapToGlobal(QPoint(0, 0));
        const QSize size = tools.frameGeometry().size();  // the frame counts
        if (plotAt.x() - size.width() >= screen.left())
            EXPECT_EQ(tools.x(), plotAt.x() - size.width());
        else
            EXPECT_EQ(tools.x(), std::min(plotAt.x() + Plot->width(), screen.right() + 1 - size.width()));
        const int centred = plotAt.y() + (Plot->height() - size.height()) / 2;
        EXPECT_EQ(tools.y(), std::clamp(centred, screen.top(), screen.bottom() + 1 - size.height()));
        EXPECT_LE(tools.frameGeometry().bottom(), screen.bottom());
        tools.close();
        // Each case closes and waits, so the next Open creates and places a new window.
        ASSERT_TRUE(ToolsGone());
    }
}

TEST_F(SlopeToolsWindowFixture, CopyPutsTheActiveTableOnTheClipboardAndCtrlCTheSelectedCells) {
    TfrmResSlopeTools& tools = Open();
    QTest::mouseClick(&Child<TColorButton>(tools, "btnCopy"), Qt::LeftButton);
    // With no page chosen the Shifts table is active; each row ends in CRLF and its cells are
    // separated by tabs.
    const QStringList lines = QApplication::clipboard()->text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("Res\tF [Hz]\tD [1E-6]"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("3\t")));
    auto& grid = Child<QTableWidget>(tools, "asgFnDShifts");
    grid.setRangeSelected(QTableWidgetSelectionRange(1, 1, 2, 2), true);
    // Ctrl+C copies only the selected 2 × 2 block, each row again ending in CRLF.
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              Cell(tools, "asgFnDShifts", 1, 1) + "\t" + Cell(tools, "asgFnDShifts", 1, 2) + "\r\n" +
                  Cell(tools, "asgFnDShifts", 2, 1) + "\t" + Cell(tools, "asgFnDShifts", 2, 2) + "\r\n");
}

TEST_F(SlopeToolsWindowFixture, HeaderCellsAreGreyAndASelectedCellBlueOnlyWhileTheGridShowsItsSelection) {
    TfrmResSlopeTools& tools = Open();
    auto& grid = Child<TSlopeToolsGrid>(tools, "asgFnDShifts");
    auto colourAt = [&](int Row, int Column) {
        const QRect cell = grid.visualItemRect(grid.item(Row, Column));
        // Samples 3 pixels inside the cell's top-left corner of a fresh viewport grab, clear of
        // the grid lines.
        return grid.viewport()->grab().toImage().pixelColor(cell.left() + 3, cell.top() + 3);
    };
    // Header row 0 and header column 0 are both grey.
    EXPECT_EQ(colourAt(0, 1), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(colourAt(2, 0), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(colourAt(2, 1), QColor(Qt::white));
    const QRect cell = grid.visualItemRect(grid.item(2, 1));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    // A click into the grid turns the selection highlight on.
    EXPECT_TRUE(grid.ShowSelection());
    EXPECT_EQ(colourAt(2, 1), QColor(0xB6, 0xCA, 0xEA));
    grid.SetShowSelection(false);  // as leaving the grid does
    EXPECT_EQ(colourAt(2, 1), QColor(Qt::white));
    // The time grid has no header column.
    auto& time = Child<TSlopeToolsGrid>(tools, "asgTime");
    const QRect start = time.visualItemRect(time.item(1, 0));
    // Its first column holds values rather than headers, so it is white.
    EXPECT_EQ(time.viewport()->grab().toImage().pixelColor(start.left() + 3, start.top() + 3), QColor(Qt::white));
}

TEST_F(SlopeToolsWindowFixture, PictureOfTheToolsBesideThePlot) {
    Plot->SetAllowSlopeAdjust(true);
    TfrmResSlopeTools& tools = Open();
    ShowPage(tools, TSlopeToolsPage::stpSlope);
    Refresh();
    const QPixmap tool = tools.grab(), plot = Plot->grab();
    // Tools on the left and plot on the right, on a white background where their heights differ.
    QPixmap both(tool.width() + plot.width(), std::max(tool.height(), plot.height()));
    both.fill(Qt::white);
    {
        QPainter painter(&both);
        painter.drawPixmap(0, 0, tool);
        painter.drawPixmap(tool.width(), 0, plot);
    }
    QLabel picture;
    picture.setPixmap(both);
    picture.resize(both.size());
    // Saves the composed picture as a PNG and expects a non-empty result.
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(picture, QStringLiteral("ResSlopeTools")).isEmpty());
    // The green cursors and the slope lines are in the picture.
    const QImage image = plot.toImage();
    // The cursor's chart pixel is mapped into plot coordinates because the image being sampled is
    // the plot's grab.
    const QPoint at = Chart().mapTo(Plot, QPoint(PixelOf(TVtChartWidget::DragLineValue(*tools.LeftLine())),
                                                 Chart().axisRect()->rect().center().y()));
    EXPECT_EQ(image.pixelColor(at), QColor(0, 255, 0));
}
