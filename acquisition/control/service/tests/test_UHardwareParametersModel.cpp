// The system parameters window's rules, headless, against the real K-series instrument class
// through the test stand's libkslnk01.so and its simulated I2C memories.

#include "acquisition/control/service/UHardwareParametersModel.h"

#include "acquisition/control/service/tests/GridListRows.h"
#include "acquisition/core/tests/ServiceFolderFixture.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "acquisition/core/instrument/tests/ParRecordSamples.h"
#include "instrument_link/kslnk01.h"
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

// The instrument class on the simulated instrument, its memories filled by the test.
class HardwareParamsStand : public ::testing::Test {
protected:
    // Builds the instrument on the stand's link, then attaches and connects it, all before any
    // test body runs. The statistic, private and boot records are filled here so that Store can
    // write all five records and the tests can recognise them later: the 1001 count, the run time
    // of 86400, the private byte at index 5 and the 321 power cycles each come back in a grid, a
    // file or a read-back.
    void SetUp() override {
        FInstr = MakeInstrument<TKSeriesInstr>(FOps, FLink);
        ASSERT_TRUE(FLink.Attach(true));
        ASSERT_EQ(FOps.ConnectInstrument(""), 1);
        // Length and allocated size are taken from the record type's own sizes, so the record does
        // not count as empty; the empty-record test makes a record empty by zeroing usLength
        // instead.
        FStat.usLength = TInstrumentParStatistic::Size;
        FStat.usAllocatedSize = TInstrumentParStatistic::AllocatedSize;
        // The first counter pair is shown in the statistics grid, where "Chan_1DecCount" must read
        // "1001".
        FStat.cnt[0] = {1001, 17};
        FStat.RunTime = 86400;
        FPriv.usLength = TInstrumentParPrivate::Size;
        // The byte is later changed to 0xA5 behind the window, to prove SetParams does not write
        // back the private copy it fetched.
        FPriv.ucBuf[5] = 0x5A;
        FBoot.usLength = TInstrumentParBootstat::Size;
        FBoot.ulPowerCycles2 = 321;
    }

    // Writes the records into both memories, every record with its guard.
    void Store(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib) {
        // Writes every record (KSLNK_RECORD_ALL) to both memories, so each test starts from known
        // contents in either one. As with any gtest ASSERT in a helper, a failure returns only
        // from Store, and the calling test goes on.
        ASSERT_EQ(FOps.WriteEepromParameters(Config, Calib, FStat, FPriv, FBoot, KSLNK_RECORD_ALL, EepromBothMemories), 1);
    }
    // Looks up the simulator's request counter by name through the link's control entry.
    // DeviceRequests calls it with -1 for request, value and index.
    std::int32_t Requests(std::int32_t Request, std::int32_t Value, std::int32_t Index) const {
        return FLink.Control<decltype(KslnkSimRequestCount)>("KslnkSimRequestCount")(0, Request, Value, Index);
    }
    // Counts the requests that reached one memory, either the reads or the writes, passing Writes
    // to the control entry as 1 or 0.
    std::int32_t MemoryRequests(std::int32_t Memory, bool Writes) const {
        return FLink.Control<decltype(KslnkSimMemoryRequests)>("KslnkSimMemoryRequests")(0, Memory, Writes ? 1 : 0);
    }
    // Reads of all five records from the parameter memory, from the memory's request count:
    // one record read takes as many 64-byte requests as one read made here.
    std::int32_t RecordReads() {
        // The number of requests per full read is measured once, on first use, by one read of all
        // five records; it is then kept in FRequestsPerRead, where 0 means not yet measured.
        if (FRequestsPerRead == 0) {
            const std::int32_t before = MemoryRequests(KSLNK_MEMORY_PARAMETER, false);
            TInstrumentParConfig config;
            TInstrumentParCalibrate calib;
            TInstrumentParPrivate priv;
            TInstrumentParStatistic stat;
            TInstrumentParBootstat boot;
            FOps.ReadEepromParameters(config, calib, stat, priv, boot, EepromParameterMemory);
            // The measuring read itself adds to the counter. Tests only use differences between
            // two calls, and the measuring read happens inside the first call, before its count is
            // taken, so it never shows up in a difference.
            FRequestsPerRead = MemoryRequests(KSLNK_MEMORY_PARAMETER, false) - before;
        }
        // Integer division turns requests into whole record reads. For example, at 4 requests per
        // read, a counter at 43 reports 10 reads, so a read that is only partly done is not
        // counted.
        return MemoryRequests(KSLNK_MEMORY_PARAMETER, false) / FRequestsPerRead;
    }
    // Writes to both memories together. Tests compare this before and after an action to show that
    // nothing was written.
    std::int32_t MemoryWrites() const {
        return MemoryRequests(KSLNK_MEMORY_PARAMETER, true) + MemoryRequests(KSLNK_MEMORY_DATA, true);
    }
    // Adds up every counter the tests use, so an unchanged total shows the device got no request
    // of any kind.
    std::int32_t DeviceRequests() const {
        return Requests(-1, -1, -1) + MemoryWrites() + MemoryRequests(KSLNK_MEMORY_PARAMETER, false) +
               MemoryRequests(KSLNK_MEMORY_DATA, false);
    }
    // Reads one memory back into the caller's configuration, calibration and private records; the
    // statistic and boot records are read into locals and dropped.
    void ReadBack(std::int32_t Memory, TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                  TInstrumentParPrivate& Priv) {
        TInstrumentParStatistic stat;
        TInstrumentParBootstat boot;
        ASSERT_EQ(FOps.ReadEepromParameters(Config, Calib, stat, Priv, boot, Memory), 1);
    }

