/*
 * Tests the acquisition data window against a measurement container that the fixture fills before
 * the window opens. The window is created on a fake clock and a test-owned event loop, so each
 * test posts messages, pumps the loop and delivers refresh-timer ticks itself. The tests check the
 * views and actions the window creates and how views are arranged in the chart panel. They also
 * cover visibility toggles, captions across ticks, saving and exporting through scripted prompts,
 * swapping and releasing the container, and whether MDI placement and tiling keep plots readable.
 * Several layouts are grabbed to PNG files, and each window is released before it is reset.
 */
#include "acquisition/ui/datawindow/FAcqDataCntnrPx.h"

#include "acquisition/control/datawindow/UAcqDataCntnrMessages.h"
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/control/datawindow/UAcqChartsLayout.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/datawindow/FAcqPlotFnD.h"
#include "acquisition/ui/datawindow/FAcqPlotTemperatures.h"
#include "acquisition/ui/datawindow/FAcqShowAbsoluteFnDs.h"
#include "acquisition/ui/datawindow/FExportGridDataDialog.h"
#include "acquisition/ui/datawindow/FNotesEditor.h"
#include "common/UCmnUtil.h"
#include "testing/AcqDataCntnrFill.h"
#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace pellion;

namespace datawindow_tests {

using pellion::testing::CommitFnDLaps;
using pellion::testing::FillAllSensors;
using pellion::testing::GrabWidgetToPng;
using pellion::testing::TCurrentAcqDataCntnrScope;
using pellion::testing::TFakeDesktop;
using pellion::testing::TScriptedUserPrompts;

// Times are in days, so one minute is 1/1440; start + i * Minute puts sample i at minute i, and i
// = 20 ends 20 minutes after the start.
constexpr double Minute = 1.0 / 1440;

// A four-sensor measurement of 20 minutes (three overtones per sensor), its chamber
// temperatures and a line of notes, in a window on a fake clock whose ticks the test delivers.
class DataWindow : public ::testing::Test {
protected:
    DataWindow() {
        // The start time is set first so that the sensor fills and the temperature timestamps
        // below share the same origin.
        C().SetAcqStartTime(46000.5);
        FillAllSensors(C(), 3, 21, 60);
        // The loop runs from 0 to 20 inclusive, giving 21 samples that span the 20 minutes.
        for (int i = 0; i <= 20; ++i) {
            const double t = 46000.5 + i * Minute;
            C().SetTemperatureSeries().AddSetTemperature(t, 25, true);
            // The set point stays at 25 while the actual temperature rises 0.02 per minute, from
            // 24.6 at i = 0 to 25.0 at i = 20.
            C().ActTemperatureSeries().AddActTemperature(t, 24.6 + 0.02 * i);
        }
        C().Notes().AddHeader("Buffer from 0:00, sample A from 5:00", false);
    }
    ~DataWindow() override {
        // Release comes before reset so that the container drops its link to the form and takes
        // its notes back, as ReleaseGivesTheNotesBack checks; the DeferredDelete pass then runs
        // pending deleteLater calls, so the widgets are gone before the loop, clock and scope
        // members are destroyed.
        if (FWindow)
            FWindow->Release();
        FWindow.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TAcqDataContainer& C() { return *FScope.Container; }
    TfrmAcqDataCntnr& W() { return *FWindow; }
    // With an Area the window becomes an MDI sub-window, which the area shows; without one it is
    // shown on its own. The 900 x 640 size gives the chart panel the height above 300 that the
    // layout test asserts.
    void Open(QMdiArea* Area = nullptr) {
        FWindow = CreateAcqDataCntnrForm(FScope.Container, Area, &FLoop, FFake);
        FWindow->resize(900, 640);
        if (!Area)
            FWindow->show();
        Pump();
    }
    // Everything queued now and what that queues (the views' refreshes).
    void Pump() {
        // Runs at most five rounds and stops early once a round handles nothing. Each round runs
        // what the previous round queued, such as refreshes posted by refreshes, and the bound
        // keeps a view that keeps reposting from hanging the test.
        for (int i = 0; i < 5 && FLoop.processPending() > 0; ++i) {
        }
    }
    // One period of the refresh timer, delivered.
    void Tick() {
        // The first wait makes sure the refresh timer is already sleeping on the fake clock before
        // time moves, so the advance fires it exactly once. The second wait makes sure it has
        // rearmed, so the next Tick finds it ready. A failed ASSERT leaves only this helper, not
        // the test.
        ASSERT_TRUE(FFake.waitForSleepers(1));
        FFake.advance(TfrmAcqDataCntnr::RefreshIntervalMs);
        ASSERT_TRUE(FFake.waitForSleepers(1));
        Pump();
    }
    // Geometry of the Index-th visible view in the chart panel's coordinates; at() throws when
    // Index is past the visible views.
    QRect Place(int Index) const { return FWindow->VisibleCharts().at(std::size_t(Index))->geometry(); }
    QAction& Act(const char* Name) const {
        // Looks the action up by object name; a failed lookup reports that name.
        QAction* a = FWindow->Action(Name);
        EXPECT_NE(a, nullptr) << Name;
        return *a;
    }
    std::string Text(const char* Name) const { return Act(Name).text().toStdString(); }
    // Views that are not plots, such as the notes and the table, count as having no bevel.
    static bool HasBevel(TfrmAcqFormChild* View) {
        auto* plot = dynamic_cast<TfrmAcqPlotChild*>(View);
        return plot && plot->Bevel().frameShape() != QFrame::NoFrame;
    }

    // Members are destroyed in reverse order: the window goes first and the fake clock last, after
    // the scoped clock and the loop that refer to it.
    FakeClock FFake;
    ScopedClock FUseFake{FFake};  // the acquisition's stop watch counts on it too
    EventLoop FLoop{FFake};
    TCurrentAcqDataCntnrScope FScope;
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
    std::shared_ptr<TfrmAcqDataCntnr> FWindow;
};

// The program shutting down for the life of the object.
struct TShuttingDown {
    // Sets the global flag for this scope only; the destructor clears it even when an expectation
    // inside the scope fails, so later tests never start with the flag set.
    TShuttingDown() { ApplicationShuttingDown = true; }
    ~TShuttingDown() { ApplicationShuttingDown = false; }
};

} // namespace datawindow_tests

using namespace datawindow_tests;

TEST_F(DataWindow, AWindowOfTheContainerWithItsControls) {
    Open();
    // Opening links the container and the form in both directions.
    EXPECT_EQ(C().Form(), FWindow);
    EXPECT_EQ(W().windowTitle(), QStringLiteral("f and D acquisition data"));
    EXPECT_EQ(W().minimumSize(), QSize(200, 200));
    EXPECT_EQ(W().palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
    // Views in creation order; the table of absolute values waits to be asked for.
    const std::vector<TfrmAcqFormChild*> all = W().AllCharts();
    // Seven views exist, but only six are visible because the absolute-values table stays hidden
    // until aShowFD asks for it.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0], W().NotesForm());
    EXPECT_EQ(all[1], W().TemperatureChart());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(all[std::size_t(2 + i)], W().XtalCharts()[std::size_t(i)]);
    EXPECT_EQ(all[6], W().AbsFDTable());
    EXPECT_EQ(W().VisibleCharts().size(), 6u);
    EXPECT_EQ(W().XtalCharts()[2]->Xtal(), &C().Xtals().Items(2));
    EXPECT_EQ(W().AbsFDTable()->Xtals(), &C().Xtals());
    EXPECT_EQ(W().TemperatureChart()->ActTemperatures(), &C().ActTemperatureSeries());
    EXPECT_TRUE(C().Notes().HasForm());
    EXPECT_NE(W().NotesForm()->ContentLines(), TStringArray{});
    // The four sensors of a four-sensor chamber mark the liquid handler's events.
    EXPECT_NE(W().XtalCharts()[0]->LiqHndlrEventSeries(), nullptr);
    // Fundamental deselected by the user option's default.
    EXPECT_FALSE(C().Xtals().Items(0).Resonances().Items(0).Series().DisSeries()->Active());

    // The three cursor panels are 100 wide and the information panel is 50; all four start empty.
    const int widths[] = {100, 100, 100, 50};
    const char* hints[] = {"Time position of the cursor in the plot", "Frequency position of the cursor in the plot",
                           "Dissipation position of the cursor in the plot", "Information panel"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(W().StatusPanel(i).width(), widths[i]);
        EXPECT_EQ(W().StatusPanel(i).toolTip().toStdString(), hints[i]);
        EXPECT_EQ(W().StatusPanel(i).text(), QString());
    }
    EXPECT_EQ(W().sbMouseChartPosition().toolTip(), QStringLiteral("Messages"));
    EXPECT_FALSE(Act("aShowTimeStapEditor").isVisible());
    EXPECT_EQ(Text("aShowTimeStapEditor"), "Show time stap editor");
    EXPECT_EQ(Text("aShowFD"), "Show Absolute f and D values");
    // The refresh timer stays off until SetupFormForAcquisition starts it.
    EXPECT_FALSE(W().RefreshTimerEnabled());
}

// Six views sit in two rows of three, each with a bevel; the table makes seven: 2, 2 and 3.
TEST_F(DataWindow, SevenViewsSitInRowsOfTwoTwoAndThree) {
    Open();
    const int w = W().pnlCharts().width();
    const int h = W().pnlCharts().height();
    ASSERT_GT(h, 300);
    // Triggering aShowFD makes the table visible, which is the seventh view and moves the layout
    // from two rows of three to rows of 2, 2 and 3.
    Act("aShowFD").trigger();
    ASSERT_EQ(W().VisibleCharts().size(), 7u);
    // The panel height splits into three equal rows. For example, a panel 600 high gives rows at y
    // = 0, 200 and 400, and the views in the third row are w / 3 wide.
    const int row = h / 3;
    const QRect expected[] = {{0, 0, w / 2, row},           {w / 2, 0, w / 2, row},
                              {0, row, w / 2, row},         {w / 2, row, w / 2, row},
                              {0, 2 * row, w / 3, row},     {w / 3, 2 * row, w / 3, row},
                              {2 * w / 3, 2 * row, w / 3, row}};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Place(i), expected[i]);
        EXPECT_TRUE(W().VisibleCharts()[std::size_t(i)]->isVisible());
    }
    EXPECT_EQ(W().VisibleCharts()[6], W().AbsFDTable());
    EXPECT_TRUE(HasBevel(W().XtalCharts()[0]));
    EXPECT_EQ(Text("aShowFD"), "Hide Absolute f and D values");
    EXPECT_TRUE(Act("aShowFD").isChecked());

