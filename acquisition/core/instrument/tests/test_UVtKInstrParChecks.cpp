/*
 * Tests the validation of an instrument's configuration and calibration records.
 * CheckConfigAndCalibRecords returns whether both records pass, fills a list of error texts and
 * sets a flag for whether an update is needed. The record layout depends on the minor version, and
 * the values are read and written through Cnfg1/Cnfg2 and SetCnfg1/SetCnfg2.
 * RepairConfigAndCalibVersions relabels minor versions, but only when the duplication marker is
 * set. Every case starts from the good sample records of ConfigurationOf and GoodCalibration and
 * changes one thing.
 */
#include "acquisition/core/instrument/UVtKInstrParChecks.h"

#include "acquisition/core/UInstrTypes.h"

#include "acquisition/core/instrument/tests/ParRecordSamples.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pellion;
using pellion::testing::ConfigurationOf;
using pellion::testing::GoodCalibration;

namespace {


TStringArray Check(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib) {
    // The array starts non-empty, so a passing check proves that the checker clears it rather than
    // appending to it.
    TStringArray errors{"stale"};
    bool needUpdate = false;
    const bool ok = CheckConfigAndCalibRecords(Config, Calib, needUpdate, errors);
    // The returned flag and an empty error list must always agree.
    EXPECT_EQ(ok, errors.empty());
    return errors;
}

} // namespace

TEST(ParChecks, GoodRecordsPass) {
    EXPECT_TRUE(Check(ConfigurationOf(3), GoodCalibration(2)).empty());
    EXPECT_TRUE(Check(ConfigurationOf(2), GoodCalibration(1)).empty());
}

// Each limit at, just inside and just outside; the limits are exclusive unless noted.
TEST(ParChecks, CalibrationLimitsOfVersion02) {
    using TSet = std::function<void(TParCalibrateCnfg2&, double)>;
    // For each limit the case gives the value at the bound, one just inside and one just outside;
    // atPasses is true only for the inclusive bounds of ActTempMeasDacC.
    struct Case { const char* text; TSet set; double at; double inside; double outside; bool atPasses; };
    const Case cases[] = {
        {"DecayDiscardTime too large", [](auto& c, double x) { c.DecayDiscardTime = std::uint16_t(x); }, 300, 299, 301, false},
        {"DecayDiscardTime too low", [](auto& c, double x) { c.DecayDiscardTime = std::uint16_t(x); }, 1, 2, 0, false},
        {"DacDdsMax is out of range", [](auto& c, double x) { c.DacDdsMax = std::uint16_t(x); }, 1000, 999, 1001, false},
        {"DacDdsMax is out of range", [](auto& c, double x) { c.DacDdsMax = std::uint16_t(x); }, 400, 401, 399, false},
        {"DacMixMax is out of range", [](auto& c, double x) { c.DacMixMax = std::uint16_t(x); }, 400, 401, 399, false},
        {"CalibrateEEPROM.DacDdsGain out of range", [](auto& c, double x) { c.DacDdsGain = std::uint16_t(x); }, 300, 301, 299, false},
        {"CalibrateEEPROM.DacMixGain out of range", [](auto& c, double x) { c.DacMixGain = std::uint16_t(x); }, 1500, 1499, 1501, false},
        {"MixFreqOffsetMin out of range", [](auto& c, double x) { c.DacMixMath[0] = float(x); }, 1000, 1001, 999, false},
        {"MixFreqOffsetMax out of range", [](auto& c, double x) { c.DacMixMath[1] = float(x); }, 300000, 299999, 300001, false},
        {"MaxAmpFreqOffset out of range", [](auto& c, double x) { c.DacMixMath[2] = float(x); }, 100000, 99999, 100001, false},
        {"InTsetToMonitorTset_A out of range", [](auto& c, double x) { c.AdcSetMath[0] = float(x); }, -30, -29.5, -30.5, false},
        {"InTsetToMonitorTset_B out of range", [](auto& c, double x) { c.AdcSetMath[1] = float(x); }, 0.25, 0.36, 0.34, false},
        {"ActTempMeasDacA out of range", [](auto& c, double x) { c.AdcActMath[0] = float(x); }, 30, 29.5, 30.5, false},
        {"ActTempMeasDacB out of range", [](auto& c, double x) { c.AdcActMath[1] = float(x); }, 0.0625, 0.059, 0.061, false},
        {"ActTempMeasDacC out of range", [](auto& c, double x) { c.AdcActMath[2] = float(x); }, 100000, 99999, 100001, true},
        {"ActTempMeasDacC out of range", [](auto& c, double x) { c.AdcActMath[2] = float(x); }, 0, -0.000001, -0.001, true},
        {"Set temperature DAC offset out of limits. Either EEPROM is corrupted or Set temperature needs to be "
         "recalibrated", [](auto& c, double x) { c.MeasSetDacOffset = float(x); }, 30, 29.5, 30.5, false},
    };
    for (const Case& c : cases) {
        // For example, DacDdsMax has two cases: 999 and 401 pass, while 1000, 1001, 400 and 399
        // each fail with the same text.
        for (const auto& [value, passes] : {std::pair{c.at, c.atPasses}, std::pair{c.inside, true}, std::pair{c.outside, false}}) {
            SCOPED_TRACE(::testing::Message() << c.text << " " << value);
            // Each value starts from a fresh good record, so only the field under test differs
            // from a passing calibration.
            TInstrumentParCalibrate calib = GoodCalibration(2);
            // The section is edited in a local copy and written back with SetCnfg2; editing v
            // alone would leave calib unchanged.
            TParCalibrateCnfg2 v = calib.Cnfg2();
            c.set(v, value);
            calib.SetCnfg2(v);
            const TStringArray errors = Check(ConfigurationOf(3), calib);
            // A failure must produce exactly the one expected text, so no other limit may fire
            // because of the change.
            if (passes)
                EXPECT_TRUE(errors.empty()) << errors.front();
            else
                EXPECT_EQ(errors, TStringArray{c.text});
        }
    }
}

