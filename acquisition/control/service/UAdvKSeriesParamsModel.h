#pragma once
// The parameter panel of the service window without its widgets: the window's working copies of
// the five parameter records, the configuration and calibration grids (each one walk used in
// both directions), and the record buttons: reading the parameter memory, writing one record
// under the service password, formatting the memories. The calibrations change the calibration
// record here and refresh its grid.
// The panel uses the major-0 layouts whatever the major; only the hardware parameters window
// shows major 1.
// GUI thread only.

#include "acquisition/core/UInstrTypes.h"
#include "acquisition/core/instrument/UCmnGridListUtil.h"

#include <cstdint>
#include <string>

namespace pellion {

class TKCommonInstr;

class TAdvKSeriesParamsModel {
public:
    // The instrument and the grids outlive the model. Both grids are written with privileged
    // rows and read back with privileged writing allowed.
    TAdvKSeriesParamsModel(TKCommonInstr& Instr, IGridListCells& Config, IGridListCells& Calibration);

    // ---- the buttons ----
    void GetParamsClick();
    // Writes the record of the page shown (configuration or calibration) into both memories when
    // Password is the service password or the unlock marker exists; the instrument then reads
    // its records again and the panel shows them.
    void SetParamsClick(const std::string& Password, bool CalibrationPageShown);
    void FormatParamsClick();
    // The instrument reads its records again and hands them to the panel, which shows them.
    void FetchInstrumentRecords();

    // ---- the grids ----
    void UpdateParamGrids(bool WriteToGrid);
    void UpdateConfigGrid(bool WriteToGrid);
    void UpdateCalibGrid(bool WriteToGrid);
    // A row's tooltip: its hint, and on a new line "Hexadecimalt = " and its hexadecimal form.
    static std::string GridHint(const IGridListCells& Grid, std::int32_t Row);

    // Before an accepted temperature calibration: a minor-1 calibration record moves its
    // measured-set offset out of AdcActMath[2] and becomes minor 2.
    void UpgradeCalibrationToMinor2();

    // Changes the tables of the calibration record; they lie alike in every major-0 layout.
    template <class TChange>
    void ChangeCalibTables(TChange Change) {
        TParCalibrateCnfg2 v = FCalibrate.Cnfg2();
        Change(static_cast<TParCalibrateTables&>(v));
        FCalibrate.SetCnfg2(v);
    }

    // ---- state the window shows ----
    bool GetParamsEnabled() const { return FGetParamsEnabled; }
    bool SetParamsEnabled() const { return FSetParamsEnabled; }
    const TInstrumentParConfig& Config() const { return FConfig; }
    const TInstrumentParCalibrate& Calibrate() const { return FCalibrate; }

private:
    TKCommonInstr& FInstr;
    TInstrumentParConfig FConfig;
    TInstrumentParCalibrate FCalibrate;
    TInstrumentParStatistic FStatistics;
    TInstrumentParPrivate FPrivate;
    TInstrumentParBootstat FBootstat;
    TGridListUtil FConfigGridList;
    TGridListUtil FCalibGridList;
    bool FGetParamsEnabled = true;
    bool FSetParamsEnabled = false;
};

} // namespace pellion
