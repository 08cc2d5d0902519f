/*
 * Tests the F-and-D plot of one sensor. The fixture builds four sensors of four overtones each and
 * fills sensor 1 with frequencies that fall and dissipations that rise; some tests also add
 * liquid-handler events. Each test picks a sensor with SetXtal, shows and refreshes the plot, then
 * drives the popup menu, shortcut keys, mouse clicks and the offset dialog. It then checks which
 * lines sit on the chart, legend order, axis ranges, offsets and menu texts. Refresh forces a
 * refresh, runs what it posted and replots, so graph data and pixel mapping are current before any
 * click by coordinates.
 */
#include "acquisition/ui/datawindow/FAcqPlotFnD.h"

#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/core/series/ULiqHndlrEventSeries.h"
#include "acquisition/ui/chart/UVtChartLegend.h"
#include "acquisition/ui/chart/tests/VtChartTestPlot.h"
#include "acquisition/ui/datawindow/FOffsetFnD.h"
#include "common/ui/UColorButton.h"
#include "testing/GrabWidget.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellion;

namespace plotfnd_tests {

// One minute in days, the X unit of every resonance series.
constexpr double plotFnDMinute = 1.0 / 1440;
// Hz per minute that each overtone's F falls; overtone 3 by 2 Hz.
constexpr double plotFnDFallPerMinute[4] = {0.5, 2, 4.5, 8};

// Four sensors of four overtones (1, 3, 5, 7); sensor 1 (index 0) fitted for twenty minutes
// with 2 Hz between stored points on overtone 3; the container's liquid-handler events.
struct PlotFnDFixture : ::testing::Test {
    EventLoop Loop;
    TXtals Xtals{4, 4};
    TLiqHndlrEventSeries Events;
    // Built after Xtals and Events; the destructor resets it first so it goes away while the
    // sensors and events still exist.
    std::unique_ptr<TfrmAcqPlotFnD> Plot = std::make_unique<TfrmAcqPlotFnD>(nullptr, &Loop);

    PlotFnDFixture() {
        // Every sensor and resonance starts included, so only a test that turns one off hides its
        // lines.
        for (std::int32_t x = 0; x < 4; ++x) {
            Xtals.Items(x).SetInclude(true);
            for (std::int32_t r = 0; r < 4; ++r)
                Xtals.Items(x).Resonances().Items(r).SetInclude(true);
        }
        // Resonance r is overtone n = 2r + 1, with 21 points over 0..20 minutes. F starts at n ×
        // 4.95 MHz and falls by plotFnDFallPerMinute[r] each minute, and D is (1 + 0.1n +
        // 0.04n·i)·1e-6. For r = 1 at i = 6, that gives F = 14,850,000 − 12 Hz.
        for (std::int32_t r = 0; r < 4; ++r) {
            TResSeries& s = Res(0, r).Series();
            s.SetXScale(1);
            const int n = 2 * r + 1;
            for (int i = 0; i <= 20; ++i)
                s.AddTimeFreqDis(i * plotFnDMinute, n * 4.95e6 - plotFnDFallPerMinute[r] * i, (1 + 0.1 * n + 0.04 * n * i) * 1e-6);
        }
        Plot->resize(700, 420);
    }
    ~PlotFnDFixture() override { Plot.reset(); }

