#include "fluidics/ui/FPumpCtrlr.h"

#include "common/FReporter.h"
#include "common/UCmnFileUtils.h"
#include "common/ui/UColorButton.h"
#include "fluidics/UPumpCtrlrSettings.h"
#include "fluidics/ui/FPumpCtrlPanels.h"
#include "fluidics/ui/FPumpSettingsPanels.h"
#include "fluidics/ui/UCheckedValueGrid.h"
#include "fluidics/ui/UStatusPanel.h"
#include "fluidics/ui/tests/FluidicsWindowFixture.h"
#include "testing/IsmatecPumpEmulator.h"
#include "testing/UniventorPumpEmulator.h"
#include "testing/WaitPump.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace pellion;
using namespace pellion::testing;

namespace {

class PumpCtrlWindow : public FluidicsWindowTest {
protected:
    bool Has(const std::vector<std::string>& Commands, const std::string& Command) {
        return std::find(Commands.begin(), Commands.end(), Command) != Commands.end();
    }
    void Click(QAbstractButton* Button) {
        QTest::mouseClick(Button, Qt::LeftButton);
        EXPECT_TRUE(WaitPump(FWindow->Model()));
    }
    bool WaitConnected() {
        return WaitFor([&] { return CurrentPump() && CurrentPump()->Connected() && !FWindow->Model().Connecting(); });
    }
    void BothPages(const char* Name) {
        FWindow->UpdateStatus();
        FWindow->apcFlowdeck->setCurrentIndex(0);
        PngAlsoOnLaptop(*FWindow, (std::string(Name) + "_Run").c_str());
        FWindow->apcFlowdeck->setCurrentIndex(1);
        QCoreApplication::sendPostedEvents();  // the page's layout, as the program's loop would
        // Every label of the settings page whole (the tubing's stands above its choice).
        for (QLabel* label : FWindow->apcFlowdeck->currentWidget()->findChildren<QLabel*>()) {
            if (label->isVisibleTo(FWindow.get()) && !label->text().isEmpty()) {
                SCOPED_TRACE(label->text().toStdString());
                EXPECT_GE(label->width(), label->sizeHint().width());
            }
        }
        PngAlsoOnLaptop(*FWindow, (std::string(Name) + "_Settings").c_str());
        FWindow->apcFlowdeck->setCurrentIndex(0);
    }

    // The window with the Univentor pump chosen and connected; its control panel.
    TfrmUniventorPumpCtrlPnl* ShowUniventor() {
        FWindow = std::make_unique<TfrmPumpCtrl>();
        EXPECT_TRUE(WaitConnected());
        FWindow->cbPumpModel->setCurrentIndex(1);
        emit FWindow->cbPumpModel->activated(1);
        EXPECT_TRUE(WaitConnected());
        FWindow->UpdateStatus();
        return dynamic_cast<TfrmUniventorPumpCtrlPnl*>(FWindow->PumpCtrlForm());
    }

    // The gaps between two turns of the window's event loop while it waits for the pump, as a
    // 10 ms timer sees them.
    struct TGuiGaps {
        explicit TGuiGaps(TPumpCtrlrModel& Model) {
            QObject::connect(&Tick, &QTimer::timeout, [this, &Model] {
                const std::int64_t now = SystemClock().now();
                if (Model.WaitingForPump()) {
                    Longest = std::max(Longest, now - Last);
                    ++TicksWhileWaiting;
                }
                Last = now;
            });
            Tick.start(10);
        }
        // From now on (a picture took the loop's time, not the pump).
        void Restart() {
            Longest = 0;
            Last = SystemClock().now();
        }
        void Report(const char* What) {
            Tick.stop();
            std::printf("Longest GUI gap while %s went unanswered: %lld ms over %d ticks\n", What,
                        static_cast<long long>(Longest), TicksWhileWaiting);
            ::testing::Test::RecordProperty("LongestGuiGapMs", std::to_string(Longest));
        }

        QTimer Tick;
        std::int64_t Last = SystemClock().now();
        std::int64_t Longest = 0;
        int TicksWhileWaiting = 0;
    };

    TIsmatecPumpEmulator FIsmatec{*FAdapters, "IPC0", 1};
    TUniventorPumpEmulator FUniventor{*FAdapters, "UNI0", false, SystemClock()};
    std::unique_ptr<TfrmPumpCtrl> FWindow;
};

} // namespace

