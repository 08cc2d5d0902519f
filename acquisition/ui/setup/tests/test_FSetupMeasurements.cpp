/*
 * Tests of the measurement setup window, mostly through the SetupWindow fixture, plus one
 * four-sensor test that sets up its own scope. They cover embedding the sensor and temperature
 * settings, how the buttons reach the controller, the busy state, row selection and the charts,
 * the prompt on leaving the temperature page, chart layout and the mouse read-out, closing,
 * applying the typed averaging time on leaving, export, and scrolling to the searched row.
 * Messages to the manager run on FLoop, so a test calls FLoop.processPending before it looks at
 * FManager->Messages.
 */
#include "acquisition/ui/setup/FSetupMeasurements.h"
#include "acquisition/ui/setup/tests/SetupWindowFixture.h"

#include "acquisition/control/setup/USetupMeasMessages.h"
#include "acquisition/control/setup/tests/FakeAcqCtrlrTemperature.h"
#include "acquisition/control/setup/tests/FakeFindResonancesCtrlr.h"
#include "acquisition/core/capture/UCaptureItem.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/datawindow/FExportGridDataDialog.h"
#include "acquisition/ui/setup/FTemperatureSettings.h"
#include "acquisition/ui/setup/FXtalSettings.h"
#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/GrabWidget.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/UserLocale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QAction>
#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

using namespace pellion;
using namespace setupwindow_tests;

TEST_F(SetupWindow, TabsWaitForTheControllerAndTheSettingsAreEmbeddedOnce) {
    QTabBar* bar = W().pcSettings->tabBar();
    EXPECT_EQ(W().windowTitle(), QStringLiteral("Measurement setup"));
    // Before Prepare, both tabs are hidden and no sensor settings form has been embedded.
    EXPECT_FALSE(bar->isTabVisible(0));
    EXPECT_FALSE(bar->isTabVisible(1));
    EXPECT_EQ(W().XtalSettingsForm(), nullptr);
    Prepare();
    EXPECT_TRUE(bar->isTabVisible(0));
    EXPECT_TRUE(bar->isTabVisible(1));
    EXPECT_EQ(bar->tabText(0), QStringLiteral("Sensors"));
    EXPECT_EQ(bar->tabText(1), QStringLiteral("Temperature"));

    TfrmXtalSettings* xtal = W().XtalSettingsForm();
    ASSERT_NE(xtal, nullptr);
    EXPECT_FALSE(xtal->isWindow());
    EXPECT_TRUE(W().pnlXtalSettings->isAncestorOf(xtal));
    EXPECT_FALSE(xtal->pnlButtons->isVisible());
    EXPECT_TRUE(xtal->Model().AutoUpdate());
    EXPECT_EQ(xtal->Model().OwnerHandle().lock(), W().Model().MessageTarget().lock());
    TfrmTemperatureSettings* temp = W().TemperatureSettingsForm();
    ASSERT_NE(temp, nullptr);
    EXPECT_FALSE(temp->isWindow());
    EXPECT_TRUE(W().tsTemperature->isAncestorOf(temp));
    EXPECT_FALSE(temp->SettingsChanged());

    // A second initialisation keeps the embedded forms instead of creating new ones.
    W().InitializeForm(FManager, TSetupMeasPage::smpCrystals);  // again: the same windows
    EXPECT_EQ(W().XtalSettingsForm(), xtal);
    EXPECT_EQ(W().TemperatureSettingsForm(), temp);

    // The choices came through the window's message; no liquid handler, no priming box.
    EXPECT_EQ(W().btnFindAll->text(), QStringLiteral("Find && Run"));
    EXPECT_EQ(W().cbResToFind->currentText(), QStringLiteral("3rd"));
    EXPECT_EQ(W().cbXtalToFind->currentText(), QStringLiteral("1"));
    EXPECT_FALSE(W().chbAutostartPriming->isVisible());
    EXPECT_TRUE(W().chbAutostartMeasurement->isChecked());
    // The grid: its titles and the six included resonances.
    ASSERT_EQ(W().asgResonances->rowCount(), 6);
    EXPECT_EQ(W().asgResonances->horizontalHeaderItem(1)->text(), QStringLiteral("F [Hz]"));
    // The first column reads "sensor : overtone".
    EXPECT_EQ(Cell(0, 0), QStringLiteral("1 : 3rd"));
    EXPECT_EQ(Cell(5, 1), QStringLiteral("Not searched"));
    // The charts' lines with the colours of the Part's series.
    EXPECT_EQ(W().crtFreqSweep->Chart().SeriesCount(), 1);
    EXPECT_EQ(W().crtDecay->Chart().SeriesCount(), 3);
    EXPECT_EQ(W().crtDecay->Chart().Series(1)->Title(), "Measured  ");
    EXPECT_EQ(W().crtDecay->Chart().Series(1)->SeriesColor(), TColor(0x8000));
    EXPECT_EQ(W().crtFreqSweep->xAxis->label(), QStringLiteral("Frequency [Hz]"));
    EXPECT_EQ(W().crtDecay->xAxis->label(), QStringLiteral("Time [ms]"));
}

