/*
 * Exercises the process-wide globals: picking an application name from the executable path,
 * resolving and creating the per-user and shared data folders beneath that name, naming dated
 * backup, report and decay files, the simulated-run gate, purity classes and binding of the
 * live-data library. Fixture tests call InitializeGlobalsFor first, and TearDown finalises the
 * globals and clears the cached folder lookups, so each test resolves its folders afresh under its
 * own temporary home. Tests that need the shared folder to lie under the temporary home skip when
 * the platform reports another one.
 */
#include "acquisition/core/UGlobals.h"

#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"
#include "platform/Clock.h"
#include "platform/SpecialFolders.h"
#include "rtl/DelphiDateTime.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

using namespace pellion;
namespace fs = std::filesystem;

// The order of the cases shows which test wins: "/opt/Ultra/PellionMax" has "Ultra" in its folder
// yet yields "PellionMax" because the file name is examined first, while "/opt/Ultra/bin/Tool"
// only matches through its folder. The last case yields the file's base name with the extension
// dropped.
TEST(Globals, ChoosesTheApplicationNameByTheFirstTestThatMatches) {
    struct Case { const char* exe; const char* name; };
    for (const Case& c : {Case{"/opt/Ultra/PellionMax", "PellionMax"},        // file name first
                          Case{"/opt/x/PellionUltraTool", "PellionUltra"},
                          Case{"/opt/Ultra/bin/Tool", "PellionUltra"},
                          Case{"/opt/Pellion/bin/PellionPx", "Pellion"},
                          Case{"/opt/x/Sampliq", "Pellion"},
                          Case{"/opt/x/Flowdeck", "Pellion"},
                          Case{"/opt/Sorvex/bin/Viewer", "Sorvex"},
                          Case{"/opt/tools/Analyser.bin", "Analyser"}}) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(ChooseApplicationName(c.exe), c.name);
    }
}

// The globals resolve their data folders under the TTempHome member. TearDown runs after every
// test, including tests that never initialised, so FinalizeGlobals must accept globals that were
// never started.
class GlobalsFolders : public ::testing::Test {
protected:
    void TearDown() override {
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }
    // Data folders resolve beneath this path; the user folder of "Analyser", for example, is
    // DataHome() + "/Veltrix/Analyser/".
    std::string DataHome() const { return Home.Root() + "/data"; }

    pellion::testing::TTempHome Home;
};

TEST_F(GlobalsFolders, ResolvesAndCreatesBothFoldersUnderTheApplicationName) {
    InitializeGlobalsFor("/opt/tools/Analyser", "");
    EXPECT_EQ(ApplicationName(), "Analyser");
    EXPECT_EQ(UserDataFolder(), DataHome() + "/Veltrix/Analyser/");
    EXPECT_TRUE(fs::is_directory(UserDataFolder()));
    // The exact shared path is checked only when the platform places it under the temporary home;
    // elsewhere the folder must still exist.
    if (GetSpecialFolderPath(CSIDL_COMMON_APPDATA) == DataHome() + "/common") {
        EXPECT_EQ(CommonDataFolder(), DataHome() + "/common/Veltrix/Analyser/");
    }
    EXPECT_TRUE(fs::is_directory(CommonDataFolder()));
    // The boolean selects the folder: true prefixes the shared data folder, and false gives a bare
    // file name, as the temperature settings name shows.
    EXPECT_EQ(LiquidHandlerUserSettingsFileName(true), CommonDataFolder() + "Liquid Handler User Settings.lhx");
    EXPECT_EQ(AdvancedTemperatureSettingsFileName(false), "Advanced temperature settings.ini");
    EXPECT_EQ(CustomRacksFileName(true), CommonDataFolder() + "CustomRacksNVials.xml");
}

TEST_F(GlobalsFolders, FallsBackToTheProgramFolderWhenTheSharedFolderCannotBeMade) {
    if (GetSpecialFolderPath(CSIDL_COMMON_APPDATA) != DataHome() + "/common")
        GTEST_SKIP() << "an administrator's shared folder is in use";
    // A plain file named "common" takes the place of the shared folder, so creating that folder
    // fails.
    fs::create_directories(DataHome());
    std::ofstream(DataHome() + "/common") << "a file where the folder should go";
    pellion::testing::TTempFolder exeFolder;
    // The fallback uses the folder that holds the executable path, so a real temporary folder is
    // needed; the user folder is unaffected.
    InitializeGlobalsFor(exeFolder.Path("Analyser"), "");
    EXPECT_EQ(CommonDataFolder(), exeFolder.Root() + "/");
    EXPECT_EQ(UserDataFolder(), DataHome() + "/Veltrix/Analyser/");
}