    // A bigger window arranges again.
    W().resize(1200, 800);
    EXPECT_EQ(Place(6).width(), W().pnlCharts().width() / 3);
    EXPECT_EQ(Place(6).height(), W().pnlCharts().height() / 3);
}

// A double click on a plot leaves it alone in the panel, without a bevel; the actions bring the
// others back one by one.
TEST_F(DataWindow, DoubleClickShowsOnlyThatPlotAndTheActionsBringTheOthersBack) {
    Open();
    TfrmAcqPlotFnD* sensor2 = W().XtalCharts()[1];
    // The double click lands in the centre of the plot's axis rectangle, inside the plot area.
    const QRect plot = sensor2->TheChart().axisRect()->rect();
    QTest::mouseDClick(&sensor2->TheChart(), Qt::LeftButton, {}, plot.center());
    ASSERT_EQ(W().VisibleCharts(), std::vector<TfrmAcqFormChild*>{sensor2});
    // The single remaining view fills the whole chart panel.
    EXPECT_EQ(sensor2->geometry(), W().pnlCharts().rect());
    EXPECT_FALSE(HasBevel(sensor2));
    EXPECT_FALSE(W().NotesForm()->isVisible());
    EXPECT_EQ(Text("aShowNotes"), "Show Acquisition notes");
    EXPECT_FALSE(Act("aShowNotes").isChecked());
    EXPECT_EQ(Text("aShowX2"), "Hide Sensor 2");
    EXPECT_TRUE(Act("aShowX2").isChecked());

    struct Step { const char* action; std::size_t visible; const char* caption; };
    // Each action shows one more view and flips its own caption to Hide and its check mark on.
    const Step steps[] = {{"aShowNotes", 2, "Hide Acquisition notes"},
                          {"aShowTemperature", 3, "Hide Chamber temperature"},
                          {"aShowX1", 4, "Hide Sensor 1"},
                          {"aShowX4", 5, "Hide Sensor 4"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action);
        Act(s.action).trigger();
        EXPECT_EQ(W().VisibleCharts().size(), s.visible);
        EXPECT_EQ(Text(s.action), s.caption);
        EXPECT_TRUE(Act(s.action).isChecked());
    }
    EXPECT_EQ(W().VisibleCharts().front(), W().NotesForm());  // creation order, not the order of asking
    EXPECT_TRUE(HasBevel(sensor2));
    Act("aShowX2").trigger();
    EXPECT_FALSE(sensor2->isVisible());
    EXPECT_EQ(Text("aShowX2"), "Show Sensor 2");
}

