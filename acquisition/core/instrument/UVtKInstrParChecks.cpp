/*
 * Checks the configuration and calibration records against fixed plausible ranges, adding one
 * message for each failed condition, and relabels records whose version numbers do not fit their
 * contents. Both calibration versions share CheckCalibrationTables and differ in their ADC
 * conversion checks. RepairConfigAndCalibVersions runs both checks on a minor-1 calibration and
 * relabels it when only the minor-2 checks pass. CheckConfigAndCalibRecords checks each record by
 * its major and minor version and reports whether the pair needs an update.
 */
#include "acquisition/core/instrument/UVtKInstrParChecks.h"

#include "acquisition/core/UInstrTypes.h"

#include <cmath>

namespace pellion {

namespace {

// Minor versions 1 to 3 are the configurations that can carry the duplication marker.
bool DuplicatedMinor(std::uint16_t Minor) { return Minor >= 1 && Minor <= 3; }

// Adds Text only when the condition fails, so the messages keep the order of the checks.
void Require(bool Condition, const char* Text, TStringArray& Errors) {
    if (!Condition)
        Errors.push_back(Text);
}

// The checks both calibration versions share; the texts of the DAC maxima differ by version.
void CheckCalibrationTables(const TParCalibrateTables& T, const char* DdsMaxText, const char* MixMaxText,
                            TStringArray& Errors) {
    // Both bounds are exclusive: a DecayDiscardTime of exactly 1 or exactly 300 fails.
    Require(T.DecayDiscardTime < 300, "DecayDiscardTime too large", Errors);
    Require(T.DecayDiscardTime > 1, "DecayDiscardTime too low", Errors);
    Require(T.DacDdsMax > 400 && T.DacDdsMax < 1000, DdsMaxText, Errors);
    Require(T.DacMixMax > 400 && T.DacMixMax < 1000, MixMaxText, Errors);
    Require(T.DacDdsGain > 300 && T.DacDdsGain < 1000, "CalibrateEEPROM.DacDdsGain out of range", Errors);
    Require(T.DacMixGain > 400 && T.DacMixGain < 1500, "CalibrateEEPROM.DacMixGain out of range", Errors);
    // DacMixMath holds the lowest mix frequency offset, then the highest, then the
    // maximum-amplitude one. The last must lie strictly between the first two, so {70000, 90000,
    // 80000} passes and {70000, 90000, 95000} fails.
    const double offsetMin = T.DacMixMath[0], offsetMax = T.DacMixMath[1], ampOffset = T.DacMixMath[2];
    Require(offsetMin > 1000 && offsetMin < 150000, "MixFreqOffsetMin out of range", Errors);
    Require(offsetMax > offsetMin && offsetMax < 300000, "MixFreqOffsetMax out of range", Errors);
    Require(ampOffset > offsetMin && ampOffset < offsetMax, "MaxAmpFreqOffset out of range", Errors);
}

// Shared by both versions: V01 applies it to the third actual-temperature ADC value, and V02 to
// MeasSetDacOffset.
constexpr const char* SetDacOffsetText =
    "Set temperature DAC offset out of limits. Either EEPROM is corrupted or Set temperature needs to be recalibrated";

} // namespace

void CheckCalibrationV01(const TInstrumentParCalibrate& Calib, TStringArray& Errors) {
    const TParCalibrateCnfg1 c = Calib.Cnfg1();
    Require(c.TempMins > 0.1 && c.TempMins < 30, "Minimum set temperature out of bounds", Errors);
    Require(c.TempMaxs > c.TempMins && c.TempMaxs < 101, "Maximum set temperature out of bounds", Errors);
    constexpr const char* corrupted = "EEPROM seems corrupted and instrument needs to be recalibrated";
    CheckCalibrationTables(c, corrupted, corrupted, Errors);
    Require(std::fabs(c.AdcSetMath[0]) < 30, "FInTsetToMonitorTset_A out of range", Errors);
    Require(c.AdcSetMath[1] > 0.35 && c.AdcSetMath[1] < 0.7, "FInTsetToMonitorTset_B out of range", Errors);
    Require(std::fabs(c.AdcActMath[0]) < 30, "ActTempMeasDacA out of range", Errors);
    Require(c.AdcActMath[1] > 0.03 && c.AdcActMath[1] < 0.06, "ActTempMeasDacB out of range", Errors);
    Require(std::fabs(c.AdcActMath[2]) < 30, SetDacOffsetText, Errors);
}

void CheckCalibrationV02(const TInstrumentParCalibrate& Calib, TStringArray& Errors) {
    const TParCalibrateCnfg2 c = Calib.Cnfg2();
    CheckCalibrationTables(c, "DacDdsMax is out of range", "DacMixMax is out of range", Errors);
    Require(std::fabs(c.AdcSetMath[0]) < 30, "InTsetToMonitorTset_A out of range", Errors);
    Require(c.AdcSetMath[1] > 0.35 && c.AdcSetMath[1] < 0.7, "InTsetToMonitorTset_B out of range", Errors);
    Require(std::fabs(c.AdcActMath[0]) < 30, "ActTempMeasDacA out of range", Errors);
    Require(c.AdcActMath[1] > 0.03 && c.AdcActMath[1] < 0.06, "ActTempMeasDacB out of range", Errors);
    Require(c.AdcActMath[2] >= -0.00001 && c.AdcActMath[2] <= 100000, "ActTempMeasDacC out of range", Errors);
    Require(std::fabs(c.MeasSetDacOffset) < 30, SetDacOffsetText, Errors);
}

bool ConfigParamsDuplicated(const TInstrumentParConfig& Config) {
    return DuplicatedMinor(Config.usMinor) && Config.Cnfg2().usDuplicated == ConfigDuplicatedMarker;
}

void SetConfigParamsDuplicated(TInstrumentParConfig& Config, bool Value) {
    if (!DuplicatedMinor(Config.usMinor))
        throw EInstrumentError("Unknown Config.usMinor");
    TParConfigCnfg2 c = Config.Cnfg2();  // the marker sits at the same place in minor 1 to 3
    c.usDuplicated = Value ? ConfigDuplicatedMarker : 0;
    Config.SetCnfg2(c);
}

void RepairConfigAndCalibVersions(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib) {
    // Only a duplicated configuration or one labelled minor 2 is considered; any other pair is
    // left unchanged.
    if (!ConfigParamsDuplicated(Config) && Config.usMinor != 2)
        return;
    // A minor-2 record without HTC voltage becomes minor 1 and loses the marker.
    // SetConfigParamsDuplicated cannot throw here, since minor 1 lies in 1 to 3.
    if (Config.usMinor == 2 && Config.Cnfg2().ucHTC_Voltage == 0) {
        Config.usMinor = 1;
        SetConfigParamsDuplicated(Config, false);
    }
    if (Calib.usMinor != 1)
        return;
    // Separate arrays keep the two checks' messages apart. A calibration that fails some V01 check
    // but passes every V02 check is relabelled 2; one that passes both, or fails both, keeps minor
    // 1.
    TStringArray v01, v02;
    CheckCalibrationV01(Calib, v01);
    CheckCalibrationV02(Calib, v02);
    if (!v01.empty() && v02.empty()) {
        Calib.usMinor = 2;
        // Guards the call, since SetConfigParamsDuplicated throws outside minor 1 to 3.
        if (DuplicatedMinor(Config.usMinor))
            SetConfigParamsDuplicated(Config, false);
    }
}

bool CheckConfigAndCalibRecords(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib,
                                bool& NeedUpdate, TStringArray& Errors) {
    // Cleared first, so the result and the messages concern only these two records.
    Errors.clear();
    Require(Config.usMajor == 0, "Unimplemented EEPROM Config major version", Errors);
    switch (Config.usMinor) {
    case 1:
        Require(std::fabs(Config.Cnfg1().ucOCX_FrequencyOffset) < 1000,
                "OCXO offset frequency out of bounds in version 1 ParConfig", Errors);
        break;
    case 2:
    case 3: {
        const TParConfigCnfg2 c = Config.Cnfg2();
        Require(c.ucHTC_Voltage > 9 && c.ucHTC_Voltage < 12.5, "HTC voltage out of bounds", Errors);
        if (Config.usMinor == 3)
            Require(c.usIntrumentFamily() < 5, "Unknown instrument type", Errors);
        break;
    }
    default:
        Errors.push_back("Unimplemented Config minor version");
    }
    Require(Calib.usMajor == 0, "Unexpected EEPROM Calibrate major version", Errors);
    // Only Calib.usMinor chooses the calibration check; a wrong major version is reported but does
    // not change the choice.
    if (Calib.usMinor == 1)
        CheckCalibrationV01(Calib, Errors);
    else if (Calib.usMinor == 2)
        CheckCalibrationV02(Calib, Errors);
    else
        Errors.push_back("Unimplemented Calibrate minor version");
    // Computed whether or not any check failed. Configuration minor 2 with calibration minor 2
    // gives true; configuration minor 3 gives false with any calibration.
    NeedUpdate = Config.usMinor < 3 && Calib.usMinor > 1;
    return Errors.empty();
}

} // namespace pellion