    pellion::testing::TTempHome FHome;
    pellion::testing::TTestServiceFolder FServiceFolder;  // neither a hash nor the unlock marker
    // Members are built in declaration order. FLink therefore exists before FOps takes it, and the
    // three grids exist before FModel is built on them; reordering these lines would hand out
    // unbuilt objects.
    TTestStandLink FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TKSeriesInstr> FInstr;
    TScriptedUserPrompts FPrompts;
    pellion::testing::TFakeDesktop FDesktop;
    TGridListRows FConfigCells, FCalibCells, FStatCells;
    THardwareParametersModel FModel{FConfigCells, FCalibCells, FStatCells};
    TInstrumentParStatistic FStat;
    TInstrumentParPrivate FPriv;
    TInstrumentParBootstat FBoot;
    std::int32_t FRequestsPerRead = 0;
};

TEST_F(HardwareParamsStand, GetShowsTheMemoriesRecordsAndEnablesSet) {
    Store(StoredConfiguration(3, 1, "T6 003001"), StoredCalibration(2));
    // Set stays disabled after SetCurrentInstr and becomes enabled only once GetParams has filled
    // the grids.
    ASSERT_TRUE(FModel.SetCurrentInstr(FInstr.get()));
    EXPECT_FALSE(FModel.SetParamsEnabled());
    FModel.GetParams();

    EXPECT_EQ(GridValueOf(FConfigCells, "SNO_unit"), "T6 003001");
    EXPECT_EQ(GridValueOf(FConfigCells, "Instrument family"), "1");
    EXPECT_EQ(GridValueOf(FConfigCells, "HTC voltage [V])"), "11.5");
    EXPECT_EQ(GridValueOf(FCalibCells, "MeasSetDacOffset"), "3");
    EXPECT_EQ(GridValueOf(FCalibCells, "DacDdsGain"), "500");
    EXPECT_EQ(GridValueOf(FStatCells, "Chan_1DecCount"), "1001");
    EXPECT_EQ(GridValueOf(FStatCells, "RunTime [s]"), "86400");
    EXPECT_EQ(GridValueOf(FStatCells, "PowerCycles2"), "321");
    // The boot statistics follow two empty rows.
    const std::int32_t signature = GridRowOf(FStatCells, "Service Signature");
    EXPECT_EQ(FStatCells.Cell(0, signature + 1), "");
    EXPECT_EQ(FStatCells.Cell(0, signature + 2), "");
    EXPECT_EQ(FStatCells.Cell(0, signature + 3), "Length");
    // Row 0 is the header. Column 0 holds the titles, and column 2, whose header reads "As
    // alfanumeric", is the column the edit tests type into.
    EXPECT_EQ(FConfigCells.Cell(0, 0), "Property");
    EXPECT_EQ(FConfigCells.Cell(2, 0), "As alfanumeric");
    EXPECT_FALSE(FModel.UpdateVersionEnabled());  // minor 3 is the latest
    EXPECT_TRUE(FModel.SetParamsEnabled());
    EXPECT_TRUE(FModel.GetParamsEnabled());
    EXPECT_EQ(FDesktop.BusyDepth, 0);
    // The hint gives the row's description and then its value as bytes, low byte first. The stored
    // length 62 is 0x3E, so it shows "3E 00".
    EXPECT_EQ(THardwareParametersModel::RowHint(FConfigCells, GridRowOf(FConfigCells, "Length")),
              "Length of record in memory\rValue in hexadecimal: 3E 00");
}