// Flowdeck has no fallback: the error of making the folder ends its start-up.
TEST_F(GlobalsFolders, WithoutTheFallbackAFolderThatCannotBeMadeRaises) {
    if (GetSpecialFolderPath(CSIDL_COMMON_APPDATA) != DataHome() + "/common")
        GTEST_SKIP() << "an administrator's shared folder is in use";
    fs::create_directories(DataHome());
    std::ofstream(DataHome() + "/common") << "a file where the folder should go";
    pellion::testing::TTempFolder exeFolder;
    // With ffNone the folder error leaves InitializeGlobalsFor as an Exception, and the globals
    // stay unstarted.
    EXPECT_THROW(InitializeGlobalsFor(exeFolder.Path("Flowdeck"), "", TFolderFallback::ffNone), Exception);
    EXPECT_THROW(CommonDataFolder(), EAssertionFailed);  // nothing half-started
}

TEST_F(GlobalsFolders, FolderFunctionsRaiseBeforeStartUp) {
    EXPECT_THROW(UserDataFolder(), EAssertionFailed);
    EXPECT_THROW(CommonDataFolder(), EAssertionFailed);
}

TEST_F(GlobalsFolders, BackupNameStaysTheSameUntilTheFileExists) {
    InitializeGlobalsFor("/opt/x/Analyser", "");
    const std::string first = BackupDataFileName();
    // The name is the user folder, "Pellion backup data ", today's date as yyyy-mm-dd and ".~pd".
    // Asking again gives the same name while no file of that name exists.
    EXPECT_EQ(first, UserDataFolder() + "Pellion backup data " + FormatDateTime("yyyy-mm-dd", Date()) + ".~pd");
    EXPECT_EQ(BackupDataFileName(), first);
    std::ofstream(first) << "x";
    // Once the file exists, the next name inserts " (2)" before the extension.
    EXPECT_EQ(BackupDataFileName(), RemoveFileExt(first) + " (2).~pd");

    TStringArray backups;
    // Only backups that exist on disk are listed, here the one written above.
    ListBackupFiles(backups);
    EXPECT_EQ(backups, TStringArray{first});
}

TEST_F(GlobalsFolders, BugReportNamesAreDatedWithTheLogsAndErrorLogNamesInTheUserFolder) {
    InitializeGlobalsFor("/opt/x/Analyser", "");
    const std::string today = FormatDateTime("yyyy-mm-dd", Date());
    // The bug report goes to the user log folder and carries the executable's base name; the
    // instrument error log goes to the user data folder. Both names carry today's date.
    EXPECT_EQ(BugReportFileName(),
              GetUserLogFolder(false) + ExtractFileBaseName(GetExePath()) + " bug report " + today + ".mbr");
    EXPECT_EQ(InstrumentErrorLogFileName(), UserDataFolder() + "Instrument error log " + today + ".txt");
}

TEST_F(GlobalsFolders, DecayFoldersKeepTheirCounterEvenWhenAFolderIsDeleted) {
    InitializeGlobalsFor("/opt/x/Analyser", "");
    // Each call creates a folder named stem plus counter and returns a base name inside it.
    const std::string stem = UserDataFolder() + "Decays " + FormatDateTime("yymmdd", Date()) + "-";
    const std::string first = NewDecayFolderBaseName();
    EXPECT_EQ(first, stem + "0/Decay curves");
    EXPECT_TRUE(fs::is_directory(stem + "0"));
    // Removing folder 0 does not free number 0, because the counter has already moved on to 1.
    fs::remove(stem + "0");
    EXPECT_EQ(NewDecayFolderBaseName(), stem + "1/Decay curves");
}

TEST_F(GlobalsFolders, DecayFolderSkipsNumbersThatAreTaken) {
    InitializeGlobalsFor("/opt/x/Analyser", "");
    const std::string stem = UserDataFolder() + "Decays " + FormatDateTime("yymmdd", Date()) + "-";
    fs::create_directory(stem + "0");
    fs::create_directory(stem + "1");
    EXPECT_EQ(NewDecayFolderBaseName(), stem + "2/Decay curves");
    // Numbers 0 and 1 are taken, so 2 is used, and the counter is left one past it.
    EXPECT_EQ(DecayFolderCounter, 3);
}

TEST_F(GlobalsFolders, MaxTakesTheSharedSettingsOfUltraOnceWithoutOverwriting) {
    if (GetSpecialFolderPath(CSIDL_COMMON_APPDATA) != DataHome() + "/common")
        GTEST_SKIP() << "an administrator's shared folder is in use";
    const std::string ultra = DataHome() + "/common/Veltrix/PellionUltra/";
    fs::create_directories(ultra);
    std::ofstream(ultra + "CustomRacksNVials.xml") << "racks";
    std::ofstream(ultra + "Advanced temperature settings.ini") << "[s]";
    // Files found in the Ultra shared folder appear in the Max shared folder after start-up. A
    // file that Ultra lacks, the liquid handler settings, is not created.
    InitializeGlobalsFor("/opt/x/PellionMax", "");
    EXPECT_TRUE(FileExists(CommonDataFolder() + "CustomRacksNVials.xml"));
    EXPECT_TRUE(FileExists(CommonDataFolder() + "Advanced temperature settings.ini"));
    EXPECT_FALSE(FileExists(CommonDataFolder() + "Liquid Handler User Settings.lhx"));
}

