/*
 * Test fixture that makes a one-sensor measurement the current one and builds
 * TfrmSetupMeasurements over TFakeFindResonancesCtrlr and TFakeAcqCtrlrTemperature, with its
 * messages running on the fixture's own EventLoop. The constructor only creates the window. Tests
 * that need the tabs, choices and grid must call Prepare first. Pump drains FLoop and then Qt's
 * queue, and it is needed after any action whose refresh is posted. The other helpers click tabs,
 * send raw mouse events at plot positions, and put sweep, decay and fit results into the window
 * and into the resonances.
 */
#pragma once
// The measurement setup window as its controller prepares it, for the window's own tests and
// for those of the window service that opens it.

#include "acquisition/control/setup/tests/FakeAcqCtrlrTemperature.h"
#include "acquisition/control/setup/tests/FakeFindResonancesCtrlr.h"
#include "acquisition/core/capture/UCaptureItem.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/setup/FSetupMeasurements.h"
#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/GrabWidget.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/UserLocale.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace setupwindow_tests {

using namespace pellion;

using pellion::testing::GrabWidgetToPng;
using pellion::testing::TCurrentAcqDataCntnrScope;
using pellion::testing::TFakeAcqCtrlrTemperature;
using pellion::testing::TFakeFindResonancesCtrlr;
using pellion::testing::TRecordingTarget;
using pellion::testing::TScriptedUserPrompts;
using pellion::testing::TUserLocale;