// Excluding every resonance of sensor 4 leaves it no data, so five views stay visible: the notes,
// the temperature and three sensor plots.
TEST_F(DataWindow, ASensorWithoutOvertonesHasNoViewNorAction) {
    for (std::int32_t r = 0; r < C().Xtals().NumOfResPerXtal(); ++r)
        C().Xtals().Items(3).Resonances().Items(r).SetInclude(false);
    Open();
    EXPECT_EQ(W().VisibleCharts().size(), 5u);
    EXPECT_FALSE(Act("aShowX4").isVisible());
    EXPECT_TRUE(Act("aShowX3").isVisible());
    EXPECT_FALSE(W().XtalCharts()[3]->isVisible());

    // A search that found its overtone arranges the views again once it ends.
    C().Xtals().Items(3).Resonances().Items(1).SetInclude(true);
    // Stopping the search posts the re-arrangement, so sensor 4 only appears after the loop is
    // pumped.
    W().SetFindFandDStarting();
    W().SetFindFandDStopping();
    EXPECT_FALSE(W().XtalCharts()[3]->isVisible());
    Pump();
    EXPECT_TRUE(W().XtalCharts()[3]->isVisible());
    EXPECT_TRUE(Act("aShowX4").isVisible());
    EXPECT_EQ(W().VisibleCharts().size(), 6u);
}

