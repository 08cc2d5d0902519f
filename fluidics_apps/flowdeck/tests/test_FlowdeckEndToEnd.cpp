// Flowdeck end to end, in process, on real windows under Xvfb: the app started as the program
// starts it, its pumps on the emulators behind pseudo-terminals, driven by QTest.
#include "fluidics_apps/flowdeck/FlowdeckApp.h"

#include "common/UCmnFileUtils.h"
#include "common/ui/UColorButton.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UPumpCtrlrSettings.h"
#include "common/ULogFiler.h"
#include "fluidics/ui/FPumpCtrlPanels.h"
#include "fluidics/ui/FPumpCtrlr.h"
#include "fluidics/ui/UStatusPanel.h"
#include "fluidics/ui/UCheckedValueGrid.h"
#include "platform/D2xx.h"
#include "platform/SpecialFolders.h"
#include "testing/GrabWidget.h"
#include "testing/IsmatecPumpEmulator.h"
#include "testing/PtySerialDevice.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/UniventorPumpEmulator.h"
#include "testing/WaitPump.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern bool FlowdeckE2EHasDisplay;

using namespace pellion;
using namespace pellion::testing;

namespace {

constexpr const char* ExePath = "/opt/Pellion/bin/Flowdeck";

// Flowdeck keeps its files in the common folder of "Pellion", with the other two programs.
std::string CommonFile(const std::string& Name) {
    return IncludeTrailingPathDelimiter(GetCommonAppDataFolder("Pellion")) + Name;
}

bool Has(const std::vector<std::string>& Commands, const std::string& Command) {
    return std::find(Commands.begin(), Commands.end(), Command) != Commands.end();
}

class FlowdeckEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FlowdeckE2EHasDisplay)
            GTEST_SKIP() << "no X server";
        ClearAppDataFolderCache();
    }

    std::unique_ptr<TFlowdeckApp> Start() {
        auto app = std::make_unique<TFlowdeckApp>(ExePath, false);
        EXPECT_TRUE(app->Started());
        app->MainWindow()->show();
        app->MainWindow()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
        return app;
    }
    static void Click(TFlowdeckApp& App, QAbstractButton* Button) {
        QTest::mouseClick(Button, Qt::LeftButton);
        EXPECT_TRUE(WaitPump(App.MainWindow()->Model()));
    }
    // Whether the program's debug log holds Text.
    static bool DebugLogHas(const std::string& Text) {
        FlushLog();
        return FileContent(LogFileName()).find(Text) != std::string::npos;
    }
    bool WaitConnected(TFlowdeckApp& App) {
        return QTest::qWaitFor([&] {
            return CurrentPump() && CurrentPump()->Connected() && !App.MainWindow()->Model().Connecting();
        }, 15000);
    }
    // Each picture shows the state it is named for: the status bar and the panel's buttons as
    // they stand now, not as the last timer tick left them.
    void Png(TFlowdeckApp& App, const char* Step) {
        App.MainWindow()->UpdateStatus();
        if (TfrmCustomPumpCtrlPnl* panel = App.MainWindow()->PumpCtrlForm())
            panel->UpdateControls();
        QApplication::processEvents();
        EXPECT_FALSE(GrabWidgetToPng(*App.MainWindow(), QString("Flowdeck_") + Step).isEmpty()) << Step;
    }
    // Types Text into the speed cell through its editor, as a user does.
    void TypeSpeed(TfrmCustomPumpCtrlPnl& Panel, const char* Text) {
        TCheckedValueGrid& grid = *Panel.asgSpeed;
        grid.setFocus();
        grid.setCurrentCell(0, 1);
        grid.editItem(grid.item(0, 1));
        auto* editor = grid.viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, Text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits on the next turn of the loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid.viewport()->findChild<QLineEdit*>() == nullptr; }, 5000));
    }

    TTempHome FHome;
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(SystemClock());
    TScopedD2xxListSource FUseAdapters{FAdapters, SystemClock()};
    TIsmatecPumpEmulator FIsmatec{*FAdapters, "IPC0", 1};
    TUniventorPumpEmulator FUniventor{*FAdapters, "UNI0", false, SystemClock()};
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
};

} // namespace