TEST_F(SetupWindow, TheButtonsReachTheController) {
    Prepare();
    QTest::mouseClick(W().btnFindAll, Qt::LeftButton);
    QTest::mouseClick(W().btnFindSpecific, Qt::LeftButton);
    W().chbOnlySweepUnfound->setChecked(true);
    Pump();
    QTest::mouseClick(W().btnFindAll, Qt::LeftButton);
    // Find all records -1, the specific find records the chosen item index 1, and Find all with
    // "only unfound" checked records -2.
    EXPECT_EQ(FCtrlr.Starts, (std::vector<std::int32_t>{-1, 1, -2}));
    QTest::mouseClick(W().btnHelp, Qt::LeftButton);
    ASSERT_FALSE(FPrompts.Prompts().empty());
    EXPECT_EQ(FPrompts.Prompts().back().HelpContext, 1001);
}

TEST_F(SetupWindow, BusyRefusesPagesAndRowsAndOnlyTheStopButtonsAct) {
    Prepare();
    // Puts the window into the busy state of a search, the way Find all does.
    W().InitiateFormForNewSearch(-1);
    Pump();
    EXPECT_EQ(W().btnFindAll->text(), QStringLiteral("Stop"));
    EXPECT_EQ(W().btnFindSpecific->text(), QStringLiteral("Stop"));
    for (QWidget* w : std::initializer_list<QWidget*>{W().chbAutostartMeasurement, W().chbOnlySweepUnfound,
                                                      W().cbXtalToFind, W().cbResToFind, W().asgResonances,
                                                      W().btnAdvancedOptions, W().btnSaveSweep, W().XtalSettingsForm()})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    EXPECT_EQ(W().cursor().shape(), Qt::BusyCursor);

    // While busy, the page cannot be changed, neither by a click nor by the arrow key.
    ClickTab(TSetupMeasPage::smpTemperature);
    EXPECT_EQ(W().ActivePage(), TSetupMeasPage::smpCrystals);
    QTest::keyClick(W().pcSettings->tabBar(), Qt::Key_Right);
    EXPECT_EQ(W().ActivePage(), TSetupMeasPage::smpCrystals);
    EXPECT_FALSE(W().Model().SelectRow(1));

    // While busy, Find all acts as Stop: one stop is recorded and no start.
    QTest::mouseClick(W().btnFindAll, Qt::LeftButton);
    EXPECT_EQ(FCtrlr.Stops, 1);
    EXPECT_TRUE(FCtrlr.Starts.empty());

    W().SetBusy(false);
    Pump();
    EXPECT_TRUE(W().XtalSettingsForm()->isEnabled());
    EXPECT_NE(W().cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(W().btnFindAll->text(), QStringLiteral("Find && Run"));
    // The search came from the controller, not from "Find && Run": no start request.
    FLoop.processPending();
    EXPECT_TRUE(FManager->Messages.empty());
}

TEST_F(SetupWindow, ClickingARowShowsItsSweepInTheSelectionColour) {
    Res(2).SetSweepResult({24.9e6, 25e6, 25.1e6}, {1, 5, 2});
    Prepare();
    QTableWidget& grid = *W().asgResonances;
    // Table row 1 is model row 2, as the next check shows.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, grid.visualItemRect(grid.item(1, 0)).center());
    Pump();
    EXPECT_EQ(W().Model().ActiveAsgResonancesRow(), 2);
    EXPECT_EQ(grid.item(1, 2)->background().color(), grid.palette().color(QPalette::Highlight));
    EXPECT_NE(grid.item(0, 2)->background().color(), grid.palette().color(QPalette::Highlight));
    // The x range spans the sweep's first and last frequency.
    EXPECT_EQ(W().crtFreqSweep->xAxis->range().lower, 24.9e6);
    EXPECT_EQ(W().crtFreqSweep->xAxis->range().upper, 25.1e6);
    EXPECT_EQ(W().Model().ChartBackgroundText(), "S1 R5");
}

TEST_F(SetupWindow, LeavingTheTemperaturePageAsksAboutChanges) {
    Prepare();
    ClickTab(TSetupMeasPage::smpTemperature);
    ASSERT_EQ(W().ActivePage(), TSetupMeasPage::smpTemperature);
    EXPECT_FALSE(W().pnlCharts->isVisible());
    EXPECT_TRUE(FPrompts.Prompts().empty());

    // Changing the temperature model marks the settings as changed. The Cancel answer to the
    // prompt keeps the temperature page open.
    W().TemperatureSettingsForm()->Model().SetTempControlOn(true);
    ASSERT_TRUE(W().TemperatureSettingsForm()->SettingsChanged());
    FPrompts.Answer(mrCancel);
    ClickTab(TSetupMeasPage::smpCrystals);
    EXPECT_EQ(W().ActivePage(), TSetupMeasPage::smpTemperature);
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Text, "Do you want to apply changes to temperature settings?");

    FPrompts.Answer(mrNo);  // reloaded from the instrument, unmodified
    ClickTab(TSetupMeasPage::smpCrystals);
    EXPECT_EQ(W().ActivePage(), TSetupMeasPage::smpCrystals);
    EXPECT_FALSE(W().TemperatureSettingsForm()->SettingsChanged());
    EXPECT_TRUE(W().pnlCharts->isVisible());
}