    TResonance& Res(std::int32_t X, std::int32_t R) { return Xtals.Items(X).Resonances().Items(R); }
    TVtChartWidget& Chart() { return Plot->TheChart(); }
    // The replot updates coordToPixel, which PixelOf and the clicks depend on.
    void Refresh() {
        Plot->ForceRefresh();
        Loop.processPending();
        Chart().replot();
    }
    // The sensor is set before showing, and the refresh puts its lines on the chart.
    void ShowSensor0() {
        Plot->SetXtal(&Xtals.Items(0));
        Plot->show();
        Refresh();
    }
    // A pump event at 4 minutes and a rinse event at 12 minutes; the series is handed to the plot
    // only after both are added.
    void AddEvents() {
        Events.AddEvent(pellion::testing::LiqEvent(lpePump, 4 * plotFnDMinute, "Sample A"));
        Events.AddEvent(pellion::testing::LiqEvent(lpeRinse, 12 * plotFnDMinute, "Rinse"));
        Plot->SetLiqHndrEventsSeries(&Events);
    }
    bool OnChart(TLineSeries* Line) { return Line->ParentChart() == &Chart().Chart(); }
    // Rounds to the nearest pixel, which is why offset checks allow a fraction of a hertz.
    QPoint PixelOf(double X, double Y) {
        return QPoint(int(std::lround(Chart().xAxis->coordToPixel(X))), int(std::lround(Chart().yAxis->coordToPixel(Y))));
    }
};

} // namespace plotfnd_tests

using namespace plotfnd_tests;

// Before any sensor is set the plot is hidden, the chart background reads F0F0F0, and the
// compensated-F item stays hidden until ShowCompensatedFSwitch.
TEST_F(PlotFnDFixture, DefaultsOfTheView) {
    EXPECT_FALSE(Plot->isVisible());
    EXPECT_EQ(Plot->XInfoLabel(), "T");
    EXPECT_EQ(Plot->Y1InfoLabel(), "F");
    EXPECT_EQ(Plot->Y2InfoLabel(), "D");
    EXPECT_EQ(Chart().grab().toImage().pixelColor(1, 1), QColor(0xF0, 0xF0, 0xF0));
    EXPECT_FALSE(Plot->MenuItem("miShowCompensatedF").isVisible());
    Plot->ShowCompensatedFSwitch();
    EXPECT_TRUE(Plot->MenuItem("miShowCompensatedF").isVisible());
    // The menu's items in order, separators as empty names.
    QStringList names;
    for (QAction* a : Plot->PopupMenu().actions())
        names << (a->isSeparator() ? QString() : a->objectName());
    EXPECT_EQ(names, (QStringList{"miHideAllFnD", "miHideAllF", "miHideAlllD", "miShowAllFnD", "miShowAllF", "miShowAllD",
                                  "miShowCompensatedF", "miToggleAbsDValues", "", "miOffsetFandDToZeroAtCursor",
                                  "miResetOffsets", "", "miCurveTools", "", "miShowXGrid", "miShowYGrid", "", "miShowLiqHndlrEvents",
                                  "miShowLiqHndlrMarkerCaptions"}));
    EXPECT_EQ(Plot->MenuItem("miHideAllFnD").shortcut(), QKeySequence(Qt::Key_F3));
    EXPECT_EQ(Plot->MenuItem("miResetOffsets").shortcut(), QKeySequence(Qt::Key_F7));
    EXPECT_EQ(Plot->MenuItem("miCurveTools").shortcut(), QKeySequence(Qt::Key_F8));
    EXPECT_EQ(Plot->MenuItem("miCurveTools").text(), QStringLiteral("Curve tools..."));
}

// The plot accepts sensor indices only up to 7; index 8 throws this message and leaves no sensor
// set. The inner catch checks the text and rethrows so that EXPECT_THROW still sees the exception.
TEST_F(PlotFnDFixture, ANinthSensorIsRefused) {
    TXtals nine{9, 1};
    EXPECT_THROW(
        {
            try {
                Plot->SetXtal(&nine.Items(8));
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Unimplemented sensor index");
                throw;
            }
        },
        Exception);
    EXPECT_EQ(Plot->Xtal(), nullptr);
}

// Sensor index 3 becomes the one-based number 4 in the tag, title and background text, and setting
// it marks the plot dirty.
TEST_F(PlotFnDFixture, TheSensorNamesTheView) {
    Plot->SetXtal(&Xtals.Items(3));
    EXPECT_EQ(Plot->ActionTag(), 4);
    EXPECT_EQ(Plot->windowTitle(), QStringLiteral("Sensor 4"));
    EXPECT_EQ(Plot->BackgroundText(), "4");
    EXPECT_TRUE(Plot->ShowBackgroundText());
    EXPECT_TRUE(Plot->Dirty());
}