TEST_F(FlowdeckEndToEnd, DrivesBothPumpsAndOpensAgainWithTheLastModel) {
    {
        std::unique_ptr<TFlowdeckApp> app = Start();
        TfrmPumpCtrl& window = *app->MainWindow();
        EXPECT_EQ(window.windowTitle(), "Manual Pump Control");
        ASSERT_TRUE(WaitConnected(*app));
        Png(*app, "1_connected");

        auto* ismatec = dynamic_cast<TfrmIsmatecPumpCtrlPnl*>(window.PumpCtrlForm());
        ASSERT_NE(ismatec, nullptr);
        TypeSpeed(*ismatec, "289.5 ul");
        ASSERT_TRUE(WaitPump(window.Model()));
        EXPECT_EQ(FIsmatec.Commands().back(), "S00500");
        Png(*app, "2_speed");
        Click(*app, ismatec->btnStart);
        EXPECT_EQ(FIsmatec.Commands().back(), "H");
        Png(*app, "3_started");
        Click(*app, ismatec->btnStop);
        EXPECT_EQ(FIsmatec.Commands().back(), "I");
        Png(*app, "4_stopped");

        window.apcFlowdeck->setCurrentIndex(1);
        window.cbPumpModel->setFocus();
        QTest::keyClick(window.cbPumpModel, Qt::Key_Down);  // the user picks "Univentor 864"
        ASSERT_EQ(CurrentPump()->Model(), pmUniventor846);
        ASSERT_TRUE(WaitConnected(*app));
        Png(*app, "5_univentor");
        window.apcFlowdeck->setCurrentIndex(0);
        auto* univentor = dynamic_cast<TfrmUniventorPumpCtrlPnl*>(window.PumpCtrlForm());
        ASSERT_NE(univentor, nullptr);
        univentor->UpdateControls();
        Click(*app, univentor->btnEmpty);
        EXPECT_TRUE(Has(FUniventor.Commands(), "FRF"));
        auto* pump = dynamic_cast<TUniventorPump*>(CurrentPump().get());
        ASSERT_NE(pump, nullptr);
        EXPECT_EQ(pump->UniState(), TUniventorPump::usEmptying);
        FUniventor.SendMessage("EP");  // the syringe is empty: the status read on the tick hears it
        ASSERT_TRUE(QTest::qWaitFor([&] { return pump->UniState() != TUniventorPump::usEmptying; }, 10000));
        Png(*app, "6_emptied");
        EXPECT_TRUE(univentor->btnStart->isEnabled());
        EXPECT_FALSE(univentor->btnStop->isEnabled());
        window.close();
    }
    EXPECT_EQ(LoadPumpCtrlrSettingsFromFile(CommonFile("Flowdeck settings.bin")), pmUniventor846);
    EXPECT_TRUE(FileExists(CommonFile("DefaultUniventor846PumpSettings.bin")));

    // The second run in the same home: the Univentor pump at start, its status read on the
    // main loop's tick while it runs (an end of stroke makes it empty the syringe).
    ClearAppDataFolderCache();
    std::unique_ptr<TFlowdeckApp> app = Start();
    TfrmPumpCtrl& window = *app->MainWindow();
    EXPECT_EQ(window.cbPumpModel->currentIndex(), 1);
    ASSERT_TRUE(WaitConnected(*app));
    auto* univentor = dynamic_cast<TfrmUniventorPumpCtrlPnl*>(window.PumpCtrlForm());
    ASSERT_NE(univentor, nullptr);
    univentor->UpdateControls();
    const std::size_t before = FUniventor.Commands().size();
    Click(*app, univentor->btnStart);
    ASSERT_TRUE(CurrentPump()->Running());
    Png(*app, "7_second_run_running");
    EXPECT_EQ(window.StatusBar1->Status().Text, "Connected");
    EXPECT_TRUE(univentor->btnStop->isEnabled());
    FUniventor.SendMessage("EP");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const auto commands = FUniventor.Commands();
        return std::find(commands.begin() + std::ptrdiff_t(before), commands.end(), "FRF") != commands.end();
    }, 5000));
    // Emptying before the run goes on: the status says so and for how long at most.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* pump = dynamic_cast<TUniventorPump*>(CurrentPump().get());
        return pump && pump->UniState() == TUniventorPump::usEmptying;
    }, 5000));
    Png(*app, "8_second_run_emptying");
    EXPECT_TRUE(window.StatusBar1->Status().Text.starts_with("Emptying syringes (at most ")) << window.StatusBar1->Status().Text;
    window.close();
}

