// Sampliq end to end, in process, on real windows under Xvfb: the app started as the program
// starts it, the arm and syringe pump on the GSIOC bus emulator and the Ismatec pump on its
// emulator, behind pseudo-terminals, driven by QTest. Steps are a few seconds long.
#include "fluidics_apps/sampliq/SampliqApp.h"

#include "common/UCmnFileUtils.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "fluidics/UPumpCtrlrSettings.h"
#include "fluidics/ui/FAutoCtrl.h"
#include "fluidics/ui/FLiqHndlrCtrlPanel.h"
#include "fluidics/ui/FPumpCtrlr.h"
#include "fluidics/ui/UVialGrids.h"
#include "fluidics_apps/flowdeck/FlowdeckApp.h"
#include "fluidics_apps/sampliq/FMainSetupAuto.h"
#include "platform/D2xx.h"
#include "platform/SpecialFolders.h"
#include "testing/GrabWidget.h"
#include "testing/GsiocBusEmulator.h"
#include "testing/Gx274ArmEmulator.h"
#include "testing/IsmatecPumpEmulator.h"
#include "testing/PtySerialDevice.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern bool FlowdeckE2EHasDisplay;

using namespace pellion;
using namespace pellion::testing;

namespace {

constexpr const char* ExePath = "/opt/Pellion/bin/Sampliq";

class SampliqEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FlowdeckE2EHasDisplay)
            GTEST_SKIP() << "no X server";
        ClearAppDataFolderCache();
        RestartGsiocUnit();
        auto arm = std::make_unique<TGx274ArmUnit>(LiqHndlrArmUnitId);
        FArm = arm.get();
        FBus.AddUnit(std::move(arm));
        FBus.AddUnit(std::make_unique<TGx274SyringeUnit>(0));
    }
    void TearDown() override { RestartGsiocUnit(); }

    std::unique_ptr<TSampliqApp> Start() {
        auto app = std::make_unique<TSampliqApp>(ExePath, false);
        EXPECT_TRUE(app->Started());
        app->MainWindow()->show();
        app->MainWindow()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return Auto(*app).Model().Connected(); }, 30000));
        return app;
    }
    static TfrmAutoCtrl& Auto(TSampliqApp& App) { return *App.MainWindow()->AutoCtrl(); }
    // Every status bar as its timer has it by now (the liquid handler's and the pump's too), so
    // the picture shows what the window shows.
    void Png(TSampliqApp& App, const char* Step) {
        Auto(App).UpdateStatus();
        Auto(App).LiqHndlrForm()->UpdateControls();
        Auto(App).PumpCtrlrForm()->UpdateStatus();
        QApplication::processEvents();
        EXPECT_FALSE(GrabWidgetToPng(*App.MainWindow(), QString("Sampliq_") + Step).isEmpty()) << Step;
    }
    static std::vector<std::string> StepTexts(TfrmAutoCtrl& W) {
        std::vector<std::string> texts;
        for (int r = 0; r < W.asgProgList->rowCount(); ++r)
            texts.push_back(W.asgProgList->item(r, 0)->text().toStdString());
        return texts;
    }
    static void CtrlClick(TfrmAutoCtrl& W, int VialRow) {
        QTableWidget& grid = *W.asgSamples;
        const QRect cell = grid.visualRect(grid.model()->index(VialRow - 1, 0));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    }
    // The end of a drag as Qt delivers it (QTest cannot run a QDrag).
    static void DropVial(TfrmAutoCtrl& W, int ProgRow, int Rack, int VialRow) {
        std::unique_ptr<QMimeData> data = MakeVialMime(Rack, VialRow);
        QTableWidget& grid = *W.asgProgList;
        const QPoint at = grid.visualRect(grid.model()->index(ProgRow, 0)).center();
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &enter);
        ASSERT_TRUE(enter.isAccepted()) << "at row " << grid.rowAt(at.y());
        QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &drop);
        ASSERT_TRUE(drop.isAccepted());
    }
    static void EditCell(QTableWidget& Grid, int Row, int Col, const char* Text) {
        Grid.item(Row, Col)->setText(QString::fromUtf8(Text));
    }
    std::vector<std::string> Moves() const {
        std::vector<std::string> moves;
        for (const std::string& c : FArm->BufferedCommands())
            if (c.starts_with("SX"))
                moves.push_back(c);
        return moves;
    }
    bool IsmatecGot(const std::string& Command) const {
        const auto commands = FIsmatec.Commands();
        return std::find(commands.begin(), commands.end(), Command) != commands.end();
    }

    TTempHome FHome;
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(SystemClock());
    TScopedD2xxListSource FUseAdapters{FAdapters, SystemClock()};
    TIsmatecPumpEmulator FIsmatec{*FAdapters, "IPC0", 1};
    TGsiocBusEmulator FBus{*FAdapters, "GSIOC001", SystemClock()};
    TGx274ArmUnit* FArm = nullptr;
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
};

} // namespace