// The second sensor's lines replace the first's in chart and legend; the event line stays.
TEST_F(PlotFnDFixture, ASecondSensorLeavesNoLineOfTheFirst) {
    // Events are added before the first sensor, so the event line must survive the switch.
    AddEvents();
    ShowSensor0();
    ASSERT_TRUE(OnChart(Res(0, 1).Series().FreqSeries()));
    // Gives sensor 2 one point per overtone so its lines have data to plot.
    for (std::int32_t r = 0; r < 4; ++r)
        Res(1, r).Series().AddTimeFreqDis(0.001, 5e6, 1e-6);
    Plot->SetXtal(&Xtals.Items(1));
    Refresh();
    TLineSeries* eventLine = Events.SeriesList().Items(0);
    EXPECT_TRUE(OnChart(eventLine));
    for (std::int32_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        TResSeries& old = Res(0, r).Series();
        EXPECT_FALSE(OnChart(old.FreqSeries()));
        EXPECT_FALSE(OnChart(old.DisSeries()));
        EXPECT_EQ(Chart().LegendItemOf(old.FreqSeries()), nullptr);
        EXPECT_EQ(old.Chart(), nullptr);
    }
    EXPECT_TRUE(OnChart(Res(1, 1).Series().FreqSeries()));
    EXPECT_EQ(Plot->FastVtSeries().Count(), 4);
}

// With only the fundamental included, DeselectFundamental leaves it active. Once overtones 3 and 5
// are included as well, it turns off both the fundamental's F and D lines and leaves the overtone
// lines active.
TEST_F(PlotFnDFixture, DeselectFundamentalOnlyWithOvertones) {
    ShowSensor0();
    for (std::int32_t r = 1; r < 4; ++r)
        Res(0, r).SetInclude(false);
    Plot->DeselectFundamental();
    EXPECT_TRUE(Res(0, 0).Series().FreqSeries()->Active());
    EXPECT_TRUE(Res(0, 0).Series().DisSeries()->Active());
    Res(0, 1).SetInclude(true);
    Res(0, 2).SetInclude(true);
    Plot->DeselectFundamental();
    EXPECT_FALSE(Res(0, 0).Series().FreqSeries()->Active());
    EXPECT_FALSE(Res(0, 0).Series().DisSeries()->Active());
    EXPECT_TRUE(Res(0, 1).Series().FreqSeries()->Active());
}

// Each condition is broken alone and then restored before the next one: no sensor, hidden in the
// form, sensor excluded, and no included overtone.
TEST_F(PlotFnDFixture, IncludedNeedsASensorIncludedShownWithAnOvertone) {
    EXPECT_FALSE(Plot->GetIncluded());
    Plot->SetXtal(&Xtals.Items(0));
    EXPECT_TRUE(Plot->GetIncluded());
    Plot->SetHideXtalInForm(true);
    EXPECT_FALSE(Plot->GetIncluded());
    Plot->SetHideXtalInForm(false);
    Xtals.Items(0).SetInclude(false);
    EXPECT_FALSE(Plot->GetIncluded());
    Xtals.Items(0).SetInclude(true);
    for (std::int32_t r = 0; r < 4; ++r)
        Res(0, r).SetInclude(false);
    EXPECT_FALSE(Plot->GetIncluded());
}

