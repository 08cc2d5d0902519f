#include "acquisition/ui/controllers/FAcqChamberControls.h"

#include "acquisition/ui/controllers/FAcqMonitor.h"
#include "acquisition/ui/controllers/UAcqCtrlrWindows.h"
#include "fluidics/ui/FAutoContainer.h"
#include "fluidics/ui/FLiqHndlrCtrlPanel.h"
#include "fluidics/ui/FAutoCtrl.h"
#include "fluidics/ui/tests/FluidicsWindowFixture.h"
#include "fluidics/ui/tests/TypeIntoProgramGrid.h"
#include "testing/GrabWidget.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QCoreApplication>
#include <QTableWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace pellion {
namespace {

TEST(AcqChamberControls, ServiceModeMonitorShowsTheHaltSwitchAndRunWhenAsked) {
    TAcqMonitorModel model;
    TAcqCtrlrWindows windows;
    windows.CreateMonitor(model);
    TfrmAcqMonitor& monitor = *windows.Monitor();
    windows.ShowMonitor();
    TfrmAcqChamberControls& controls = *monitor.ChamberControls;
    EXPECT_FALSE(controls.chbDebugHaltUSBCommunication->isVisible());  // hidden at creation
    EXPECT_FALSE(controls.chbTimeStamps->isVisible());

    bool halted = false;
    int runs = 0;
    model.ChamberControls.OnHaltUsbClick = [&](bool On) { halted = On; };
    model.ChamberControls.OnRunUsbClick = [&] { ++runs; };
    model.ChamberControls.DebugHaltVisible = true;  // a developer shows them
    model.ChamberControls.Changed();
    model.lblHtcTemp = "HTC temp = 35.2 C";
    model.lblPcbTemp = "PCB temp = 41.0 C";
    monitor.ModelToControls();
    ASSERT_TRUE(controls.chbDebugHaltUSBCommunication->isVisible());
    QTest::mouseClick(controls.chbDebugHaltUSBCommunication, Qt::LeftButton);
    EXPECT_TRUE(halted);
    QTest::mouseClick(controls.btnRunUSB, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(testing::GrabWidgetToPng(monitor, QStringLiteral("AcqMonitor_KtWithHtcTemps")).isEmpty());
    windows.ReleaseMonitor();
}

TEST(AcqChamberControls, PressureReadOutAndTriggerGroupFollowTheModel) {
    TAcqMonitorModel model;
    TAcqCtrlrWindows windows;
    windows.CreateMonitor(model);
    TfrmAcqMonitor& monitor = *windows.Monitor();
    windows.ShowMonitor();
    TfrmAcqChamberControls& controls = *monitor.ChamberControls;
    int opens = 0;
    model.ChamberControls.OnOpenPortClick = [&] {
        ++opens;
        model.ChamberControls.SendEnabled = true;
        model.ChamberControls.Changed();
    };
    model.ChamberControls.TriggerVisible = true;
    model.ChamberControls.PressureVisible = true;
    model.ChamberControls.PressureData = "Pressure 12.5 bar";
    model.ChamberControls.Changed();
    EXPECT_EQ(controls.edPressureData->text(), QStringLiteral("Pressure 12.5 bar"));
    EXPECT_TRUE(controls.edPressureData->isReadOnly());
    EXPECT_FALSE(controls.btApplyDiff->isVisible());  // the differential stays hidden
    ASSERT_TRUE(controls.gbRS232Trigger->isVisible());
    EXPECT_FALSE(controls.btnSendRS232Char->isEnabled());
    QTest::mouseClick(controls.btnOpenPort, Qt::LeftButton);
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(controls.btnSendRS232Char->isEnabled());
    EXPECT_FALSE(testing::GrabWidgetToPng(monitor, QStringLiteral("AcqMonitor_withHP")).isEmpty());
    windows.ReleaseMonitor();
}

class LiqHndlrContainer : public testing::FluidicsWindowTest {
protected:
    // The acquisition program's main window of Size with its MDI area, shown, and the
    // controller's windows over it with the auto-program window made (null when it is no
    // auto-program window).
    TfrmAutoCtrl* OpenAutoCtrl(QSize Size) {
        FArea = new QMdiArea(&FMain);
        FMain.setCentralWidget(FArea);
        FMain.resize(Size);
        FMain.show();
        FWindows = std::make_unique<TAcqCtrlrWindows>(&FMain);
        FWindow = FWindows->CreateAutoCtrlWindow();
        return dynamic_cast<TfrmAutoCtrl*>(FWindow.get());
    }

    QMainWindow FMain;
    QMdiArea* FArea = nullptr;  // FMain's
    std::unique_ptr<TAcqCtrlrWindows> FWindows;
    std::unique_ptr<IAutoCtrlWindow> FWindow;
};

TEST_F(LiqHndlrContainer, HostsTheAutoProgramWindowRefusesItsCloseAndGivesTheWindowBack) {
    TfrmAutoCtrl* autoCtrl = OpenAutoCtrl(QSize(1000, 600));
    ASSERT_NE(autoCtrl, nullptr);
    EXPECT_FALSE(autoCtrl->isVisible());  // hidden until shown in its container

    int closeQueries = 0;
    FWindows->ShowLiqHndlrContainer(*FWindow, [&] { ++closeQueries; });
    ASSERT_EQ(FArea->subWindowList().size(), 1);
    QMdiSubWindow* container = FArea->subWindowList().front();
    EXPECT_EQ(container->windowTitle(), QStringLiteral("Sampliq  Liquid handling program and instrument control"));
    EXPECT_EQ(container->widget(), autoCtrl);
    EXPECT_TRUE(autoCtrl->isVisible());
    EXPECT_FALSE(container->close());
    EXPECT_TRUE(WaitFor([&] { return closeQueries == 1; }));
    Png(FMain, "LiqHndlrContainer_Sampliq");

    FWindows->ReleaseLiqHndlrContainer(*FWindow);
    EXPECT_TRUE(FArea->subWindowList().isEmpty());
    EXPECT_EQ(autoCtrl->parentWidget(), nullptr);  // the controller's again
    EXPECT_FALSE(autoCtrl->isVisible());
    // Shown again: a new container around the same window.
    FWindows->ShowLiqHndlrContainer(*FWindow, [] {});
    ASSERT_EQ(FArea->subWindowList().size(), 1);
    EXPECT_EQ(FArea->subWindowList().front()->widget(), autoCtrl);
    FWindows->ReleaseLiqHndlrContainer(*FWindow);
}

// On a 1366x768 screen the container shows the whole "Installed racks" grid on the
// configuration page (all three rows), and it can be made larger.
TEST_F(LiqHndlrContainer, ShowsEveryRowOfTheInstalledRacksOnALaptopScreen) {
    TfrmAutoCtrl* autoCtrl = OpenAutoCtrl(QSize(1366, 768));
    ASSERT_NE(autoCtrl, nullptr);
    FWindows->ShowLiqHndlrContainer(*FWindow, [] {});
    autoCtrl->apcAuto->setCurrentIndex(1);
    QCoreApplication::sendPostedEvents();  // the page's layout, as the program's loop would
    QTableWidget* racks = autoCtrl->LiqHndlrForm()->asgRacks;
    ASSERT_TRUE(racks->isVisible());
    EXPECT_GE(racks->viewport()->height(), racks->rowViewportPosition(2) + racks->rowHeight(2));
    EXPECT_EQ(racks->visibleRegion().boundingRect().height(), racks->height());  // not cut by its group
    QMdiSubWindow* container = FArea->subWindowList().front();
    EXPECT_LT(container->minimumSize().height(), container->maximumSize().height());  // resizable
    Png(FMain, "LiqHndlrContainer_racks");
    FWindows->ReleaseLiqHndlrContainer(*FWindow);
}

// The auto-program window inside the acquisition program's container: a person types into a
// step's cells at 50 ms a key while the status tick runs, and what they typed is kept.
TEST_F(LiqHndlrContainer, TypingInTheProgramGridAtAPersonsPaceIsKept) {
    CreatePump(pmIsmatecIPC_N);
    CurrentLiqHndlr()->SetRack(1, 1);
    TfrmAutoCtrl* autoCtrl = OpenAutoCtrl(QSize(1000, 600));
    ASSERT_NE(autoCtrl, nullptr);
    FWindows->ShowLiqHndlrContainer(*FWindow, [] {});
    testing::TypeStepCellsAtAPersonsPace(*autoCtrl);
    Png(FMain, "LiqHndlrContainer_Typed");
    FWindows->ReleaseLiqHndlrContainer(*FWindow);
}

} // namespace
} // namespace pellion
