// The service window's parameter panel and the service password, headless, against the real
// K-series instrument class through the test stand's libkslnk01.so and its simulated memories.

#include "acquisition/control/service/UAdvKSeriesParamsModel.h"
#include "acquisition/control/service/UServicePassword.h"

#include "acquisition/control/service/tests/GridListRows.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/tests/ServiceFolderFixture.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "acquisition/core/instrument/tests/ParRecordSamples.h"
#include "instrument_link/kslnk01.h"
#include "platform/SpecialFolders.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/TestStandLink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace pellion {
namespace {

using pellion::testing::GridRowOf;
using pellion::testing::GridValueOf;
using pellion::testing::StoredCalibration;
using pellion::testing::StoredConfiguration;
using pellion::testing::TScriptedUserPrompts;
using pellion::testing::TTestStandLink;

// Only the tests know the default word; the program holds its hash.
const char* const DefaultWord = "HpeXedz!";
// Argon2id of "another word".
const char* const OtherWordHash =
    "$argon2id$v=19$m=65536,t=2,p=1$5dnKRZYinVWA5WG2DHFduw$df9VU4aQqlWwavfBtpIK6l78P8HK4NBp8Qk+DpCMZa4";

// Builds a stored configuration of the given minor version with serial "T6 004004", setting the
// trimmer through the configuration-2 view.
TInstrumentParConfig PanelConfig(std::uint16_t Minor, std::uint16_t Trimmer) {
    TInstrumentParConfig config = StoredConfiguration(Minor, 1, "T6 004004");
    TParConfigCnfg2 c = config.Cnfg2();
    c.usPeltTrimmer = Trimmer;
    config.SetCnfg2(c);
    return config;
}

class AdvParamsStand : public ::testing::Test {
protected:
    // The link must attach and the instrument connect (return 1) before any EEPROM call. The
    // lengths are filled in because Store passes these three records to the write along with
    // configuration and calibration.
    void SetUp() override {
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        FInstr = MakeInstrument<TKSeriesInstr>(FOps, FLink);
        ASSERT_TRUE(FLink.Attach(true));
        ASSERT_EQ(FOps.ConnectInstrument(""), 1);
        FStat.usLength = TInstrumentParStatistic::Size;
        FStat.usAllocatedSize = TInstrumentParStatistic::AllocatedSize;
        FPriv.usLength = TInstrumentParPrivate::Size;
        FBoot.usLength = TInstrumentParBootstat::Size;
    }
    // The instrument is released before the globals it was created under. The app-data folder
    // cache is cleared so that the next test's temporary home is the one used.
    void TearDown() override {
        FInstr.reset();
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }

    // Writes every record to both memories in one call; the library returns 1 on success.
    void Store(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib) {
        ASSERT_EQ(FOps.WriteEepromParameters(Config, Calib, FStat, FPriv, FBoot, KSLNK_RECORD_ALL, EepromBothMemories),
                  1);
    }
    // Reads configuration and calibration from one memory; the other three records read back are
    // discarded.
    void ReadBack(std::int32_t Memory, TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib) {
        TInstrumentParStatistic stat;
        TInstrumentParPrivate priv;
        TInstrumentParBootstat boot;
        ASSERT_EQ(FOps.ReadEepromParameters(Config, Calib, stat, priv, boot, Memory), 1);
    }
    // A newline is appended, so a hash is written as one terminated line.
    void WriteFile(const std::string& Name, const std::string& Text) { FServiceFolder.Write(Name, Text + "\n"); }
    // GridRowOf returns 0, the header row, when no title matches, so the assertion catches a
    // missing row. Column 2 is the editable value.
    void Edit(IGridListCells& Grid, const std::string& Title, const std::string& Text) {
        const std::int32_t row = GridRowOf(Grid, Title);
        ASSERT_GT(row, 0) << Title;
        Grid.SetCell(2, row, Text);
    }