// A press, a move of (60, 30) with the right button held and a release make a pan, which opens no
// menu.
TEST_F(PlotFnDFixture, RightClickOpensTheMenuButNotAfterAPan) {
    ShowSensor0();
    const QPoint middle = Chart().axisRect()->rect().center();
    QTest::mouseClick(&Chart(), Qt::RightButton, {}, middle);
    EXPECT_TRUE(Plot->PopupMenu().isVisible());
    Plot->PopupMenu().hide();
    QTest::mousePress(&Chart(), Qt::RightButton, {}, middle);
    QMouseEvent move(QEvent::MouseMove, middle + QPoint(60, 30), Chart().mapToGlobal(middle + QPoint(60, 30)),
                     Qt::NoButton, Qt::RightButton, {});
    QApplication::sendEvent(&Chart(), &move);
    QTest::mouseRelease(&Chart(), Qt::RightButton, {}, middle + QPoint(60, 30));
    EXPECT_FALSE(Plot->PopupMenu().isVisible());
    // The next plain right click opens it again.
    QTest::mouseClick(&Chart(), Qt::RightButton, {}, middle);
    EXPECT_TRUE(Plot->PopupMenu().isVisible());
    Plot->PopupMenu().hide();
}

// Without an events series both event items stay hidden. After events are added with markers off,
// the events item shows and offers to show them, while the caption item stays hidden. Grid items
// name the action a trigger would perform; triggering the events item shows them and reveals the
// caption item.
TEST_F(PlotFnDFixture, EventItemsFollowTheEventsAndTheGridCaptionsTheGrids) {
    ShowSensor0();
    const QPoint middle = Chart().axisRect()->rect().center();
    QTest::mouseClick(&Chart(), Qt::RightButton, {}, middle);
    EXPECT_FALSE(Plot->MenuItem("miShowLiqHndlrEvents").isVisible());  // a one-sensor container has none
    EXPECT_FALSE(Plot->MenuItem("miShowLiqHndlrMarkerCaptions").isVisible());
    Plot->PopupMenu().hide();
    AddEvents();
    Plot->SetShowXGrid(false);
    Plot->SetShowYGrid(true);
    Plot->SetShowLiqHndlrEventMarkers(false);
    QTest::mouseClick(&Chart(), Qt::RightButton, {}, middle);
    EXPECT_TRUE(Plot->MenuItem("miShowLiqHndlrEvents").isVisible());
    EXPECT_EQ(Plot->MenuItem("miShowLiqHndlrEvents").text(), QStringLiteral("Show liquid handler events"));
    EXPECT_FALSE(Plot->MenuItem("miShowLiqHndlrMarkerCaptions").isVisible());
    EXPECT_EQ(Plot->MenuItem("miShowXGrid").text(), QStringLiteral("Show X grid"));
    EXPECT_EQ(Plot->MenuItem("miShowYGrid").text(), QStringLiteral("Hide Y grid"));
    Plot->PopupMenu().hide();
    Plot->MenuItem("miShowLiqHndlrEvents").trigger();
    Plot->MenuItem("miShowXGrid").trigger();
    EXPECT_TRUE(Events.GetVisible());
    EXPECT_TRUE(Chart().xAxis->grid()->visible());
    QTest::mouseClick(&Chart(), Qt::RightButton, {}, middle);
    EXPECT_TRUE(Plot->MenuItem("miShowLiqHndlrMarkerCaptions").isVisible());
    EXPECT_EQ(Plot->MenuItem("miShowXGrid").text(), QStringLiteral("Hide X grid"));
    Plot->PopupMenu().hide();
    Plot->MenuItem("miShowLiqHndlrMarkerCaptions").trigger();
    EXPECT_EQ(Events.ShowMarkerText(), true);
    EXPECT_TRUE(Plot->ShowLiqHndlrEventMarkerCaptions());
}

