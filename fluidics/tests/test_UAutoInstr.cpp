/*
 * Checks how the fluidics start up and handle their settings files: which folder each file lives
 * in, how settings files from older installations move from the per-user folder to the common one,
 * how an unreadable liquid-handler file is set aside, and how switching pump models saves and
 * reloads settings. The fixture starts the globals in a private home, and each test calls
 * InitializeFluidics itself once it has laid out the files it needs. TearDown ends the fluidics,
 * then the globals, then closes the log. A last test counts USB serial adapters through a
 * pty-backed D2XX list.
 */
#include "fluidics/UAutoInstr.h"

#include "acquisition/core/UGlobals.h"
#include "common/UCmnD2XX.h"
#include "common/ULogFiler.h"
#include "platform/D2xx.h"
#include "platform/SpecialFolders.h"
#include "testing/PtySerialDevice.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;
namespace fs = std::filesystem;

namespace {

// Each is written with the content "user <name>", so a test can tell from a file's content which
// folder it came from.
const std::vector<std::string> OldSettingsFiles{"DefaultLiqHndlr.bin", "Flowdeck settings.bin", "Sampliq settings.bin",
                                                "DefaultPumpSettings.bin", "DefaultUniventor846PumpSettings.bin"};

// Opens in binary mode with truncation, so the file holds exactly Content. The temporary stream
// closes at the end of the statement, so the file is complete before the next line reads it.
void WriteFile(const std::string& Name, const std::string& Content) {
    std::ofstream(Name, std::ios::binary | std::ios::trunc) << Content;
}

// A program's fluidics in a private home: the globals started, the fluidics started by the
// test itself (after it has laid out the files it needs), both ended afterwards.
class AutoInstr : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared on both sides of the globals' lifetime, so folder lookups made in one test do
        // not carry into the next test's home.
        ClearAppDataFolderCache();
        InitializeGlobalsFor("/opt/Pellion/bin/Flowdeck", "");
    }
    void TearDown() override {
        // Runs even in tests that never started the fluidics, such as the file-name test. The
        // fluidics end before the globals, the reverse of start-up.
        FinalizeFluidics();
        FinalizeGlobals();
        ClearAppDataFolderCache();
        CloseLogDestination();  // the log file lies in the private home, which goes next
    }

    // Destroyed only after TearDown, so the home is removed once the log file in it is closed.
    TTempHome FHome;
};

} // namespace

TEST_F(AutoInstr, FileNamesLieInTheCommonAndThePerUserFolder) {
    EXPECT_EQ(DefaultLiqHndlrFileName(), CommonDataFolder() + "DefaultLiqHndlr.bin");
    EXPECT_EQ(PumpCtrlrSettingsFileName(), CommonDataFolder() + "Flowdeck settings.bin");
    EXPECT_EQ(DefaultIsmatecPumpSettingsFileName(), CommonDataFolder() + "DefaultPumpSettings.bin");
    EXPECT_EQ(DefaultUniventorPumpSettingsFileName(), CommonDataFolder() + "DefaultUniventor846PumpSettings.bin");
    EXPECT_EQ(DefaultAutoPgrmFileName(), UserDataFolder() + "DefaultAutoPgrm.apf");
    EXPECT_EQ(AutoUserTemplatesFolder(), UserDataFolder() + "Auto user templates/");
    // Without this check the move tests would pass even if nothing moved.
    EXPECT_NE(UserDataFolder(), CommonDataFolder());
}