TEST_F(SetupWindow, ChartsShareThePanelInEqualHeights) {
    Prepare();
    // At both sizes, the charts stack with equal heights and the status bar sits at the bottom of
    // the panel.
    for (const QSize size : {QSize(1100, 700), QSize(900, 531)}) {
        W().resize(size);
        Pump();
        const QRect sweep = W().crtFreqSweep->geometry(), decay = W().crtDecay->geometry();
        EXPECT_EQ(sweep.height(), decay.height());
        EXPECT_EQ(sweep.top(), 0);
        EXPECT_EQ(decay.top(), sweep.bottom() + 1);
        EXPECT_EQ(W().sbMouseChartPosition->geometry().bottom(), W().pnlCharts->height() - 1);
        EXPECT_GE(W().sbMouseChartPosition->geometry().top(), decay.bottom() + 1);
        EXPECT_EQ(sweep.width(), W().pnlCharts->width());
    }
}

TEST_F(SetupWindow, TheMouseReadsOutAndAClickOnTheSweepPassesItsFrequency) {
    Prepare();
    // The sweep range is 14.9 to 15.1 MHz, so the middle of the plot is 15 MHz.
    W().SetSweepChartMinMax(14.9e6, 15.1e6);
    W().crtFreqSweep->replot();
    std::vector<double> clicked;
    W().SetOnClickedSweepChart([&](double Freq) { clicked.push_back(Freq); });

    const QPoint mid = InPlot(*W().crtFreqSweep, 0.5, 0.5);
    SendMouse(*W().crtFreqSweep, QEvent::MouseMove, mid, Qt::NoButton);
    // The frequency under the mouse, the middle of the range to a pixel (the plot's width
    // follows the grid column's beside it).
    const QString x = W().StatusPanel(0).text();
    ASSERT_TRUE(x.startsWith(QStringLiteral("X = "))) << x.toStdString();
    // The read-out may miss by up to one pixel's worth of frequency; a 400 px plot, for example,
    // gives 0.2e6 / 400 = 500 Hz.
    const double hertzPerPixel = 0.2e6 / W().crtFreqSweep->axisRect()->width();
    // The commas are thousands separators and are removed before the text is parsed.
    EXPECT_NEAR(QString(x.mid(4)).remove(QLatin1Char(',')).toDouble(), 15e6, hertzPerPixel + 1) << x.toStdString();
    EXPECT_TRUE(W().StatusPanel(1).text().startsWith(QStringLiteral("Y1 = ")));
    EXPECT_TRUE(W().StatusPanel(2).text().isEmpty());

    SendMouse(*W().crtFreqSweep, QEvent::MouseButtonPress, mid, Qt::LeftButton);
    SendMouse(*W().crtFreqSweep, QEvent::MouseButtonRelease, mid, Qt::LeftButton);
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_NEAR(clicked[0], 15e6, 1e6 * 0.01);
    // Outside the plot rectangle: neither a frequency nor a new read-out.
    const QString before = W().StatusPanel(0).text();
    // The point (1, 1) lies outside the plot rectangle.
    SendMouse(*W().crtFreqSweep, QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton);
    SendMouse(*W().crtFreqSweep, QEvent::MouseButtonRelease, QPoint(1, 1), Qt::LeftButton);
    SendMouse(*W().crtFreqSweep, QEvent::MouseMove, QPoint(1, 1), Qt::NoButton);
    EXPECT_EQ(clicked.size(), 1u);
    EXPECT_EQ(W().StatusPanel(0).text(), before);
}