TEST(Globals, RunSemaphoreStartsClosedWithRoomForOne) {
    pellion::testing::TTempHome home;
    InitializeGlobalsFor("/opt/x/Analyser", "");
    // The gate starts with no permit, so tryAcquire fails; one release succeeds and a second is
    // refused, so the count never exceeds one. The wait time is the largest 32-bit int.
    Semaphore& gate = SimulatedInstrRunSemaphore();
    EXPECT_FALSE(gate.tryAcquire());
    EXPECT_TRUE(gate.release());
    EXPECT_FALSE(gate.release());
    EXPECT_EQ(SimulatedInstrRunWaitMs, 2147483647);
    // There is no fixture here, so the test cleans up itself.
    FinalizeGlobals();
    ClearAppDataFolderCache();
}

// The gate ends for "Run" (true), and for a stop or the end of the globals (false); a waiter
// keeps the gate alive, so finalising under it frees nothing it still uses.
TEST(Globals, RunGateEndsForRunStopAndFinalisation) {
    pellion::testing::TTempHome home;
    FakeClock fake;
    ScopedClock useFake(fake);
    // Before initialisation the wait returns false at once.
    EXPECT_FALSE(WaitForSimulatedInstrRun());  // not initialised: nothing to wait at
    InitializeGlobalsFor("/opt/x/Analyser", "");
    struct Case {
        const char* end;
        bool passed;
    };
    // Each case starts one waiter and ends its wait in one way. "finalised" comes last because the
    // loop never initialises the globals again.
    for (const Case& c : {Case{"run", true}, Case{"stop", false}, Case{"finalised", false}}) {
        SCOPED_TRACE(c.end);
        std::stop_source stop;
        std::promise<bool> passed;
        std::future<bool> passing = passed.get_future();
        std::jthread waiter([&] { passed.set_value(WaitForSimulatedInstrRun(stop.get_token())); });
        // The waiter must already be asleep at the gate, so each case ends a real wait and not a
        // check made before waiting.
        ASSERT_TRUE(fake.waitForSleepers(1));
        if (std::string(c.end) == "run")
            SimulatedInstrRunSemaphore().release();
        else if (std::string(c.end) == "stop")
            stop.request_stop();
        else
            FinalizeGlobals();
        // A gate that does not let its waiter go fails here instead of hanging the suite; the
        // waiter is then asked to stop, which every wait heeds.
        const bool ended = passing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the gate kept its waiter";
        if (!ended)
            stop.request_stop();
        // The waiter captures stop and passed by reference, and both end with this iteration, so
        // it is joined here.
        waiter.join();
        if (ended) {
            EXPECT_EQ(passing.get(), c.passed);
        }
    }
    // The last case has already finalised the globals, so only the folder cache is left to clear.
    ClearAppDataFolderCache();
}

TEST(Globals, PurityClassIsTheFirstCutoffNotAboveTheValue) {
    struct Case { double purity; std::int32_t cls; };
    // The class is set by thresholds: 4 still gives class 0, 3.5 gives 1, 2.5 gives 2, and
    // anything down to 0.1 stays in class 3, the last.
    for (const Case& c : {Case{95, 0}, Case{5, 0}, Case{4, 0}, Case{3.5, 1}, Case{2.5, 2}, Case{1.5, 3},
                          Case{0.1, 3}}) {
        SCOPED_TRACE(c.purity);
        EXPECT_EQ(SpectralPurityClass(c.purity), c.cls);
    }
    EXPECT_EQ(SpectralPurityColor(0), TColor(0x008000));
    EXPECT_EQ(SpectralPurityColor(3), TColor(0x0000FF));
    // Colours exist for classes 0 to 3 only; class 4 raises ERangeError.
    EXPECT_THROW(SpectralPurityColor(4), ERangeError);
}

TEST(Globals, MissingLiveDataLibraryLeavesEveryEntryNull) {
    // A library that cannot be loaded raises nothing and leaves each atomic entry pointer null.
    BindSharedMemLibrary("/nonexistent/libPellionSharedMem.so");
    EXPECT_EQ(SetResonanceValues.load(), nullptr);
    EXPECT_EQ(SetTemperature.load(), nullptr);
    EXPECT_EQ(SetAcquisitionStartTime.load(), nullptr);
}
