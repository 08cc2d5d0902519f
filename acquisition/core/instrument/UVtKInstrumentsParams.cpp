// The instrument's parameter records: reading them at connection, their plausibility, the
// limits and temperature polynomials derived from them, the safety copy in the data memory,
// loading them from a parameter file and writing the calibration back. Every operation runs
// under the transaction lock, so record transfers never interleave with measurements.

#include "acquisition/core/instrument/UVtKInstruments.h"

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/instrument/UVtKInstrParChecks.h"
#include "instrument_link/kslnk01.h"
#include "rtl/DelphiRtl.h"

#include <cmath>

namespace pellion {

namespace {

// Records written back after a successful check: configuration and calibration.
constexpr std::uint32_t ConfigAndCalibMask = KSLNK_RECORD_CONFIG_GUARD | KSLNK_RECORD_CALIBRATION;
// Every record except the private one, used when a parameter file is loaded.
constexpr std::uint32_t AllButPrivateMask =
    KSLNK_RECORD_CONFIG_GUARD | KSLNK_RECORD_BOOTSTAT_GUARD | KSLNK_RECORD_CALIBRATION | KSLNK_RECORD_STATISTICS;
constexpr std::uint32_t CalibOnlyMask = KSLNK_RECORD_CALIBRATION;

// The DAC value at which both amplifiers' maximum gains are taken; GainAtDacMax rescales the
// calibration to it.
constexpr std::uint16_t AmplifierDacMax = 650;
// Base of the clock for a configuration of minor version 1, to which its oscillator offset is
// added.
constexpr double NominalDdsRefClock = 180000000.0;
constexpr float NominalHtcSupplyVolts = 12.0f;

// The results whose own text explains a failed record transfer.
bool HasTransferText(std::int32_t Result) {
    // These codes are reported through DeviceErrorText; other failures get their own message or
    // the bare code.
    return Result == 0 || Result == -2 || (Result >= -11 && Result <= -7);
}

// In ReadParametersFromEEPROM these two codes cause a second read and, if repeated, formatting.
bool IsUnreadableMemory(std::int32_t Result) { return Result == ResultEmptyMemory || Result == ResultIllegalFormat; }

// The maximum gain of an amplifier whose DAC reaches Gain10 / 10 at DacMax, at the DAC value we use.
double GainAtDacMax(double GainMin, std::uint16_t Gain10, std::uint16_t DacMax) {
    // Gain grows exponentially with the DAC value: GainMin 1, Gain10 1000 and DacMax 1300 give 1 ×
    // exp(650 × ln 100 / 1300) = 10.
    return GainMin * std::exp(AmplifierDacMax * std::log(Gain10 / 10.0) / DacMax);
}

} // namespace

// ---- the records in the model -------------------------------------------------------------------

void TKCommonInstr::GetEepromParameters(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                                        TInstrumentParStatistic& Stat, TInstrumentParPrivate& Priv,
                                        TInstrumentParBootstat& Boot) {
    // The five records are copied under one transaction, so they form one set.
    TTransactionGuard transaction(*this);
    Config = FConfigEEPROM;
    Calib = FCalibrateEEPROM;
    Stat = FStatisticsEEPROM;
    Priv = FPrivateEEPROM;
    Boot = FBootstatEEPROM;
}

void TKCommonInstr::SetEepromParameters(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib,
                                        const TInstrumentParBootstat& Boot, const TInstrumentParPrivate& Priv,
                                        const TInstrumentParStatistic& Stat) {
    TTransactionGuard transaction(*this);
    // Configuration and calibration pass through SetConfigAndCalibParams so the derived limits
    // follow them; the other three records are stored as given.
    SetConfigAndCalibParams(Config, Calib);
    FStatisticsEEPROM = Stat;
    FPrivateEEPROM = Priv;
    FBootstatEEPROM = Boot;
}

void TKCommonInstr::SetEepromParameters() {
    TTransactionGuard transaction(*this);
    // Re-applies the stored records to recompute everything derived from them; copies are passed
    // so no argument refers to a member being reassigned.
    const TInstrumentParConfig config = FConfigEEPROM;
    const TInstrumentParCalibrate calib = FCalibrateEEPROM;
    const TInstrumentParBootstat boot = FBootstatEEPROM;
    const TInstrumentParPrivate priv = FPrivateEEPROM;
    const TInstrumentParStatistic stat = FStatisticsEEPROM;
    SetEepromParameters(config, calib, boot, priv, stat);
}

void TKCommonInstr::SetConfigAndCalibParams(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib) {
    TTransactionGuard transaction(*this);
    FConfigEEPROM = Config;
    FCalibrateEEPROM = Calib;
    // Both calibration versions keep their tables at the same place.
    const TParCalibrateCnfg2 tables = Calib.Cnfg2();
    const bool calibV01 = Calib.usMajor == 0 && Calib.usMinor == 1;
    TSettingsGuard settings(*this);
    TMainPcbLimitsAndValues& limits = FMainPcbLimitsAndValues;
    // Minor version 1 sets the nominal supply and derives the clock from 180 MHz plus the
    // oscillator offset, so 50 gives 180000050 Hz; versions 2 and 3 take the supply from the
    // record and leave the clock; other versions change neither.
    if (Config.usMinor == 1) {
        FHtcSupplyVoltage = NominalHtcSupplyVolts;
        limits.DDSRefClock = NominalDdsRefClock + Config.Cnfg1().ucOCX_FrequencyOffset;
    } else if (Config.usMinor == 2 || Config.usMinor == 3) {
        FHtcSupplyVoltage = Config.Cnfg2().ucHTC_Voltage;
    }
    // The table value is in microseconds: 20 becomes 2e-5 s.
    limits.DecayDiscardTime = tables.DecayDiscardTime * 1e-6;
    limits.DriveDacMax = AmplifierDacMax;
    // The minimum gains are not set here; the maximums are computed from the minimums already in
    // the limits.
    limits.DriveGainMax = GainAtDacMax(limits.DriveGainMin, tables.DacDdsGain, tables.DacDdsMax);
    limits.DecayDacMax = AmplifierDacMax;
    limits.DecayGainMax = GainAtDacMax(limits.DecayGainMin, tables.DacMixGain, tables.DacMixMax);
    limits.MixFreqOffsetMin = tables.DacMixMath[0];
    limits.MixFreqOffsetMax = tables.DacMixMath[1];
    limits.MaxAmpFreqOffset = tables.DacMixMath[2];
    // Version 0.1 has no third coefficient, so the third entry of each triple is 0.
    FTsetToMonitorTsetCoeff = {tables.AdcSetMath[0], tables.AdcSetMath[1], calibV01 ? 0.0 : tables.AdcSetMath[2]};
    FRToMonitorTactWCoeff = {tables.AdcActMath[0], tables.AdcActMath[1], calibV01 ? 0.0 : tables.AdcActMath[2]};
    // Version 0.1 kept the set-temperature offset where later versions keep a third coefficient.
    FMonitorTsetToMonitorTactCoeffs[0] = calibV01 ? double(tables.AdcActMath[2]) : double(tables.MeasSetDacOffset);
}

// ---- plausibility ---------------------------------------------------------------------------------

bool TKCommonInstr::CheckConfigAndCalibParams(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                                              bool& NeedUpdate, TStringArray& Errors) {
    try {
        TTransactionGuard transaction(*this);
        // The versions are repaired in place before the checks, so the caller's records can change
        // even when the check fails; any exception is logged and gives false.
        RepairConfigAndCalibVersions(Config, Calib);
        return CheckConfigAndCalibRecords(Config, Calib, NeedUpdate, Errors);
    } catch (const std::exception& E) {
        VtKInstrLog().Exception(E, "CheckConfigAndCalibParams");
        return false;
    }
}

bool TKCommonInstr::CheckConfigAndCalibParams(TStringArray& Errors, bool& NeedUpdate) {
    TTransactionGuard transaction(*this);
    // Checks, and possibly repairs, the model's own records in place.
    return CheckConfigAndCalibParams(FConfigEEPROM, FCalibrateEEPROM, NeedUpdate, Errors);
}

bool TKCommonInstr::EepromParamsDuplicated(const TInstrumentParConfig& Config) { return ConfigParamsDuplicated(Config); }

bool TKCommonInstr::EepromParamsDuplicated() {
    TTransactionGuard transaction(*this);
    return EepromParamsDuplicated(FConfigEEPROM);
}

void TKCommonInstr::SetConfigParamsDuplicated(bool Value) {
    TTransactionGuard transaction(*this);
    // Sets the marker in the model's configuration only; nothing is written to the device here.
    pellion::SetConfigParamsDuplicated(FConfigEEPROM, Value);
}

// ---- reading ----------------------------------------------------------------------------------------

// Keeps the records' version headers only: what is left of an unreadable memory.
std::int32_t TKCommonInstr::FormatParameterMemory(std::int32_t Memory) {
    return LinkOps().FormatEepromParameters(FConfigEEPROM, FCalibrateEEPROM, FStatisticsEEPROM, FPrivateEEPROM,
                                            FBootstatEEPROM, Memory, true);
}

// A memory is formatted only when two reads in a row found it empty or unformatted: a single
// garbled transfer must not cost the instrument its calibration, and a transport failure on
// the second read reports that failure instead of formatting.
std::int32_t TKCommonInstr::ReadParametersFromEEPROM(TStringArray& Errors) {
    // Errors starts empty, so a successful read leaves it empty.
    Errors.clear();
    std::int32_t result = ResultUnknown;
    try {
        TTransactionGuard transaction(*this);
        const auto read = [this] {
            return LinkOps().ReadEepromParameters(FConfigEEPROM, FCalibrateEEPROM, FStatisticsEEPROM,
                                                  FPrivateEEPROM, FBootstatEEPROM, EepromParameterMemory);
        };
        result = read();
        // The result of the second read alone decides what follows.
        if (IsUnreadableMemory(result))
            result = read();
        if (result == ResultSuccess) {
        } else if (HasTransferText(result)) {
            // Transfer failures are only reported, never followed by formatting.
            Errors.push_back("Error in GetParametersFromEEPROM : " + DeviceErrorText(result));
        } else if (result == ResultIllegalFormat) {
            // The format runs while the message is built, so its own result is what gets reported.
            Errors.push_back("Illegal memory format in EEPROM. Tried to format Return code: " +
                             DeviceErrorText(FormatParameterMemory(EepromParameterMemory)));
        } else if (result == ResultEmptyMemory) {
            Errors.push_back("Empty EEPROM. Tried to format Return code: " +
                             DeviceErrorText(FormatParameterMemory(EepromParameterMemory)));
        } else {
            Errors.push_back("Error in GetParametersFromEEPROM. Error code : " + IntToStr(result));
        }
    } catch (const std::exception& E) {
        VtKInstrLog().Exception(E, "GetParametersFromEEPROM");
        Errors.push_back(E.what());
        // An exception gives ResultInternalError with its text in Errors.
        result = ResultInternalError;
    }
    return result;
}

bool TKCommonInstr::GetNCheckParamsFromDataEeprom(TStringArray& Errors) {
    TTransactionGuard transaction(*this);
    // The data memory's copy replaces the model's records and is checked; only after a successful
    // check does it overwrite the parameter memory's configuration and calibration, whose write
    // result does not affect the return value.
    if (LinkOps().ReadEepromParameters(FConfigEEPROM, FCalibrateEEPROM, FStatisticsEEPROM, FPrivateEEPROM,
                                       FBootstatEEPROM, EepromDataMemory) != ResultSuccess)
        return false;
    bool needUpdate = false;
    if (!CheckConfigAndCalibParams(FConfigEEPROM, FCalibrateEEPROM, needUpdate, Errors))
        return false;
    LinkOps().WriteEepromParameters(FConfigEEPROM, FCalibrateEEPROM, FStatisticsEEPROM, FPrivateEEPROM,
                                    FBootstatEEPROM, ConfigAndCalibMask, EepromParameterMemory);
    return true;
}

// ---- writing ----------------------------------------------------------------------------------------

bool TKCommonInstr::DuplicateEepromParams() {
    TTransactionGuard transaction(*this);
    // The marker is set in the model first so the formatted and copied data memory carries it; the
    // parameter memory is written last, so it gets the marker only after the copy succeeded.
    SetConfigParamsDuplicated(true);
    const std::int32_t formatted = LinkOps().FormatEepromParameters(
        FConfigEEPROM, FCalibrateEEPROM, FStatisticsEEPROM, FPrivateEEPROM, FBootstatEEPROM, EepromDataMemory, false);
    if (formatted != ResultSuccess) {
        // No copy exists, so the parameter memory must never be written with the marker.
        SetConfigParamsDuplicated(false);
        return false;
    }
    std::int32_t copied = 0;
    try {
        copied = LinkOps().WriteEepromParameters(FConfigEEPROM, FCalibrateEEPROM, FStatisticsEEPROM, FPrivateEEPROM,
                                                 FBootstatEEPROM, ConfigAndCalibMask, EepromDataMemory);
    } catch (const std::exception& E) {
        // An exception from the copy is logged, not rethrown.
        VtKInstrLog().Exception(E, "DuplicateEepromParams");
    }
    if (copied != ResultSuccess) {
        SetConfigParamsDuplicated(false);
        return false;
    }
    return LinkOps().WriteEepromParameters(FConfigEEPROM, FCalibrateEEPROM, FStatisticsEEPROM, FPrivateEEPROM,
                                           FBootstatEEPROM, ConfigAndCalibMask, EepromParameterMemory) == ResultSuccess;
}

bool TKCommonInstr::WriteCalibParamsToEEPROM(TStringArray& Errors, bool IncludeConfigParamsToo) {
    Errors.clear();
    try {
        TTransactionGuard transaction(*this);
        // Both memories are written; IncludeConfigParamsToo adds the configuration record to the
        // calibration.
        const std::int32_t result =
            LinkOps().WriteEepromParameters(FConfigEEPROM, FCalibrateEEPROM, FStatisticsEEPROM, FPrivateEEPROM,
                                            FBootstatEEPROM, IncludeConfigParamsToo ? ConfigAndCalibMask : CalibOnlyMask,
                                            EepromBothMemories);
        if (result == ResultSuccess)
            return true;
        // An illegal format is only reported here, while an empty memory is formatted in both
        // memories.
        if (HasTransferText(result) || result == ResultIllegalFormat)
            Errors.push_back(DeviceErrorText(result));
        else if (result == ResultEmptyMemory)
            Errors.push_back("Empty EEPROM. Tried to format Return code: " +
                             DeviceErrorText(FormatParameterMemory(EepromBothMemories)));
        // Any other failure code returns false with no message.
        return false;
    } catch (const std::exception& E) {
        VtKInstrLog().Exception(E, "SetCalibParamsToEEPROM");
        Errors.push_back(E.what());
        return false;
    }
}

// ---- parameter files ------------------------------------------------------------------------------

bool TKCommonInstr::LoadEEPROMParametersFromFile(const std::string& FileName, TStringArray& Errors) {
    // The file is read into local records, so the model stays unchanged until every check has
    // passed.
    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    TInstrumentParStatistic stat;
    TInstrumentParPrivate priv;
    TInstrumentParBootstat boot;
    bool read = false;
    try {
        read = ReadEepromParameterFile(config, calib, stat, FileName, boot, priv) == ResultSuccess;
    } catch (const std::exception& E) {
        VtKInstrLog().Exception(E, "LoadEEPROMParametersFromFile");
    }
    if (!read) {
        Errors.push_back("Could not read parameters from calibration file.");
        return false;
    }
    bool needUpdate = false;
    // The check may repair the local records before they are applied.
    if (!CheckConfigAndCalibParams(config, calib, needUpdate, Errors))
        return false;
    // Capability 0 means the instrument's own records could not be read: the file is the way
    // to recover them, so only a known entry-model instrument restricts the file.
    if (GetChamberCapability() == 1) {
        // With capability 1, a configuration below minor version 3 or from another instrument
        // family is refused.
        if (config.usMinor < 3) {
            Errors.push_back("Wrong version of calibration file.");
            return false;
        }
        if (config.Cnfg2().usIntrumentFamily() != 1) {
            Errors.push_back("Invalid instrument type.");
            return false;
        }
    }
    // The lock is taken only for applying and writing, after all checks.
    TTransactionGuard transaction(*this);
    SetEepromParameters(config, calib, boot, priv, stat);
    // The private record is stored in the model but left out of the device write; both memories
    // receive the rest.
    return LinkOps().WriteEepromParameters(FConfigEEPROM, FCalibrateEEPROM, FStatisticsEEPROM, FPrivateEEPROM,
                                           FBootstatEEPROM, AllButPrivateMask, EepromBothMemories) == ResultSuccess;
}

void TKCommonInstr::SaveCurrentEEPROMParametersToFile(const std::string& FileName) {
    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    TInstrumentParStatistic stat;
    TInstrumentParPrivate priv;
    TInstrumentParBootstat boot;
    // The records are copied under the lock, and the file is written after that lock is released.
    GetEepromParameters(config, calib, stat, priv, boot);
    WriteEepromParameterFile(config, calib, stat, FileName, boot, priv);
}

// ---- boot image ------------------------------------------------------------------------------------

TBootFileVersion TKCommonInstr::GetEepromBootVersion() {
    TTransactionGuard transaction(*this);
    TBootFileVersion version;
    // A blank boot status returns the version as default-constructed.
    if (LinkOps().BootStatusIsBlank())
        return version;
    version.Present = true;
    TInstrumentStatus header;
    // A failed header read still counts as present, with the version numbers left at their
    // defaults.
    if (LinkOps().GetBootStatus(header) > 0) {
        version.Major = header.SoftwVerMajor;
        version.Minor = header.SoftwVerMinor;
    }
    return version;
}

// Returns a default-constructed version whatever the file.
TBootFileVersion TKCommonInstr::GetBootFileVersion(const std::string&) { return {}; }

bool TKCommonInstr::NewBootFileVersionAvailable(TBootFileVersion& Current, TBootFileVersion& New) {
    Current = GetEepromBootVersion();
    New = GetBootFileVersion(FirmwareSetFile(DefaultBootFile()));
    // Without a boot version on the device, an update is always offered.
    if (!Current.Present)
        return true;
    const auto number = [](const TBootFileVersion& V) { return V.Major * 256 + V.Minor; };
    // Versions compare as Major × 256 + Minor: 1.2 is 258 and 1.3 is 259, so 1.2 against 1.3 gives
    // true; a current version 0.0 never offers an update.
    return number(Current) != 0 && number(Current) < number(New);
}

void TKCommonInstr::DismissCheckForNewBootFileVersion() {
    TTransactionGuard transaction(*this);
    LinkOps().ClearBootStatusVersion();
}

bool TKCommonInstr::UpdateConfigAndCalibParamsToLatestVersion(bool OnlyUnassistedUpdate) {
    // An unassisted update is declined; any other request throws.
    if (OnlyUnassistedUpdate)
        return false;
    throw Exception("Not implemented yet");
}

bool TKCommonInstr::CheckStatsParams(TStringArray& Errors) {
    // Always fails, with this message in Errors.
    Errors.push_back("Stats check not implemented yet");
    return false;
}

} // namespace pellion