TEST_F(HardwareParamsStand, UpdateVersionBringsAMinorOneRecordToMinorThreeWithBothNotes) {
    TInstrumentParConfig old = StoredConfiguration(1, 0, "T6 000001");
    Store(old, StoredCalibration(2));
    ASSERT_TRUE(FModel.SetCurrentInstr(FInstr.get()));
    FModel.GetParams();
    ASSERT_TRUE(FModel.UpdateVersionEnabled());
    // GridRowOf returns 0 for a missing title, because row 0 is the header. A nonzero row here
    // means the minor 1 layout has an "OCX_StartTime [s]" row.
    EXPECT_NE(GridRowOf(FConfigCells, "OCX_StartTime [s]"), 0);

    // One UpdateVersion call raises the record to minor 3, changes the family shown to "2", drops
    // the "OCX_StartTime [s]" row and shows both notes in a single warning box.
    FModel.UpdateVersion();
    EXPECT_EQ(FModel.Config().usMinor, 3);
    EXPECT_FALSE(FModel.UpdateVersionEnabled());
    EXPECT_EQ(GridValueOf(FConfigCells, "Instrument family"), "2");
    EXPECT_EQ(GridRowOf(FConfigCells, "OCX_StartTime [s]"), 0);
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Kind, TMsgDlgType::mtWarning);
    const std::string& notes = FPrompts.Prompts()[0].Box.Text;
    EXPECT_NE(notes.find("Check HTC voltage setting"), std::string::npos);
    EXPECT_NE(notes.find("Check instrument family"), std::string::npos);
}

// Empty records are read again, up to seven more times each, counted where the reads arrive.
TEST_F(HardwareParamsStand, EmptyRecordsAreReadSevenMoreTimesAndTheGoodConfigurationIsKept) {
    struct Case {
        const char* name;
        bool emptyConfig;
        bool emptyCalib;
    };
    // Each case stores its records, hands the instrument to the model again and counts whole
    // record reads around one GetParams.
    for (const Case& c : {Case{"empty configuration", true, false}, Case{"empty calibration", false, true}}) {
        SCOPED_TRACE(c.name);
        TInstrumentParConfig config = StoredConfiguration(3, 1, "T6 007007");
        TInstrumentParCalibrate calib = StoredCalibration(2);
        if (c.emptyConfig)
            config.usLength = config.usAllocatedSize = 0;
        if (c.emptyCalib)
            calib.usLength = 0;
        Store(config, calib);
        ASSERT_TRUE(FModel.SetCurrentInstr(FInstr.get()));
        const std::int32_t before = RecordReads();
        FModel.GetParams();
        // Both cases expect the same 2 + 7 whole reads, whichever of the two records is empty.
        EXPECT_EQ(RecordReads() - before, 2 + 7);
        // An empty configuration shows Length "0"; otherwise the stored 62 is shown together with
        // the serial from the good configuration.
        EXPECT_EQ(GridValueOf(FConfigCells, "Length"), c.emptyConfig ? "0" : "62");
        if (!c.emptyConfig) {
            EXPECT_EQ(GridValueOf(FConfigCells, "SNO_unit"), "T6 007007");
        }
        EXPECT_EQ(FModel.Calibrate().usLength, c.emptyCalib ? 0 : TInstrumentParCalibrate::Size);
    }
}

