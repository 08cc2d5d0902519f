#pragma once
// The liquid handler as a connectable device: the GX-274 robot and its racks, where the rinse
// position and the sensor cup are, the fluid path from the probe to the sensor module, and the
// liquid-handler settings file that stores all of it.
// Threading: no lock of its own. Windows, the connection thread and the program runner use it;
// the GSIOC layer serialises single commands, not sequences. The current rack and row are
// atomics because the status displays read them while the runner moves the arm.

#include "acquisition/core/instrument/UCustomInstr.h"
#include "common/UStreams.h"
#include "fluidics/UGilsonInstrDrvr.h"
#include "fluidics/UGilsonRacks.h"
#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace pellion {

// The first text of every liquid-handler settings file.
inline constexpr const char* LiqHndlrSettingsHeader = "Pellion liquid handler\r\n";
constexpr std::int16_t LiqHndlrBlockID = 3232;
constexpr std::uint16_t LiqHndlrBlockVersion = 5;

// Where the probe was last sent, besides a rack position and row.
constexpr std::int32_t LiqHndlrPosUnknown = -1;  // at creation, after a move to an empty position
constexpr std::int32_t LiqHndlrPosRinseStation = 0;
constexpr std::int32_t LiqHndlrPosCalib = -2;
constexpr std::int32_t LiqHndlrPosHome = -3;

// The result code of a failed Connect ("An unknown error occured").
constexpr std::int32_t LiqHndlrConnectFailed = -25;
// The arm's GSIOC unit id.
constexpr std::int32_t LiqHndlrArmUnitId = 20;

class TGX274LiqHndlr : public TCustomInstrument {
public:
    static constexpr std::int32_t MaxRackCount = TGX274Racks::MaxRackCount;
    static constexpr std::int32_t ProbeTypeCount = 2;
    static constexpr std::int32_t ModuleTypeCount = 4;

    // Own it through MakeDevice<TGX274LiqHndlr>(); nothing is sent until Connect.
    TGX274LiqHndlr();
    ~TGX274LiqHndlr() override;

    std::string ClassName() const override { return "TGX274LiqHndlr"; }

    // ---- Properties
    TGX274_Kt_Instr& Instr() const { return *FInstrDrvr; }
    // Why the robot's last move or pump command failed; empty when it did not.
    std::string LastErrorText() const { return FInstrDrvr->LastErrorText(); }
    TGX274Racks& Racks() const { return *FRacks; }
    const TStringArray& SupportedRacks() const { return FSupportedRacks; }  // index = rack type code
    std::int32_t CurrentRack() const { return FCurrentRack.load(); }
    std::int32_t CurrentRow() const { return FCurrentRow.load(); }
    double TubingVol() const { return FTubingVol; }
    void SetTubingVol(double Value) { FTubingVol = Value; }
    double TubeDiameter() const { return FTubeDiameter; }
    void SetTubeDiameter(double Value) { FTubeDiameter = Value; }
    double TubeLength() const { return FTubeLength; }
    void SetTubeLength(double Value) { FTubeLength = Value; }
    std::int32_t ModuleType() const { return FModuleType; }
    void SetModuleType(std::int32_t Value) { FModuleType = Value; }
    std::int32_t ProbeType() const { return FProbeType; }
    void SetProbeType(std::int32_t Value) { FProbeType = Value; }
    bool RinseStationInstalled() const { return FRinseStationInstalled; }
    void SetRinseStationInstalled(bool Value) { FRinseStationInstalled = Value; }
    double RinseStationXPos() const { return FRinseStationX; }
    double RinseStationYPos() const { return FRinseStationY; }
    double RinseStationZPos() const { return FRinseStationZ; }
    std::int32_t RinseRack() const { return FRinseRack; }
    void SetRinseRack(std::int32_t Value) { FRinseRack = Value; }
    std::int32_t RinseRow() const { return FRinseRow; }
    void SetRinseRow(std::int32_t Value) { FRinseRow = Value; }
    double CupXPos() const { return FCupX; }
    double CupYPos() const { return FCupY; }
    double CupZPos() const { return FCupZ; }
    double ClampHeight() const;
    void SetClampHeight(double Value, std::stop_token Stop = {});
    std::int32_t RinsePumpSpeed() const;
    void SetRinsePumpSpeed(std::int32_t Value, std::stop_token Stop = {});

    // ---- Device operations
    bool GetSimulate() override;  // the robot's: always false
    void SetSimulate(bool Value) override;
    using TCustomInstrument::Connect;
    // Robot Connect on the arm's unit: 1, or LiqHndlrConnectFailed.
    std::int32_t Connect() override;