// Five version-1 fields are pushed out of range at once. All five texts are expected in this exact
// order, so the checker reports every failure rather than stopping at the first.
TEST(ParChecks, CalibrationVersion01HasItsOwnTexts) {
    TInstrumentParCalibrate calib = GoodCalibration(1);
    TParCalibrateCnfg1 v = calib.Cnfg1();
    v.TempMins = 0.05f;
    // 101 is the bound itself and still fails, so this limit is exclusive.
    v.TempMaxs = 101;    // at the bound
    v.DacDdsMax = 300;
    v.AdcSetMath[1] = 0.8f;
    v.AdcActMath[2] = 30;
    calib.SetCnfg1(v);
    EXPECT_EQ(Check(ConfigurationOf(3), calib),
              (TStringArray{"Minimum set temperature out of bounds", "Maximum set temperature out of bounds",
                            "EEPROM seems corrupted and instrument needs to be recalibrated",
                            "FInTsetToMonitorTset_B out of range",
                            "Set temperature DAC offset out of limits. Either EEPROM is corrupted or Set temperature "
                            "needs to be recalibrated"}));
}

// The HTC voltage must stay below 12.5 (12.4 passes) and 9 fails at minor 2. Instrument type 5 is
// unknown while 4 is accepted, config minor 4 is not implemented, and major 1 is rejected.
TEST(ParChecks, ConfigurationLimits) {
    struct Case { TInstrumentParConfig config; TStringArray errors; };
    TInstrumentParConfig ocxo = ConfigurationOf(1);
    TParConfigCnfg1 c1 = ocxo.Cnfg1();
    c1.ucOCX_FrequencyOffset = -1000;
    ocxo.SetCnfg1(c1);
    TInstrumentParConfig major = ConfigurationOf(3);
    major.usMajor = 1;
    const Case cases[] = {
        {ocxo, {"OCXO offset frequency out of bounds in version 1 ParConfig"}},
        {ConfigurationOf(2, 9), {"HTC voltage out of bounds"}},
        {ConfigurationOf(3, 12.5), {"HTC voltage out of bounds"}},
        {ConfigurationOf(3, 12.4f), {}},
        {ConfigurationOf(3, 12, 5), {"Unknown instrument type"}},
        {ConfigurationOf(3, 12, 4), {}},
        {ConfigurationOf(2, 12, 7), {}},  // the family word is the start time at minor 2
        {ConfigurationOf(4), {"Unimplemented Config minor version"}},
        {major, {"Unimplemented EEPROM Config major version"}},
    };
    for (const Case& c : cases) {
        // The trace prints the minor version and the HTC voltage, so a failure can be told apart
        // from its neighbours.
        SCOPED_TRACE(::testing::Message() << c.config.usMinor << " " << c.config.Cnfg2().ucHTC_Voltage);
        EXPECT_EQ(Check(c.config, GoodCalibration(2)), c.errors);
    }
    // A calibration with minor 3 or major 1 is rejected with its own text, even against a good
    // configuration.
    TInstrumentParCalibrate calib = GoodCalibration(2);
    calib.usMinor = 3;
    EXPECT_EQ(Check(ConfigurationOf(3), calib), TStringArray{"Unimplemented Calibrate minor version"});
    calib = GoodCalibration(2);
    calib.usMajor = 1;
    EXPECT_EQ(Check(ConfigurationOf(3), calib), TStringArray{"Unexpected EEPROM Calibrate major version"});
}

