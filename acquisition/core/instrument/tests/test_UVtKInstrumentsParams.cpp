/*
 * Tests how the common instrument handles its parameter records, using a fake device that logs
 * each record operation as text in RecordCalls (for example "Get3" or "Put2 major 0"), keeps the
 * masks it was given, and answers from the RecordResults queue. Configuration and calibration
 * records are turned into limits and coefficients, parameters are read with retry and format
 * rules, copies are made in the data memory, calibration is written, and parameter files are
 * loaded and saved. The boot image version check and recovery from the data memory are tested as
 * well. The fixture sets the device's configuration major to 0, which appears in every Put call's
 * text.
 */
#include "acquisition/core/instrument/tests/FakeCommonInstr.h"

#include "acquisition/core/instrument/UVtKInstrParChecks.h"
#include "instrument_link/kslnk01.h"
#include "platform/SpecialFolders.h"

#include "acquisition/core/instrument/tests/ParRecordSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace pellion;
using namespace pellion::testing;

namespace {

using Texts = TStringArray;
using Calls = std::vector<std::string>;


class KInstrParams : public ::testing::Test, public TFakeInstrFixture {
protected:
    KInstrParams() { FDevice.ConfigMajorOnDevice = 0; }
};

// The mask expected wherever both records are written together.
constexpr std::uint32_t ConfigAndCalib = KSLNK_RECORD_CONFIG_GUARD | KSLNK_RECORD_CALIBRATION;

} // namespace

// ---- derived limits -------------------------------------------------------------------------------

TEST_F(KInstrParams, RecordsSetLimitsAndPolynomials) {
    // Configuration version 3 with calibration version 2 gives an 11.5 V supply, a 180 MHz clock,
    // a 40 us discard time and the mixing offsets below.
    FInstr->SetConfigAndCalibParams(ConfigurationOf(3), GoodCalibration(2));
    const TMainPcbLimitsAndValues limits = FInstr->InstrSettings();
    EXPECT_FLOAT_EQ(FInstr->SupplyVolts(), 11.5f);
    EXPECT_DOUBLE_EQ(limits.DDSRefClock, 180e6);
    EXPECT_DOUBLE_EQ(limits.DecayDiscardTime, 40e-6);
    EXPECT_EQ(limits.DriveDacMax, 650);
    EXPECT_NEAR(limits.DriveGainMax, limits.DriveGainMin * 50, 1e-9);  // 50x reached at the DAC maximum
    EXPECT_NEAR(limits.DecayGainMax, limits.DecayGainMin * 80, 1e-9);
    EXPECT_DOUBLE_EQ(limits.MixFreqOffsetMin, 20000);
    EXPECT_DOUBLE_EQ(limits.MixFreqOffsetMax, 100000);
    EXPECT_DOUBLE_EQ(limits.MaxAmpFreqOffset, 50000);
    // The coefficients are stored as floats and widened to double, so the expected values use
    // float literals such as 0.5f.
    EXPECT_EQ(FInstr->TsetCoeffs(), (std::array<double, 3>{1, 0.5f, 0.25f}));
    EXPECT_EQ(FInstr->ActCoeffs(), (std::array<double, 3>{1, 0.04f, 2}));
    EXPECT_DOUBLE_EQ(FInstr->MeasSetDacOffset(), 3);
}

TEST_F(KInstrParams, OldRecordsTakeTheirOwnPlaces) {
    // Version 1 configuration records carry the clock offset here, and it is added to 180 MHz.
    TInstrumentParConfig config = ConfigurationOf(1);
    TParConfigCnfg1 c1 = config.Cnfg1();
    c1.ucOCX_FrequencyOffset = -50;
    config.SetCnfg1(c1);
    FInstr->SetHtcSupplyVoltage(10);
    FInstr->SetConfigAndCalibParams(config, GoodCalibration(1));
    // The supply reads 12 V, not the 10 V set just before. The polynomial coefficients have no
    // third term.
    EXPECT_FLOAT_EQ(FInstr->SupplyVolts(), 12.0f);
    EXPECT_DOUBLE_EQ(FInstr->InstrSettings().DDSRefClock, 180e6 - 50);
    EXPECT_EQ(FInstr->TsetCoeffs(), (std::array<double, 3>{1, 0.5f, 0}));
    EXPECT_EQ(FInstr->ActCoeffs(), (std::array<double, 3>{1, 0.04f, 0}));
    EXPECT_DOUBLE_EQ(FInstr->MeasSetDacOffset(), 2);  // version 0.1 kept it as the third coefficient
}