TEST_F(PlotFnDFixture, CompensatedFrequencyAndBack) {
    // Sensor 2's overtone 3 with pressure 2 and five points, so it has data for the compensated
    // line.
    TResSeries& s = Res(1, 1).Series();
    s.SetXScale(1);
    s.SetactualPressure(2);
    for (int i = 0; i < 5; ++i)
        s.AddTimeFreqDis(i * plotFnDMinute, 1.5e7 - i, 1e-6 * i);
    Plot->SetXtal(&Xtals.Items(1));
    Plot->ShowCompensatedFSwitch();
    Plot->show();
    Refresh();
    QAction& item = Plot->MenuItem("miShowCompensatedF");
    item.trigger();
    Refresh();
    EXPECT_EQ(item.text(), QStringLiteral("Switch to &acquaired F"));
    QCPGraph* f = Chart().GraphOf(s.GetY3Series(0));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name(), QStringLiteral("Fcomp3"));
    ASSERT_GT(f->dataCount(), 0);
    // The expectation takes 5.3 × pressure 2 × overtone 3 = 31.8 Hz off the first value of 1.5e7,
    // then subtracts the F offset.
    EXPECT_NEAR(f->data()->at(0)->value, 1.5e7 - 5.3 * 2 * 3 - s.FOffset(), 1e-6);
    // D stays after F in the legend.
    auto* fItem = Chart().LegendItemOf(s.GetY3Series(0));
    auto* dItem = Chart().LegendItemOf(s.DisSeries());
    ASSERT_TRUE(fItem && dItem);
    int fIndex = -1, dIndex = -1;
    for (int i = 0; i < Chart().legend->itemCount(); ++i) {
        if (Chart().legend->item(i) == fItem)
            fIndex = i;
        if (Chart().legend->item(i) == dItem)
            dIndex = i;
    }
    EXPECT_GE(fIndex, 0);
    EXPECT_EQ(dIndex, fIndex + 1);
    // The line items reach the compensated F while it shows.
    Plot->MenuItem("miHideAllF").trigger();
    EXPECT_FALSE(s.GetY3Series(0)->Active());
    EXPECT_TRUE(s.DisSeries()->Active());
    Plot->MenuItem("miShowAllF").trigger();
    EXPECT_TRUE(s.GetY3Series(0)->Active());
    // Switching back restores the acquired F line under the name "F3" and resets the menu text.
    item.trigger();
    Refresh();
    EXPECT_EQ(item.text(), QStringLiteral("Switch to pressure &compensated F"));
    QCPGraph* plain = Chart().GraphOf(s.FreqSeries());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->name(), QStringLiteral("F3"));
}

// Each included resonance gets its own offset: the F value halfway between the two stored points.
TEST_F(PlotFnDFixture, AClickOnALineOffsetsWhileTheDialogShows) {
    ShowSensor0();
    const double x = 6.5 * plotFnDMinute;
    TResSeries& third = Res(0, 1).Series();
    // Without the dialog a click changes nothing.
    QCPGraph* g = Chart().GraphOf(third.FreqSeries());
    ASSERT_NE(g, nullptr);
    // Halfway between stored points 6 and 7 of the shown F, that is, on the line at 6.5 minutes.
    const double fShown = g->data()->at(6)->value / 2 + g->data()->at(7)->value / 2;
    const QPoint at = PixelOf(x, fShown);
    const double firstOffset = third.FOffset();  // the lines start relative to their first value
    QTest::mouseClick(&Chart(), Qt::LeftButton, {}, at);
    EXPECT_EQ(third.FOffset(), firstOffset);
    Plot->MenuItem("miOffsetFandDToZeroAtCursor").trigger();
    ASSERT_NE(Plot->OffsetDialog(), nullptr);
    EXPECT_TRUE(Plot->OffsetDialog()->isVisible());
    // While the dialog shows, a click on the line sets the offsets of every included resonance and
    // closes the dialog.
    QTest::mouseClick(&Chart(), Qt::LeftButton, {}, at);
    EXPECT_EQ(Plot->OffsetDialog(), nullptr);
    // The expectation uses the X that the clicked pixel maps back to, not exactly 6.5 minutes,
    // because PixelOf rounded it.
    const double xAt = Chart().xAxis->pixelToCoord(at.x());
    for (std::int32_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const int n = 2 * r + 1;
        // The fixture's own F formula evaluated at the clicked time, in minutes.
        const double expected = n * 4.95e6 - plotFnDFallPerMinute[r] * (xAt / plotFnDMinute);
        EXPECT_NEAR(Res(0, r).Series().FOffset(), expected, 1e-3);
    }
    // Halfway between 3 x 4.95 MHz - 12 Hz and - 14 Hz, within a pixel's rounding.
    EXPECT_NEAR(third.FOffset(), 3 * 4.95e6 - 13, 0.25);
    // ResetOffsets returns F to the offset of its first value.
    Plot->ResetOffsets();
    EXPECT_EQ(third.FOffset(), firstOffset);
}