// The peristaltic pump is unplugged while it runs and nobody sends it a command: within the
// status timer the window says the pump is lost, Start and Stop go off, and the debug log says so.
TEST_F(FlowdeckEndToEnd, APumpUnpluggedWhileItRunsIsShownLostAndLogged) {
    CloseLogDestination();  // the log opens afresh in this case's home
    std::unique_ptr<TFlowdeckApp> app = Start();
    TfrmPumpCtrl& window = *app->MainWindow();
    ASSERT_TRUE(WaitConnected(*app));
    auto* ismatec = dynamic_cast<TfrmIsmatecPumpCtrlPnl*>(window.PumpCtrlForm());
    ASSERT_NE(ismatec, nullptr);
    ismatec->UpdateControls();  // as its timer does once the pump is connected
    Click(*app, ismatec->btnStart);
    ASSERT_TRUE(CurrentPump()->Running());
    const std::size_t sent = FIsmatec.Commands().size();
    FIsmatec.Device().Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.StatusBar1->Status().Text == "Pump lost: its adapter is gone"; }, 15000))
        << window.StatusBar1->Status().Text;
    ismatec->UpdateControls();
    EXPECT_FALSE(ismatec->btnStart->isEnabled());
    EXPECT_FALSE(ismatec->btnStop->isEnabled());
    EXPECT_FALSE(CurrentPump()->Running());
    EXPECT_EQ(FIsmatec.Commands().size(), sent);  // no command was needed to notice
    Png(*app, "9_pump_lost");
    EXPECT_TRUE(QTest::qWaitFor([&] { return DebugLogHas("Pump lost: its adapter is gone"); }, 10000));
    window.close();
}

// The peristaltic pump takes a start whose answer is lost and runs: the window says its state
// is unknown and offers Stop, never "Connected" with Stop off; the stop, answered, stops the pump
// and makes the state known again.
TEST_F(FlowdeckEndToEnd, APeristalticStartWhoseAnswerIsLostIsShownUnknownWithStopOffered) {
    std::unique_ptr<TFlowdeckApp> app = Start();
    TfrmPumpCtrl& window = *app->MainWindow();
    ASSERT_TRUE(WaitConnected(*app));
    auto* ismatec = dynamic_cast<TfrmIsmatecPumpCtrlPnl*>(window.PumpCtrlForm());
    ASSERT_NE(ismatec, nullptr);
    ismatec->UpdateControls();
    FIsmatec.DropAnswer("H");
    Click(*app, ismatec->btnStart);
    ASSERT_TRUE(FIsmatec.Running());
    window.UpdateStatus();
    ismatec->UpdateControls();
    EXPECT_EQ(window.StatusBar1->Status().Text, PumpStateUnknownText);
    EXPECT_TRUE(ismatec->btnStop->isEnabled());
    Click(*app, ismatec->btnStop);
    EXPECT_EQ(FIsmatec.Commands().back(), "I");
    EXPECT_FALSE(FIsmatec.Running());
    window.UpdateStatus();
    ismatec->UpdateControls();
    EXPECT_EQ(window.StatusBar1->Status().Text, "Connected");
    EXPECT_TRUE(ismatec->btnStart->isEnabled());
    EXPECT_FALSE(ismatec->btnStop->isEnabled());
    window.close();
}
