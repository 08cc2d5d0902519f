// The liquid-handler settings: block 3232 (versions 0 to 5) and the racks block last, behind
// the file's header text.

#include "fluidics/UGilsonLiqHndlr.h"

#include "common/UFileStreamParser.h"
#include "fluidics/UFluidicsSettingsFile.h"

#include <fmt/format.h>

namespace pellion {

namespace {

constexpr std::int32_t RobotTypeNone = 0;
constexpr std::int32_t RobotTypeGX274 = 1;

// Everything block 3232 holds besides the robot, so that a read is staged and taken over whole.
struct TLiqHndlrSettings {
    double RinseStationX = 0, RinseStationY = 0, RinseStationZ = 0;
    bool HasSimulate = false;
    bool Simulate = false;
    double TubingVol = 0;
    bool RinseStationInstalled = false;
    std::int32_t RinseRack = 0, RinseRow = 0;
    std::int32_t ProbeType = 0, ModuleType = 0;
    double TubeDiameter = 0, TubeLength = 0;
    double CupX = 0, CupY = 0, CupZ = 0;
};

// An item that an older version lacks keeps the value it starts with.
void ReadSettingsItems(std::uint16_t Version, TLiqHndlrSettings& S, TStream& Stream) {
    if (Version >= 1) {
        ReadDouble(S.RinseStationX, Stream);
        ReadDouble(S.RinseStationY, Stream);
        ReadDouble(S.RinseStationZ, Stream);
    }
    if (Version >= 2) {
        S.HasSimulate = true;
        S.Simulate = ReadByte(Stream) != 0;
    }
    if (Version >= 3) {
        ReadDouble(S.TubingVol, Stream);
        S.RinseStationInstalled = ReadByte(Stream) != 0;
        ReadInt32(S.RinseRack, Stream);
        ReadInt32(S.RinseRow, Stream);
    }
    if (Version >= 4) {
        ReadInt32(S.ProbeType, Stream);
        ReadInt32(S.ModuleType, Stream);
        ReadDouble(S.TubeDiameter, Stream);
        ReadDouble(S.TubeLength, Stream);
        // The windows index their tables with these: a file may not carry one beyond them.
        TGX274LiqHndlr::GetProbeTypeName(S.ProbeType);
        TGX274LiqHndlr::GetModuleTypeName(S.ModuleType);
    }
    if (Version >= 5) {
        ReadDouble(S.CupX, Stream);
        ReadDouble(S.CupY, Stream);
        ReadDouble(S.CupZ, Stream);
    }
}

} // namespace

void TGX274LiqHndlr::WriteToStream(TStream& Stream) const {
    WriteBlockHeader(LiqHndlrBlockID, LiqHndlrBlockVersion, Stream);
    WriteInt32(RobotTypeGX274, Stream);
    WriteDouble(FRinseStationX, Stream);
    WriteDouble(FRinseStationY, Stream);
    WriteDouble(FRinseStationZ, Stream);
    WriteByte(0, Stream);  // simulate: the robot has no simulation
    WriteDouble(FTubingVol, Stream);
    WriteBool(FRinseStationInstalled, Stream);
    WriteInt32(FRinseRack, Stream);
    WriteInt32(FRinseRow, Stream);
    WriteInt32(FProbeType, Stream);
    WriteInt32(FModuleType, Stream);
    WriteDouble(FTubeDiameter, Stream);
    WriteDouble(FTubeLength, Stream);
    WriteDouble(FCupX, Stream);
    WriteDouble(FCupY, Stream);
    WriteDouble(FCupZ, Stream);
    FRacks->SaveToStream(Stream);
}

// Read into a new robot, new racks and a copy of the values; taken over only when all of it
// was read, so a bad stream leaves the liquid handler as it was.
void TGX274LiqHndlr::ReadFromStream(TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(LiqHndlrBlockID, LiqHndlrBlockVersion, Stream);
    const std::int32_t robotType = ReadInt32(Stream);
    // A stream without a robot still gets one: every operation needs it.
    if (robotType != RobotTypeNone && robotType != RobotTypeGX274)
        throw EFileParserException(fmt::format("{} is an unimplemented gilson instrument type", robotType));
    auto robot = std::make_unique<TGX274_Kt_Instr>();

    TLiqHndlrSettings s;
    s.RinseStationX = FRinseStationX;
    s.RinseStationY = FRinseStationY;
    s.RinseStationZ = FRinseStationZ;
    s.TubingVol = FTubingVol;
    s.RinseStationInstalled = FRinseStationInstalled;
    s.RinseRack = FRinseRack;
    s.RinseRow = FRinseRow;
    s.ProbeType = FProbeType;
    s.ModuleType = FModuleType;
    s.TubeDiameter = FTubeDiameter;
    s.TubeLength = FTubeLength;
    s.CupX = FCupX;
    s.CupY = FCupY;
    s.CupZ = FCupZ;
    ReadSettingsItems(version, s, Stream);

    auto racks = std::make_unique<TGX274Racks>(robot.get());
    racks->ReadFromStream(Stream);

    FRacks.reset();
    FInstrDrvr = std::move(robot);
    FRacks = std::move(racks);
    SetRinsePos(s.RinseStationX, s.RinseStationY, s.RinseStationZ);
    if (s.HasSimulate)
        SetSimulate(s.Simulate);
    FTubingVol = s.TubingVol;
    FRinseStationInstalled = s.RinseStationInstalled;
    FRinseRack = s.RinseRack;
    FRinseRow = s.RinseRow;
    FProbeType = s.ProbeType;
    FModuleType = s.ModuleType;
    FTubeDiameter = s.TubeDiameter;
    FTubeLength = s.TubeLength;
    SetSensorCupPosition(s.CupX, s.CupY, s.CupZ);
}

void TGX274LiqHndlr::SaveToFile(const std::string& FileName) {
    SaveHeaderedSettingsFile(FileName, LiqHndlrSettingsHeader, [this](TStream& Stream) { WriteToStream(Stream); });
}

void TGX274LiqHndlr::LoadFromFile(const std::string& FileName) {
    ReadFromStream(*OpenHeaderedSettingsFile(FileName, LiqHndlrSettingsHeader));
}

} // namespace pellion