TEST_F(SetupWindow, ClosingIsTheControllersDecision) {
    Prepare();
    // The tag comes back to the manager as LParam.
    W().Model().SetTag(3);
    W().close();
    // Closing does not hide the window; it only posts the close request to the manager.
    EXPECT_TRUE(W().isVisible());
    FLoop.processPending();
    ASSERT_EQ(FManager->Messages.size(), 1u);
    EXPECT_EQ(FManager->Messages[0].Msg, WM_CLOSE_SETUP_MEAS_FORM);
    EXPECT_EQ(FManager->Messages[0].WParam, 1u);
    EXPECT_EQ(FManager->Messages[0].LParam, 3);
}

// The window has no OK: its close box, Escape and a start of the measurement (Ctrl+R, here as an
// application-wide accelerator whose start first finishes the window's edits, as the controller
// does) are how a user leaves it, and each takes "Time to average" as typed, without Return.
TEST_F(SetupWindow, TheCloseBoxEscapeAndCtrlRTakeTheTypedAveragingTime) {
    QWidget main;
    auto* start = new QAction(QStringLiteral("Start measurement"), &main);
    start->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    start->setShortcutContext(Qt::ApplicationShortcut);
    main.addAction(start);
    // The shortcut's only action is FinishPendingEdits.
    QObject::connect(start, &QAction::triggered, [this] { W().FinishPendingEdits(); });
    struct Way {
        const char* what;
        std::function<void(QLineEdit&)> leave;
        bool closes;
    };
    const Way ways[] = {
        {"close box", [this](QLineEdit&) { W().close(); }, true},
        {"Escape", [](QLineEdit& Edit) { QTest::keyClick(&Edit, Qt::Key_Escape); }, true},
        {"Ctrl+R", [](QLineEdit& Edit) { QTest::keyClick(&Edit, Qt::Key_R, Qt::ControlModifier); }, false},
    };
    main.show();
    Prepare();
    W().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
    QLineEdit& edit = *W().XtalSettingsForm()->edtTimeAvg;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // The averaging time is stored as a fraction of a day: 120 / 86400 is 120 s, shown as "2
        // min", and "7 min" must come back as 420 s.
        FScope.Container->SetAcqAveragingTime(120.0 / 86400);
        W().XtalSettingsForm()->SetXtalSettingsToForm();
        Pump();
        ASSERT_EQ(edit.text(), QStringLiteral("2 min"));
        // Clears the messages so that each way of leaving is counted on its own.
        FManager->Messages.clear();
        edit.setFocus();
        edit.selectAll();
        QTest::keyClicks(&edit, QStringLiteral("7 min"));
        way.leave(edit);
        EXPECT_DOUBLE_EQ(FScope.Container->AcqAveragingTime() * 86400, 420);
        EXPECT_TRUE(FPrompts.Prompts().empty());
        FLoop.processPending();
        // Only Ctrl+R leaves the window open, so it posts no close request.
        EXPECT_EQ(FManager->Messages.size(), way.closes ? 1u : 0u);
        if (!FManager->Messages.empty()) {
            EXPECT_EQ(FManager->Messages[0].Msg, WM_CLOSE_SETUP_MEAS_FORM);
        }
    }
}