TEST_F(HardwareParamsStand, EditsAreTakenOnlyFromTheFirstSetAndReachBothMemoriesButNotThePrivateRecord) {
    Store(StoredConfiguration(3, 1, "T6 003001"), StoredCalibration(2));
    ASSERT_TRUE(FModel.SetCurrentInstr(FInstr.get()));
    FModel.GetParams();
    // Types text into column 2 of the row with that title. The ASSERT returns only from the
    // lambda, so a missing title fails the test without stopping it.
    const auto edit = [&](IGridListCells& Grid, const std::string& Title, const std::string& Text) {
        const std::int32_t row = GridRowOf(Grid, Title);
        ASSERT_GT(row, 0) << Title;
        Grid.SetCell(2, row, Text);
    };
    edit(FConfigCells, "SNO_unit", "T6 999999");
    edit(FCalibCells, "DacDdsGain", "600");

    const std::string before = FHome.Path("before.bin");
    FPrompts.ChooseFile(before);
    // Saving before SetParams writes the records as they were fetched; the two typed edits are not
    // in the file yet.
    FModel.SaveToFile();
    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    TInstrumentParStatistic stat;
    TInstrumentParPrivate priv;
    TInstrumentParBootstat boot;
    ASSERT_EQ(ReadEepromParameterFile(config, calib, stat, before, boot, priv), 1);
    EXPECT_EQ(config, StoredConfiguration(3, 1, "T6 003001"));  // as fetched, whatever was typed
    EXPECT_EQ(calib.Cnfg2().DacDdsGain, 500);

    // The private record changes behind the window: its copy must not be written back.
    TInstrumentParPrivate changedPriv = FPriv;
    changedPriv.ucBuf[5] = 0xA5;
    // Only the private record is rewritten (KSLNK_RECORD_PRIVATE), in both memories, so the
    // model's copy of it is now stale.
    ASSERT_EQ(FOps.WriteEepromParameters(config, calib, stat, changedPriv, boot, KSLNK_RECORD_PRIVATE,
                                         EepromBothMemories),
              1);
    const std::int32_t writes = MemoryWrites();
    FModel.SetParams();
    EXPECT_TRUE(FModel.CanWritePrivilegedValues());
    EXPECT_TRUE(FModel.ErrorLog().empty());
    EXPECT_TRUE(FModel.GetParamsEnabled());
    EXPECT_TRUE(FModel.SetParamsEnabled());
    EXPECT_GT(MemoryWrites(), writes);
    for (std::int32_t memory : {EepromParameterMemory, EepromDataMemory}) {
        SCOPED_TRACE(memory);
        TInstrumentParPrivate storedPriv;
        ReadBack(memory, config, calib, storedPriv);
        // The serial is compared over its first 9 bytes, the length of "T6 999999".
        EXPECT_EQ(std::string(config.Cnfg2().ucSNO_unit.data(), 9), "T6 999999");
        EXPECT_EQ(calib.Cnfg2().DacDdsGain, 600);
        // The private record still holds 0xA5 in both memories, so SetParams kept whatever was
        // stored there.
        EXPECT_EQ(storedPriv, changedPriv);
    }
    EXPECT_EQ(FInstr->CalibrateEEPROM().Cnfg2().DacDdsGain, 600);  // the instrument took them

    const std::string after = FHome.Path("after.bin");
    edit(FCalibCells, "DacDdsGain", "610");
    FPrompts.ChooseFile(after);
    FModel.SaveToFile();
    ASSERT_EQ(ReadEepromParameterFile(config, calib, stat, after, boot, priv), 1);
    EXPECT_EQ(calib.Cnfg2().DacDdsGain, 610);  // the flag stays set
}

