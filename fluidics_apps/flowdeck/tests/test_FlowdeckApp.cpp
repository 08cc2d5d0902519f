// Flowdeck's start-up and end on the offscreen platform, with scripted prompts.
#include "fluidics_apps/flowdeck/FlowdeckApp.h"

#include "common/UCmnThreads.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/ui/FPumpCtrlr.h"
#include "platform/Messages.h"
#include "platform/SpecialFolders.h"
#include "testing/ProgramCommandLineCases.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

constexpr const char* ExePath = "/opt/Pellion/bin/Flowdeck";

class FlowdeckApp : public ::testing::Test {
protected:
    FlowdeckApp() { ClearAppDataFolderCache(); }
    ~FlowdeckApp() override { ClearAppDataFolderCache(); }

    TTempHome FHome;
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
};

} // namespace

// No fallback to the program's folder: a data folder that cannot be made ends the start with
// its message in a box.
TEST_F(FlowdeckApp, AFolderThatCannotBeMadeEndsTheStartWithItsMessage) {
    std::ofstream(FHome.Path("blocker")) << "a file where a folder should go";
    ::setenv("XDG_DATA_HOME", FHome.Path("blocker/data").c_str(), 1);
    ClearAppDataFolderCache();
    {
        TFlowdeckApp app(ExePath, false);
        EXPECT_FALSE(app.Started());
        EXPECT_EQ(app.Exec(), 1);
        EXPECT_EQ(CurrentLiqHndlr(), nullptr);  // nothing of the fluidics was left running
    }
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_FALSE(FPrompts.MessageTexts()[0].empty());
    EXPECT_EQ(MainEventLoop(), nullptr);  // the GUI loop went at the end
}

TEST_F(FlowdeckApp, AnUnreadableLiquidHandlerFileIsShownAndTheProgramStartsAnyway) {
    const std::string common = GetCommonAppDataFolder("Pellion", true);
    std::ofstream(std::filesystem::path(common) / "DefaultLiqHndlr.bin") << "not a liquid handler";
    {
        TFlowdeckApp app(ExePath, false);
        ASSERT_TRUE(app.Started());
        EXPECT_EQ(MainEventLoop() != nullptr, true);  // there before any pump
        EXPECT_EQ(app.MainWindow()->windowTitle(), "Manual Pump Control");
        ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
        EXPECT_NE(FPrompts.MessageTexts()[0].find("The liquid handler settings could not be read"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(common) / "Flowdeck settings.bin"));
}

TEST(FlowdeckCommandLine, HelpVersionAndUnknownOptionsAreAnsweredBeforeAnyWindow) {
    ExpectCommandLineAnswers("Flowdeck", &FlowdeckMain);
}