// A one-sensor measurement of nine resonances as the current one, and the window as the
// controller prepares it: choices set, initialised on the "Sensors" page, both tabs shown.
class SetupWindow : public ::testing::Test {
protected:
    SetupWindow() {
        // Sensor 0 is included before the window is created. The tests then find six of its nine
        // resonances as grid rows.
        FScope.Container->Xtals().Items(0).SetInclude(true);
        FWindow = std::make_unique<TfrmSetupMeasurements>(FCtrlr, &FTemp, nullptr, &FLoop);
    }
    void Prepare() {
        TSetupMeasChoices choices;
        choices.AutostartMeasurement = true;
        // Item index 1 is the entry that the resonance box later shows as "3rd".
        choices.SpecificResToFindItemIndex = 1;
        W().SetChoices(choices);
        W().InitializeForm(FManager, TSetupMeasPage::smpCrystals);
        W().ShowXtalTab();
        W().ShowTempTab();
        // A fixed size keeps the layout checks and pictures the same on every run.
        W().resize(1100, 700);
        W().show();
        Pump();
    }
    void Pump() {
        // Stops after a round that ran nothing, or after five rounds, so messages that post
        // further messages cannot make the pump run without end.
        for (int i = 0; i < 5 && FLoop.processPending() > 0; ++i) {
        }
        QCoreApplication::processEvents();
    }
    TfrmSetupMeasurements& W() { return *FWindow; }
    TResonance& Res(std::int32_t Index) { return FScope.Container->Xtals().Resonances().Items(Index); }
    QString Cell(int Row, int Col) const {
        const QTableWidgetItem* item = FWindow->asgResonances->item(Row, Col);
        return item ? item->text() : QString();
    }
    void ClickTab(TSetupMeasPage Page) {
        QTabBar* bar = W().pcSettings->tabBar();
        // The tab's index is the page's enum value.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(int(Page)).center());
        Pump();
    }
    // A point inside the plot rectangle of Chart, at the given fractions of its width and height.
    static QPoint InPlot(TVtChartWidget& Chart, double Fx, double Fy) {
        const TChartRect r = Chart.PlotRect();
        // For example, Fx = Fy = 0.5 gives the middle of the plot rectangle, whatever the widget's
        // margins are.
        return QPoint(r.Left + int((r.Right - r.Left) * Fx), r.Top + int((r.Bottom - r.Top) * Fy));
    }
    static void SendMouse(QWidget& Target, QEvent::Type Type, QPoint At, Qt::MouseButton Button) {
        // A move carries no pressed buttons, while a press or release carries its button. The
        // global position is mapped from the widget so the chart sees a consistent event.
        QMouseEvent event(Type, QPointF(At), QPointF(Target.mapToGlobal(At)), Button,
                          Type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButtons(Button), Qt::NoModifier);
        QCoreApplication::sendEvent(&Target, &event);
    }
    // The search of resonance 2 (5th overtone) as the measuring thread reports it: the sweep
    // and a decay with its fit.
    void FeedSearchOf(std::int32_t ResIndex) {
        auto item = std::make_shared<TCaptureItem>();
        item->InitializeWithNewResonance(FScope.Container->Xtals().Resonances().Item(ResIndex));
        const double centre = Res(ResIndex).SearchCenterFreq();
        // Builds 61 points with df running from -15000 to +15000 Hz in 500 Hz steps. The amplitude
        // peaks at 900 + 20 = 920 at the centre and falls to 450 + 20 = 470 at df = ±2500 Hz.
        for (int i = 0; i <= 60; ++i) {
            const double df = (i - 30) * 500.0;
            item->SweepFreqs().push_back(centre + df);
            item->SweepAmplitudes().push_back(900 / (1 + std::pow(df / 2500, 2)) + 20);
        }
        for (int i = 0; i <= 60; ++i) {
            // Each point is reported on its own, with its sweep index, just as a running sweep
            // would add them one after another.
            item->SetSweepIndex(i);
            W().AddNewSweepValue(*item);
        }
        // The peak value 920 is the curve's maximum at df = 0.
        W().AddSweepPeakValue(centre, 920);
        TKRSeriesMeasData& data = item->MeasData;
        for (int i = 0; i < 400; ++i) {
            // Builds 400 samples 10 µs apart, covering 0 to 3.99 ms. The fit is a 500 Hz cosine
            // decaying as e^(-1500 t), and the same noise (amplitude 25) is added to the measured
            // Y values and stored as the residuals.
            const double t = i / 100000.0;
            data.DecayCurveX.push_back(t);
            const double fit = 1800 * std::exp(-t * 1500) * std::cos(2 * M_PI * 500 * t);
            item->FittedValues.push_back(fit);
            const double noise = 25 * std::sin(i * 1.7);
            data.DecayCurveY.push_back(fit + noise);
            item->Residuals.push_back(noise);
        }
        // The good points run from index 5 to 399, which is 399 - 5 + 1 = 395 points, matching
        // SetFittedDecayPoints.
        data.FirstGoodDecayPoint = 5;
        data.LastGoodDecayPoint = 399;
        item->ResWC().SetFitParamsOK(true);
        item->ResWC().SetFittedD(2e-6);
        item->ResWC().SetFittedDecayPoints(395);
        W().PlotDecayFit(*item);
        Pump();
    }
    void SetFound(std::int32_t Index, double Freq, double Purity) {
        TResonance& r = Res(Index);
        r.SetFitParamsOK(true);
        r.SetFittedFreq(Freq);
        // The fitted damping grows with the index, so each resonance shows a different value.
        r.SetFittedD(2.5e-6 * (Index + 1));
        r.SetFittedAmp(2400);
        r.SetTotalSignalGain(2);
        r.SetPeakPurity(Purity);
        r.SetFullSearched(true);
    }

    TUserLocale FLocale{'.'};
    TCurrentAcqDataCntnrScope FScope{0};
    TScriptedUserPrompts FPrompts;
    EventLoop FLoop;
    std::shared_ptr<TRecordingTarget> FManager = std::make_shared<TRecordingTarget>(FLoop);
    TFakeFindResonancesCtrlr FCtrlr;
    TFakeAcqCtrlrTemperature FTemp;
    std::unique_ptr<TfrmSetupMeasurements> FWindow;
};

} // namespace setupwindow_tests
