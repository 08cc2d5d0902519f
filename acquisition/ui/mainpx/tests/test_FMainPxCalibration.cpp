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
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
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
        FApp = std::make_unique<TPellionPxApp>(GetExePath(), ParseMainPxArguments({"--simulate"}), false, false);
        EXPECT_TRUE(FApp->Started());
        return *FApp->Window();
    }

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