TEST_F(HardwareParamsStand, RefusedRecordsWriteNothing) {
    struct Case {
        const char* name;
        std::uint16_t capability;
        TInstrumentParConfig config;
        std::int32_t answer;
        const char* message;
        bool errorLog;
    };
    // An HTC voltage of 20 is rejected as implausible; the refusal appears only in ErrorLog, as
    // "HTC voltage out of bounds", and shows no message.
    TInstrumentParConfig implausible = StoredConfiguration(3, 1, "T6 003001");
    TParConfigCnfg2 c = implausible.Cnfg2();
    c.ucHTC_Voltage = 20;
    implausible.SetCnfg2(c);
    // Capability 1 with family 2 is refused with a message. Minor 2 asks whether to write anyway,
    // and the scripted No refuses it.
    const Case cases[] = {
        {"family 2 on an entry model", 1, StoredConfiguration(3, 2, "T6 003001"), -1,
         "It is not possible to change instrument type", false},
        {"implausible", 4, implausible, -1, nullptr, true},
        {"older version answered No", 4, StoredConfiguration(2, 0, "T6 003001"), mrNo,
         "Configuration and/or calibration parameters are of an older version. Please consider to update to latest "
         "version. Do you want to download parameters to instrument anyway?",
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FPrompts.Clear();
        Store(k.config, StoredCalibration(2));
        FInstr->SetChamberCapabilityValue(k.capability);
        ASSERT_TRUE(FModel.SetCurrentInstr(FInstr.get()));
        FModel.GetParams();
        // An answer of -1 scripts no reply, for cases where no question is asked.
        if (k.answer >= 0)
            FPrompts.Answer(k.answer);
        const std::int32_t writes = MemoryWrites();
        FModel.SetParams();
        EXPECT_EQ(MemoryWrites(), writes);
        const std::vector<std::string> texts = FPrompts.MessageTexts();
        if (k.message) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], k.message);
        } else {
            EXPECT_TRUE(texts.empty());
        }
        EXPECT_EQ(!FModel.ErrorLog().empty(), k.errorLog);
        if (k.errorLog) {
            EXPECT_EQ(FModel.ErrorLog()[0], "HTC voltage out of bounds");
        }
        // Whichever way the write is refused, both buttons come back and the busy cursor is
        // released.
        EXPECT_TRUE(FModel.GetParamsEnabled());
        EXPECT_TRUE(FModel.SetParamsEnabled());
        EXPECT_EQ(FDesktop.BusyDepth, 0);
    }
}

TEST_F(HardwareParamsStand, AnEditThatDoesNotParseWritesNothingAndGivesButtonsAndCursorBack) {
    Store(StoredConfiguration(3, 1, "T6 003001"), StoredCalibration(2));
    ASSERT_TRUE(FModel.SetCurrentInstr(FInstr.get()));
    FModel.GetParams();
    const std::int32_t row = GridRowOf(FCalibCells, "DacDdsGain");
    ASSERT_GT(row, 0);
    FCalibCells.SetCell(2, row, "five hundred");
    const std::int32_t writes = MemoryWrites();
    // The parse error escapes SetParams, yet no memory was written and the buttons and busy depth
    // are already restored.
    EXPECT_THROW(FModel.SetParams(), EConvertError);
    EXPECT_EQ(MemoryWrites(), writes);
    EXPECT_TRUE(FModel.GetParamsEnabled());
    EXPECT_TRUE(FModel.SetParamsEnabled());
    EXPECT_EQ(FDesktop.BusyDepth, 0);
}

TEST_F(HardwareParamsStand, FormatTellsOnlyAFailure) {
    Store(StoredConfiguration(3, 1, "T6 003001"), StoredCalibration(2));
    ASSERT_TRUE(FModel.SetCurrentInstr(FInstr.get()));
    FModel.GetParams();

    // Answering No writes nothing, and the question is the only prompt shown.
    FPrompts.Answer(mrNo);
    const std::int32_t writes = MemoryWrites();
    FModel.FormatEeprom();
    EXPECT_EQ(MemoryWrites(), writes);
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Text, "Are you sure you want to erase and format all parameters?");

    FPrompts.Clear();
    FPrompts.Answer(mrYes);
    FModel.FormatEeprom();
    // With Yes, result 1 adds no message, so the question is the only text shown.
    EXPECT_EQ(FPrompts.MessageTexts().size(), 1u);  // the question only: result 1 shows nothing
    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    TInstrumentParPrivate priv;
    ReadBack(EepromDataMemory, config, calib, priv);
    // After formatting, the data memory keeps the version header (minor 3) while the values, such
    // as the HTC voltage, read 0.
    EXPECT_EQ(config.usMinor, 3);                    // only the version headers are kept
    EXPECT_EQ(config.Cnfg2().ucHTC_Voltage, 0);

    // Every try of the first write hangs until the library gives it up.
    FLink.Entries().DeviceSetTimeouts(50, 2000, 5);
    ASSERT_TRUE(FLink.HangVendorRequests(3));
    FPrompts.Clear();
    FPrompts.Answer(mrYes);
    FModel.FormatEeprom();
    const std::vector<std::string> texts = FPrompts.MessageTexts();
    ASSERT_EQ(texts.size(), 2u);
    // The first text is the question; the second is the error, which names the timeout.
    EXPECT_EQ(texts[1], "ERROR: Failed to set Format_I2C = Timeout");
    EXPECT_EQ(FDesktop.BusyDepth, 0);
}