    // ---- Operations
    // Takes Instr as the robot; the racks start empty on it.
    void SetInstr(std::unique_ptr<TGX274_Kt_Instr> Instr);
    // 0 empties Position, 1 a "343", 2 a "345"; another code raises "Unimplemented tray type".
    // Nothing happens when the position already holds that type. ERangeError outside 1..5.
    void SetRack(std::int32_t RackType, std::int32_t Position);
    // False (and the current rack and row -1) for an empty position; otherwise the rack and row
    // are recorded also when the move fails. ERangeError outside 1..5.
    bool MoveTo(std::int32_t RackIndex, std::int32_t Row, bool KeepProbesUp, std::stop_token Stop = {});
    bool MoveToCalibPos(double Z, std::stop_token Stop = {});
    bool GoHome(std::stop_token Stop = {});
    void SetRinsePos(double X, double Y, double Z);
    void SetSensorCupPosition(double X, double Y, double Z);
    // What a program's rinse goes to: the rinse vial when it is on the bed, else the rinse
    // station when it is fitted and placed. RinseDefined: one of them is.
    enum class TRinseTarget { rtNone, rtVial, rtStation };
    TRinseTarget RinseTarget() const;
    bool RinseDefined() const;
    bool RinseVialDefined() const;
    bool RinseStationUsable() const;
    bool GotoRinse(std::stop_token Stop = {});
    void StartRinse(std::int32_t RinseSpeed, std::stop_token Stop = {});
    void StopRinse(std::stop_token Stop = {});
    bool GoToSensorCup(std::stop_token Stop = {});
    bool InitPump(std::stop_token Stop = {});
    bool Aspirate(std::int32_t Rack, std::int32_t Row, std::int32_t VolumeInUL, double SpeedInMLPerMin,
                  std::stop_token Stop = {});
    // Four portions, the probe raised 1 mm after each; stops at the first portion that fails.
    bool DispenseInCup(std::int32_t DispVolInUL, double SpeedInMLPerMin, std::stop_token Stop = {});
    bool FlushPump(std::int32_t VolumeInUL, double SpeedInMLPerMin, std::stop_token Stop = {});
    void GetOffsets(double& X, double& Y, double& Z, std::stop_token Stop = {});
    void SetOffsets(double X, double Y, double Z, std::stop_token Stop = {});
    void ClearCalcVols();

    // The row's sample name, "(Rack r, Row n)" when unnamed, " (r:n)" appended to a name when
    // AddRackRow; "INVALID SAMPLE" for no valid vial. ERangeError for a rack index above 5.
    std::string ShortSampleName(std::int32_t ARack, std::int32_t ARow, bool AddRackRow) const;
    std::string DisplaySampleName(std::int32_t ARack, std::int32_t ARow) const;

    // ---- Tables
    static std::string GetProbeTypeName(std::int32_t Index);  // "Unimplemented probe index (<n>)"
    static double GetProbeVol(std::int32_t Index);            // ml; "Unimplemented probe type"
    static std::string GetModuleTypeName(std::int32_t Index); // "Unimplemented module index (<n>)"
    static double GetModuleInletVol(std::int32_t Index);      // ml
    static double GetModuleCellVol(std::int32_t Index);       // ml
    // The fluid path from the probe to the sensor module in ml, to the nearest 0.001 (halves
    // to even). Raises the table texts for a module or probe outside its table.
    static double CalcTubingVol(double TubeDiameter, double TubeLength, std::int32_t ModuleType,
                                std::int32_t ProbeType);

    // ---- Settings
    // The previous file stays until the new one is complete.
    void SaveToFile(const std::string& FileName);
    // Raises "\"<FileName>\" does not have the proper format!" for another kind of file.
    // Whole or nothing: a file that fails to read changes nothing.
    void LoadFromFile(const std::string& FileName);
    void WriteToStream(TStream& Stream) const;
    // Whole or nothing, as LoadFromFile. EFileParserException (or the texts above) on bad bytes.
    void ReadFromStream(TStream& Stream);

private:
    bool MoveToStation(std::stop_token Stop);

    std::unique_ptr<TGX274_Kt_Instr> FInstrDrvr;
    std::unique_ptr<TGX274Racks> FRacks;  // on FInstrDrvr; declared after it, so freed first
    TStringArray FSupportedRacks;
    std::atomic<std::int32_t> FCurrentRack{LiqHndlrPosUnknown};
    std::atomic<std::int32_t> FCurrentRow{LiqHndlrPosUnknown};
    double FTubingVol = 0;
    double FTubeDiameter = 0;
    double FTubeLength = 0;
    std::int32_t FModuleType = 0;
    std::int32_t FProbeType = 0;
    bool FRinseStationInstalled = false;
    double FRinseStationX = 331.5, FRinseStationY = 7.0, FRinseStationZ = 20.0;
    std::int32_t FRinseRack = 0;
    std::int32_t FRinseRow = 0;
    double FCupX = 289.5, FCupY = 241.0, FCupZ = 44.0;
};

} // namespace pellion
