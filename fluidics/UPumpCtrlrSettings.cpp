/*
 * Maps the pump models to the indices 0 and 1 and stores the last one used in a headered settings
 * file. That file holds one block made of a block header with an ID and a version, followed by the
 * index as an int32. Reading checks the same block header and maps the index back, so a file index
 * other than 0 or 1 raises "Unknown pump model".
 */
#include "fluidics/UPumpCtrlrSettings.h"

#include "common/UFileStreamParser.h"
#include "fluidics/UFluidicsSettingsFile.h"

namespace pellion {

std::int32_t PumpModelIndex(TPumpModel Model) {
    switch (Model) {
    case pmIsmatecIPC_N:
        return 0;
    case pmUniventor846:
        return 1;
    default:
        throw Exception("Unknown pump model");
    }
}

TPumpModel PumpModelOfIndex(std::int32_t Index) {
    switch (Index) {
    case 0:
        return pmIsmatecIPC_N;
    case 1:
        return pmUniventor846;
    default:
        throw Exception("Unknown pump model");
    }
}

void WritePumpCtrlrSettings(TPumpModel Model, TStream& Stream) {
    // The index is computed first, so an unknown model raises before anything is written to
    // Stream.
    const std::int32_t index = PumpModelIndex(Model);
    WriteBlockHeader(PumpCtrlrBlockID, PumpCtrlrBlockVersion, Stream);
    WriteInt32(index, Stream);
}

TPumpModel ReadPumpCtrlrSettings(TStream& Stream) {
    ReadBlockHeader(PumpCtrlrBlockID, PumpCtrlrBlockVersion, Stream);
    // The block header is checked before the index is read.
    return PumpModelOfIndex(ReadInt32(Stream));
}

void SavePumpCtrlrSettingsToFile(const std::string& FileName, TPumpModel Model) {
    PumpModelIndex(Model);  // an unknown model raises before the file is touched
    SaveHeaderedSettingsFile(FileName, PumpCtrlrSettingsHeader,
                             [Model](TStream& Stream) { WritePumpCtrlrSettings(Model, Stream); });
}

TPumpModel LoadPumpCtrlrSettingsFromFile(const std::string& FileName) {
    return ReadPumpCtrlrSettings(*OpenHeaderedSettingsFile(FileName, PumpCtrlrSettingsHeader));
}

} // namespace pellion