// Opened from the service window ("Hdwr params"), Set and Format are under the password typed
// there: a wrong one gets the service window's error and reaches no memory; the word lets both go.
TEST_F(HardwareParamsStand, FromTheServiceWindowSetAndFormatNeedTheServicePassword) {
    Store(StoredConfiguration(3, 1, "T6 003001"), StoredCalibration(2));
    ASSERT_TRUE(FModel.SetCurrentInstr(FInstr.get()));
    FModel.GetParams();
    const std::int32_t writes = MemoryWrites();
    for (const char* refused : {"", "HpeXedz"}) {
        SCOPED_TRACE(refused);
        FModel.RequireServicePassword(refused);
        // Each refused password is tried on both buttons through a pointer to member. Each button
        // must show the same error and must not change the write count.
        for (void (THardwareParametersModel::*click)() : {&THardwareParametersModel::SetParams,
                                                           &THardwareParametersModel::FormatEeprom}) {
            FPrompts.Clear();
            (FModel.*click)();
            EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{"Wrong password, cannot update parameters"});
            EXPECT_EQ(MemoryWrites(), writes);
        }
        // After a refusal the model does not report that it may write privileged values.
        EXPECT_FALSE(FModel.CanWritePrivilegedValues());
        EXPECT_TRUE(FModel.SetParamsEnabled());
        EXPECT_EQ(FDesktop.BusyDepth, 0);
    }

    FModel.RequireServicePassword("HpeXedz!");
    FPrompts.Clear();
    FModel.SetParams();
    // With the accepted password, SetParams shows no prompt at all and writes.
    EXPECT_TRUE(FPrompts.Prompts().empty());
    EXPECT_GT(MemoryWrites(), writes);
    FPrompts.Answer(mrYes);
    FModel.FormatEeprom();
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FPrompts.MessageTexts()[0], "Are you sure you want to erase and format all parameters?");
    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    TInstrumentParPrivate priv;
    ReadBack(EepromDataMemory, config, calib, priv);
    EXPECT_EQ(config.Cnfg2().ucHTC_Voltage, 0);  // formatted
}

// An instrument of another family is served by nobody: nothing is asked of it or its device.
class HwpOtherFamilyInstr : public TKSeriesInstr {
public:
    using TKSeriesInstr::TKSeriesInstr;
    // The family is always 2. The two version getters count their calls, so the test can see
    // whether the model asked for versions.
    std::int32_t GetInstrumentFamily() override { return 2; }
    TBootFileVersion GetEepromBootVersion() override {
        ++Calls;
        return TKSeriesInstr::GetEepromBootVersion();
    }
    TBootFileVersion GetBootFileVersion(const std::string& FileName) override {
        ++Calls;
        return TKSeriesInstr::GetBootFileVersion(FileName);
    }
    int Calls = 0;
};

TEST_F(HardwareParamsStand, AnotherFamilyShowsEmptyGridsAndCallsNothing) {
    auto other = MakeInstrument<HwpOtherFamilyInstr>(FOps, FLink);
    TInstrumentParConfig config = StoredConfiguration(3, 1, "T6 003001");
    // The records are put into the instrument object directly, not into a memory, so nothing on
    // the device needs to be read.
    other->SetConfigAndCalibParams(config, StoredCalibration(2));
    const std::int32_t requests = DeviceRequests();
    // The model refuses this instrument and keeps no instrument.
    EXPECT_FALSE(FModel.SetCurrentInstr(other.get()));
    EXPECT_EQ(FModel.Instr(), nullptr);
    FModel.GetParams();
    FModel.FormatEeprom();
    EXPECT_EQ(other->Calls, 0);
    EXPECT_EQ(DeviceRequests(), requests);
    EXPECT_TRUE(FPrompts.Prompts().empty());
    // The grid is reduced to its header row, and the first data cell is empty.
    EXPECT_EQ(FConfigCells.RowCount(), 1);
    EXPECT_EQ(FConfigCells.Cell(0, 1), "");
}