TEST_F(AutoInstr, StartUpMovesFilesFoundOnlyInThePerUserFolder) {
    for (const std::string& name : OldSettingsFiles)
        WriteFile(UserDataFolder() + name, "user " + name);
    // This one file is in both folders, which is the case where nothing may move.
    WriteFile(CommonDataFolder() + "Flowdeck settings.bin", "common");
    // A liquid handler saved by an older installation is moved and then loaded.
    {
        auto liq = MakeDevice<TGX274LiqHndlr>();
        liq->SetSensorCupPosition(200, 100, 30);
        // Overwrites the text file written above with a real liquid handler, so start-up can load
        // it after the move; the block frees the device first.
        liq->SaveToFile(UserDataFolder() + "DefaultLiqHndlr.bin");
    }
    InitializeFluidics();
    EXPECT_EQ(FluidicsStartError(), "");
    for (const char* name : {"Sampliq settings.bin", "DefaultPumpSettings.bin",
                                    "DefaultUniventor846PumpSettings.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(UserDataFolder() + name));
        EXPECT_EQ(FileContent(CommonDataFolder() + name), std::string("user ") + name);
    }
    // Both folders hold it: nothing moves.
    EXPECT_EQ(FileContent(UserDataFolder() + "Flowdeck settings.bin"), "user Flowdeck settings.bin");
    EXPECT_EQ(FileContent(CommonDataFolder() + "Flowdeck settings.bin"), "common");
    EXPECT_FALSE(fs::exists(UserDataFolder() + "DefaultLiqHndlr.bin"));
    ASSERT_NE(CurrentLiqHndlr(), nullptr);
    EXPECT_EQ(CurrentLiqHndlr()->CupXPos(), 200);
}

// The common folder on another file system (a lab's shared disk): no rename can do it.
TEST_F(AutoInstr, AMoveToAnotherFileSystemCopiesCompletelyThenRemoves) {
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    std::string shm = "/dev/shm/pellion-test-XXXXXX";
    if (!::mkdtemp(shm.data()))
        GTEST_SKIP() << "no /dev/shm";
    struct stat a {}, b {};
    // Skips when both lie on one device, because a plain rename would then succeed and the copy
    // path would not run.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(FHome.Root().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        fs::remove_all(shm);
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    const std::string common = CommonDataFolder();
    fs::create_directories(shm + "/shared");
    fs::remove_all(common);
    // The common folder becomes a symlink to the other file system; substr drops its trailing
    // separator.
    fs::create_directory_symlink(shm + "/shared", common.substr(0, common.size() - 1));

    WriteFile(UserDataFolder() + "DefaultPumpSettings.bin", "pump bytes");
    MoveSettingsFileToCommonFolder("DefaultPumpSettings.bin");
    EXPECT_EQ(FileContent(common + "DefaultPumpSettings.bin"), "pump bytes");
    EXPECT_FALSE(fs::exists(UserDataFolder() + "DefaultPumpSettings.bin"));
    std::vector<std::string> left;
    // Lists the real target folder, so a temporary file left over from the copy would show up
    // here.
    for (const auto& entry : fs::directory_iterator(shm + "/shared"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"DefaultPumpSettings.bin"});  // no temporary file behind
    fs::remove_all(shm);
}

TEST_F(AutoInstr, AMoveThatCannotBeDoneLeavesTheFileWhereItWas) {
    WriteFile(UserDataFolder() + "Sampliq settings.bin", "x");
    fs::remove_all(CommonDataFolder());  // the common folder has gone: the move fails, is logged
    EXPECT_NO_THROW(MoveSettingsFileToCommonFolder("Sampliq settings.bin"));
    EXPECT_EQ(FileContent(UserDataFolder() + "Sampliq settings.bin"), "x");
}

// An unreadable file must neither end the program nor be overwritten by the next save.
TEST_F(AutoInstr, AnUnreadableLiquidHandlerFileStartsWithDefaultsAndIsKeptAside) {
    const std::string name = DefaultLiqHndlrFileName();
    // The length 33 is passed because the bytes contain zeros, which would otherwise end the
    // string early.
    const std::string garbage("\x0a\x00\x18\x00\x00\x00Pellion liquid handler\r\n\xa0\x0c\x05", 33);
    WriteFile(name, garbage);
    ASSERT_NO_THROW(InitializeFluidics());
    ASSERT_NE(CurrentLiqHndlr(), nullptr);
    auto fresh = MakeDevice<TGX274LiqHndlr>();
    // Compared with a freshly made device, so the test holds whatever the defaults are.
    EXPECT_EQ(CurrentLiqHndlr()->CupXPos(), fresh->CupXPos());
    EXPECT_NE(FluidicsStartError(), "");
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(FileContent(name + ".unreadable"), garbage);

    // A save writes under the normal name and leaves the set-aside copy untouched.
    CurrentLiqHndlr()->SaveToFile(name);
    EXPECT_EQ(FileContent(name + ".unreadable"), garbage);

    // A second unreadable file is set aside beside the first, never over it.
    FinalizeFluidics();
    const std::string other = garbage + "2";
    WriteFile(name, other);
    ASSERT_NO_THROW(InitializeFluidics());
    EXPECT_EQ(FileContent(name + ".unreadable"), garbage);
    EXPECT_EQ(FileContent(name + ".unreadable.2"), other);
}

TEST_F(AutoInstr, AFileOfAnotherKindIsReportedWithItsName) {
    WriteFile(DefaultLiqHndlrFileName(), "not a liquid handler");
    InitializeFluidics();
    // The message quotes the full path of the file.
    EXPECT_NE(FluidicsStartError().find("\"" + DefaultLiqHndlrFileName() + "\" does not have the proper format!"),
              std::string::npos);
}

TEST_F(AutoInstr, SwitchingThePumpModelSavesTheOldPumpAndSwitchingBackRestoresIt) {
    InitializeFluidics();
    // Start-up creates no pump; only CreatePump does.
    EXPECT_EQ(CurrentPump(), nullptr);
    CreatePump(pmIsmatecIPC_N);
    auto ismatec = std::dynamic_pointer_cast<TIsmatecIPC_N>(CurrentPump());
    ASSERT_NE(ismatec, nullptr);
    EXPECT_EQ(ismatec->SettingsFileName(), DefaultIsmatecPumpSettingsFileName());
    ismatec->SetDiameterSpeedIndex(3);
    ismatec->SetCalibratedMaxSpeed(0.25);

    CreatePump(pmUniventor846);
    // Switching models writes the old pump's settings to its own file.
    EXPECT_TRUE(fs::exists(DefaultIsmatecPumpSettingsFileName()));
    ASSERT_NE(std::dynamic_pointer_cast<TUniventorPump>(CurrentPump()), nullptr);
    // Whoever took the old pump still holds a live one.
    EXPECT_EQ(ismatec->DiameterSpeedIndex(), 3);
    ismatec.reset();

    CreatePump(pmIsmatecIPC_N);
    EXPECT_TRUE(fs::exists(DefaultUniventorPumpSettingsFileName()));
    auto back = std::dynamic_pointer_cast<TIsmatecIPC_N>(CurrentPump());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->DiameterSpeedIndex(), 3);
    EXPECT_EQ(back->CalibratedMaxSpeed(), 0.25);
}