TEST_F(SampliqEndToEnd, BuildsSavesPrimesRunsAndKeepsItsProgram) {
    const std::string saved = FHome.Path("two vials.apf");
    std::vector<std::string> program;
    {
        std::unique_ptr<TSampliqApp> app = Start();
        TfrmAutoCtrl& w = Auto(*app);
        Png(*app, "1_connected");

        // Racks on the second page, then back to the program.
        w.apcAuto->setCurrentIndex(1);
        w.LiqHndlrForm()->ChooseRackType(1, 1);
        w.LiqHndlrForm()->ChooseRackType(2, 2);
        Png(*app, "2_racks");
        w.apcAuto->setCurrentIndex(0);
        ASSERT_EQ(w.CurrentRack(), 1);

        // A loop, two vials put into it, repeated twice; short steps.
        w.SelectIndex(0);
        w.Action(TAutoAction::aAddLoop)->trigger();
        ASSERT_EQ(StepTexts(w).size(), 4u);
        w.SelectIndex(1);
        CtrlClick(w, 2);
        ASSERT_EQ(StepTexts(w)[2], "    (Rack 1, Row 2)");
        DropVial(w, 2, 1, 3);
        EditCell(*w.asgProgList, 1, 1, "2");
        ASSERT_EQ(w.asgProgList->item(1, 1)->text(), "Loop : 2");
        EditCell(*w.asgProgList, 2, 1, "2 s");
        EditCell(*w.asgProgList, 3, 1, "2 s");
        EditCell(*w.asgProgList, 3, 2, "200 ul/min");
        program = StepTexts(w);
        ASSERT_EQ(program.size(), 6u);
        EXPECT_EQ(program[3], "    (Rack 1, Row 3)");
        EXPECT_FALSE(w.Model().PgrmError()) << w.Model().PgrmErrorStr();
        Png(*app, "3_program");

        FPrompts.ChooseFile(saved);
        w.Action(TAutoAction::aSavePgrm)->trigger();
        ASSERT_TRUE(FileExists(saved));

        // Prime: the pump runs, the arm is at the prime vial.
        ASSERT_TRUE(w.Action(TAutoAction::aStartPgrmPrime)->isEnabled());
        w.Action(TAutoAction::aStartPgrmPrime)->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.sbPanel2->text() == "Priming. Click start when baseline is stable."; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentPump()->Running(); }, 20000));
        EXPECT_EQ(Moves().size(), 1u);
        Png(*app, "4_priming");

        // Start, pause program and pump, resume, to the end.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Action(TAutoAction::aStopPrimeStartPgrm)->isEnabled(); }, 5000));
        w.Action(TAutoAction::aStopPrimeStartPgrm)->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.sbPanel2->text() == "Program running..."; }, 20000));
        Png(*app, "5_running");
        w.apcAuto->setCurrentIndex(1);  // no page switch while a program runs
        EXPECT_EQ(w.apcAuto->currentIndex(), 0);
        w.Action(TAutoAction::aPausePumpAndPgrm)->trigger();
        EXPECT_EQ(w.sbPanel2->text(), "Program paused");
        EXPECT_EQ(w.Action(TAutoAction::aPausePumpAndPgrm)->text(), "Resume");
        Png(*app, "6_paused");
        w.Action(TAutoAction::aPausePumpAndPgrm)->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Model().PgrmRunning(); }, 60000));
        w.UpdateStatus();
        EXPECT_EQ(w.sbPanel2->text(), "");
        EXPECT_FALSE(CurrentPump()->Running());
        EXPECT_TRUE(IsmatecGot("A"));  // the front panel is the user's again
        EXPECT_TRUE(IsmatecGot("I"));
        // Each speed was sent: the prime speed's, the first vial's and the second's.
        std::vector<std::string> speeds;
        for (const std::string& c : FIsmatec.Commands())
            if (c.starts_with("S") && std::find(speeds.begin(), speeds.end(), c) == speeds.end())
                speeds.push_back(c);
        EXPECT_GE(speeds.size(), 3u) << ::testing::PrintToString(speeds);
        const std::vector<std::string> moves = Moves();
        ASSERT_GE(moves.size(), 5u);  // prime, (2, 3) twice, then the end
        EXPECT_EQ(moves[1], moves[3]);
        EXPECT_EQ(moves[2], moves[4]);
        EXPECT_NE(moves[1], moves[2]);
        Png(*app, "7_finished");
        app->MainWindow()->close();
    }

    // The second run shows the same program and racks.
    ClearAppDataFolderCache();
    {
        std::unique_ptr<TSampliqApp> app = Start();
        TfrmAutoCtrl& w = Auto(*app);
        EXPECT_EQ(StepTexts(w), program);
        ASSERT_NE(CurrentLiqHndlr()->Racks().GetRack(2), nullptr);
        EXPECT_EQ(CurrentLiqHndlr()->Racks().GetRack(2)->Name(), "345");
        Png(*app, "8_second_run");
        app->MainWindow()->close();
    }

    // Flowdeck then opens with the pump model Sampliq used.
    ClearAppDataFolderCache();
    TFlowdeckApp flowdeck("/opt/Pellion/bin/Flowdeck", false);
    ASSERT_TRUE(flowdeck.Started());
    EXPECT_EQ(CurrentPump()->Model(), pmIsmatecIPC_N);
    EXPECT_EQ(flowdeck.MainWindow()->cbPumpModel->currentIndex(), 0);
}