// A second trigger reuses the open dialog. Cancel deletes it through deferred deletion, so those
// events are flushed before the pointer is checked.
TEST_F(PlotFnDFixture, F6BringsAnOpenDialogToTheFront) {
    ShowSensor0();
    Plot->MenuItem("miOffsetFandDToZeroAtCursor").trigger();
    TfrmOffsetFnD* first = Plot->OffsetDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Offset F and D"));
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(first->CancelButton().text(), QStringLiteral("Cancel"));
    EXPECT_EQ(first->CancelButton().toolTip(), QStringLiteral("Cancel this operation."));
    Plot->MenuItem("miOffsetFandDToZeroAtCursor").trigger();
    EXPECT_EQ(Plot->OffsetDialog(), first);
    QTest::mouseClick(&first->CancelButton(), Qt::LeftButton);
    Loop.processPending();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Plot->OffsetDialog(), nullptr);
}

TEST_F(PlotFnDFixture, LineItemsAndShortcutsSwitchExactlyTheirLines) {
    ShowSensor0();
    // The window must be active and the chart focused, or the F-key shortcuts do not reach the
    // plot.
    Plot->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Plot.get()));
    Chart().setFocus();
    auto allF = [&](bool On) {
        for (std::int32_t r = 0; r < 4; ++r)
            if (Res(0, r).Series().FreqSeries()->Active() != On)
                return false;
        return true;
    };
    auto allD = [&](bool On) {
        for (std::int32_t r = 0; r < 4; ++r)
            if (Res(0, r).Series().DisSeries()->Active() != On)
                return false;
        return true;
    };
    QTest::keyClick(&Chart(), Qt::Key_F3);
    EXPECT_TRUE(allF(false) && allD(false));
    Plot->MenuItem("miShowAllF").trigger();
    EXPECT_TRUE(allF(true) && allD(false));
    Plot->MenuItem("miShowAllD").trigger();
    Plot->MenuItem("miHideAllF").trigger();
    EXPECT_TRUE(allF(false) && allD(true));
    Plot->MenuItem("miHideAlllD").trigger();
    EXPECT_TRUE(allF(false) && allD(false));
    QTest::keyClick(&Chart(), Qt::Key_F4);
    EXPECT_TRUE(allF(true) && allD(true));
    // F5: absolute D and back to the first D value.
    TResSeries& third = Res(0, 1).Series();
    // The first F5 sets the D offset to 0, giving absolute D; the second returns it to the first
    // acquired D value.
    QTest::keyClick(&Chart(), Qt::Key_F5);
    EXPECT_EQ(third.DOffset(), 0);
    QTest::keyClick(&Chart(), Qt::Key_F5);
    EXPECT_DOUBLE_EQ(third.DOffset(), third.AcqDis()[0]);
}