// A typed text that is not valid is not applied on leaving: a warning names the field and the
// text, the old value stays, and the window still closes.
TEST_F(SetupWindow, ClosingWithATextThatIsNotValidSaysWhichFieldKeptItsValue) {
    FScope.Container->SetAcqAveragingTime(120.0 / 86400);
    Prepare();
    QLineEdit& edit = *W().XtalSettingsForm()->edtTimeAvg;
    edit.setFocus();
    edit.selectAll();
    // "7 mn" is not accepted: the value stays at 120 s and a warning is shown, but the close
    // request is still sent.
    QTest::keyClicks(&edit, QStringLiteral("7 mn"));
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(FScope.Container->AcqAveragingTime() * 86400, 120);
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Kind, TMsgDlgType::mtWarning);
    EXPECT_NE(FPrompts.MessageTexts()[0].find("keeps its previous value"), std::string::npos);
    EXPECT_NE(FPrompts.MessageTexts()[0].find("Time to average: \"7 mn\""), std::string::npos)
        << FPrompts.MessageTexts()[0];
    FLoop.processPending();
    ASSERT_EQ(FManager->Messages.size(), 1u);
    EXPECT_EQ(FManager->Messages[0].Msg, WM_CLOSE_SETUP_MEAS_FORM);
}

TEST_F(SetupWindow, SaveExportsThroughTheDialogWithTheAnalysisProgramFormat) {
    Prepare();
    // Save stays disabled until a resonance has been found.
    EXPECT_FALSE(W().btnSaveSweep->isEnabled());  // nothing yet
    SetFound(1, 14.95e6, 99);
    W().SetBusy(false);
    ASSERT_TRUE(W().btnSaveSweep->isEnabled());
    std::string proposed;
    // The callback takes the dialog's place: it records the proposed name, picks a file and
    // format, and returns true to go on with the export.
    W().SetExportDialog([&](std::string& FileName, TExportOptions& Options) {
        proposed = FileName;
        FileName = FScope.Home.Path("found.txt");
        Options.Format = TExportDataFormat::edfASCII;
        return true;
    });
    QTest::mouseClick(W().btnSaveSweep, Qt::LeftButton);
    EXPECT_TRUE(FPrompts.Prompts().empty());  // found values only: no question
    EXPECT_TRUE(std::filesystem::exists(FScope.Home.Path("found.txt")));
}

TEST_F(SetupWindow, PicturesDuringASearchAndAfterIt) {
    // Set before Prepare, so the grid shows the found resonance from the start.
    SetFound(1, 14.95234e6, 99);
    Res(1).SetTotalSignalGain(2);
    Prepare();
    W().InitiateFormForNewSearch(-1);
    FeedSearchOf(2);
    // Resonance 2, now being searched, is table row 1.
    EXPECT_EQ(Cell(1, 1), QStringLiteral("Searching..."));
    // Every text of the grid whole, in the font at hand.
    QTableWidget& grid = *W().asgResonances;
    for (int r = 0; r < grid.rowCount(); ++r)
        for (int c = 0; c < grid.columnCount(); ++c)
            if (const QTableWidgetItem* item = grid.item(r, c)) {
                SCOPED_TRACE(item->text().toStdString());
                // Each column must be at least as wide as its text plus 6 px.
                EXPECT_GE(grid.columnWidth(c), QFontMetrics(item->font()).horizontalAdvance(item->text()) + 6);
            }
    EXPECT_EQ(W().crtFreqSweep->Chart().Series(0)->Count(), 62);
    EXPECT_GT(W().crtDecay->Chart().Series(0)->Count(), 300);
    W().crtFreqSweep->replot();
    W().crtDecay->replot();
    EXPECT_FALSE(GrabWidgetToPng(W(), "SetupMeasurements_Search").isEmpty());

    SetFound(2, 24.91823e6, 60);
    Res(3).SetQuickSearched(true);
    W().SetBusy(false);
    Pump();
    // 24.91823e6 Hz is shown as "24918230". Resonance 3, quick-searched but not fitted, shows "Not
    // found" with a red first cell.
    EXPECT_EQ(Cell(1, 1), QStringLiteral("24918230"));
    EXPECT_EQ(Cell(2, 1), QStringLiteral("Not found"));
    EXPECT_EQ(W().asgResonances->item(2, 0)->background().color(), QColor(255, 0, 0));
    EXPECT_FALSE(GrabWidgetToPng(W(), "SetupMeasurements").isEmpty());
}

