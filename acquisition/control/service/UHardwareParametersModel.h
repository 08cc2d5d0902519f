#pragma once
// The system parameters window without its widgets: its own copies of the five parameter
// records, the version texts, the instrument it serves (none for a data file), and three grid
// lists whose layouts are each one walk used in both directions. The buttons' rules run here:
// reading the parameter memory, checking and writing the records, upgrading the configuration,
// formatting the memories, and the parameter record file. The window hands in its grids as
// cells and asks the user through the window services.
// GUI thread only.

#include "acquisition/control/datawindow/UDataFormSystemParams.h"
#include "acquisition/core/UInstrTypes.h"
#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/instrument/UCmnGridListUtil.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pellion {

class TKCommonInstr;

class THardwareParametersModel {
public:
    // The grids outlive the model. Each gets its header row, and every data row is marked
    // privileged, so nothing is read back before privileged values may be written.
    THardwareParametersModel(IGridListCells& Config, IGridListCells& Calibration, IGridListCells& Statistic);

    // ---- opening ----
    // Serves Current when it is of family 4 (true); otherwise serves none and calls nothing.
    bool SetCurrentInstr(TKCommonInstr* Current);
    // Serves Instr (null: none) and fetches its records and versions.
    void SetInstr(TKCommonInstr* Instr);
    void SetMeasFileParams(const TDataFileSystemParams& Params);
    // Opened from the service window: "Set Params to instr" and "Format EEPROM" go on only with
    // the service password given there (or the unlock marker), as the service window's own
    // "Set Params" does. Otherwise the Ctrl key at opening is what allowed modification.
    void RequireServicePassword(const std::string& Password) { FServicePassword = Password; }

    // ---- the buttons ----
    void GetParams();
    void SetParams();
    void UpdateVersion();
    void FormatEeprom();
    void SaveToFile();
    void OpenFromFile();

    // ---- state the window shows ----
    TKCommonInstr* Instr() const { return FInstr; }
    bool CanWritePrivilegedValues() const { return FCanWritePrivilegedValues; }
    bool GetParamsEnabled() const { return FGetParamsEnabled; }
    bool SetParamsEnabled() const { return FSetParamsEnabled; }
    bool UpdateVersionEnabled() const;
    const TStringArray& ErrorLog() const { return FErrorLog; }
    // The "Software versions" tab.
    std::string SoftwareVersionsText() const;
    // A row's tooltip: its hint, and its hexadecimal value when it has one.
    static std::string RowHint(const IGridListCells& Grid, std::int32_t Row);

    const TInstrumentParConfig& Config() const { return FConfig; }
    const TInstrumentParCalibrate& Calibrate() const { return FCalibrate; }
    const TInstrumentParStatistic& Statistics() const { return FStatistics; }
    const TInstrumentParPrivate& Private() const { return FPrivate; }
    const TInstrumentParBootstat& Bootstat() const { return FBootstat; }

    // Writes all three grids from the records, or reads them back (within the privilege).
    void UpdateGrids(bool WriteToGrid);

private:
    void UpdateConfigGrid(bool WriteToGrid);
    void UpdateCalibrationGrid(bool WriteToGrid);
    void UpdateStatisticGrid(bool WriteToGrid);
    void FetchInstrumentRecords();
    void ReadParameterMemory();
    bool InstrumentTypeChangeRefused();
    bool WriteAllowed() const;
    void WriteRecordsToInstrument();

    TInstrumentParConfig FConfig;
    TInstrumentParCalibrate FCalibrate;
    TInstrumentParStatistic FStatistics;
    TInstrumentParPrivate FPrivate;
    TInstrumentParBootstat FBootstat;
    std::string FVersionText;
    TBootFileVersion FEepromBootVersion;
    TBootFileVersion FBootFileVersion;
    TKCommonInstr* FInstr = nullptr;  // not owned
    TGridListUtil FConfigGrid;
    TGridListUtil FCalibrationGrid;
    TGridListUtil FStatisticGrid;
    bool FCanWritePrivilegedValues = false;
    bool FGetParamsEnabled = true;
    bool FSetParamsEnabled = false;
    TStringArray FErrorLog;
    std::optional<std::string> FServicePassword;
};

} // namespace pellion