TEST(ParChecks, NeedUpdate) {
    struct Case { std::uint16_t config, calib; bool need; };
    // An update is needed for config minor 2 or 1 with calibration version 2, but not for config
    // minor 3, nor for config minor 2 with calibration version 1.
    for (const Case& c : {Case{2, 2, true}, Case{3, 2, false}, Case{1, 2, true}, Case{2, 1, false}}) {
        // The flag starts as the opposite of the expected value, which proves the checker writes
        // it in every case.
        bool need = !c.need;
        TStringArray errors;
        CheckConfigAndCalibRecords(ConfigurationOf(c.config), GoodCalibration(c.calib), need, errors);
        EXPECT_EQ(need, c.need) << c.config << " " << c.calib;
    }
}

TEST(ParChecks, RepairOfAConfigurationWithoutSupplyVoltage) {
    // Here the supply voltage is 0, which fails at minor 2; with the marker set, the repair moves
    // the record to minor 1 and clears the marker.
    TInstrumentParConfig config = ConfigurationOf(2, 0);
    SetConfigParamsDuplicated(config, true);
    TInstrumentParCalibrate calib = GoodCalibration(2);
    RepairConfigAndCalibVersions(config, calib);
    EXPECT_EQ(config.usMinor, 1);
    EXPECT_FALSE(ConfigParamsDuplicated(config));
    EXPECT_TRUE(Check(config, calib).empty());  // now tested as minor 1
}

TEST(ParChecks, RepairRelabelsACalibrationThatOnlyPassesAsVersion02) {
    TInstrumentParCalibrate calib = GoodCalibration(2);  // a 0.2 body labelled 0.1
    calib.usMinor = 1;
    TInstrumentParConfig config = ConfigurationOf(3);
    SetConfigParamsDuplicated(config, true);
    // A version-0.2 body labelled minor 1 is relabelled to 2 because the marker is set; the repair
    // also clears the marker.
    RepairConfigAndCalibVersions(config, calib);
    EXPECT_EQ(calib.usMinor, 2);
    EXPECT_FALSE(ConfigParamsDuplicated(config));
    EXPECT_TRUE(Check(config, calib).empty());

    // Without the marker and at minor 3 nothing is repaired.
    calib.usMinor = 1;
    RepairConfigAndCalibVersions(config, calib);
    EXPECT_EQ(calib.usMinor, 1);
}

TEST(ParChecks, DuplicationMarker) {
    // At minors 1 to 3 the marker is stored in the Cnfg1 view's usDuplicated and can be set and
    // cleared.
    for (std::uint16_t minor : {1, 2, 3}) {
        TInstrumentParConfig config = ConfigurationOf(minor);
        EXPECT_FALSE(ConfigParamsDuplicated(config));
        SetConfigParamsDuplicated(config, true);
        EXPECT_TRUE(ConfigParamsDuplicated(config));
        EXPECT_EQ(config.Cnfg1().usDuplicated, ConfigDuplicatedMarker);
        SetConfigParamsDuplicated(config, false);
        EXPECT_FALSE(ConfigParamsDuplicated(config));
    }
    // At minor 4 a marker written through Cnfg2 is not recognised, and setting it throws an
    // EInstrumentError with the exact message text.
    TInstrumentParConfig other = ConfigurationOf(4);
    TParConfigCnfg2 c = other.Cnfg2();
    c.usDuplicated = ConfigDuplicatedMarker;
    other.SetCnfg2(c);
    EXPECT_FALSE(ConfigParamsDuplicated(other));
    try {
        SetConfigParamsDuplicated(other, true);
        FAIL();
    } catch (const EInstrumentError& E) {
        EXPECT_EQ(E.Message(), "Unknown Config.usMinor");
    }
}