// Slope adjustment needs both the user's option and the sensors' permission; the fundamental
// stays when the user asks so.
TEST_F(DataWindow, TheUserOptionsDecideSlopeAdjustmentAndTheFundamental) {
    struct TOptions {
        // The user options exist only while this loop runs and are freed at its end.
        TOptions() { CreateUserOptions(); }
        ~TOptions() { FreeUserOptions(); }
    } options;
    struct Case { bool option, sensors, fundamentalOff; };
    for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, true}, Case{false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.option << c.sensors << c.fundamentalOff);
        UserOptions->AllowSlopeAdjust = c.option;
        UserOptions->DeselectFundamental = c.fundamentalOff;
        C().Xtals().SetAllowSlopeAdjust(c.sensors);
        // The fundamental's dissipation series is reactivated for every case, so each Open shows
        // the effect of DeselectFundamental afresh.
        for (std::int32_t x = 0; x < C().Xtals().Count(); ++x)
            C().Xtals().Items(x).Resonances().Items(0).Series().DisSeries()->SetActive(true);
        Open();
        for (TfrmAcqPlotFnD* plot : W().XtalCharts()) {
            // Slope adjustment needs both the user's option and the sensors' permission; of the
            // four cases, only true/true allows it.
            EXPECT_EQ(plot->AllowSlopeAdjust(), c.option && c.sensors);
            EXPECT_EQ(plot->Xtal()->Resonances().Items(0).Series().DisSeries()->Active(), !c.fundamentalOff);
        }
        // The window is released and dropped before the next case opens a new one over the same
        // container.
        FWindow->Release();
        FWindow.reset();
    }
}

TEST_F(DataWindow, TheStatusBarReadsThePlotUnderTheMouse) {
    Open();
    TfrmAcqPlotFnD* sensor1 = W().XtalCharts()[0];
    QCustomPlot& chart = sensor1->TheChart();
    const QPoint at = chart.axisRect()->rect().center();
    // A synthetic mouse move is sent straight to the chart, without a real cursor, at the centre
    // of the plot area.
    QMouseEvent move(QEvent::MouseMove, at, chart.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&chart, &move);
    EXPECT_FALSE(W().StatusPanel(0).text().isEmpty());
    EXPECT_TRUE(W().StatusPanel(1).text().startsWith(QStringLiteral("F")));
    EXPECT_TRUE(W().StatusPanel(2).text().startsWith(QStringLiteral("D")));
}

TEST_F(DataWindow, TicksShowTheElapsedTimeAndBlinkWhileSearching) {
    Open();
    THighPerformanceStopWatch acqTimer;
    W().SetupFormForAcquisition("Measurement 3", acqTimer);
    EXPECT_TRUE(W().RefreshTimerEnabled());
    // The container's start time is taken from the stop watch passed in.
    EXPECT_EQ(C().AcqStartTime(), acqTimer.StartTime());
    for (int i = 0; i < 4; ++i)
        Tick();
    EXPECT_EQ(W().Caption(), "Measurement 3 Elapsed time: 0:02");

    W().SetFindFandDStarting();
    std::vector<std::string> captions;
    // While a search runs, successive ticks alternate the caption between showing and hiding the
    // search text.
    for (int i = 0; i < 4; ++i) {
        Tick();
        captions.push_back(W().Caption());
    }
    // Half seconds round up: 2.5 s reads 0:03.
    const std::vector<std::string> expected{"Measurement 3 Elapsed time: 0:03  Finding resonance. Please wait....",
                                            "Measurement 3 Elapsed time: 0:03",
                                            "Measurement 3 Elapsed time: 0:04  Finding resonance. Please wait....",
                                            "Measurement 3 Elapsed time: 0:04"};
    EXPECT_EQ(captions, expected);
    W().SetFindFandDStopping();
    Tick();
    Tick();
    EXPECT_EQ(W().Caption(), "Measurement 3 Elapsed time: 0:05");

    // Stopping turns the timer off and drops the elapsed time from the caption.
    W().AcquisitionStopped();
    EXPECT_FALSE(W().RefreshTimerEnabled());
    EXPECT_EQ(W().Caption(), "Measurement 3");
}

