#pragma once
// The pump controller's own settings file ("Flowdeck settings.bin"): which pump model was used
// last, so that the next start opens with it.
// Thread-safe: pure functions over the stream or file they are given.

#include "common/UStreams.h"
#include "fluidics/UPumps.h"

#include <cstdint>
#include <string>

namespace pellion {

inline constexpr const char* PumpCtrlrSettingsHeader = "Manual Pump control settings\r\n";
constexpr std::int16_t PumpCtrlrBlockID = 4235;
constexpr std::uint16_t PumpCtrlrBlockVersion = 0;

// The model's index in the file and in the model combo box: 0 Ismatec, 1 Univentor; another
// model raises "Unknown pump model".
std::int32_t PumpModelIndex(TPumpModel Model);
// The reverse; another index raises "Unknown pump model".
TPumpModel PumpModelOfIndex(std::int32_t Index);

void WritePumpCtrlrSettings(TPumpModel Model, TStream& Stream);
TPumpModel ReadPumpCtrlrSettings(TStream& Stream);

// The previous file stays until the new one is complete.
void SavePumpCtrlrSettingsToFile(const std::string& FileName, TPumpModel Model);
// Raises "\"<FileName>\" does not have the proper format!" for a file of another kind.
TPumpModel LoadPumpCtrlrSettingsFromFile(const std::string& FileName);

} // namespace pellion