// The event marks keep their own time offset.
TEST_F(PlotFnDFixture, TimeOffsetMovesEveryIncludedLine) {
    // Overtone 7 is excluded, so its X offset stays 0, and the event series keeps its own offset.
    AddEvents();
    ShowSensor0();
    Res(0, 3).SetInclude(false);
    const double eventsBefore = Events.TimeOffset();
    Plot->SetTimeOffset(2 * plotFnDMinute);
    for (std::int32_t r = 0; r < 3; ++r)
        EXPECT_DOUBLE_EQ(Res(0, r).Series().XOffset(), 2 * plotFnDMinute);
    EXPECT_EQ(Res(0, 3).Series().XOffset(), 0);
    EXPECT_EQ(Events.TimeOffset(), eventsBefore);
}

// F within a few tenths of a hertz of its start: the left axis is the data with the plot's
// 10 Hz margin at both ends, not the widget's default top of 5 that lies within the margin.
TEST_F(PlotFnDFixture, TheFrequencyAxisStartsFromTheData) {
    for (std::int32_t r = 0; r < 4; ++r) {
        TResSeries& s = Res(1, r).Series();
        s.SetXScale(1);
        const int n = 2 * r + 1;
        for (int i = 0; i <= 20; ++i)
            s.AddTimeFreqDis(i * plotFnDMinute, n * 4.95e6 + 0.3 * std::sin(i), (1 + 0.1 * n) * 1e-6);
    }
    Plot->SetXtal(&Xtals.Items(1));
    Plot->show();
    Refresh();
    // Lines start relative to their first value, so F wobbles ±0.3 Hz around 0 and the axis has to
    // reach past ±10.
    const QCPRange f = Chart().yAxis->range();
    EXPECT_GT(f.upper, 10);
    EXPECT_LT(f.lower, -10);
    EXPECT_NEAR(f.upper - f.lower, 20.6, 0.61);  // the data's few tenths and twice the margin
}

// Writes three pictures: the plot with event markers and captions, the plot with its popup menu
// drawn where it opened, and the plot with the offset dialog centred on it.
TEST_F(PlotFnDFixture, PicturesOfPlotMenuAndDialog) {
    AddEvents();
    Plot->SetShowLiqHndlrEventMarkers(true);
    Plot->SetShowLiqHndlrEventMarkerCaptions(true);
    ShowSensor0();
    Refresh();
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*Plot, QStringLiteral("AcqPlotFnD")).isEmpty());
    const QPoint nearTop = Chart().axisRect()->rect().topLeft() + QPoint(150, 10);
    QTest::mouseClick(&Chart(), Qt::RightButton, {}, nearTop);
    ASSERT_TRUE(Plot->PopupMenu().isVisible());
    // The menu over the plot where it opened.
    const QPixmap menu = Plot->PopupMenu().grab();
    const QPoint menuAt = Chart().mapTo(Plot.get(), nearTop);
    // The canvas grows taller when the menu reaches below the plot.
    QPixmap withMenu(Plot->width(), std::max(Plot->height(), menuAt.y() + menu.height()));
    withMenu.fill(Qt::white);
    {
        QPainter painter(&withMenu);
        painter.drawPixmap(0, 0, Plot->grab());
        painter.drawPixmap(menuAt, menu);
    }
    QLabel menuPicture;
    menuPicture.setPixmap(withMenu);
    menuPicture.setFixedSize(withMenu.size());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(menuPicture, QStringLiteral("AcqPlotFnDMenu")).isEmpty());
    Plot->PopupMenu().hide();
    Plot->MenuItem("miOffsetFandDToZeroAtCursor").trigger();
    ASSERT_NE(Plot->OffsetDialog(), nullptr);
    QPixmap withDialog = Plot->grab();
    {
        QPainter painter(&withDialog);
        const QPixmap dialog = Plot->OffsetDialog()->grab();
        // Draws the dialog centred on the plot's picture.
        painter.drawPixmap((withDialog.width() - dialog.width()) / 2, (withDialog.height() - dialog.height()) / 2, dialog);
    }
    QLabel dialogPicture;
    dialogPicture.setPixmap(withDialog);
    dialogPicture.setFixedSize(withDialog.size());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialogPicture, QStringLiteral("OffsetFnD")).isEmpty());
}