    // The temporary home and the service folder are declared first, so they exist before the link
    // and model use them and outlive them at destruction.
    pellion::testing::TTempHome FHome;
    pellion::testing::TTestServiceFolder FServiceFolder;
    TTestStandLink FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TKSeriesInstr> FInstr;
    TScriptedUserPrompts FPrompts;
    pellion::testing::TFakeDesktop FDesktop;
    TGridListRows FConfigCells, FCalibCells;
    std::unique_ptr<TAdvKSeriesParamsModel> FModel;
    TInstrumentParStatistic FStat;
    TInstrumentParPrivate FPriv;
    TInstrumentParBootstat FBoot;

    // The model is built on first use, after the test has stored its records.
    TAdvKSeriesParamsModel& Model() {
        if (!FModel)
            FModel = std::make_unique<TAdvKSeriesParamsModel>(*FInstr, FConfigCells, FCalibCells);
        return *FModel;
    }
};

TEST_F(AdvParamsStand, ThePasswordIsCheckedAgainstAHashAndTheMarkerFileOverridesIt) {
    // The match is exact: the same word in different letter case is refused, and so is an empty
    // word.
    EXPECT_TRUE(ServicePasswordAccepted(DefaultWord));
    EXPECT_FALSE(ServicePasswordAccepted("hpexedz!"));
    EXPECT_FALSE(ServicePasswordAccepted(""));
    EXPECT_FALSE(ServiceWriteAllowed("wrong"));

    // The marker file lets a write through whatever word is typed; it is removed so that the hash
    // checks below run without it.
    WriteFile("ServiceUnlock", "");
    EXPECT_TRUE(ServiceUnlockFileExists());
    EXPECT_TRUE(ServiceWriteAllowed("wrong"));
    FServiceFolder.Remove("ServiceUnlock");

    // An administrator's hash replaces the default word.
    WriteFile("ServicePasswordHash", OtherWordHash);
    EXPECT_FALSE(ServicePasswordAccepted(DefaultWord));
    EXPECT_TRUE(ServicePasswordAccepted("another word"));
    // A damaged hash lets nobody in, the default word included.
    WriteFile("ServicePasswordHash", "not a hash");
    EXPECT_FALSE(ServicePasswordAccepted(DefaultWord));
}

// The all-users folder is the users' to write (and its fallback is the user's own): neither a
// marker nor a hash there counts, nor one in the service folder that others than its
// administrator may write, nor a link there.
TEST_F(AdvParamsStand, OnlyTheAdministratorsMarkerAndHashCount) {
    // The marker and the hash are written into the all-users folder, where both must be ignored.
    std::ofstream(CommonDataFolder() + "ServiceUnlock") << "";
    std::ofstream(CommonDataFolder() + "ServicePasswordHash") << OtherWordHash << "\n";
    EXPECT_FALSE(ServiceUnlockFileExists());
    EXPECT_FALSE(ServiceWriteAllowed("wrong"));
    EXPECT_TRUE(ServicePasswordAccepted(DefaultWord));
    EXPECT_FALSE(ServicePasswordAccepted("another word"));

    // 0664 leaves the files writable by the group and 0646 by others; either makes the marker and
    // the hash ignored.
    for (mode_t mode : {0664, 0646}) {
        SCOPED_TRACE(mode);
        FServiceFolder.Write("ServiceUnlock", "", mode);
        FServiceFolder.Write("ServicePasswordHash", OtherWordHash, mode);
        EXPECT_FALSE(ServiceUnlockFileExists());
        EXPECT_TRUE(ServicePasswordAccepted(DefaultWord));
    }
    // Rewritten with the default mode, both count again.
    FServiceFolder.Write("ServiceUnlock", "");
    FServiceFolder.Write("ServicePasswordHash", OtherWordHash);
    EXPECT_TRUE(ServiceUnlockFileExists());
    EXPECT_TRUE(ServicePasswordAccepted("another word"));
    ::chmod(FServiceFolder.Path("").c_str(), 0775);  // the folder itself open to the group
    EXPECT_FALSE(ServiceUnlockFileExists());
    EXPECT_TRUE(ServicePasswordAccepted(DefaultWord));
    ::chmod(FServiceFolder.Path("").c_str(), 0755);

    FServiceFolder.Remove("ServiceUnlock");
    // A link whose target is the all-users marker is not taken as the marker.
    std::filesystem::create_symlink(CommonDataFolder() + "ServiceUnlock", FServiceFolder.Path("ServiceUnlock"));
    EXPECT_FALSE(ServiceUnlockFileExists());
}

// A planted hash must not make the check take the machine's memory or minutes.
TEST(ServicePasswordHash, AHashAskingTooMuchIsRefusedUnverified) {
    struct Case {
        const char* hash;
        bool readable;
        std::uint32_t memory, passes;
    };
    // The cases: the stored cost, and m at the largest 32-bit value, are read. m = 2^32, an empty
    // m, the argon2i variant and a hash missing its salt and digest are refused as unreadable.
    for (const Case& c : {Case{"$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA", true, 65536, 2},
                          Case{"$argon2id$v=19$m=4294967295,t=3,p=1$c2FsdA$aGFzaA", true, 4294967295u, 3},
                          Case{"$argon2id$v=19$m=4294967296,t=3,p=1$c2FsdA$aGFzaA", false, 0, 0},
                          Case{"$argon2id$v=19$m=,t=3,p=1$c2FsdA$aGFzaA", false, 0, 0},
                          Case{"$argon2i$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA", false, 0, 0},
                          Case{"$argon2id$v=19$m=65536,t=2,p=1", false, 0, 0}}) {
        SCOPED_TRACE(c.hash);
        std::uint32_t memory = 0, passes = 0;
        EXPECT_EQ(ServicePasswordHashCost(c.hash, memory, passes), c.readable);
        if (c.readable) {
            EXPECT_EQ(memory, c.memory);
            EXPECT_EQ(passes, c.passes);
        }
    }
    // 2 GiB and 100 passes: refused at once, never handed to libsodium.
    EXPECT_FALSE(VerifyServicePassword(
        "$argon2id$v=19$m=2097152,t=100,p=1$ZAJ2Dt1yBSPjlXbsKS11zw$SM8Vn5rRm0D2M1RAxPEoJeinxdqyd9cQv/8/TYyzH3A",
        DefaultWord));
}

// The typed word is the default word without its last character.
TEST_F(AdvParamsStand, AWrongPasswordWritesNothing) {
    Store(PanelConfig(3, 100), StoredCalibration(2));
    Model().GetParamsClick();
    Edit(FCalibCells, "MaxDriveGain", "777");
    Model().SetParamsClick("HpeXedz", true);
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Kind, TMsgDlgType::mtError);
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Text, "Wrong password, cannot update parameters");
    // Both memories still hold the stored 500.
    for (std::int32_t memory : {EepromParameterMemory, EepromDataMemory}) {
        TInstrumentParConfig config;
        TInstrumentParCalibrate calib;
        ReadBack(memory, config, calib);
        EXPECT_EQ(calib.Cnfg2().DacDdsGain, 500);
    }
    EXPECT_EQ(Model().Calibrate().Cnfg2().DacDdsGain, 500);  // the grid was not even read back
}

