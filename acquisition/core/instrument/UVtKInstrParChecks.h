#pragma once
// Plausibility of the configuration and calibration records read from an instrument or a
// parameter file, with the repair of version labels that older service software wrote wrongly.
// No state; thread-safe.

#include "instrument_link/InstrWireRecords.h"
#include "rtl/UCmnTypes.h"

namespace pellion {

// The duplication marker of a configuration record copied into the data memory.
constexpr std::uint16_t ConfigDuplicatedMarker = 99;

// Relabels a minor-2 configuration without supply voltage as minor 1, and a calibration labelled
// 0.1 that only passes the 0.2 checks as 0.2; either clears the duplication marker.
void RepairConfigAndCalibVersions(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib);

// Adds a message for every value out of bounds; true when none is. NeedUpdate: the records
// are of a version the instrument would rewrite.
bool CheckConfigAndCalibRecords(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib,
                                bool& NeedUpdate, TStringArray& Errors);

// The value checks of a calibration of minor version 1 or 2.
void CheckCalibrationV01(const TInstrumentParCalibrate& Calib, TStringArray& Errors);
void CheckCalibrationV02(const TInstrumentParCalibrate& Calib, TStringArray& Errors);

bool ConfigParamsDuplicated(const TInstrumentParConfig& Config);
// EInstrumentError "Unknown Config.usMinor" outside minor versions 1 to 3.
void SetConfigParamsDuplicated(TInstrumentParConfig& Config, bool Value);

} // namespace pellion