TEST_F(SetupWindow, AsAnMdiChildItsCloseGoesToTheController) {
    QMdiArea area;
    area.resize(1200, 800);
    area.show();
    // A separate form from the fixture's, shown as an MDI child.
    auto form = std::make_unique<TfrmSetupMeasurements>(FCtrlr, &FTemp, nullptr, &FLoop);
    form->InitializeForm(FManager, TSetupMeasPage::smpCrystals);
    QMdiSubWindow* sub = ShowMDIChild(area, std::move(form));
    ASSERT_NE(sub, nullptr);
    // Closing the sub-window only sends the request, so it stays open.
    sub->close();
    FLoop.processPending();
    EXPECT_TRUE(sub->isVisible());
    EXPECT_EQ(area.subWindowList().size(), 1);
    ASSERT_EQ(FManager->Messages.size(), 1u);
    EXPECT_EQ(FManager->Messages[0].Msg, WM_CLOSE_SETUP_MEAS_FORM);
}

TEST_F(SetupWindow, AdvancedAndSaveOpenTheirDialogs) {
    Prepare();
    QString title;
    // The zero-time timer fires inside the modal loop that the click starts, records the dialog's
    // title and closes the dialog.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        dialog->close();
    });
    QTest::mouseClick(W().btnAdvancedOptions, Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("Advanced find resonance settings"));

    // The export dialog offers the analysis-program format; its Cancel exports nothing.
    SetFound(1, 14.95e6, 99);
    W().SetBusy(false);
    std::int32_t formats = 0;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TfrmExportGridDataDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The export dialog lists five formats; Cancel then exports nothing and raises no prompt.
        formats = dialog->rgFileFormat->ItemCount();
        dialog->btnCancel->click();
    });
    QTest::mouseClick(W().btnSaveSweep, Qt::LeftButton);
    EXPECT_EQ(formats, 5);
    EXPECT_TRUE(FPrompts.Prompts().empty());
}

// Four sensors of six included resonances: more rows than the grid has room for above the find
// groups, so a search far down the list scrolls its row into view.
TEST(SetupWindowFourSensors, TheGridStopsAboveTheFindGroupsAndShowsTheSearchedRow) {
    TUserLocale locale{'.'};
    // Builds its own scope without the fixture, because the default scope here has the four-sensor
    // chamber.
    TCurrentAcqDataCntnrScope scope;  // the four-sensor chamber
    for (std::int32_t x = 0; x < 4; ++x)
        scope.Container->Xtals().Items(x).SetInclude(true);
    TScriptedUserPrompts prompts;
    EventLoop loop;
    auto manager = std::make_shared<TRecordingTarget>(loop);
    TFakeFindResonancesCtrlr ctrlr;
    TFakeAcqCtrlrTemperature temp;
    TfrmSetupMeasurements w(ctrlr, &temp, nullptr, &loop);
    w.InitializeForm(manager, TSetupMeasPage::smpCrystals);
    // 520 px leaves room for fewer than the 24 rows.
    w.resize(1100, 520);
    w.show();
    loop.processPending();
    QCoreApplication::processEvents();

    QTableWidget& grid = *w.asgResonances;
    ASSERT_EQ(grid.rowCount(), 24);
    EXPECT_GE(grid.height(), 100);
    // The grid's bottom, in window coordinates, must not reach below the top of the find-all
    // group.
    const int gridBottom = grid.mapTo(&w, QPoint(0, grid.height())).y();
    EXPECT_LE(gridBottom, w.gbFindAll->mapTo(&w, QPoint(0, 0)).y());
    ASSERT_GT(grid.verticalScrollBar()->maximum(), 0);  // not every row fits

    w.InitiateFormForNewSearch(-1);
    const std::int32_t res = 3 * 9 + 5;  // sensor 4, 11th overtone: the last but one row
    w.DisplayResToBeFound(res);
    QCoreApplication::processEvents();
    // The model numbers rows one higher than the table, hence the minus one: table row 22 is the
    // last but one of 24.
    const int row = w.Model().Grid().RowOfRes(res) - 1;
    ASSERT_EQ(row, 22);
    EXPECT_EQ(grid.item(row, 0)->text(), QStringLiteral("4 : 11th"));
    EXPECT_EQ(grid.item(row, 1)->text(), QStringLiteral("Searching..."));
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.visualItemRect(grid.item(row, 0))));
    // Back to the first sensor: the row above the view becomes the top row.
    w.DisplayResToBeFound(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.visualItemRect(grid.item(0, 0))));
}