// The minor-1 record's trimmer of 123 is stored in the configuration-1 view; after the upgrade to
// minor 3 the grid shows 250 regardless.
TEST_F(AdvParamsStand, GetParamsUpgradesAMinorOneConfigurationAndShowsTheTrimmerAs250) {
    TInstrumentParConfig old = PanelConfig(1, 0);
    TParConfigCnfg1 v = old.Cnfg1();
    v.usPeltTrimmer = 123;
    old.SetCnfg1(v);
    Store(old, StoredCalibration(2));
    Model().GetParamsClick();

    EXPECT_EQ(Model().Config().usMinor, 3);
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    // A single warning box carries both reminders, the HTC voltage and the instrument family.
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Kind, TMsgDlgType::mtWarning);
    EXPECT_NE(FPrompts.Prompts()[0].Box.Text.find("Check HTC voltage setting"), std::string::npos);
    EXPECT_NE(FPrompts.Prompts()[0].Box.Text.find("Check instrument family"), std::string::npos);
    EXPECT_EQ(GridValueOf(FConfigCells, "R93 trimmer resistor (in 100s of Ohms)"), "250");
    // The upgraded grid has the instrument-family row, and the old trimmer title is gone.
    EXPECT_NE(GridRowOf(FConfigCells, "Instrument family"), 0);
    EXPECT_EQ(GridRowOf(FConfigCells, "R93 vridpot (100 * Ohm)"), 0);
    EXPECT_EQ(GridValueOf(FConfigCells, "Instrumentets Serienummer"), "T6 004004");
    EXPECT_TRUE(Model().SetParamsEnabled());
    EXPECT_TRUE(Model().GetParamsEnabled());
    // A busy depth of 0 means every busy mark taken during the read was released.
    EXPECT_EQ(FDesktop.BusyDepth, 0);
    const std::int32_t current = GridRowOf(FConfigCells, "Temperature controller current limit [mA]");
    // The hint adds the row's hexadecimal column, column 1, after its text.
    EXPECT_EQ(TAdvKSeriesParamsModel::GridHint(FConfigCells, current),
              "Current limit for HTC3000 should be 1000 mA\nHexadecimalt = " + FConfigCells.Cell(1, current));
}

