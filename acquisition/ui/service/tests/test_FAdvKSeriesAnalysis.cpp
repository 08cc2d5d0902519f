// The service window on the offscreen platform over the simulated instrument with scripted
// decays: its grid editors, buttons, charts, close notice, and pictures after a sweep and after a
// fitted decay with its spectrum.

#include "acquisition/ui/service/FAdvKSeriesAnalysis.h"
#include "acquisition/ui/service/FAdvKSeriesParamsPanel.h"

#include "acquisition/control/service/tests/AdvKSeriesStand.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "testing/GrabWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pellion {
namespace {

using pellion::testing::AdvKSeriesStandTest;

// Builds the analysis window directly over the stand's instrument and temperature recorder, shows
// it ready for clicks, and gives each test small helpers for its buttons and charts.
class AdvKSeriesWindowTest : public AdvKSeriesStandTest {
protected:
    void SetUp() override {
        AdvKSeriesStandTest::SetUp();
        FModel.reset();  // the window makes its own
        // Cleared so that the switch checks below see only what this window's own show and end
        // record.
        FTemperature.Switches.clear();
        FWindow = std::make_unique<TfrmAdvKSeriesAnalysis>(*FInstr, *FDirect, FTemperature);
        // Set before any click, since the tests read sweep and decay results as soon as the click
        // returns.
        FWindow->Model().Controls().NoThread = true;
        FWindow->show();  // clicks reach only laid-out buttons
    }
    // The window is destroyed before the stand it was built over is torn down.
    void TearDown() override {
        FWindow.reset();
        AdvKSeriesStandTest::TearDown();
    }
    TAdvKSeriesAnalysisModel& M() { return FWindow->Model(); }
    // Looks up a button by its caption and fails the test, naming the caption, when the window has
    // none.
    void Click(const char* Caption) {
        QPushButton* button = FWindow->Button(QString::fromLatin1(Caption));
        ASSERT_NE(button, nullptr) << Caption;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Replots first so the graph holds the series' current points, and returns -1 when the chart
    // has no graph for that series.
    std::int32_t PointsOf(TAdvSeries Line) {
        FWindow->Chart(TAdvKSeriesAnalysisModel::ChartOf(Line))->replot();
        QCPGraph* graph = FWindow->Chart(TAdvKSeriesAnalysisModel::ChartOf(Line))->GraphOf(&M().Series(Line));
        return graph ? graph->dataCount() : -1;
    }

    // The controller's way in: the factory puts a window into Area (shown at Size).
    IAdvKSeriesAnalysisView* OpenInWorkspace(QMdiArea& Area, QSize Size) {
        // The fixture's own window goes first and the recorder is cleared, so the workspace window
        // is the only one recording switches.
        FWindow.reset();
        FTemperature.Switches.clear();
        Area.resize(Size);
        Area.show();
        return AdvKSeriesAnalysisFactory(Area, *FInstr)(*FDirect, FTemperature);
    }

    std::unique_ptr<TfrmAdvKSeriesAnalysis> FWindow;
};

// The settings grid holds its row captions, header, and editable, read-only and checkable cells as
// the model lays them out, and its delegate's editors write through the model.
TEST_F(AdvKSeriesWindowTest, GridEditorsComeFromTheModelAndAnEditGoesThroughIt) {
    QTableWidget* grid = FWindow->SettingsGrid();
    EXPECT_EQ(FWindow->windowTitle(), QStringLiteral("Advanced KSeries controls"));
    ASSERT_EQ(grid->rowCount(), 40);
    EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral("1 Xtal"));
    EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("Dig Value"));
    EXPECT_FALSE(grid->item(5, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(grid->item(9, 2)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(grid->item(2, 1)->flags() & Qt::ItemIsUserCheckable);

    QAbstractItemDelegate* delegate = grid->itemDelegate();
    QStyleOptionViewItem option;
    // Row 1's value cell gets a six-item combo box from the delegate, not a line edit.
    std::unique_ptr<QWidget> editor(delegate->createEditor(grid->viewport(), option, grid->model()->index(1, 1)));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 6);
    combo->setCurrentIndex(4);  // "2 + 3"
    delegate->setModelData(combo, grid->model(), grid->model()->index(1, 1));
    // The model stores the chosen entry as an index, and the grid shows that number rather than
    // the combo's caption.
    EXPECT_EQ(M().CapItem().DecayMeasSettings.XtalIndex, 11);
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("11"));

    std::unique_ptr<QWidget> line(delegate->createEditor(grid->viewport(), option, grid->model()->index(25, 1)));
    auto* edit = qobject_cast<QLineEdit*>(line.get());
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("300"));  // beyond a byte: refused, the grid shows the setting
    delegate->setModelData(edit, grid->model(), grid->model()->index(25, 1));
    // Compared with the model's own value, so the check holds whatever MixPhase the stand starts
    // with.
    EXPECT_EQ(grid->item(25, 1)->text().toStdString(), IntToStr(M().CapItem().DecayMeasSettings.MixPhase));
    edit->setText(QStringLiteral("12"));
    delegate->setModelData(edit, grid->model(), grid->model()->index(25, 1));
    EXPECT_EQ(grid->item(25, 1)->text(), QStringLiteral("12"));