TEST_F(HardwareParamsStand, ADataFilesRecordsShowWithoutAnInstrument) {
    TDataFileSystemParams file;
    file.Config = StoredConfiguration(3, 4, "T6 004004");
    file.Calibrate = StoredCalibration(2);
    file.Statistics = FStat;
    file.Bootstat = FBoot;
    file.VersionText = "3.2.1.0";
    // A boot version of {true, 1, 4} is shown as "1.4" in the versions text.
    file.EepromBootVersion = {true, 1, 4};
    file.BootFileVersion = {true, 1, 5};
    FModel.SetMeasFileParams(file);
    EXPECT_EQ(FModel.Instr(), nullptr);
    EXPECT_EQ(GridValueOf(FConfigCells, "SNO_unit"), "T6 004004");
    EXPECT_EQ(GridValueOf(FConfigCells, "Instrument family"), "4");
    EXPECT_EQ(GridValueOf(FStatCells, "RunTime [s]"), "86400");
    const std::string text = FModel.SoftwareVersionsText();
    EXPECT_NE(text.find(" version : 3.2.1.0\n\nInstrument microprocessor software version : 1.4\n\n"
                        "Instrument boot file version : 1.5"),
              std::string::npos)
        << text;
    const std::int32_t requests = DeviceRequests();
    FModel.GetParams();
    // With no instrument, SetParams only reads the grids back, so the model's configuration still
    // equals the file's.
    FModel.SetParams();  // reads the grids back; there is nobody to write to
    EXPECT_EQ(DeviceRequests(), requests);
    EXPECT_EQ(FModel.Config(), file.Config);
}

TEST_F(HardwareParamsStand, SaveThenOpenGivesTheSameRecordsAndABadFileChangesNothing) {
    Store(StoredConfiguration(3, 1, "T6 003001"), StoredCalibration(2));
    ASSERT_TRUE(FModel.SetCurrentInstr(FInstr.get()));
    FModel.GetParams();
    const std::string path = FHome.Path("params.bin");
    FPrompts.ChooseFile(path);
    FModel.SaveToFile();
    // Saving asks exactly one question, the file choice, whose title, filter, extension and
    // overwrite flag are checked next.
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    const TFileChoice& asked = FPrompts.Prompts()[0].Choice;
    EXPECT_EQ(asked.Title, "Save EEPROM parameters");
    EXPECT_EQ(asked.Filter, "Binary data structures|*.bin");
    EXPECT_EQ(asked.DefaultExt, "bin");
    EXPECT_TRUE(asked.OverwritePrompt);

    // Different records are loaded first, so that OpenFromFile visibly replaces all five with the
    // saved ones.
    TDataFileSystemParams other;
    other.Config = StoredConfiguration(3, 4, "T6 000000");
    FModel.SetMeasFileParams(other);
    FPrompts.ChooseFile(path);
    FModel.OpenFromFile();
    EXPECT_EQ(FModel.Config(), StoredConfiguration(3, 1, "T6 003001"));
    EXPECT_EQ(FModel.Calibrate(), StoredCalibration(2));
    EXPECT_EQ(FModel.Statistics(), FStat);
    EXPECT_EQ(FModel.Private(), FPriv);
    EXPECT_EQ(FModel.Bootstat(), FBoot);
    EXPECT_EQ(GridValueOf(FConfigCells, "SNO_unit"), "T6 003001");

    const std::string truncated = FHome.Path("short.bin");
    std::filesystem::copy_file(path, truncated);
    // The copy is cut 100 bytes short. Opening it shows one nonempty message and keeps both the
    // loaded records and the grid text as they were.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(path) - 100);
    FPrompts.Clear();
    FPrompts.ChooseFile(truncated);
    const std::string shownBefore = GridValueOf(FConfigCells, "SNO_unit");
    FModel.OpenFromFile();
    const std::vector<std::string> texts = FPrompts.MessageTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_FALSE(texts[0].empty());
    EXPECT_EQ(FModel.Config(), StoredConfiguration(3, 1, "T6 003001"));
    EXPECT_EQ(GridValueOf(FConfigCells, "SNO_unit"), shownBefore);
}

} // namespace
} // namespace pellion