// The serial number is edited too, but because the flag marks the calibration page only the
// calibration is written; the serial and the trimmer stay as stored.
TEST_F(AdvParamsStand, SetParamsFromTheCalibrationPageWritesOnlyTheCalibrationIntoBothMemories) {
    Store(PanelConfig(3, 100), StoredCalibration(2));
    Model().GetParamsClick();
    Edit(FCalibCells, "MaxDriveGain", "612");
    Edit(FConfigCells, "Instrumentets Serienummer", "T6 777777");
    Model().SetParamsClick(DefaultWord, true);
    // A successful write shows no box.
    EXPECT_TRUE(FPrompts.Prompts().empty());
    for (std::int32_t memory : {EepromParameterMemory, EepromDataMemory}) {
        SCOPED_TRACE(memory);
        TInstrumentParConfig config;
        TInstrumentParCalibrate calib;
        ReadBack(memory, config, calib);
        EXPECT_EQ(calib.Cnfg2().DacDdsGain, 612);
        EXPECT_EQ(std::string(config.Cnfg2().ucSNO_unit.data(), 9), "T6 004004");
        EXPECT_EQ(config.Cnfg2().usPeltTrimmer, 100);
    }
    // The panel shows what the instrument read again.
    EXPECT_EQ(GridValueOf(FCalibCells, "MaxDriveGain"), "612");
    EXPECT_EQ(GridValueOf(FConfigCells, "Instrumentets Serienummer"), "T6 004004");
    EXPECT_TRUE(Model().SetParamsEnabled());
    EXPECT_TRUE(Model().GetParamsEnabled());
    EXPECT_EQ(FDesktop.BusyDepth, 0);
}

// With the marker present, an empty word is accepted. From the configuration page the
// configuration goes out with the shown trimmer of 250, and the calibration edit is not written.
TEST_F(AdvParamsStand, SetParamsFromTheConfigurationPageCarriesTheShownTrimmer) {
    Store(PanelConfig(3, 100), StoredCalibration(2));
    Model().GetParamsClick();
    Edit(FCalibCells, "MaxDriveGain", "612");
    WriteFile("ServiceUnlock", "");
    Model().SetParamsClick("", false);
    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    ReadBack(EepromDataMemory, config, calib);
    EXPECT_EQ(config.Cnfg2().usPeltTrimmer, 250);
    EXPECT_EQ(calib.Cnfg2().DacDdsGain, 500);
}

// Not shown by the window as first described: the engineer must not believe a failed write.
TEST_F(AdvParamsStand, AFailedWriteIsTold) {
    Store(PanelConfig(3, 100), StoredCalibration(2));
    Model().GetParamsClick();
    Edit(FCalibCells, "MaxDriveGain", "612");
    // The shortened timeouts and the hung vendor requests make the write fail.
    FLink.Entries().DeviceSetTimeouts(50, 2000, 5);
    ASSERT_TRUE(FLink.HangVendorRequests(3));
    Model().SetParamsClick(DefaultWord, true);
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Kind, TMsgDlgType::mtError);
    // rfind with position 0 tests only that the text begins with this prefix; the library's reason
    // follows it.
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Text.rfind("The parameters could not be written to the instrument: ", 0), 0u);
    EXPECT_TRUE(Model().GetParamsEnabled());
    EXPECT_EQ(FDesktop.BusyDepth, 0);
}

