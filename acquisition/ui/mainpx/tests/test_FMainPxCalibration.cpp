// The whole PellionPx start-up in this test program (the program's own event loop, the
// simulated instrument, the controller it makes), driven as a user does.

#include "acquisition/control/controllers/FAcqCtrlrKm.h"
#include "acquisition/control/controllers/UCurrentAcqCtrlr.h"
#include "acquisition/control/controllers/USystemMngr.h"
#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/ui/dialogs/FInfoDialog.h"
#include "acquisition/ui/mainpx/FMainPx.h"
#include "acquisition/ui/mainpx/UPellionPxApp.h"
#include "acquisition/ui/service/FAdvKSeriesAnalysis.h"
#include "acquisition/ui/service/FAdvKSeriesParamsPanel.h"
#include "platform/SpecialFolders.h"
#include "testing/GrabWidget.h"
#include "testing/MainWindowWithArea.h"  // RectText
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/UserTestLock.h"

#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <memory>

using namespace pellion;

namespace {

constexpr int StartUpWaitMs = 180000;  // a loaded machine connects the simulated instrument slowly

class MainPxProgram : public ::testing::Test {
protected:
    // The shutdown's switch is one-way for a process; the next test starts the system anew.
    ~MainPxProgram() override {
        FApp.reset();
        ApplicationShuttingDown = false;
    }

    TfrmMain& Start() {
        EXPECT_TRUE(FSectionLock.Held()) << "another test kept the debug section for 20 minutes";
        FApp = std::make_unique<TPellionPxApp>(GetExePath(), ParseMainPxArguments({"--simulate"}), false, false);
        EXPECT_TRUE(FApp->Started());
        return *FApp->Window();
    }

    // The program run in process makes the user's debug section.
    pellion::testing::TDebugSectionTestLock FSectionLock;
    pellion::testing::TTempHome FHome;
    pellion::testing::TScriptedUserPrompts FPrompts;
    std::unique_ptr<TPellionPxApp> FApp;
};

// The service window the calibration keys opened, as the controller holds it.
TfrmAdvKSeriesAnalysis* CalibrationWindow() {
    TfrmAcqCtrlrKm* km = CurrentKmAcqCtrlr();
    return km ? dynamic_cast<TfrmAdvKSeriesAnalysis*>(km->AdvKSeriesCtrlr()) : nullptr;
}

// What the program told the user, but the link library's absence: the test program's folder
// holds none, and a busy machine lets the simulated controller look for an instrument (and so
// for the library) before the test is done.
// Every prompt counts (questions and file choices too); a message shows its text.
std::vector<std::string> UnexpectedMessages(const pellion::testing::TScriptedUserPrompts& Prompts) {
    std::vector<std::string> texts = Prompts.MessageTexts();
    const std::size_t libraryNotes = std::erase(texts, std::string("No Library"));
    for (std::size_t other = texts.size() + libraryNotes; other < Prompts.Prompts().size(); ++other)
        texts.push_back("(a prompt that is no message)");
    return texts;
}

} // namespace

TEST_F(MainPxProgram, CtrlShiftCOpensTheServiceWindowInItsAutomaticCalibrationMode) {
    TfrmMain& window = Start();
    window.show();
    QApplication::setActiveWindow(&window);
    QAction* showCalibration = window.Action("acShowCalibrationForm");
    // Enabled once the controller is connected with its threads and nothing else runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return showCalibration->isEnabled(); }, StartUpWaitMs))
        << "the calibration never became possible";
    EXPECT_FALSE(window.Action("acCalibrate")->isVisible());  // the menu entry stays hidden
    ASSERT_EQ(CalibrationWindow(), nullptr);

    window.resize(1366, 768);
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    TfrmAcqCtrlrKm* km = CurrentKmAcqCtrlr();
    ASSERT_NE(km, nullptr);
    EXPECT_TRUE(km->CalibrateRunning());
    TfrmAdvKSeriesAnalysis* service = CalibrationWindow();
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->Model().SetupForCalibration());  // the acceptance limits apply
    TfrmAdvKSeriesParamsPanel& panel = *service->ParamsPanel();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(service->SettingsPanel()->isVisible());
    for (const char* name : {"Try fit", "Accept fit", "Accept filter", "Accept Values", "Accept Dac fit"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(panel.Button(QString::fromLatin1(name))->isHidden());
    }
    EXPECT_FALSE(panel.Button(QStringLiteral("Run filter"))->isHidden());
    // While it shows, nothing else measures: the keys do nothing more.
    window.UpdateMainActions();
    EXPECT_FALSE(showCalibration->isEnabled());
    QApplication::processEvents();
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(window, "MainPxCalibration1366x768").isEmpty());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*service, "MainPxCalibrationWindow").isEmpty());

    // Closing it gives the controller back its background work, and the keys their use.
    service->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !km->CalibrateRunning(); }, 10000));
    EXPECT_EQ(CalibrationWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showCalibration->isEnabled(); }, StartUpWaitMs));
    EXPECT_EQ(UnexpectedMessages(FPrompts), std::vector<std::string>{});
    window.close();
}