    // Row 2's box switches the instrument's temperature control.
    const bool on = FInstr->TemperatureControlOn();
    // Flips the box to the opposite of the instrument's present state, so the check works from
    // either start.
    grid->item(2, 1)->setCheckState(on ? Qt::Unchecked : Qt::Checked);
    EXPECT_EQ(FInstr->TemperatureControlOn(), !on);
    EXPECT_EQ(grid->item(2, 1)->checkState(), on ? Qt::Unchecked : Qt::Checked);
}

// A drive-frequency sweep across the resonance fills the max-min series, leaves the button caption
// as Sweep, labels the bottom axis and leaves a picture.
TEST_F(AdvKSeriesWindowTest, ASweepDrawsTheSweepLineAndItsPicture) {
    TDecayMeasSettings& s = M().CapItem().DecayMeasSettings;
    s.Wavelength = 512;
    s.DecayAverage = 1;
    // f is where the scripted instrument resonates near 3 * 4.95e6; the drive is placed 20000 off
    // it so that only the sweep crosses it.
    const double f = Scripted().SimulatedResonance(3 * 4.95e6).Frequency;
    s.XtalDriveFreq = f - 20000;
    // The mixer sits 80000 below the drive; with the drive at f - 20000, for example, the mix is
    // at f - 100000.
    s.MixFreq = s.XtalDriveFreq - 80000;
    TAdvKSeriesControls& k = M().Controls();
    k.SweepType = stDriveFreq;
    // Both bounds come from the rounded f, so they print as whole numbers and the steps land on a
    // fixed grid around it.
    k.SweepStart = FloatToStr(std::round(f) - 20000);
    k.SweepStop = FloatToStr(std::round(f) + 20000);
    k.SweepStep = "1000";
    FWindow->ModelToControls();
    Click("Sweep");
    // From f - 20000 to f + 20000 in steps of 1000 is 40 steps, which gives 41 points counting
    // both ends.
    EXPECT_EQ(M().Series(fsMaxMin).Count(), 41);
    EXPECT_EQ(PointsOf(fsMaxMin), 41);
    EXPECT_EQ(FWindow->Button("Sweep")->text(), QStringLiteral("Sweep"));
    EXPECT_EQ(FWindow->Chart(TAdvChart::crtContAcq)->AxisOf(TChartAxisKind::akBottom)->label(),
              QStringLiteral("XtalDriveFreq [Hz]"));
    // The spectrum's sum is largest where the drive meets the crystal.
    const TLineSeries& maxMin = M().Series(fsMaxMin);
    const auto top = std::max_element(maxMin.YValues().begin(), maxMin.YValues().end());
    // The largest sum must fall within 3000 of f, that is, within three sweep steps either side.
    EXPECT_NEAR(maxMin.XValues()[std::size_t(top - maxMin.YValues().begin())], f, 3000);
    QCoreApplication::processEvents();  // the queued replots
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*FWindow, "AdvKSeriesAnalysisSweep").isEmpty());
}