// A tick refreshes only the views whose data changed; none at all while the program ends.
TEST_F(DataWindow, ATickRefreshesOnlyDirtyViewsAndNothingWhileShuttingDown) {
    Open();
    std::vector<int> replots(W().XtalCharts().size(), 0);
    for (std::size_t i = 0; i < replots.size(); ++i)
        QObject::connect(&W().XtalCharts()[i]->TheChart(), &QCustomPlot::afterReplot, [&replots, i] { ++replots[i]; });
    THighPerformanceStopWatch acqTimer;
    W().SetupFormForAcquisition("M", acqTimer);
    // The first tick may replot fresh views, so the counts are reset after it and only the second
    // tick is measured.
    Tick();
    std::fill(replots.begin(), replots.end(), 0);
    Tick();
    EXPECT_EQ(replots, (std::vector<int>{0, 0, 0, 0}));

    // New laps on sensor 2's second overtone make only that view dirty, and the next tick replots
    // just that view.
    CommitFnDLaps(C().Xtals().Items(1).Resonances().Items(1), 21, 1, C().AcqStartTime(), 60);
    EXPECT_TRUE(W().XtalCharts()[1]->Dirty());
    Tick();
    EXPECT_EQ(replots, (std::vector<int>{0, 1, 0, 0}));
    EXPECT_FALSE(W().XtalCharts()[1]->Dirty());

    CommitFnDLaps(C().Xtals().Items(2).Resonances().Items(1), 21, 1, C().AcqStartTime(), 60);
    const std::string before = W().Caption();
    {
        // Ticks during shutdown neither replot nor update the caption, and sensor 3's view stays
        // dirty.
        TShuttingDown ending;
        Tick();
        Tick();
    }
    EXPECT_EQ(replots, (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(W().Caption(), before);
    EXPECT_TRUE(W().XtalCharts()[2]->Dirty());
}

TEST_F(DataWindow, SavingRefusesAnExistingNameUnlessShiftAndMarksTheNotesSaved) {
    Open();
    const std::string taken = FScope.Home.Path("taken.pld");
    std::ofstream(taken) << "an earlier measurement";
    W().NotesForm()->ForceModified();
    // Two scripted choices are queued: the existing name, and then an empty name, which cancels
    // the second prompt.
    FPrompts.ChooseFile(taken);
    FPrompts.ChooseFile("");
    EXPECT_FALSE(W().AskToSave(false));
    EXPECT_EQ(FPrompts.MessageTexts().size(), 1u);
    // One refusal message and three prompts show that the existing name was refused and the user
    // was asked again.
    EXPECT_EQ(FPrompts.Prompts().size(), 3u);  // choice, refusal, choice again
    EXPECT_TRUE(W().NotesForm()->Modified());
    EXPECT_EQ(W().Caption(), "f and D acquisition data");

    // With Shift held, the existing name is accepted and written over. The caption and the file
    // name become the path, and the notes and the data count as saved.
    FDesktop.Shift = true;
    FPrompts.ChooseFile(taken);
    ASSERT_TRUE(W().AskToSave(false));
    EXPECT_EQ(W().Caption(), taken);
    EXPECT_EQ(W().FileName(), taken);
    EXPECT_FALSE(W().NotesForm()->Modified());
    EXPECT_FALSE(W().UnsavedData());
    FDesktop.Shift = false;

    FPrompts.Clear();
    // A plain file used as a folder makes the save fail, and AskToSave(true) proposes a blank
    // name.
    std::ofstream(FScope.Home.Path("a file")) << "not a folder";
    FPrompts.ChooseFile(FScope.Home.Path("a file/new.pld"));
    EXPECT_FALSE(W().AskToSave(true));
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Choice.FileName, "");  // a blank name proposed
    EXPECT_EQ(W().Caption(), taken);
}

// The export dialog proposes the file's name without its extension; a failure is shown.
TEST_F(DataWindow, ExportProposesTheNameWithoutExtensionAndShowsAFailure) {
    // With the acquisition data cleared, the export has no column headers and fails.
    C().ClearAcqData();  // nothing to name a column with: the export fails
    Open();
    W().SetFileName(FScope.Home.Path("run 7.pld"));
    EXPECT_EQ(W().Caption(), FScope.Home.Path("run 7.pld"));
    std::string proposed;
    // A zero-delay timer fires once the modal dialog's own loop is running; it reads the proposed
    // name and presses OK.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TfrmExportGridDataDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        proposed = dialog->FFileName();
        dialog->btnOK->click();
    });
    FPrompts.ChooseFile(FScope.Home.Path("run 7.txt"));
    EXPECT_FALSE(W().AskToExport(false));
    EXPECT_EQ(proposed, FScope.Home.Path("run 7"));
    EXPECT_EQ(FPrompts.MessageTexts(),
              std::vector<std::string>{"Error when exporting data: Column headers must be defined if included in save options."});
    // The failed export writes no file.
    EXPECT_FALSE(std::filesystem::exists(FScope.Home.Path("run 7.txt")));
}

