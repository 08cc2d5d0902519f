// Sampliq's start-up, main window and end on the offscreen platform, with scripted prompts.
#include "fluidics_apps/sampliq/SampliqApp.h"

#include "common/UCmnFileUtils.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/ui/FAutoCtrl.h"
#include "fluidics_apps/sampliq/FMainSetupAuto.h"
#include "platform/Messages.h"
#include "platform/SpecialFolders.h"
#include "testing/GrabWidget.h"
#include "testing/ProgramCommandLineCases.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

// The program path both tests give the app; the help-file check expects this path's parent folder.
constexpr const char* ExePath = "/opt/Pellion/bin/Sampliq";

class SampliqApp : public ::testing::Test {
protected:
    // The app-data folder cache is cleared before and after each test, so no test reuses folders
    // found under another test's temporary home.
    SampliqApp() { ClearAppDataFolderCache(); }
    ~SampliqApp() override { ClearAppDataFolderCache(); }

    TTempHome FHome;
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
};

} // namespace

TEST_F(SampliqApp, TheMainWindowMakesOneAutoWindowThatFillsIt) {
    // false: the window services are not installed in the test process.
    TSampliqApp app(ExePath, false);
    ASSERT_TRUE(app.Started());
    sampliq::TfrmMain& main = *app.MainWindow();
    EXPECT_EQ(main.windowTitle(), "Sampliq  Liquid handling program and instrument control");
    EXPECT_EQ(main.HelpFile(), "/opt/Pellion/bin/PellionPx help.chm");
    EXPECT_EQ(main.AutoCtrl(), nullptr);  // made on the first show
    main.show();
    ASSERT_NE(main.AutoCtrl(), nullptr);
    TfrmAutoCtrl* first = main.AutoCtrl();
    // The layout resizes the child later, so the test waits up to five seconds for the auto window
    // to match the frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->size() == main.size(); }, 5000));
    EXPECT_EQ(main.size(), QSize(849, 553));
    EXPECT_FALSE(first->Action(TAutoAction::aResetFnD)->isVisible());  // no host events

    // A minimise and restore sends a second show event; the same auto window must remain, and
    // exactly one must exist among the frame's children.
    main.showMinimized();
    main.showNormal();
    EXPECT_EQ(main.AutoCtrl(), first);
    int autoWindows = 0;
    for (QWidget* w : main.findChildren<QWidget*>())
        autoWindows += dynamic_cast<TfrmAutoCtrl*>(w) != nullptr;
    EXPECT_EQ(autoWindows, 1);
    main.resize(1200, 900);  // the frame keeps its size
    EXPECT_EQ(main.size(), QSize(849, 553));
    EXPECT_FALSE(GrabWidgetToPng(main, "Sampliq_Main").isEmpty());
}

TEST_F(SampliqApp, ADamagedDefaultProgramIsShownKeptAsideAndTheStartGoesOn) {
    const std::string name = [] {
        // The probe app is destroyed at the end of the lambda, before the damaged file is written,
        // so only the second app reads it.
        TSampliqApp probe(ExePath, false);  // makes the folders
        return DefaultAutoPgrmFileName();
    }();
    std::ofstream(name, std::ios::binary) << "Veltrix AutoProgram but then nothing sensible";
    // Prompts from the probe's start are dropped, so the single message counted comes from the
    // second start.
    FPrompts.Clear();
    {
        TSampliqApp app(ExePath, false);
        ASSERT_TRUE(app.Started());
        app.MainWindow()->show();
        ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
        EXPECT_NE(FPrompts.MessageTexts()[0].find("kept aside"), std::string::npos);
    }
    // The damaged bytes must be moved, unchanged, to the default program's name plus .unreadable.
    std::ifstream aside(name + ".unreadable");
    std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "Veltrix AutoProgram but then nothing sensible");
    EXPECT_TRUE(FileExists(name));  // a fresh, empty default program
}

TEST(SampliqCommandLine, HelpVersionAndUnknownOptionsAreAnsweredBeforeAnyWindow) {
    // Runs the shared command-line cases against SampliqMain under the program name.
    ExpectCommandLineAnswers("Sampliq", &SampliqMain);
}