TEST_F(PumpCtrlWindow, RunsTheIsmatecPumpByHand) {
    FWindow = std::make_unique<TfrmPumpCtrl>();
    EXPECT_EQ(FWindow->windowTitle(), "Manual Pump Control");
    EXPECT_EQ(FWindow->cbPumpModel->currentIndex(), 0);
    EXPECT_EQ(FWindow->minimumSize(), FWindow->maximumSize());  // fixed size
    EXPECT_TRUE(ReporterWindowExists());
    ASSERT_TRUE(WaitConnected());
    FWindow->UpdateStatus();
    EXPECT_EQ(FWindow->StatusBar1->Status().Text, "Connected");
    auto* ctrl = dynamic_cast<TfrmIsmatecPumpCtrlPnl*>(FWindow->PumpCtrlForm());
    ASSERT_NE(ctrl, nullptr);
    EXPECT_TRUE(ctrl->btnStart->isEnabled());
    EXPECT_FALSE(ctrl->btnStop->isEnabled());
    EXPECT_EQ(ctrl->lblDirection->text(), "Direction : Withdraw");

    EXPECT_TRUE(ctrl->asgSpeed->Enter("289.5 ul"));
    ASSERT_TRUE(WaitPump(FWindow->Model()));
    EXPECT_EQ(FIsmatec.Commands().back(), "S00500");
    const int beeps = FDesktop.Beeps;
    EXPECT_FALSE(ctrl->asgSpeed->Enter("5 ml"));  // above the calibrated maximum
    EXPECT_EQ(FDesktop.Beeps, beeps + 1);
    EXPECT_EQ(ctrl->asgSpeed->ValueText(), "290 ul/min");  // the shown value kept

    Click(ctrl->btnStart);
    EXPECT_EQ(FIsmatec.Commands().back(), "H");
    EXPECT_TRUE(ctrl->btnStop->isEnabled());
    EXPECT_FALSE(ctrl->btnStart->isEnabled());
    Click(ctrl->btnStop);
    EXPECT_EQ(FIsmatec.Commands().back(), "I");
    const std::size_t sent = FIsmatec.Commands().size();
    Click(ctrl->btnChangeDirection);
    EXPECT_EQ(ctrl->lblDirection->text(), "Direction : Infuse");
    EXPECT_GT(FIsmatec.Commands().size(), sent);  // the new direction went to the pump
    ctrl->UpdateControls();
    BothPages("PumpCtrl_Ismatec");  // its own state: the speed set, infusing, stopped

    auto* settings = dynamic_cast<TfrmIsmatecPumpSettingsPnl*>(FWindow->PumpSettingsForm());
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->btnConnect->isVisibleTo(settings));
    EXPECT_FALSE(settings->asgCalibMaxSpeed->Enter(FloatToStr(1.3 * CurrentPump()->MaxSpeedMLPerMin()) + " ml"));
    FWindow.reset();
    EXPECT_TRUE(FileExists(PumpCtrlrSettingsFileName()));
    EXPECT_TRUE(FileExists(DefaultIsmatecPumpSettingsFileName()));
}

TEST_F(PumpCtrlWindow, SwitchesToTheUniventorPumpAndEmptiesIt) {
    FWindow = std::make_unique<TfrmPumpCtrl>();
    ASSERT_TRUE(WaitConnected());
    const std::shared_ptr<TCustomPump> ismatec = CurrentPump();
    emit FWindow->cbPumpModel->activated(0);  // the connected model again: nothing
    EXPECT_EQ(CurrentPump(), ismatec);
    FWindow->cbPumpModel->setCurrentIndex(1);
    emit FWindow->cbPumpModel->activated(1);
    ASSERT_EQ(CurrentPump()->Model(), pmUniventor846);
    ASSERT_TRUE(WaitConnected());
    auto* ctrl = dynamic_cast<TfrmUniventorPumpCtrlPnl*>(FWindow->PumpCtrlForm());
    ASSERT_NE(ctrl, nullptr);
    FWindow->UpdateStatus();
    EXPECT_TRUE(ctrl->btnEmpty->isEnabled());
    BothPages("PumpCtrl_Univentor");
    Click(ctrl->btnEmpty);
    EXPECT_TRUE(Has(FUniventor.Commands(), "FRF"));

    auto* settings = dynamic_cast<TfrmUniventorPumpSettingsPnl*>(FWindow->PumpSettingsForm());
    ASSERT_NE(settings, nullptr);
    settings->cbSyringeModel->setCurrentIndex(1);
    ASSERT_TRUE(WaitPump(FWindow->Model()));
    EXPECT_FALSE(settings->asgStrokeLength->ValueEditable());
    EXPECT_EQ(FUniventor.StrokeLength(), "60.0");  // the Hamilton syringe's stroke went to the pump
    settings->cbSyringeModel->setCurrentIndex(0);
    ASSERT_TRUE(WaitPump(FWindow->Model()));
    EXPECT_TRUE(settings->asgStrokeLength->ValueEditable());
    FWindow.reset();
    EXPECT_EQ(LoadPumpCtrlrSettingsFromFile(PumpCtrlrSettingsFileName()), pmUniventor846);
}