// The notice that a suspend interrupted the measurement is the main window's own: the capture
// results that follow (which close the controller's reusable dialog) leave it for the user to
// read and close.
TEST_F(MainPxProgram, TheSuspendNoticeStaysThroughTheFollowingResults) {
    TfrmMain& window = Start();
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([] { return CurrentAcqCtrlrReady(); }, StartUpWaitMs));
    {
        // One resonance to find: the background check has it soon.
        TCurrentAcqDataCntnrGuard guard(1, true);
        TXtals& xtals = guard.Container()->Xtals();
        for (std::int32_t x = 0; x < xtals.Count(); ++x) {
            xtals.Items(x).SetInclude(x == 0);
            for (std::int32_t r = 0; r < xtals.Items(x).Resonances().Count(); ++r)
                xtals.Items(x).Resonances().Items(r).SetInclude(x == 0 && r == 1);
        }
    }
    QAction* start = window.Action("acStartMeasurement");
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, StartUpWaitMs))
        << "the resonances were never found";
    start->trigger();
    TfrmCustomAcqCtrlr* ctrlr = CurrentAcqCtrlr.get();
    ASSERT_NE(ctrlr, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctrlr->AcquisitionRunning(); }, 10000));
    const auto points = [] {
        std::int32_t n = 0;
        TCurrentAcqDataCntnrGuard guard(0, true);
        for (const auto& res : guard.Container()->Xtals().Resonances())
            n += res->Series().Count();
        return n;
    };

    window.PrepareForSleep(true);
    QDialog* notice = window.SuspendNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    const std::int32_t before = points();
    ASSERT_TRUE(QTest::qWaitFor([&] { return points() >= before + 3; }, 60000)) << "no results came in";
    ASSERT_NE(window.SuspendNotice(), nullptr) << "a result closed the notice";
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Power Event"));
    window.PrepareForSleep(false);  // the resume adds nothing
    window.PrepareForSleep(true);   // a second suspend shows the same notice again
    EXPECT_EQ(window.SuspendNotice(), notice);

    QTest::mouseClick(static_cast<TfrmInfoDialog*>(notice)->CloseButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.SuspendNotice() == nullptr; }, 5000));
    ctrlr->StopAcquire(false, true, true);
    EXPECT_EQ(UnexpectedMessages(FPrompts), std::vector<std::string>{});
}

namespace {

QWidget* ShownWindowTitled(const QString& Title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == Title)
            return w;
    return nullptr;
}

} // namespace

// The windows a new user works with stay within reach: the main window restored from maximized
// lies on the screen with its title bar; the setup window is the main window's own (a window
// manager keeps it above it), and Ctrl+F brings it forward again; the monitor's and the other
// commands' keys work from it; a dialog opened while the monitor stays on top goes above it;
// the acquisition settings open over the data area below the menu bar and Cancel closes them.
TEST_F(MainPxProgram, TheSetupWindowTheMonitorAndTheDialogsStayWithinReach) {
    TfrmMain& window = Start();
    window.show();
    QAction* setup = window.Action("acSetupMeasurement");
    ASSERT_TRUE(QTest::qWaitFor([&] { return setup->isEnabled() && window.isMaximized(); }, StartUpWaitMs))
        << "the setup never became possible";

    // Restored, with its frame it lies inside the available area (its title bar was above it).
    window.showNormal();
    QApplication::processEvents();
    const QRect available = window.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << pellion::testing::RectText(window.frameGeometry()).toStdString();

    window.setGeometry(available.adjusted(0, 0, 0, -30));
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    QWidget* setupWindow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (setupWindow = ShownWindowTitled("Measurement setup")) != nullptr; }, 10000));
    EXPECT_EQ(setupWindow->parentWidget(), &window);
    EXPECT_EQ(setupWindow->windowType(), Qt::Dialog);  // kept above its main window
    const QRect area(window.MdiArea()->mapToGlobal(QPoint(0, 0)), window.MdiArea()->size());
    EXPECT_TRUE(area.contains(setupWindow->frameGeometry())) << pellion::testing::RectText(setupWindow->frameGeometry()).toStdString();

    // Behind the main window (a second start's hand-over raised it), Ctrl+F brings it back.
    window.UpdateMainActions();
    EXPECT_TRUE(setup->isEnabled());
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == setupWindow; }, 5000));

    // The monitor's key from the setup window; the start, stop and setup keys work there too.
    for (const char* name : {"acStartMeasurement", "acStop", "acSetupMeasurement", "actAcqCtrlrWindow"})
        EXPECT_TRUE(setupWindow->actions().contains(window.Action(name))) << name;
    QTest::keyClick(setupWindow, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QWidget* monitor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (monitor = ShownWindowTitled("Acquisition monitor")) != nullptr; }, 5000));
    EXPECT_TRUE(area.contains(monitor->frameGeometry())) << pellion::testing::RectText(monitor->frameGeometry()).toStdString();

    // A dialog opened now goes above the monitor, which stays on top.
    bool preferencesAboveMonitor = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        preferencesAboveMonitor =
            modal && modal->windowHandle() && modal->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
    window.Action("acPreferences")->trigger();
    EXPECT_TRUE(preferencesAboveMonitor);

    // The acquisition settings over the data area, below the menu bar, its Cancel working.
    window.UpdateMainActions();
    ASSERT_TRUE(window.Action("acSettings")->isVisible());
    window.Action("acSettings")->trigger();
    QWidget* settings = ShownWindowTitled("Acquisition settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(area.contains(settings->frameGeometry())) << pellion::testing::RectText(settings->frameGeometry()).toStdString();
    EXPECT_EQ(settings->parentWidget(), &window);
    EXPECT_EQ(settings->windowType(), Qt::Dialog);
    QPushButton* cancel = nullptr;
    for (QPushButton* b : settings->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Cancel"))
            cancel = b;
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(settings->isVisible());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(window, "MainPxWindowsWithinReach").isEmpty());
    EXPECT_EQ(UnexpectedMessages(FPrompts), std::vector<std::string>{});
    window.close();
}
