// Sampliq and Flowdeck in a child process (offscreen), as their main() runs them: SIGTERM, SIGHUP
// and SIGINT (a logout, a shutdown, Ctrl+C) end them as their close does, without questions, in
// every state a user can leave them in: 128 + the signal, "… ended by SIG…" in the log, and what
// the close saves saved, read back.
#include "fluidics/UAutoProgrammer.h"
#include "fluidics/UPumpCtrlrSettings.h"
#include "platform/EndSignals.h"
#include "testing/ProgramRun.h"
#include "testing/TempHome.h"
#include "testing/TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pellion;

namespace {

constexpr int EndMinuteMs = 60 * 1000;
constexpr int EndLimitMs = 5000;  // what a session gives a program before it kills it

struct TFluidicsEndState {
    const char* Name;
    const char* Program;  // "Sampliq" or "Flowdeck"
    const char* State;    // see fluidics_end_program.cpp
    int Signal;
    bool SaveFails = false;  // a folder takes the place of the settings file once the state holds
};

void PrintTo(const TFluidicsEndState& Row, std::ostream* Out) { *Out << Row.Name; }

class FluidicsEnd : public ::testing::TestWithParam<TFluidicsEndState> {
protected:
    std::string States() const { return pellion::testing::FileContent(FHome.Path("states")); }
    std::string LogText() const {
        std::string text;
        for (const std::string& f : pellion::testing::FilesEndingWith(FHome.Path("state"), ".csl"))
            text += pellion::testing::FileContent(f);
        return text;
    }
    // The one file below the test's home named Name; empty when there is none or more than one.
    std::string Saved(const std::string& Name) const {
        const std::vector<std::string> found = pellion::testing::FilesEndingWith(FHome.Root(), "/" + Name);
        return found.size() == 1 ? found.front() : std::string();
    }

    static const char* Helper() { return pellion::testing::TestPath("FluidicsEndProgram"); }

    void TearDown() override {
        if (HasFailure())
            std::printf("The program's log:\n%s\nStates:\n%s\n", LogText().c_str(), States().c_str());
    }

    pellion::testing::TTempHome FHome;
};

TEST_P(FluidicsEnd, EndsAsItsCloseDoesWithoutQuestions) {
    const TFluidicsEndState& row = GetParam();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("FLUIDICS_END_PROGRAM", row.Program);
    env.insert("FLUIDICS_END_STATE", row.State);
    env.insert("FLUIDICS_END_STATE_FILE", QString::fromStdString(FHome.Path("states")));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(FHome.Root()));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QFile::decodeName(Helper()), {});
    ASSERT_TRUE(program.waitForStarted(EndMinuteMs));
    const std::string reached = std::string("reached ") + row.State;
    ASSERT_TRUE(pellion::testing::WaitFor([&] { return States().find(reached) != std::string::npos; }, EndMinuteMs))
        << States();

    // Where the close saves Flowdeck's settings: the all-users folder without /var/lib/Veltrix,
    // named after the program file.
    const std::string blocked =
        FHome.Path("data/common/Veltrix/" + std::filesystem::path(Helper()).stem().string() + "/Flowdeck settings.bin");
    if (row.SaveFails) {  // not empty: nothing may take it away
        std::filesystem::create_directories(blocked);
        std::ofstream(blocked + "/kept") << "a file in the way";
    }

    const std::int64_t sent = pellion::testing::SteadyMs();
    ASSERT_EQ(::kill(program.processId(), row.Signal), 0);
    const bool ended = pellion::testing::WaitFor([&] { return program.state() == QProcess::NotRunning; }, EndMinuteMs);
    if (!ended) {
        program.kill();
        program.waitForFinished(EndMinuteMs);
        FAIL() << "still running a minute after " << EndSignalName(row.Signal);
    }
    const std::int64_t tookMs = pellion::testing::SteadyMs() - sent;
    RecordProperty("MillisecondsToExit", std::to_string(tookMs));
    EXPECT_LT(tookMs, EndLimitMs);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by the signal's default action";
    EXPECT_EQ(program.exitCode(), 128 + row.Signal);
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string(row.Program) + " ended by " + EndSignalName(row.Signal)), std::string::npos);
    EXPECT_EQ(log.find("Exception") == std::string::npos, !row.SaveFails);
    // A pump that answers is left stopped (a program ended mid-run stops it). The silent pump of
    // the "pump" rows took Start and stays as the emulator has it: nothing reaches it at the end.
    if (std::string(row.State) != "pump") {
        EXPECT_NE(States().find("reached the end with the pump stopped"), std::string::npos) << States();
    }

    // What the close saves, as the next start reads it; an error met then is logged, not shown.
    if (row.SaveFails) {
        EXPECT_NE(log.find("Not shown, the program is ending: "), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_directory(blocked));
    } else if (std::string(row.Program) == "Flowdeck") {
        const std::string settings = Saved("Flowdeck settings.bin");
        ASSERT_FALSE(settings.empty()) << "the pump controller's settings were not saved";
        EXPECT_EQ(LoadPumpCtrlrSettingsFromFile(settings), pmIsmatecIPC_N);
        EXPECT_FALSE(Saved("DefaultPumpSettings.bin").empty()) << "the pump's settings were not saved";
    } else {
        const std::string autoProgram = Saved("DefaultAutoPgrm.apf");
        ASSERT_FALSE(autoProgram.empty()) << "the auto program was not saved";
        TLiqAutoPgrm readBack;
        EXPECT_NO_THROW(readBack.LoadFromFile(autoProgram));
        const bool ranOne = std::string(row.State) == "running" || std::string(row.State) == "paused";
        EXPECT_EQ(readBack.ProcCount(), ranOne ? 1 : 0) << "the program of the run is the one saved";
        EXPECT_FALSE(Saved("DefaultLiqHndlr.bin").empty()) << "the liquid handler's settings were not saved";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachState, FluidicsEnd,
    ::testing::Values(TFluidicsEndState{"FlowdeckIdle", "Flowdeck", "idle", SIGTERM},
                      TFluidicsEndState{"FlowdeckWithABoxOpen", "Flowdeck", "box", SIGHUP},
                      TFluidicsEndState{"FlowdeckWaitingForThePump", "Flowdeck", "pump", SIGINT},
                      TFluidicsEndState{"FlowdeckWhoseSaveFails", "Flowdeck", "idle", SIGTERM, true},
                      TFluidicsEndState{"SampliqIdle", "Sampliq", "idle", SIGINT},
                      TFluidicsEndState{"SampliqWithABoxOpen", "Sampliq", "box", SIGTERM},
                      TFluidicsEndState{"SampliqWaitingForThePump", "Sampliq", "pump", SIGHUP},
                      TFluidicsEndState{"SampliqWithAProgramRunning", "Sampliq", "running", SIGTERM},
                      TFluidicsEndState{"SampliqWithAProgramPaused", "Sampliq", "paused", SIGHUP}),
    [](const ::testing::TestParamInfo<TFluidicsEndState>& Info) { return std::string(Info.param.Name); });

} // namespace