TEST_F(AdvParamsStand, FormatAsksFirstAndTellsAFailure) {
    Store(PanelConfig(3, 100), StoredCalibration(2));
    Model().GetParamsClick();
    // Answering No must leave the memory untouched, after the single question.
    FPrompts.Answer(mrNo);
    Model().FormatParamsClick();
    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    ReadBack(EepromParameterMemory, config, calib);
    EXPECT_EQ(calib.Cnfg2().DacDdsGain, 500);
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Text, "This will erase all data (if there is any). Are you sure?");

    FPrompts.Answer(mrYes);
    Model().FormatParamsClick();
    ReadBack(EepromParameterMemory, config, calib);
    // The format zeroes the values but keeps the records' minor versions.
    EXPECT_EQ(calib.Cnfg2().DacDdsGain, 0);
    EXPECT_EQ(calib.usMinor, 2);  // versions kept
    EXPECT_EQ(FPrompts.Prompts().size(), 2u);  // success: nothing shown
    EXPECT_EQ(GridValueOf(FCalibCells, "MaxDriveGain"), "500");  // the grids are not refreshed

    // Every try of the first write hangs until the library gives it up: the same text as the
    // hardware parameters window's.
    FLink.Entries().DeviceSetTimeouts(50, 2000, 5);
    ASSERT_TRUE(FLink.HangVendorRequests(3));
    FPrompts.Answer(mrYes);
    Model().FormatParamsClick();
    // After the three earlier prompts, the question is the third and the error box the fourth.
    ASSERT_EQ(FPrompts.Prompts().size(), 4u);
    EXPECT_EQ(FPrompts.Prompts()[3].Box.Kind, TMsgDlgType::mtError);
    EXPECT_EQ(FPrompts.Prompts()[3].Box.Text, "ERROR: Failed to set Format_I2C = Timeout");
    EXPECT_EQ(FDesktop.BusyDepth, 0);
}

TEST_F(AdvParamsStand, AMinorOneCalibrationBecomesMinorTwoWithTheOffsetMoved) {
    TInstrumentParCalibrate calib = StoredCalibration(1);
    TParCalibrateCnfg1 v = calib.Cnfg1();
    v.AdcActMath[2] = 12.5f;
    // Slot 2 of AdcActMath holds the measured-set offset; slot 2 of AdcSetMath holds 0.25, which
    // the upgrade must not carry over.
    v.AdcSetMath[2] = 0.25f;
    calib.SetCnfg1(v);
    Store(PanelConfig(3, 100), calib);
    Model().GetParamsClick();
    EXPECT_EQ(GridValueOf(FCalibCells, "Measured Set Temp Dac Offset"), "12.5");
    EXPECT_NE(GridRowOf(FCalibCells, "TempMin"), 0);
    // The upgrade moves 12.5 into MeasSetDacOffset, sets the minor version to 2 and zeroes both
    // slot-2 entries.
    Model().UpgradeCalibrationToMinor2();
    const TParCalibrateCnfg2 c = Model().Calibrate().Cnfg2();
    EXPECT_EQ(Model().Calibrate().usMinor, 2);
    EXPECT_FLOAT_EQ(c.MeasSetDacOffset, 12.5f);
    EXPECT_EQ(c.AdcSetMath[2], 0.0f);
    EXPECT_EQ(c.AdcActMath[2], 0.0f);
    // Rebuilt for minor 2, the grid drops the TempMin row and shows "f" as 0, while the moved
    // offset is still shown.
    Model().UpdateCalibGrid(true);
    EXPECT_EQ(GridRowOf(FCalibCells, "TempMin"), 0);
    EXPECT_EQ(GridValueOf(FCalibCells, "Measured Set Temp Dac Offset"), "12.5");
    EXPECT_EQ(GridValueOf(FCalibCells, "\"f\" in ActTempEq"), "0");
}

} // namespace
} // namespace pellion