// A command the pump never answers (its answer and the "VER" after it: about five seconds) holds
// the pump, never the window: the window keeps turning its event loop, says that it waits for
// the pump, and keeps its controls off meanwhile. The longest gap between two turns of a 10 ms
// timer is printed as the GUI-gap figure. An unplug then ends the wait at once: the pump is lost.
TEST_F(PumpCtrlWindow, AnUnansweredCommandHoldsThePumpNotTheWindow) {
    TfrmUniventorPumpCtrlPnl* ctrl = ShowUniventor();
    ASSERT_NE(ctrl, nullptr);
    ASSERT_TRUE(ctrl->btnStart->isEnabled());

    TGuiGaps gaps(FWindow->Model());
    FUniventor.SetSilent(true);
    QTest::mouseClick(ctrl->btnStart, Qt::LeftButton);
    ASSERT_TRUE(FWindow->Model().WaitingForPump());
    // The loop turns while the pump is silent: ticks come, and the window says it waits.
    ASSERT_TRUE(WaitFor([&] { return gaps.TicksWhileWaiting >= 10; }));
    EXPECT_TRUE(FWindow->Model().WaitingForPump());
    EXPECT_EQ(FWindow->StatusBar1->Status().Text, "Waiting for the pump...");
    EXPECT_FALSE(ctrl->isEnabled());
    EXPECT_FALSE(FWindow->cbPumpModel->isEnabled());
    PngAlsoOnLaptop(*FWindow, "PumpCtrl_waiting_for_the_pump");
    gaps.Restart();
    ASSERT_TRUE(WaitPump(FWindow->Model(), 30000));
    gaps.Report("a command");
    FWindow->UpdateStatus();
    EXPECT_TRUE(ctrl->isEnabled());
    EXPECT_EQ(FWindow->StatusBar1->Status().Text, "Pump did not answer: its state is unknown");
    EXPECT_TRUE(ctrl->btnStop->isEnabled());

    // Stop while the pump is silent, and the adapter goes: the wait ends, the pump is lost.
    QTest::mouseClick(ctrl->btnStop, Qt::LeftButton);
    ASSERT_TRUE(FWindow->Model().WaitingForPump());
    FUniventor.Device().Unplug();
    ASSERT_TRUE(WaitPump(FWindow->Model(), 30000));
    FWindow->UpdateStatus();
    EXPECT_EQ(FWindow->StatusBar1->Status().Text.rfind("Pump lost: ", 0), 0u) << FWindow->StatusBar1->Status().Text;
    EXPECT_FALSE(ctrl->btnStart->isEnabled());
    PngAlsoOnLaptop(*FWindow, "PumpCtrl_pump_lost");
}

