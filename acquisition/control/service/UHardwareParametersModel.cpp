/*
 * Model of the hardware parameters window. It keeps its own copies of the instrument's five
 * parameter-memory records and lays three of them out in the configuration, calibration and
 * statistics grids. Records arrive from the instrument (SetCurrentInstr, GetParams), from a
 * measurement file (SetMeasFileParams) or from a parameter file (OpenFromFile). UpdateGrids(true)
 * writes the records into the grids, and UpdateGrids(false) reads edited cells back into the
 * records, which SetParams and SaveToFile do before they use them. Writes and formats go through
 * the instrument link inside a TInstrTransaction, and only once WriteAllowed passes.
 */
#include "acquisition/control/service/UHardwareParametersModel.h"

#include "acquisition/control/service/UButtonDisabled.h"
#include "acquisition/control/service/UEepromFormatResult.h"
#include "acquisition/control/service/UInstrTransaction.h"
#include "acquisition/control/service/UServicePassword.h"
#include "acquisition/core/instrument/UVtKInstruments.h"
#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "instrument_link/kslnk01.h"
#include "platform/SpecialFolders.h"

#include <filesystem>
#include <span>

namespace pellion {

namespace {

// Extra reads ReadParameterMemory makes for one record while that record still reads back with
// length zero.
constexpr std::int32_t ParameterReadRetries = 7;
// Record mask for WriteRecordsToInstrument: every record flag except the private one, so the
// private record is not written.
constexpr std::uint32_t AllButPrivateMask =
    KSLNK_RECORD_CONFIG_GUARD | KSLNK_RECORD_BOOTSTAT_GUARD | KSLNK_RECORD_CALIBRATION | KSLNK_RECORD_STATISTICS;

const char* const FileTitle = "Save EEPROM parameters";
const char* const FileFilter = "Binary data structures|*.bin";

// Major and minor joined with a dot, e.g. 2 and 5 give "2.5".
std::string VersionText(const TBootFileVersion& Version) {
    return std::to_string(Version.Major) + "." + std::to_string(Version.Minor);
}

// Writes the three column titles into row 0, then gives every row below it the privilege "WO" and
// an empty hint; the header row itself is left alone.
void SetHeaderAndPrivilege(IGridListCells& Cells, TGridListUtil& Grid) {
    Cells.SetCell(0, 0, "Property");
    Cells.SetCell(1, 0, "As hexadecimal");
    Cells.SetCell(2, 0, "As alfanumeric");
    for (std::int32_t row = 1; row < Cells.RowCount(); ++row)
        Grid.SetWritePrivilegeAndHint(row, "WO", "");
}

// SaveToFile and OpenFromFile share these dialog settings; OverwritePrompt makes the save dialog
// ask before replacing an existing file.
TFileChoice ParameterFileChoice() {
    TFileChoice choice;
    choice.Title = FileTitle;
    choice.Filter = FileFilter;
    choice.DefaultExt = "bin";
    choice.OverwritePrompt = true;
    return choice;
}

} // namespace

// Each grid helper wraps its cells, and the header and row privileges are set once here, before
// any record is shown.
THardwareParametersModel::THardwareParametersModel(IGridListCells& Config, IGridListCells& Calibration,
                                                   IGridListCells& Statistic)
    : FConfigGrid(Config), FCalibrationGrid(Calibration), FStatisticGrid(Statistic) {
    SetHeaderAndPrivilege(Config, FConfigGrid);
    SetHeaderAndPrivilege(Calibration, FCalibrationGrid);
    SetHeaderAndPrivilege(Statistic, FStatisticGrid);
}

// ---- opening ----

bool THardwareParametersModel::SetCurrentInstr(TKCommonInstr* Current) {
    // A null instrument, or one outside DeviceFamilyInstrument, clears FInstr so that GetParams,
    // FormatEeprom and the write in SetParams do nothing; the grids keep what they showed.
    if (!Current || Current->InstrumentFamily() != DeviceFamilyInstrument) {
        FInstr = nullptr;
        return false;
    }
    SetInstr(Current);
    return true;
}

// With null the model simply has no instrument; otherwise the records are taken from it and shown
// at once.
void THardwareParametersModel::SetInstr(TKCommonInstr* Instr) {
    FInstr = Instr;
    if (!FInstr)
        return;
    FetchInstrumentRecords();
    UpdateGrids(true);
}

void THardwareParametersModel::FetchInstrumentRecords() {
    // Takes the records the instrument object already holds, with no link transaction, unlike
    // ReadParameterMemory. It also takes the three version values that SoftwareVersionsText shows.
    FInstr->GetEepromParameters(FConfig, FCalibrate, FStatistics, FPrivate, FBootstat);
    FVersionText = GetAppVersionStrFull();
    FEepromBootVersion = FInstr->GetEepromBootVersion();
    FBootFileVersion = FInstr->GetBootFileVersion("");  // no name: the default boot file
}

// A measurement file brings no private record, so FPrivate keeps whatever it held; FInstr is not
// changed either.
void THardwareParametersModel::SetMeasFileParams(const TDataFileSystemParams& Params) {
    FConfig = Params.Config;
    FCalibrate = Params.Calibrate;
    FStatistics = Params.Statistics;
    FBootstat = Params.Bootstat;
    FVersionText = Params.VersionText;
    FEepromBootVersion = Params.EepromBootVersion;
    FBootFileVersion = Params.BootFileVersion;
    UpdateGrids(true);
}

// ---- the grids ----

void THardwareParametersModel::UpdateGrids(bool WriteToGrid) {
    // The three grids are always updated together in the same direction.
    UpdateConfigGrid(WriteToGrid);
    UpdateCalibrationGrid(WriteToGrid);
    UpdateStatisticGrid(WriteToGrid);
}

// The variant rows follow the version the grid was written with: a version edited in the grid
// changes the record's header, and only the next refresh lays the rows out anew.
void THardwareParametersModel::UpdateConfigGrid(bool W) {
    TGridListUtil& g = FConfigGrid;
    g.SetCanWritePrivilegedValues(FCanWritePrivilegedValues);
    TInstrumentParConfig& c = FConfig;
    const std::uint16_t major = c.usMajor, minor = c.usMinor;
    g.StartUpdate(W);
    g.UpdateValueW(W, "Length", "Length of record in memory", c.usLength);
    g.UpdateValueW(W, "AllocatedSize", "", c.usAllocatedSize);
    g.UpdateValueW(W, "Major", "", c.usMajor);
    g.UpdateValueW(W, "Minor", "", c.usMinor);
    // Shared by the 0.1 and 0.2-and-later layouts, whose variant structs both carry the unit and
    // mainboard ids; a 1.x record shows its ids with its own rows instead.
    const auto unitIds = [&](TParConfigUnitIds& v) {
        g.UpdateByteArrayAsString(W, "SNO_unit", "", CharBytes(v.ucSNO_unit));
        g.UpdateValueW(W, "UnitMajor", "", v.usUnitMajor);
        g.UpdateValueW(W, "UnitMinor", "", v.usUnitMinor);
        g.UpdateByteArrayAsString(W, "SNO_Mbrd", "", CharBytes(v.ucSNO_Mbrd));
        g.UpdateValueW(W, "MbrdMajor", "", v.usMbrdMajor);
        g.UpdateValueW(W, "MbrdMinor", "", v.usMbrdMinor);
    };
    // Takes auto so that the Peltier rows accept both the Cnfg1 and the Cnfg2 variant.
    const auto peltier = [&](auto& v) {
        g.UpdateValueW(W, "PeltCurrentLimit [mA]", "", v.usPeltCurrent);
        g.UpdateValueDIPSwitch(W, "Pelt DIP (8 chars \"0\" or \"1\" )", "", v.usPeltSwitch);
        g.UpdateValueW(W, "PeltTrimmer", "", v.usPeltTrimmer);
    };
    // Each branch copies the variant out of the record and updates its rows on that copy. Only
    // when reading the grid (W false) is the copy stored back; when writing, it is dropped.
    if (major == 0 && minor == 1) {
        TParConfigCnfg1 v = c.Cnfg1();
        unitIds(v);
        peltier(v);
        g.UpdateValueSingle(W, "OCXO_FreqOffset (Is value - Should be value [Hz])", "", v.ucOCX_FrequencyOffset);
        g.UpdateValueW(W, "OCX_StartTime [s]", "", v.usOCX_StartTime);
        g.UpdateValueW(W, "Calib Values copied", "", v.usDuplicated);
        if (!W)
            c.SetCnfg1(v);
    } else if (major == 0 && minor >= 2) {
        TParConfigCnfg2 v = c.Cnfg2();
        unitIds(v);
        peltier(v);
        g.UpdateValueSingle(W, "HTC voltage [V])", "", v.ucHTC_Voltage);
        g.UpdateValueW(W, "Calib Values copied", "", v.usDuplicated);
        // From minor 3 on, the usOCX_StartTime field is shown as the instrument family. A 0.2
        // record has no such row; a 0.3 record has it.
        if (minor >= 3)
            g.UpdateValueW(W, "Instrument family", "0=Unknown 1=Kz 2=Km 3=Kt 4=KmorKt", v.usOCX_StartTime);
        if (!W)
            c.SetCnfg2(v);
    } else if (major == 1) {
        TParConfigCnfgR2 v = c.CnfgR2();
        g.UpdateByteArrayAsString(W, "Instrument Serial number", "Instrument's serial number (e.g T6 003001)",
                                  CharBytes(v.ucSNO_unit));
        g.UpdateValueW(W, "RecordVersion", "0 = First version ", v.usRecordVersion);
        g.UpdateValueW(W, "HardwareRevMajor", "Revision of the instrument hardware (0 = first version)",
                       v.usHardwareRevMajor);
        g.UpdateValueW(W, "HardwareRevMinor", "Possible special version of a major hardware revision",
                       v.usHardwareRevMinor);
        g.UpdateValueW(W, "MbrdMajor", "0 = first version", v.usMbrdMajor);
        g.UpdateValueW(W, "MbrdMinor", "0 = first version", v.usMbrdMinor);
        g.UpdateByteArrayAsString(W, "PCB serial number", "Main PCB serial number (e.g 11)", CharBytes(v.ucSNO_Mbrd));
        g.UpdateValueW(W, "Duplicated",
                       "if = " + std::to_string(99) + ", then data in calibration EEPROM has been " +
                           "duplicated into the data EEPROM",
                       v.usDuplicated);
        if (!W)
            c.SetCnfgR2(v);
    }
}

// Follows the same copy-update-store pattern as the configuration grid. Version 0.0 and 0.1 show
// temperature limits, later 0.x versions show the set-DAC offset and spare fields, and both share
// the DAC and ADC tables.
void THardwareParametersModel::UpdateCalibrationGrid(bool W) {
    TGridListUtil& g = FCalibrationGrid;
    g.SetCanWritePrivilegedValues(FCanWritePrivilegedValues);
    TInstrumentParCalibrate& c = FCalibrate;
    const std::uint16_t major = c.usMajor, minor = c.usMinor;
    g.StartUpdate(W);
    g.UpdateValueW(W, "Length", "", c.usLength);
    g.UpdateValueW(W, "AllocatedSize", "", c.usAllocatedSize);
    g.UpdateValueW(W, "Major", "", c.usMajor);
    g.UpdateValueW(W, "Minor", "", c.usMinor);
    const auto tables = [&](TParCalibrateTables& v) {
        g.UpdateSingleArray(W, "DacTempMath", "", std::span<float>(v.DacTempMath));
        g.UpdateValueW(W, "DacDdsGain", "", v.DacDdsGain);
        g.UpdateValueW(W, "DacDdsMax", "", v.DacDdsMax);
        g.UpdateSingleArray(W, "DacDdsMath", "", std::span<float>(v.DacDdsMath));
        g.UpdateValueW(W, "DacMixGain", "", v.DacMixGain);
        g.UpdateValueW(W, "DacMixMax", "", v.DacMixMax);
        g.UpdateSingleArray(W, "DacMixMath", "", std::span<float>(v.DacMixMath));
        g.UpdateValueW(W, "AdcSetGain", "", v.AdcSetGain);
        g.UpdateValueW(W, "AdcSetMax", "", v.AdcSetMax);
        g.UpdateSingleArray(W, "AdcSetMath", "", std::span<float>(v.AdcSetMath));
        g.UpdateValueW(W, "AdcActGain", "", v.AdcActGain);
        g.UpdateValueW(W, "AdcActMax", "", v.AdcActMax);
        g.UpdateSingleArray(W, "AdcActMath", "", std::span<float>(v.AdcActMath));
        g.UpdateValueW(W, "OfflineTime", "", v.OfflineTime);
        g.UpdateValueW(W, "OfflineMax", "", v.OfflineMax);
        g.UpdateValueW(W, "OfflineMin", "", v.OfflineMin);
        g.UpdateValueW(W, "DecayDiscardTime [us]", "", v.DecayDiscardTime);
    };
    if (major == 0 && minor < 2) {
        TParCalibrateCnfg1 v = c.Cnfg1();
        g.UpdateValueSingle(W, "TempMin", "", v.TempMins);
        g.UpdateValueSingle(W, "TempMax", "", v.TempMaxs);
        g.UpdateValueSingle(W, "TempHeatingMax", "", v.TempHeatingMaxs);
        g.UpdateValueSingle(W, "TempCoolingMax", "", v.TempCoolingMaxs);
        tables(v);
        if (!W)
            c.SetCnfg1(v);
    } else if (major == 0) {
        TParCalibrateCnfg2 v = c.Cnfg2();
        g.UpdateValueSingle(W, "MeasSetDacOffset", "", v.MeasSetDacOffset);
        g.UpdateValueSingle(W, "FreeToUse1", "", v.FreeToUse1);
        g.UpdateValueSingle(W, "FreeToUse2", "", v.FreeToUse2);
        g.UpdateValueSingle(W, "FreeToUse3", "", v.FreeToUse3);
        tables(v);
        if (!W)
            c.SetCnfg2(v);
    } else if (major == 1) {
        // The 1.x calibration has its own rows: drive and decay gains, filter values, coefficient
        // lists and robot base positions.
        TParCalibrateCalibR v = c.CalibR();
        g.UpdateValueW(W, "MaxDriveGain",
                       "Max drive gain times 10(to get an integer), typically 600 (i.e. 60 times amplification)",
                       v.DacDdsGain);
        g.UpdateValueW(W, "MaxDriveDacValue", "Dac value at MaxDrivGain (as above), typically 650", v.DacDdsMax);
        g.UpdateValueW(W, "MaxDecayGain",
                       "Max decay gain times 10(to get an integer), typically 950 (i.e. 95 times amplification)",
                       v.DacMixGain);
        g.UpdateValueW(W, "MaxDecayDacValue", "Dac value at maxDecayGain, typically 650", v.DacMixMax);
        g.UpdateValueSingle(W, "FilterAmpFactor",
                            "Between Min and Max allowed frequency the amplitud >= FilterAmpFactor * MaxAmplituden",
                            v.MaxAmpFreqOffset);
        g.UpdateValueSingle(W, "FilterLowerFreq [Hz]",
                            "Lower cut-off frequency for band pass filter after mixer. The cut-off is take as the "
                            "freq when amp decreased to MaxAmpFreqOffset of MaxAmplitude",
                            v.MixFreqOffsetMin);
        g.UpdateValueSingle(W, "FilterUpperFreq [Hz]",
                            "Higher cut-off frequency for band pass fileter after mixer. The cut-off is take as the "
                            "freq when amp decreased to MaxAmpFreqOffset of MaxAmplitud ",
                            v.MixFreqOffsetMax);
        // Adds one row per array element, titled with its index, e.g. "TsetToMonitorTsetCoeffs 0",
        // "TsetToMonitorTsetCoeffs 1". Only index 0 gets FirstHint, and the span writes edits
        // straight into v.
        const auto coefficients = [&](const std::string& Title, std::span<float> Values, const std::string& FirstHint,
                                      const std::string& OtherHint) {
            for (std::size_t i = 0; i < Values.size(); ++i)
                g.UpdateValueSingle(W, Title + " " + std::to_string(i), i == 0 ? FirstHint : OtherHint, Values[i]);
        };
        coefficients("TsetToMonitorTsetCoeffs", v.TsetToMonitorTsetCoeffs,
                     "The DAC word read from the output of HTC3000 by AD7324 when presented with InputTsetWord", "");
        const std::string tactHint = "MeasuredActTempADC = TSetToTActCoeffs[0] +  TSetToTActCoeffs[1] * MeasuredSetTempA";
        coefficients("MonitorTsetToMonitorTactCoeffs", v.MonitorTsetToMonitorTactCoeffs, tactHint, tactHint);
        const std::string rHint = "Calibration coeffs used to transform between the Tact DAC value and a resistance";
        coefficients("RToMonitorTactCoeffs", v.RToMonitorTactCoeffs, rHint, rHint);
        g.UpdateValueW(W, "DecayDiscardTime [us]", "Part pf decay curva that should be discarded (usuall 10 - 60 us",
                       v.DecayDiscardTime);
        // Each position gives three rows, suffixed X, Y and Z; the array has exactly three
        // elements, so axes[i] stays in range.
        const auto position = [&](const std::string& Title, std::array<std::int16_t, 3>& Values, const std::string& What) {
            const std::string hint = What + " X, Y, Z, base position (in Gilson robot space), in tenth of millimeters. "
                                            "A value of 1234 means 123.4 mm.";
            const char* const axes[] = {" X", " Y", " Z"};
            for (std::size_t i = 0; i < Values.size(); ++i)
                g.UpdateValueSmallInt(W, Title + axes[i], hint, Values[i]);
        };
        position("ModuleBasePos", v.ModuleBasePos, "Module");
        position("TrayBasePos", v.TrayBasePos, "Sample tray");
        position("RinseBasePos", v.RinseBasePos, "Rinse station");
        if (!W)
            c.SetCalibR(v);
    }
}

// Statistics and boot statistics share one grid, with SkipRows(2) leaving two rows between them.
// The boot record shows its length and power cycles but no version rows.
void THardwareParametersModel::UpdateStatisticGrid(bool W) {
    TGridListUtil& g = FStatisticGrid;
    g.SetCanWritePrivilegedValues(FCanWritePrivilegedValues);
    TInstrumentParStatistic& s = FStatistics;
    g.StartUpdate(W);
    g.UpdateValueW(W, "Length", "", s.usLength);
    g.UpdateValueW(W, "AllocatedSize", "", s.usAllocatedSize);
    g.UpdateValueW(W, "Major", "", s.usMajor);
    g.UpdateValueW(W, "Minor", "", s.usMinor);
    g.UpdateValueChanCount(W, 4, s.cnt);
    g.UpdateValueCard(W, "RunTime [s]", "", s.RunTime);
    g.UpdateByteArrayAsString(W, "Service Date", "", CharBytes(s.service_date));
    g.UpdateByteArrayAsString(W, "Service Signature", "", CharBytes(s.service_sign));
    g.SkipRows(2);
    TInstrumentParBootstat& b = FBootstat;
    g.UpdateValueW(W, "Length", "", b.usLength);
    g.UpdateValueCard(W, "PowerCycles1", "", b.ulPowerCycles1);
    g.UpdateValueCard(W, "PowerCycles2", "", b.ulPowerCycles2);
    g.UpdateValueCard(W, "PowerCycles3", "", b.ulPowerCycles3);
}

// ---- the buttons ----

// A read may find the memory still settling after power-up: up to seven more reads while a
// record comes back empty. The calibration's retries may spoil a configuration that was read
// well, so that one is kept.
void THardwareParametersModel::ReadParameterMemory() {
    // The whole read sequence, retries included, runs inside one transaction.
    TInstrTransaction transaction(*FInstr);
    TLinkDeviceOps& ops = FInstr->LinkOps();
    const auto read = [&] {
        ops.ReadEepromParameters(FConfig, FCalibrate, FStatistics, FPrivate, FBootstat, EepromParameterMemory);
    };
    read();
    read();
    // E.g. a configuration that is still empty after the first two reads gets up to seven more,
    // nine reads in all; the calibration then gets up to seven of its own.
    for (std::int32_t i = 0; i < ParameterReadRetries && FConfig.usLength == 0; ++i)
        read();
    // Every retry reads all five records again. Statistics, private and boot statistics therefore
    // come from the last read; only the configuration is put back.
    const TInstrumentParConfig kept = FConfig;
    for (std::int32_t i = 0; i < ParameterReadRetries && FCalibrate.usLength == 0; ++i)
        read();
    FConfig = kept;
}

// Without an instrument nothing is read and Set stays as it was. The read runs with the Get button
// disabled and a busy cursor, and Set is enabled only after a read has finished.
void THardwareParametersModel::GetParams() {
    if (!FInstr)
        return;
    {
        TButtonDisabled button(FGetParamsEnabled);
        TBusyCursor busy;
        ReadParameterMemory();
        UpdateGrids(true);
    }
    FSetParamsEnabled = true;
}

// True when the chamber capability is 1 or less but the configuration names family 2 or higher.
// The record is read as Cnfg2 whatever its version.
bool THardwareParametersModel::InstrumentTypeChangeRefused() {
    return FInstr->GetChamberCapability() <= 1 && FConfig.Cnfg2().usIntrumentFamily() >= 2;
}

// With no service password object, writes are allowed without a check.
bool THardwareParametersModel::WriteAllowed() const {
    return !FServicePassword || CheckServiceWriteAllowed(*FServicePassword);
}

// Once a write is allowed, privileged values stay writable in every later grid update. The grids
// are read back before the instrument is checked, so edits reach the records even with no
// instrument.
void THardwareParametersModel::SetParams() {
    if (!WriteAllowed())
        return;
    FCanWritePrivilegedValues = true;
    TBusyCursor busy;
    TButtonDisabled getButton(FGetParamsEnabled);
    TButtonDisabled setButton(FSetParamsEnabled);
    UpdateGrids(false);
    if (!FInstr)
        return;
    if (InstrumentTypeChangeRefused()) {
        ShowError("It is not possible to change instrument type");
        return;
    }
    TStringArray errors;
    bool needUpdate = false;
    // A failed check stores its messages in FErrorLog and writes nothing; a passed check clears
    // the log. A Yes/No prompt follows only when the check reports an older record version.
    if (!FInstr->CheckConfigAndCalibParams(FConfig, FCalibrate, needUpdate, errors)) {
        FErrorLog = errors;
        return;
    }
    FErrorLog.clear();
    if (needUpdate &&
        AskQuestion(TMsgDlgType::mtConfirmation,
                    "Configuration and/or calibration parameters are of an older version. Please consider to update "
                    "to latest version. Do you want to download parameters to instrument anyway?",
                    mbYesNo, mbYes) == mrNo)
        return;
    WriteRecordsToInstrument();
    // The grids are rewritten from the records after the write, whether or not it succeeded.
    UpdateGrids(true);
}

// A write that fails is told: the user must not believe the instrument holds the records.
void THardwareParametersModel::WriteRecordsToInstrument() {
    // The records are handed to the instrument object first, then written over the link to both
    // memories, with the private record left out by the mask.
    FInstr->SetEepromParameters(FConfig, FCalibrate, FBootstat, FPrivate, FStatistics);
    std::int32_t result = 0;
    {
        TInstrTransaction transaction(*FInstr);
        result = FInstr->LinkOps().WriteEepromParameters(FConfig, FCalibrate, FStatistics, FPrivate, FBootstat,
                                                         AllButPrivateMask, EepromBothMemories);
    }
    if (result != ResultSuccess)
        ShowError("The parameters could not be written to the instrument: " + DeviceErrorText(result));
}

// Only configuration versions 0.0 to 0.2 can be upgraded.
bool THardwareParametersModel::UpdateVersionEnabled() const { return FConfig.usMajor == 0 && FConfig.usMinor < 3; }

// If the upgrade refuses, nothing changes and no message is shown. Otherwise only the
// configuration grid is rewritten, and the upgrade's notes are shown as a warning.
void THardwareParametersModel::UpdateVersion() {
    std::string notes;
    if (!UpgradeInstrumentParConfig(FConfig, notes))
        return;
    UpdateConfigGrid(true);
    ShowWarning(notes);
}

// Needs an instrument, write permission and an explicit Yes; the dialog's default is No.
void THardwareParametersModel::FormatEeprom() {
    if (!FInstr || !WriteAllowed())
        return;
    if (AskQuestion(TMsgDlgType::mtWarning, "Are you sure you want to erase and format all parameters?", mbYesNo,
                    mbNo) != mrYes)
        return;
    std::int32_t result = 0;
    {
        TBusyCursor busy;
        KeepResponsive(2);
        TInstrTransaction transaction(*FInstr);
        // The window's own records give only their version headers; what it shows stays.
        TInstrumentParConfig config = FConfig;
        TInstrumentParCalibrate calib = FCalibrate;
        TInstrumentParStatistic stat = FStatistics;
        TInstrumentParPrivate priv = FPrivate;
        TInstrumentParBootstat boot = FBootstat;
        result = FInstr->LinkOps().FormatEepromParameters(config, calib, stat, priv, boot, EepromBothMemories, true);
    }
    // Success gives an empty text, so only failures and info codes reach the user.
    const std::string text = EepromFormatResultText(result);
    if (!text.empty())
        ShowError(text);
}

// A cancelled dialog saves nothing. Otherwise grid edits are read into the records first, so the
// file holds what the grids show, including the private record, which the grids do not show.
void THardwareParametersModel::SaveToFile() {
    TFileChoice choice = ParameterFileChoice();
    if (!UserPrompts().SaveFile(choice))
        return;
    UpdateGrids(false);
    WriteEepromParameterFile(FConfig, FCalibrate, FStatistics, choice.FileName, FBootstat, FPrivate);
}

void THardwareParametersModel::OpenFromFile() {
    TFileChoice choice = ParameterFileChoice();
    if (!UserPrompts().OpenFile(choice))
        return;
    // Read into copies: a file that fails leaves the window's records as they were.
    TInstrumentParConfig config = FConfig;
    TInstrumentParCalibrate calib = FCalibrate;
    TInstrumentParStatistic stat = FStatistics;
    TInstrumentParPrivate priv = FPrivate;
    TInstrumentParBootstat boot = FBootstat;
    try {
        ReadEepromParameterFile(config, calib, stat, choice.FileName, boot, priv);
    } catch (const std::exception& E) {
        ShowError(E.what());
        return;
    }
    // The records are replaced only after the whole file has been read without an exception.
    FConfig = config;
    FCalibrate = calib;
    FStatistics = stat;
    FPrivate = priv;
    FBootstat = boot;
    UpdateGrids(true);
}

// ---- texts ----

std::string THardwareParametersModel::SoftwareVersionsText() const {
    // Only the executable's file name is shown, not its folder.
    const std::string program = std::filesystem::path(GetExePath()).filename().string();
    return program + " version : " + FVersionText + "\n\nInstrument microprocessor software version : " +
           VersionText(FEepromBootVersion) + "\n\nInstrument boot file version : " + VersionText(FBootFileVersion);
}

// Column 4 holds the hint. When column 1 has a hex value it is appended after a carriage return,
// e.g. hint "Length" and hex "1F" give "Length\rValue in hexadecimal: 1F".
std::string THardwareParametersModel::RowHint(const IGridListCells& Grid, std::int32_t Row) {
    std::string hint = Grid.Cell(4, Row);
    const std::string hex = Grid.Cell(1, Row);
    if (!hex.empty())
        hint += "\rValue in hexadecimal: " + hex;
    return hint;
}

} // namespace pellion