TEST_F(SampliqEndToEnd, ClosingWhileAProgramRunsStopsThePumpAndEndsTheRunner) {
    std::unique_ptr<TSampliqApp> app = Start();
    TfrmAutoCtrl& w = Auto(*app);
    w.apcAuto->setCurrentIndex(1);
    w.LiqHndlrForm()->ChooseRackType(1, 1);
    w.apcAuto->setCurrentIndex(0);
    w.SelectIndex(0);
    CtrlClick(w, 4);  // five minutes at 100 ul/min
    w.Action(TAutoAction::aStartPgrmPrime)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentPump()->Running(); }, 20000));
    w.Action(TAutoAction::aStopPrimeStartPgrm)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.sbPanel2->text() == "Program running..." && CurrentPump()->Running(); }, 20000));
    Png(*app, "9_closing_while_running");
    const std::size_t before = FIsmatec.Commands().size();
    app->MainWindow()->close();
    app->Finish();  // the window goes: the runner is stopped and joined
    const auto commands = FIsmatec.Commands();
    EXPECT_NE(std::find(commands.begin() + std::ptrdiff_t(before), commands.end(), "I"), commands.end());
}

// The pump is unplugged while a program runs: the run ends on the pump's failure, the user is
// told why (box, status, debug log), the status says the pump is lost, and Connect finds the
// pump again once it is back, without a restart.
TEST_F(SampliqEndToEnd, ARunThatEndsOnALostPumpSaysWhyAndThePumpReconnects) {
    std::unique_ptr<TSampliqApp> app = Start();
    TfrmAutoCtrl& w = Auto(*app);
    w.apcAuto->setCurrentIndex(1);
    w.LiqHndlrForm()->ChooseRackType(1, 1);
    w.apcAuto->setCurrentIndex(0);
    w.SelectIndex(0);
    CtrlClick(w, 4);
    w.SelectIndex(1);
    CtrlClick(w, 5);
    EditCell(*w.asgProgList, 1, 1, "2 s");  // the next move stops and starts the pump soon
    w.Action(TAutoAction::aStartPgrmPrime)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentPump()->Running(); }, 20000));
    w.Action(TAutoAction::aStopPrimeStartPgrm)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.sbPanel2->text() == "Program running..."; }, 20000));
    FIsmatec.Device().Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Model().PgrmRunning(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FPrompts.MessageTexts().empty(); }, 5000));
    const std::string told = FPrompts.MessageTexts().back();
    EXPECT_TRUE(told.starts_with("The program ended: ")) << told;
    EXPECT_TRUE(w.Model().RunEndError().starts_with("Pump lost: ")) << w.Model().RunEndError();
    EXPECT_EQ(w.sbPanel2->text().toStdString(), "Program ended: " + w.Model().RunEndError());
    EXPECT_EQ(w.Model().ConnectionText(), "Pump lost");
    EXPECT_FALSE(CurrentPump()->Connected());
    EXPECT_TRUE(w.Action(TAutoAction::aConnect)->isEnabled());
    EXPECT_FALSE(w.Action(TAutoAction::aStartPgrmPrime)->isEnabled());
    Png(*app, "10_pump_lost");

    TIsmatecPumpEmulator replugged{*FAdapters, "IPC1", 1};
    w.Action(TAutoAction::aConnect)->trigger();
    // Connect waits for the devices on their windows' threads, the liquid handler's first.
    EXPECT_TRUE(w.LiqHndlrForm()->Mover().Busy());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Model().Connected(); }, 20000));
    EXPECT_EQ(w.Model().ConnectionText(), "Connected");
    EXPECT_TRUE(CurrentPump()->LostReason().empty());
    app->MainWindow()->close();
    app->Finish();
}