TEST_F(AutoInstr, AnUnknownPumpModelIsRefusedAfterTheOldPumpWasSaved) {
    InitializeFluidics();
    CreatePump(pmUniventor846);
    try {
        CreatePump(pmNotAssigned);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unknown pump model");
    }
    EXPECT_EQ(CurrentPump(), nullptr);
    EXPECT_TRUE(fs::exists(DefaultUniventorPumpSettingsFileName()));
}

TEST_F(AutoInstr, FinalizeFreesBothDevicesWithoutSaving) {
    InitializeFluidics();
    CreatePump(pmIsmatecIPC_N);
    FinalizeFluidics();
    EXPECT_EQ(CurrentPump(), nullptr);
    EXPECT_EQ(CurrentLiqHndlr(), nullptr);
    // Unlike a model switch, finalizing writes no settings files.
    EXPECT_FALSE(fs::exists(DefaultIsmatecPumpSettingsFileName()));
    EXPECT_FALSE(fs::exists(DefaultLiqHndlrFileName()));
}

// One adapter is the liquid handler's or the pump's own: a second one is needed for both.
TEST(AutoInstrUsb, SerialPortsAreAvailableOnlyAboveOneAdapter) {
    auto adapters = std::make_shared<TPtyAdapterList>();
    // Points the D2XX layer at the pty adapter list for the rest of this scope.
    TScopedD2xxListSource use(adapters);
    LoadD2xxLibrary();
    EXPECT_FALSE(UsbSerialPortsAvailable());
    adapters->Plug("A1", "FT232R USB UART", EchoProtocol);
    // One adapter is not enough; a second one is needed before ports are reported.
    EXPECT_FALSE(UsbSerialPortsAvailable());
    adapters->Plug("A2", "FT232R USB UART", EchoProtocol);
    EXPECT_TRUE(UsbSerialPortsAvailable());
    UnloadD2xxLibrary();
    // With the library unloaded, no ports are reported even though two adapters are plugged in.
    EXPECT_FALSE(UsbSerialPortsAvailable());
    LoadD2xxLibrary();
}