// A damaged configuration record applied without its check gives a DDS clock that is none:
// nothing may be converted with it.
TEST_F(KInstrParams, ADamagedClockRefusesFrequencyConversions) {
    // NaN, an offset that brings the clock to zero, and one that makes it negative all make both
    // frequency conversions throw.
    for (const float offset : {std::nanf(""), -180e6f, -3e8f}) {
        SCOPED_TRACE(offset);
        TInstrumentParConfig config = ConfigurationOf(1);
        TParConfigCnfg1 c1 = config.Cnfg1();
        c1.ucOCX_FrequencyOffset = offset;
        config.SetCnfg1(c1);
        FInstr->SetConfigAndCalibParams(config, GoodCalibration(1));
        EXPECT_THROW(FInstr->FreqToDdsInt(4.95e6), EInstrumentError);
        EXPECT_THROW(FInstr->SamplingFreqToSamplingRatio(15e6 / 57), EInstrumentError);
    }
}

// ---- reading ----------------------------------------------------------------------------------------

TEST_F(KInstrParams, ReadResultTable) {
    const std::string empty = "Empty EEPROM. Tried to format Return code: ";
    const std::string illegal = "Illegal memory format in EEPROM. Tried to format Return code: ";
    const std::string error = "Error in GetParametersFromEEPROM : ";
    // Each case holds the read results in order, the result, the texts and the expected record
    // calls. A -21 or -22 read is repeated. Only if the second read gives the same code is the
    // memory formatted and a blank configuration written. The answer keeps the first read's code
    // even when formatting succeeds, and a format that fails (-24) writes nothing.
    struct Case { std::deque<std::int32_t> results; std::int32_t result; Texts texts; Calls calls; };
    const Case cases[] = {
        {{1}, 1, {}, {"Get3"}},
        {{0}, 0, {error + DeviceErrorText(0)}, {"Get3"}},
        {{-2}, -2, {error + DeviceErrorText(-2)}, {"Get3"}},
        {{-10}, -10, {error + DeviceErrorText(-10)}, {"Get3"}},
        {{-7}, -7, {error + DeviceErrorText(-7)}, {"Get3"}},
        {{-30}, -30, {"Error in GetParametersFromEEPROM. Error code : -30"}, {"Get3"}},
        {{-21, -21}, -21, {empty + DeviceErrorText(1)}, {"Get3", "Get3", "Format3", "Put3 major 0"}},
        {{-22, -22}, -22, {illegal + DeviceErrorText(1)}, {"Get3", "Get3", "Format3", "Put3 major 0"}},
        {{-21, -21, -24}, -21, {empty + DeviceErrorText(-24)}, {"Get3", "Get3", "Format3"}},
        // a misread that the second read does not repeat formats nothing
        {{-22, 1}, 1, {}, {"Get3", "Get3"}},
        // nor does a second read that fails for a transport reason
        {{-22, -10}, -10, {error + DeviceErrorText(-10)}, {"Get3", "Get3"}},
        {{-21, 0}, 0, {error + DeviceErrorText(0)}, {"Get3", "Get3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.results.front() << " then " << c.results.size() - 1 << " more");
        // A fresh fixture per case, so queues and call logs start empty.
        TFakeInstrFixture f;
        f.FDevice.ConfigMajorOnDevice = 0;
        f.FDevice.RecordResults = c.results;
        // The stale entry is gone in every expected list, so reading replaces the texts rather
        // than appending to them.
        Texts texts{"stale"};
        EXPECT_EQ(f.FInstr->ReadParametersFromEEPROM(texts), c.result);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(f.FDevice.RecordCalls, c.calls);
    }
}

// ---- copies in the data memory ------------------------------------------------------------------------

TEST_F(KInstrParams, DuplicationWritesTheCopyThenTheMarkedOriginal) {
    // The data memory is formatted and given full records, then the copy is written. Only after
    // that is the original in the parameter memory written, with both records in its mask.
    FInstr->SetConfigAndCalibParams(ConfigurationOf(3), GoodCalibration(2));
    EXPECT_TRUE(FInstr->DuplicateEepromParams());
    EXPECT_TRUE(FInstr->EepromParamsDuplicated());
    EXPECT_EQ(FDevice.RecordCalls, (Calls{"Format2", "Put2 major 0", "Put2 major 0", "Put3 major 0"}));
    EXPECT_EQ(FDevice.Masks.back(), ConfigAndCalib);
}

// A failure at any step before the original is written leaves no duplicated marker and no Put3.
TEST_F(KInstrParams, FailedCopiesLeaveNoMarker) {
    struct Case { std::deque<std::int32_t> results; Calls calls; };
    const Case cases[] = {
        {{-24}, {"Format2"}},                            // the format itself failed
        {{1, -24}, {"Format2", "Put2 major 0"}},         // ... its write of the full records failed
        {{1, 1, -10}, {"Format2", "Put2 major 0", "Put2 major 0"}},  // the copy failed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls.size());
        TFakeInstrFixture f;
        f.FDevice.ConfigMajorOnDevice = 0;
        f.FInstr->SetConfigAndCalibParams(ConfigurationOf(3), GoodCalibration(2));
        f.FDevice.RecordResults = c.results;
        EXPECT_FALSE(f.FInstr->DuplicateEepromParams());
        EXPECT_FALSE(f.FInstr->EepromParamsDuplicated());
        EXPECT_EQ(f.FDevice.RecordCalls, c.calls);  // the parameter memory is never written
    }
}

TEST_F(KInstrParams, FailedOriginalWriteAfterAGoodCopyAnswersFalse) {
    FInstr->SetConfigAndCalibParams(ConfigurationOf(3), GoodCalibration(2));
    // The format, full write and copy all succeed, but the original's write fails, so the answer
    // is false.
    FDevice.RecordResults = {1, 1, 1, -10};
    EXPECT_FALSE(FInstr->DuplicateEepromParams());
}

// ---- writing the calibration ------------------------------------------------------------------------

TEST_F(KInstrParams, CalibrationWriteResults) {
    // Result 1 succeeds. -8 and -22 report the device text. -21 formats and reports the format's
    // return code of 1. -30 fails with no text. Without the second argument only the calibration
    // mask is written.
    struct Case { std::int32_t result; bool ok; Texts texts; };
    const Case cases[] = {
        {1, true, {}},
        {-8, false, {DeviceErrorText(-8)}},
        {-22, false, {DeviceErrorText(-22)}},
        {-21, false, {"Empty EEPROM. Tried to format Return code: " + DeviceErrorText(1)}},
        {-30, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        TFakeInstrFixture f;
        f.FDevice.RecordResults = {c.result};
        Texts texts{"stale"};
        EXPECT_EQ(f.FInstr->WriteCalibParamsToEEPROM(texts, false), c.ok);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(f.FDevice.Masks.front(), std::uint32_t(KSLNK_RECORD_CALIBRATION));
    }
    Texts texts;
    // With true, both records go to both memories, giving two masks.
    FInstr->WriteCalibParamsToEEPROM(texts, true);
    EXPECT_EQ(FDevice.Masks, (std::vector<std::uint32_t>{ConfigAndCalib, ConfigAndCalib}));  // both memories
}

// ---- parameter files ----------------------------------------------------------------------------------

TEST_F(KInstrParams, ParameterFileOnAnEntryModelInstrument) {
    const std::string name = FHome.Path("cal.par");
    // Each case gives the capability, the configuration minor, the family and the expected texts.
    // Capability 1 refuses minor 2 and family 2. Capabilities 0 and 3 accept minor 2 with family
    // 3. An accepted file is written to both memories and replaces the configuration, while a
    // refused one writes nothing and leaves usMinor at 0.
    struct Case { std::int32_t capability; std::uint16_t minor; std::uint16_t family; Texts texts; };
    const Case cases[] = {
        {1, 2, 1, {"Wrong version of calibration file."}},
        {1, 3, 2, {"Invalid instrument type."}},
        {1, 3, 1, {}},
        {0, 2, 3, {}},  // the instrument's own records were unreadable: the file recovers them
        {3, 2, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.capability << " " << c.minor << " " << c.family);
        TFakeInstrFixture f;
        f.FDevice.ConfigMajorOnDevice = 0;
        f.FInstr->ChamberCapability = c.capability;
        WriteEepromParameterFile(ConfigurationOf(c.minor, 11.5f, c.family), GoodCalibration(2), TInstrumentParStatistic{},
                                 name, TInstrumentParBootstat{}, TInstrumentParPrivate{});
        Texts texts;
        EXPECT_EQ(f.FInstr->LoadEEPROMParametersFromFile(name, texts), c.texts.empty());
        EXPECT_EQ(texts, c.texts);
        if (c.texts.empty()) {
            EXPECT_EQ(f.FDevice.RecordCalls, (Calls{"Put3 major 0", "Put2 major 0"}));
            EXPECT_EQ(f.FInstr->ConfigEEPROM().usMinor, c.minor);
        } else {
            EXPECT_TRUE(f.FDevice.RecordCalls.empty());  // nothing written
            EXPECT_EQ(f.FInstr->ConfigEEPROM().usMinor, 0);
        }
    }
}

TEST_F(KInstrParams, UnreadableOrImplausibleFileChangesNothing) {
    Texts texts;
    // A missing file is refused with a fixed text.
    EXPECT_FALSE(FInstr->LoadEEPROMParametersFromFile(FHome.Path("missing.par"), texts));
    EXPECT_EQ(texts, Texts{"Could not read parameters from calibration file."});
    const std::string name = FHome.Path("bad.par");
    // A 20 V supply fails the plausibility check, and nothing reaches the device.
    WriteEepromParameterFile(ConfigurationOf(3, 20), GoodCalibration(2), TInstrumentParStatistic{}, name,
                             TInstrumentParBootstat{}, TInstrumentParPrivate{});
    texts.clear();
    EXPECT_FALSE(FInstr->LoadEEPROMParametersFromFile(name, texts));
    EXPECT_EQ(texts, Texts{"HTC voltage out of bounds"});
    EXPECT_TRUE(FDevice.RecordCalls.empty());
}

TEST_F(KInstrParams, SavedFileLoadsBack) {
    FInstr->SetConfigAndCalibParams(ConfigurationOf(3), GoodCalibration(2));
    const std::string name = FHome.Path("saved.par");
    FInstr->SaveCurrentEEPROMParametersToFile(name);
    // A second fixture loading the saved file ends with equal configuration and calibration
    // records.
    TFakeInstrFixture other;
    Texts texts;
    EXPECT_TRUE(other.FInstr->LoadEEPROMParametersFromFile(name, texts));
    EXPECT_EQ(other.FInstr->ConfigEEPROM(), FInstr->ConfigEEPROM());
    EXPECT_EQ(other.FInstr->CalibrateEEPROM(), FInstr->CalibrateEEPROM());
}

TEST_F(KInstrParams, NotYetImplementedOperations) {
    // With true the update answers false quietly, and with false it throws.
    EXPECT_FALSE(FInstr->UpdateConfigAndCalibParamsToLatestVersion(true));
    try {
        FInstr->UpdateConfigAndCalibParamsToLatestVersion(false);
        FAIL();
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), "Not implemented yet");
    }
    Texts texts;
    EXPECT_FALSE(FInstr->CheckStatsParams(texts));
    EXPECT_EQ(texts, Texts{"Stats check not implemented yet"});

    // A model without records or boot memory in its own right writes nothing.
    texts.clear();
    EXPECT_FALSE(FInstr->SetCalibParamsToEEPROM(texts, true));
    EXPECT_EQ(texts, Texts{"Not implemented instrument version for SetCalibrationParameters"});
    EXPECT_TRUE(FDevice.RecordCalls.empty());
    EXPECT_TRUE(FInstr->DownloadBootFileToEeprom(""));
    EXPECT_TRUE(FDevice.BootImageWrites.empty());
}

// ---- boot image --------------------------------------------------------------------------------------

namespace {

// Answers a scripted boot file version and records the file name it was asked for.
class TBootFileInstr : public TFakeCommonInstr {
public:
    using TFakeCommonInstr::TFakeCommonInstr;
    TBootFileVersion GetBootFileVersion(const std::string& FileName) override {
        AskedFor = FileName;
        return FileVersion;
    }
    TBootFileVersion FileVersion{true, 0, 3};
    std::string AskedFor;
};

TInstrumentStatus BootHeader(std::uint8_t Length, std::uint8_t Major, std::uint8_t Minor) {
    TInstrumentStatus s;
    s.RecordLength = Length;
    s.SoftwVerMajor = Major;
    s.SoftwVerMinor = Minor;
    // The header describes the boot firmware's status block, not the main firmware's.
    s.SoftwareType = 0;  // the boot firmware's status block
    return s;
}

} // namespace

TEST_F(KInstrParams, BootVersionDecisions) {
    struct Case { TInstrumentStatus header; TBootFileVersion current; bool offered; };
    // A zero record length with 255.255 means no valid image, read as current {false, 0, 0} and
    // offered. A valid image older than the file's 0.3 is offered, and an equal or newer one is
    // not. Length 0 with 0.0 counts as present but unversioned and is not offered.
    const Case cases[] = {
        {BootHeader(0, 255, 255), {false, 0, 0}, true},  // no valid boot image
        {BootHeader(64, 0, 2), {true, 0, 2}, true},      // older than the file
        {BootHeader(64, 0, 3), {true, 0, 3}, false},
        {BootHeader(64, 1, 0), {true, 1, 0}, false},
        {BootHeader(0, 0, 0), {true, 0, 0}, false},      // present, version unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.header.RecordLength) << " " << int(c.header.SoftwVerMajor) << "."
                                          << int(c.header.SoftwVerMinor));
        // Each case builds its own home, link, ops and instrument. MirrorStatus supplies the
        // header that the check reads.
        TTempHome home;
        TFakeLinkSource link;
        TLinkDeviceOps ops(link);
        TDevicePtr<TBootFileInstr> instr = MakeInstrument<TBootFileInstr>(ops, link);
        ops.MirrorStatus(c.header);
        TBootFileVersion current, file;
        EXPECT_EQ(instr->NewBootFileVersionAvailable(current, file), c.offered);
        EXPECT_EQ(current, c.current);
        EXPECT_EQ(file, instr->FileVersion);
        EXPECT_EQ(instr->AskedFor, TKCommonInstr::FirmwareSetFile("K-SeriesBoot.iic"));  // the set's boot image
        // After dismissal nothing is offered, whatever the header, and current reads {true, 0, 0}.
        instr->DismissCheckForNewBootFileVersion();
        EXPECT_FALSE(instr->NewBootFileVersionAvailable(current, file));
        EXPECT_EQ(current, (TBootFileVersion{true, 0, 0}));
    }
}

