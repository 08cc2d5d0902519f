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

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QTabWidget>

#include <algorithm>

using namespace pellion;
using namespace pellion::testing;

namespace {

class PumpCtrlWindow : public FluidicsWindowTest {
protected:
    bool Has(const std::vector<std::string>& Commands, const std::string& Command) {
        return std::find(Commands.begin(), Commands.end(), Command) != Commands.end();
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
    EXPECT_EQ(FIsmatec.Commands().back(), "S00500");
    const int beeps = FDesktop.Beeps;
    EXPECT_FALSE(ctrl->asgSpeed->Enter("5 ml"));  // above the calibrated maximum
    EXPECT_EQ(FDesktop.Beeps, beeps + 1);
    EXPECT_EQ(ctrl->asgSpeed->ValueText(), "290 ul/min");  // the shown value kept

    QTest::mouseClick(ctrl->btnStart, Qt::LeftButton);
    EXPECT_EQ(FIsmatec.Commands().back(), "H");
    EXPECT_TRUE(ctrl->btnStop->isEnabled());
    EXPECT_FALSE(ctrl->btnStart->isEnabled());
    QTest::mouseClick(ctrl->btnStop, Qt::LeftButton);
    EXPECT_EQ(FIsmatec.Commands().back(), "I");
    const std::size_t sent = FIsmatec.Commands().size();
    QTest::mouseClick(ctrl->btnChangeDirection, Qt::LeftButton);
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
    QTest::mouseClick(ctrl->btnEmpty, Qt::LeftButton);
    EXPECT_TRUE(Has(FUniventor.Commands(), "FRF"));

    auto* settings = dynamic_cast<TfrmUniventorPumpSettingsPnl*>(FWindow->PumpSettingsForm());
    ASSERT_NE(settings, nullptr);
    settings->cbSyringeModel->setCurrentIndex(1);
    EXPECT_FALSE(settings->asgStrokeLength->ValueEditable());
    settings->cbSyringeModel->setCurrentIndex(0);
    EXPECT_TRUE(settings->asgStrokeLength->ValueEditable());
    FWindow.reset();
    EXPECT_EQ(LoadPumpCtrlrSettingsFromFile(PumpCtrlrSettingsFileName()), pmUniventor846);
}