// With Fit checked, one decay is fitted, the fit-parameter grid appears, and the decay, fit,
// spectrum and residual graphs fill in pairs of equal size.
TEST_F(AdvKSeriesWindowTest, AFittedDecayShowsItsFitSpectrumAndPicture) {
    TDecayMeasSettings& s = M().CapItem().DecayMeasSettings;
    s.Wavelength = 768;
    s.DecayAverage = 4;
    s.DecaySamplingFreq = 7500000;
    const double f = Scripted().SimulatedResonance(3 * 4.95e6).Frequency;
    s.XtalDriveFreq = f;
    s.MixFreq = f - 80000;
    M().RefreshSettingsGrid();
    QCheckBox* fit = FWindow->CheckBox("Fit");
    QTest::mouseClick(fit, Qt::LeftButton, {}, QPoint(6, fit->height() / 2));  // on its box
    ASSERT_TRUE(M().Controls().Fit);
    Click("One decay");
    ASSERT_TRUE(M().CapItem().ResWC().FitParamsOK());
    EXPECT_TRUE(FWindow->FitParamsGrid()->isVisibleTo(FWindow.get()));
    EXPECT_EQ(FWindow->FitParamsGrid()->item(2, 0)->text(), QStringLiteral("Freq"));
    EXPECT_GT(PointsOf(fsDecayMeas), 100);
    // The fit is drawn at every measured sample, and the residual spectrum at every spectrum bin.
    EXPECT_EQ(PointsOf(fsDecayFit), PointsOf(fsDecayMeas));
    EXPECT_EQ(PointsOf(fsFFTResidual), PointsOf(fsFFTDecay));
    auto* title = qobject_cast<QCPTextElement*>(FWindow->Chart(TAdvChart::crtFFT)->plotLayout()->element(0, 0));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "FFT of " + IntToStr(M().FftLength() / 2) + " number of samples");
    // The spectrum has one point fewer than the half length named in the title; an FftLength of
    // 1024, for example, would give a title of 512 and 511 points.
    EXPECT_EQ(PointsOf(fsFFTDecay), M().FftLength() / 2 - 1);
    const QCPRange decayRange = FWindow->Chart(TAdvChart::crtDecay)->AxisOf(TChartAxisKind::akLeft)->range();
    EXPECT_GE(decayRange.upper, M().CapItem().MeasData.MaxDecayY);  // the axis follows the decay
    QCoreApplication::processEvents();
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*FWindow, "AdvKSeriesAnalysisDecay").isEmpty());

    // The mouse over the spectrum writes its read-out into the status bar.
    TVtChartWidget* chart = FWindow->Chart(TAdvChart::crtFFT);
    const QRect plot = chart->axisRect()->rect();
    // A plain move with no button pressed, at the centre of the plot area, is enough for the chart
    // to report the position.
    QMouseEvent move(QEvent::MouseMove, QPointF(plot.center()), chart->mapToGlobal(QPointF(plot.center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &move);
    const QList<QLabel*> panels = FWindow->MouseChartPosition()->findChildren<QLabel*>();
    ASSERT_GE(panels.size(), 2);
    EXPECT_TRUE(panels[0]->text().startsWith(QStringLiteral("X = ")));
    EXPECT_TRUE(panels[1]->text().startsWith(QStringLiteral("Y1 = ")));
}

// Closing posts WM_ADV_FORM_EVENT with the window's tag to its manager and leaves the window
// shown; only the window's destruction turns background temperatures back on.
TEST_F(AdvKSeriesWindowTest, ClosingNotifiesTheManagerAndLeavesTheWindowToIt) {
    auto manager = std::make_shared<pellion::testing::TRecordingTarget>(FLoop);
    FWindow->SetManagerHandle(manager);
    FWindow->SetTag(3);
    EXPECT_EQ(FTemperature.Switches.front(), false);  // shown and active: background off
    FWindow->close();
    FLoop.processPending();
    ASSERT_EQ(manager->Messages.size(), 1u);
    EXPECT_EQ(manager->Messages[0].Msg, WM_ADV_FORM_EVENT);
    EXPECT_EQ(manager->Messages[0].LParam, 3);
    // Still visible: closing only notifies, and the manager decides when the window ends.
    EXPECT_TRUE(FWindow->isVisible());
    FWindow.reset();
    // The window's end records the background switch turned back on as the last entry.
    EXPECT_EQ(FTemperature.Switches.back(), true);
}

// The controller's way in: the factory puts the window into the workspace; Release takes it
// out again, and its end switches background temperatures back on.
TEST_F(AdvKSeriesWindowTest, TheFactoryMakesAWorkspaceChildThatReleaseRemoves) {
    QMdiArea area;
    IAdvKSeriesAnalysisView* view = OpenInWorkspace(area, QSize(1400, 1000));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(area.subWindowList().size(), 1);
    // Held by QPointer so that the check after Release can see the sub-window gone.
    QPointer<QMdiSubWindow> sub = area.subWindowList().front();
    EXPECT_EQ(sub->widget()->windowTitle(), QStringLiteral("Advanced KSeries controls"));
    view->SetTag(5);
    EXPECT_EQ(view->Tag(), 5);
    EXPECT_EQ(view->CalibrationXtalFreq(), 4999100);
    view->Release();
    // Release deletes later, and flushing the deferred deletes makes the sub-window's destruction
    // happen before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sub.isNull());
    ASSERT_FALSE(FTemperature.Switches.empty());
    EXPECT_TRUE(FTemperature.Switches.back());
}

// A laptop's screen (1366 x 768: the main window's MDI area about 1366 x 650) with the parameter
// panel shown: the window fits the area, every button and edit of the control page keeps its
// height, and the settings grid shows more than a handful of rows.
TEST_F(AdvKSeriesWindowTest, OnALaptopScreenWithTheParameterPanelNothingIsCrushed) {
    QMdiArea area;
    // The factory returns only the view interface; the cast reaches the window's own controls and
    // model.
    auto* window = dynamic_cast<TfrmAdvKSeriesAnalysis*>(OpenInWorkspace(area, QSize(1366, 650)));
    ASSERT_NE(window, nullptr);
    // This window comes from the factory rather than SetUp, so it needs its own NoThread setting
    // before the clicks.
    window->Model().Controls().NoThread = true;
    QMdiSubWindow* sub = area.subWindowList().front();
    // The sub-window must lie wholly inside the area's viewport, with none of it cut off.
    EXPECT_TRUE(area.viewport()->rect().contains(sub->geometry()));
    // Opening the parameter panel takes room from the control page, and that squeeze is what the
    // checks below measure.
    QTest::mouseClick(window->Button(QStringLiteral("Toggle Calibs")), Qt::LeftButton);
    ASSERT_TRUE(window->ParamsPanel()->isVisible());
    QCoreApplication::processEvents();
    for (const char* caption : {"Fit vs dec #", "btnAvsTime", "Save sweep...", "Sweep"}) {
        SCOPED_TRACE(caption);
        QPushButton* button = window->Button(QString::fromLatin1(caption));
        ASSERT_NE(button, nullptr);
        // Each named button must be at least its minimum size hint in both directions.
        EXPECT_GE(button->height(), button->minimumSizeHint().height());
        EXPECT_GE(button->width(), button->minimumSizeHint().width());
    }
    // Only edits visible in the window are checked, since hidden ones have no laid-out size to
    // compare.
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        if (edit->isVisibleTo(window)) {
            EXPECT_GE(edit->height(), edit->minimumSizeHint().height());
        }
    }
    // At least 8 * 18 = 144 pixels of grid rows must show.
    EXPECT_GE(window->SettingsGrid()->viewport()->height(), 8 * 18);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(area, "AdvKSeriesAnalysis_1366x768").isEmpty());
    // The window is released and deleted while the area it lives in still exists.
    window->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace pellion