TEST_F(KInstrParams, RecoveryFromTheDataMemory) {
    Texts texts;
    // A failed read stops after the single Get2.
    FDevice.RecordResults = {-10};
    EXPECT_FALSE(FInstr->GetNCheckParamsFromDataEeprom(texts));
    EXPECT_EQ(FDevice.RecordCalls, Calls{"Get2"});

    FDevice.RecordCalls.clear();
    // The fake data memory still holds blank records, which fail the plausibility check and leave
    // texts.
    EXPECT_FALSE(FInstr->GetNCheckParamsFromDataEeprom(texts));  // blank records are implausible
    EXPECT_FALSE(texts.empty());
    EXPECT_EQ(FDevice.RecordCalls, Calls{"Get2"});

    FInstr->SetConfigAndCalibParams(ConfigurationOf(3), GoodCalibration(2));  // what the fake memory answers
    FDevice.RecordCalls.clear();
    // Plausible records pass the check and are written back to the parameter memory with both
    // records in the mask.
    EXPECT_TRUE(FInstr->GetNCheckParamsFromDataEeprom(texts));
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(FDevice.RecordCalls, (Calls{"Get2", "Put3 major 0"}));
    EXPECT_EQ(FDevice.Masks, std::vector<std::uint32_t>{ConfigAndCalib});
}