TEST_F(DataWindow, EndOfAcquisitionWithTheSaveCancelledNamesTheUnsavedCount) {
    Open();
    THighPerformanceStopWatch acqTimer;
    W().SetupFormForAcquisition("M", acqTimer);
    FPrompts.ChooseFile("");
    // The message goes to the window's weak target. WParam 1 asks to save, and the empty choice
    // cancels, leaving the caption with the LParam count of 2.
    ASSERT_TRUE(FLoop.post(W().MessageTarget(), TMessage(WM_END_ACQUISITION, 1, 2)));
    Pump();
    EXPECT_EQ(W().Caption(), "Unsaved measurement data 2");
    EXPECT_FALSE(W().RefreshTimerEnabled());
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Choice.Title, "Save acquisition data");

    FPrompts.Clear();
    // With WParam 0 nobody is asked, and the caption takes the new count of 3.
    FLoop.post(W().MessageTarget(), TMessage(WM_END_ACQUISITION, 0, 3));
    Pump();
    EXPECT_EQ(W().Caption(), "Unsaved measurement data 3");
    EXPECT_TRUE(FPrompts.Prompts().empty());  // not asked
}

TEST_F(DataWindow, APressureContainerShowsTemperatureAndPressureAndTheCompensatedF) {
    C().SetShowPressure(true);
    for (int i = 0; i <= 20; ++i)
        C().ActPressureSeries().AddActPressure(46000.5 + i * Minute, 1.0 + 0.01 * i);
    Open();
    for (TfrmAcqPlotFnD* plot : W().XtalCharts())
        EXPECT_TRUE(plot->MenuItem("miShowCompensatedF").isVisible());
    THighPerformanceStopWatch acqTimer;
    W().SetupFormForAcquisition("Pressure run", acqTimer);
    TfrmAcqPlotTemperatures& temps = *W().TemperatureChart();
    EXPECT_EQ(temps.BackgroundText(), "T&P");
    EXPECT_EQ(temps.windowTitle(), QStringLiteral("Chamber temperature & Pump Pressure"));
    EXPECT_EQ(temps.ActPressures(), &C().ActPressureSeries());
    Tick();
    // The second axis, for pressure, only shows after a tick has refreshed the chart.
    EXPECT_TRUE(temps.TheChart().yAxis2->visible());
    EXPECT_EQ(Text("aShowTemperature"), "Hide Chamber temperature & Pump Pressure");
}

TEST_F(DataWindow, PreAcquisitionHidesTheSensorPlotsUntilTheyAreWanted) {
    Open();
    // Pre-acquisition starts the refresh timer but hides the sensor plots and their actions.
    W().SetShowingPreAcquisition(true);
    EXPECT_TRUE(C().PreAcqRunning());
    EXPECT_TRUE(W().ShowingPreAcquisition());
    EXPECT_EQ(W().Caption(), "Preacquisition...");
    EXPECT_TRUE(W().RefreshTimerEnabled());
    EXPECT_EQ(W().VisibleCharts().size(), 2u);  // notes and temperature
    EXPECT_FALSE(Act("aShowX1").isVisible());
    W().SetXtalChartsVisible(true);
    EXPECT_EQ(W().VisibleCharts().size(), 6u);
}