// With "After each stop" a stop empties the syringes and waits, on the pump's thread, for the
// emptying's end. Closing the window meanwhile ends that wait at once: the close never waits
// for the emptying (whose limit is minutes), and the pump empties on by itself.
TEST_F(PumpCtrlWindow, ClosingWhileAStopWaitsForTheEmptyingEndsTheWait) {
    TfrmUniventorPumpCtrlPnl* ctrl = ShowUniventor();
    ASSERT_NE(ctrl, nullptr);
    const auto pump = std::dynamic_pointer_cast<TUniventorPump>(CurrentPump());
    ASSERT_NE(pump, nullptr);
    auto* settings = dynamic_cast<TfrmUniventorPumpSettingsPnl*>(FWindow->PumpSettingsForm());
    ASSERT_NE(settings, nullptr);
    FWindow->apcFlowdeck->setCurrentIndex(1);
    QAbstractButton* eachStop = settings->rgEmptySyringesCriterion->findChildren<QAbstractButton*>().value(0);
    ASSERT_NE(eachStop, nullptr);
    ASSERT_EQ(eachStop->text(), "After each stop");
    QTest::mouseClick(eachStop, Qt::LeftButton);
    ASSERT_EQ(pump->EmptySyringesCriterion(), TUniventorPump::escEachStop);
    FWindow->apcFlowdeck->setCurrentIndex(0);
    Click(ctrl->btnStart);

    QTest::mouseClick(ctrl->btnStop, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return pump->UniState() == TUniventorPump::usEmptying; }));
    EXPECT_TRUE(FWindow->Model().WaitingForPump());  // the stop waits for the syringes' end
    FWindow.reset();
    EXPECT_EQ(pump->UniState(), TUniventorPump::usEmptying);  // not given up at its limit
    EXPECT_EQ(pump->ErrorIndex(), 0);
    FUniventor.SendMessage("EP");  // the pump's own status check still sees the end
    EXPECT_TRUE(WaitFor([&] { return !pump->Running(); }));
}

// At the end of a stroke the status check empties the syringe ("FRF") and, once it is empty,
// starts the run again ("REW"): each on the pump's command thread, so that either one going
// unanswered holds the pump and never the window. The longest gap is printed as above.
class PumpCtrlStrokeEnd : public PumpCtrlWindow, public ::testing::WithParamInterface<std::string> {};

TEST_P(PumpCtrlStrokeEnd, AnUnansweredFollowUpHoldsThePumpNotTheWindow) {
    const std::string unanswered = GetParam();
    TfrmUniventorPumpCtrlPnl* ctrl = ShowUniventor();
    ASSERT_NE(ctrl, nullptr);
    const auto pump = std::dynamic_pointer_cast<TUniventorPump>(CurrentPump());
    ASSERT_NE(pump, nullptr);
    Click(ctrl->btnStart);
    ASSERT_EQ(pump->UniState(), TUniventorPump::usRunning);
    if (unanswered == "REW") {
        FUniventor.SendMessage("EP");  // the stroke's end: the emptying is answered
        ASSERT_TRUE(WaitFor([&] { return pump->UniState() == TUniventorPump::usEmptying; }));
        ASSERT_TRUE(WaitPump(FWindow->Model()));
    }

    TGuiGaps gaps(FWindow->Model());
    const std::size_t before = FUniventor.Commands().size();
    FUniventor.SetSilent(true);
    FUniventor.SendMessage("EP");  // the end of the stroke, or of the emptying
    // The 1 s status check sees it; what follows waits for the pump on the command thread.
    ASSERT_TRUE(WaitFor([&] { return FWindow->Model().WaitingForPump(); }));
    ASSERT_TRUE(WaitFor([&] { return FUniventor.Commands().size() > before; }));
    EXPECT_EQ(FUniventor.Commands()[before], unanswered);
    ASSERT_TRUE(WaitFor([&] { return gaps.TicksWhileWaiting >= 10; }));
    FWindow->UpdateStatus();
    EXPECT_EQ(FWindow->StatusBar1->Status().Text, "Waiting for the pump...");
    EXPECT_FALSE(ctrl->isEnabled());
    EXPECT_FALSE(FWindow->cbPumpModel->isEnabled());
    PngAlsoOnLaptop(*FWindow, ("PumpCtrl_stroke_end_waiting_for_" + unanswered).c_str());
    gaps.Restart();
    ASSERT_TRUE(WaitPump(FWindow->Model(), 30000));
    gaps.Report(("the stroke end's \"" + unanswered + "\"").c_str());
    FWindow->UpdateStatus();
    EXPECT_TRUE(ctrl->isEnabled());
    EXPECT_EQ(FWindow->StatusBar1->Status().Text, "Pump did not answer: its state is unknown");
    EXPECT_TRUE(ctrl->btnStop->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(FollowUps, PumpCtrlStrokeEnd, ::testing::Values("FRF", "REW"),
                         [](const ::testing::TestParamInfo<std::string>& Info) { return Info.param; });