TEST_F(DataWindow, AnotherContainerReplacesTheViewsAndTheFirstKeepsItsNotes) {
    Open();
    // A null container is rejected with an assertion exception.
    EXPECT_THROW(W().SetAcqDataCntnr(nullptr), EAssertionFailed);
    TfrmAcqPlotFnD* firstPlot = W().XtalCharts()[0];
    W().SetAcqDataCntnr(FScope.Container);  // the same: nothing happens
    EXPECT_EQ(W().XtalCharts()[0], firstPlot);

    std::int32_t oneSensor = 0;
    // A second container with a single sensor, so the replaced views can be told apart by their
    // count.
    std::shared_ptr<TAcqDataContainer> other = CreateAcqDataCntnr(oneSensor, 4);
    other->SetFileName("/data/other.pld");
    const std::shared_ptr<TAcqDataContainer> first = FScope.Container;
    const TStringArray notes = W().NotesForm()->ContentLines();
    W().SetAcqDataCntnr(other);
    // The first container loses its form and its notes' form but keeps the lines the notes editor
    // held.
    EXPECT_FALSE(first->HasForm());
    EXPECT_FALSE(first->Notes().HasForm());
    EXPECT_EQ(first->Notes().Strings(), notes);
    EXPECT_EQ(other->Form(), FWindow);
    EXPECT_EQ(W().XtalCharts().size(), 1u);
    EXPECT_EQ(W().Caption(), "/data/other.pld");
    // An opened file's temperature plot follows the user option (hidden by default).
    EXPECT_FALSE(W().ShowTemperatureChart());
    W().acShowTempPlotExecute();
    EXPECT_TRUE(W().ShowTemperatureChart());
    EXPECT_TRUE(W().TemperatureChart()->isVisible());
}

TEST_F(DataWindow, ReleaseGivesTheNotesBackAndLetsTheContainerGo) {
    Open();
    W().NotesForm()->ForceModified();
    const TStringArray notes = W().NotesForm()->ContentLines();
    int closeRequests = 0;
    W().SetOnCloseRequest([&] { ++closeRequests; });
    // While a close-request handler is set, close() only calls it and refuses; the owner decides.
    EXPECT_FALSE(W().close());  // the list decides
    EXPECT_EQ(closeRequests, 1);
    // A weak handle to the message target, kept to check later that nothing outlives the window.
    const TargetRef target = W().MessageTarget();
    W().Release();
    EXPECT_FALSE(C().HasForm());
    EXPECT_FALSE(C().Notes().HasForm());
    // Release copies the editor's lines back to the notes and keeps their modified flag.
    EXPECT_EQ(C().Notes().Strings(), notes);
    EXPECT_TRUE(C().Notes().Modified());
    EXPECT_EQ(W().AcqDataCntnr(), nullptr);
    EXPECT_TRUE(W().AllCharts().empty());
    FWindow.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // After reset and the deferred deletes, the message target has expired.
    EXPECT_TRUE(target.expired());
}

// A laptop's screen (1366 x 768: the main window's MDI area about 1366 x 650): the data window
// opens at the platform's default place and size, its four sensor plots, temperature and notes
// each large enough to read, during a run.
TEST_F(DataWindow, OnALaptopScreenItOpensLargeEnoughToReadEveryPlot) {
    QMdiArea area;
    area.resize(1366, 650);
    area.show();
    // Created without a size, so the MDI area picks the default place and size that the next
    // checks test.
    FWindow = CreateAcqDataCntnrForm(FScope.Container, &area, &FLoop, FFake);
    Pump();
    auto* sub = qobject_cast<QMdiSubWindow*>(W().parentWidget());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->pos(), QPoint(0, 0));
    EXPECT_GT(sub->width(), 1000);
    EXPECT_GT(sub->height(), 400);
    THighPerformanceStopWatch acqTimer;
    W().SetupFormForAcquisition("Measurement 1", acqTimer);
    Tick();
    Tick();
    QCoreApplication::sendPostedEvents();  // the layouts' requests, as the program's loop would
    ASSERT_EQ(W().VisibleCharts().size(), 6u);
    for (std::size_t i = 0; i < W().VisibleCharts().size(); ++i) {
        SCOPED_TRACE(i);
        // During a run each of the six views is wider than 300 and taller than 150.
        EXPECT_GT(Place(int(i)).width(), 300);
        EXPECT_GT(Place(int(i)).height(), 150);
    }
    EXPECT_FALSE(GrabWidgetToPng(area, "AcqDataCntnr_1366x768").isEmpty());
    W().Release();
    FWindow.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(DataWindow, PicturesOfAFourSensorWindowAndOfItDuringAResonanceSearch) {
    QMdiArea area;
    area.resize(1000, 760);
    area.show();
    Open(&area);
    auto* sub = qobject_cast<QMdiSubWindow*>(W().parentWidget());
    ASSERT_NE(sub, nullptr);
    // The sub-window is resized and then pumped, so the views are laid out before the ticks.
    sub->resize(980, 740);
    Pump();
    THighPerformanceStopWatch acqTimer;
    W().SetupFormForAcquisition("Measurement 1", acqTimer);
    Tick();
    Tick();
    EXPECT_EQ(sub->windowTitle(), QStringLiteral("Measurement 1 Elapsed time: 0:01"));
    EXPECT_FALSE(GrabWidgetToPng(area, "AcqDataCntnr").isEmpty());
    W().SetFindFandDStarting();
    Tick();
    EXPECT_EQ(sub->windowTitle(), QStringLiteral("Measurement 1 Elapsed time: 0:01  Finding resonance. Please wait...."));
    EXPECT_FALSE(GrabWidgetToPng(area, "AcqDataCntnr_Search").isEmpty());

    // The sub-window's close button asks the list, when there is one.
    int closeRequests = 0;
    W().SetOnCloseRequest([&] { ++closeRequests; });
    // The sub-window's close goes through the same close-request handler and is refused.
    EXPECT_FALSE(sub->close());
    EXPECT_EQ(closeRequests, 1);
    W().Release();
    FWindow.reset();
    // The QPointer turns null once the sub-window is deleted together with the released window.
    QPointer<QMdiSubWindow> gone(sub);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);
}

// Window > Tile Horizontally with three data windows on a laptop's screen gave three rows of
// 1366 x 226: each chart had a plot 24 pixels high, its axis titles ("T (Celsius)", "F [Hz]")
// cut. Either tiling keeps every chart of every window readable: its plot area at least
// ReadablePlotHeight high and as high as its vertical axis titles are long.
TEST_F(DataWindow, TheWindowMenusTilesKeepEveryChartOfThreeWindowsReadable) {
    QMdiArea area;
    area.resize(1366, 680);
    area.show();
    // The first window uses the fixture's container; two more filled containers are created for
    // the other two windows.
    std::vector<std::shared_ptr<TAcqDataContainer>> containers{FScope.Container};
    std::vector<std::shared_ptr<TfrmAcqDataCntnr>> windows;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            std::int32_t model = 3;
            containers.push_back(CreateAcqDataCntnr(model, 4));
            FillAllSensors(*containers.back(), 3, 21, 60);
        }
        windows.push_back(CreateAcqDataCntnrForm(containers.back(), &area, &FLoop, FFake));
    }
    FWindow = windows.front();
    Pump();
    for (TMdiTile mode : {TMdiTile::mtHorizontally, TMdiTile::mtVertically}) {
        SCOPED_TRACE(mode == TMdiTile::mtHorizontally ? "horizontally" : "vertically");
        // Each tiling mode is applied in turn, and posted layout requests are delivered before
        // measuring.
        TileMDIChildren(area, mode);
        QCoreApplication::sendPostedEvents();
        Pump();
        int plots = 0;
        for (const auto& window : windows) {
            // Every sub-window stays inside the area's viewport.
            EXPECT_TRUE(area.viewport()->rect().contains(window->parentWidget()->geometry()));
            for (TfrmAcqFormChild* view : window->VisibleCharts()) {
                auto* plot = dynamic_cast<TfrmAcqPlotChild*>(view);
                // Only plot views are measured; the notes view has no chart.
                if (!plot)
                    continue;
                ++plots;
                TVtChartWidget& chart = plot->TheChart();
                // Replotting first makes the axis rectangle's geometry current.
                chart.replot();
                const int plotHeight = chart.axisRect()->rect().height();
                EXPECT_GE(plotHeight, ReadablePlotHeight) << view->windowTitle().toStdString();
                for (const QCPAxis* axis : {chart.yAxis, chart.yAxis2}) {
                    if (axis->visible() && !axis->label().isEmpty()) {
                        // A vertical axis title runs along the plot's height, so the plot must be
                        // at least as high as the title's text is wide.
                        EXPECT_GE(plotHeight, QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label()))
                            << axis->label().toStdString();
                    }
                }
            }
        }
        EXPECT_GE(plots, 3 * 4);  // every window's sensor plots at least
        EXPECT_FALSE(GrabWidgetToPng(area, mode == TMdiTile::mtHorizontally ? "AcqDataCntnr_TileHorizontally3"
                                                                             : "AcqDataCntnr_TileVertically3")
                         .isEmpty());
    }
    // Every window is released before the list and the fixture's reference are dropped, and the
    // deferred deletes then remove them.
    for (const auto& window : windows)
        window->Release();
    windows.clear();
    FWindow.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
