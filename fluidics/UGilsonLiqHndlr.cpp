/*
 * The liquid handler's operations, passed on to the GX-274 robot driver and its racks, and the
 * probe and module volume tables. The racks object holds a raw pointer to the robot, so whenever
 * the robot is replaced or destroyed the racks are reset first. Each move records where the probe
 * was sent in the current rack and row atomics, using the special position codes for the rinse
 * station, calibration and home. This happens even when the move fails. Volume work combines a
 * move with a pump command through short-circuit `&&`, so a failed move sends nothing to the pump.
 */
#include "fluidics/UGilsonLiqHndlr.h"

#include "rtl/DelphiRtl.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <numbers>

namespace pellion {

namespace {

// One probe: its display name and the liquid it holds, in µl.
struct TProbeRow {
    const char* Name;
    double VolumeUL;
};

// Volumes in µl, returned in ml.
constexpr std::array<TProbeRow, TGX274LiqHndlr::ProbeTypeCount> ProbeTable{{
    {"27067373 (221x1.1 ID)", 210.0},
    {"27067383 (221x0.4 ID)", 28.0},
}};

// One sensor module: the volume of its inlet and of its cell, both in µl.
struct TModuleRow {
    const char* Name;
    double InletUL;
    double CellUL;
};

// The model designations in parentheses are our own codes for the sensor modules.
constexpr std::array<TModuleRow, TGX274LiqHndlr::ModuleTypeCount> ModuleTable{{
    {"Flow (QFM 401)", 114.088273369263, 40.0},
    {"Humidity (QHM 401)", 11.0, 91.0},
    {"Electrochemistry (QEM 401)", 17.0, 91.0},
    {"Window (QWM 401)", 19.015486225480863, 91.0},
}};

// True for 0 through Size-1. The sign test comes before the conversion, so a negative Index is
// rejected by that test and is never turned into a large unsigned value.
bool InTable(std::int32_t Index, std::size_t Size) { return Index >= 0 && std::size_t(Index) < Size; }

} // namespace

// The racks are built on the new robot's pointer. The index in FSupportedRacks is the rack type
// code: 0 is none, 1 is "343", 2 is "345".
TGX274LiqHndlr::TGX274LiqHndlr()
    : FInstrDrvr(std::make_unique<TGX274_Kt_Instr>()), FRacks(std::make_unique<TGX274Racks>(FInstrDrvr.get())),
      FSupportedRacks{"None", "343", "345"} {}

// The racks point at the robot: they go first (member order does it, this says it).
TGX274LiqHndlr::~TGX274LiqHndlr() { FRacks.reset(); }

double TGX274LiqHndlr::ClampHeight() const { return FInstrDrvr->ClampHeight(); }

void TGX274LiqHndlr::SetClampHeight(double Value, std::stop_token Stop) { FInstrDrvr->SetClampHeight(Value, Stop); }

std::int32_t TGX274LiqHndlr::RinsePumpSpeed() const { return FInstrDrvr->RinsePumpSpeed(); }

void TGX274LiqHndlr::SetRinsePumpSpeed(std::int32_t Value, std::stop_token Stop) {
    FInstrDrvr->SetRinsePumpSpeed(Value, Stop);
}

bool TGX274LiqHndlr::GetSimulate() { return FInstrDrvr->Simulate(); }

void TGX274LiqHndlr::SetSimulate(bool Value) { FInstrDrvr->SetSimulate(Value); }

// SetConnected stores the driver's verdict before the result code is chosen.
std::int32_t TGX274LiqHndlr::Connect() {
    const bool ok = FInstrDrvr->Connect(LiqHndlrArmUnitId);
    SetConnected(ok);
    return ok ? 1 : LiqHndlrConnectFailed;
}

// The old racks are freed while the robot they point at still exists. The replacement racks start
// empty on the new robot.
void TGX274LiqHndlr::SetInstr(std::unique_ptr<TGX274_Kt_Instr> Instr) {
    if (!Instr)
        throw EAssertionFailed("The liquid handler needs a robot");
    FRacks.reset();
    FInstrDrvr = std::move(Instr);
    FRacks = std::make_unique<TGX274Racks>(FInstrDrvr.get());
}

// GetRack runs first, so a bad Position raises its range error before the type code is checked.
void TGX274LiqHndlr::SetRack(std::int32_t RackType, std::int32_t Position) {
    const TCustomRack* present = FRacks->GetRack(Position);  // ERangeError outside 1..5
    if (RackType < 0 || RackType >= std::int32_t(FSupportedRacks.size()))
        throw Exception("Unimplemented tray type");
    // No change when the type matches. A position holding a "343" and asked for type 1 returns
    // here, and so does an empty position asked for type 0.
    if (present ? RackTypeCode(present) == RackType : RackType == 0)
        return;
    if (RackType == 0) {
        FRacks->DeleteRack(Position);
        return;
    }
    // The rack learns its bed position before the racks take ownership of it.
    std::unique_ptr<TCustomRack> rack = CreateRackOfType(RackType, FInstrDrvr.get());
    rack->Initiate(Position);
    FRacks->SetRack(std::move(rack), Position);
}

// The rack turns Row into arm coordinates and drives the move.
bool TGX274LiqHndlr::MoveTo(std::int32_t RackIndex, std::int32_t Row, bool KeepProbesUp, std::stop_token Stop) {
    TCustomRack* rack = FRacks->GetRack(RackIndex);
    if (!rack) {
        FCurrentRack = LiqHndlrPosUnknown;
        FCurrentRow = LiqHndlrPosUnknown;
        return false;
    }
    const bool ok = rack->MoveToRow(Row, KeepProbesUp, Stop);
    // Recorded also after a failed move: the probe was sent there and may be on its way.
    FCurrentRack = RackIndex;
    FCurrentRow = Row;
    return ok;
}

// Recorded as the calibration position whether or not the move succeeded.
bool TGX274LiqHndlr::MoveToCalibPos(double Z, std::stop_token Stop) {
    const bool ok = FInstrDrvr->MoveToCalibPos(Z, Stop);
    FCurrentRack = LiqHndlrPosCalib;
    FCurrentRow = LiqHndlrPosCalib;
    return ok;
}

// Recorded as home whether or not the move succeeded.
bool TGX274LiqHndlr::GoHome(std::stop_token Stop) {
    const bool ok = FInstrDrvr->GoToHome(Stop);
    FCurrentRack = LiqHndlrPosHome;
    FCurrentRow = LiqHndlrPosHome;
    return ok;
}

// No checks here. RinseStationUsable treats a zero or negative coordinate as not placed.
void TGX274LiqHndlr::SetRinsePos(double X, double Y, double Z) {
    FRinseStationX = X;
    FRinseStationY = Y;
    FRinseStationZ = Z;
}

void TGX274LiqHndlr::SetSensorCupPosition(double X, double Y, double Z) {
    FCupX = X;
    FCupY = Y;
    FCupZ = Z;
}

bool TGX274LiqHndlr::RinseDefined() const { return RinseTarget() != TRinseTarget::rtNone; }

bool TGX274LiqHndlr::RinseStationUsable() const {
    return FRinseStationInstalled && FRinseStationX > 0 && FRinseStationY > 0 && FRinseStationZ > 0;
}

// The row must lie in 1..RowCount of the rack at that position.
bool TGX274LiqHndlr::RinseVialDefined() const {
    // A rinse rack beyond the bed holds no rack: not defined, rather than a range error.
    if (FRinseRack <= 0 || FRinseRack > MaxRackCount)
        return false;
    const TCustomRack* rack = FRacks->GetRack(FRinseRack);
    return rack && FRinseRow > 0 && FRinseRow <= rack->RowCount();
}

// The vial wins when both are defined. GotoRinse below tries the station first.
TGX274LiqHndlr::TRinseTarget TGX274LiqHndlr::RinseTarget() const {
    if (RinseVialDefined())
        return TRinseTarget::rtVial;
    return RinseStationUsable() ? TRinseTarget::rtStation : TRinseTarget::rtNone;
}

bool TGX274LiqHndlr::MoveToStation(std::stop_token Stop) {
    const bool ok = FInstrDrvr->MoveTo(FRinseStationX, FRinseStationY, FRinseStationZ, false, Stop);
    FCurrentRack = LiqHndlrPosRinseStation;
    FCurrentRow = LiqHndlrPosRinseStation;
    return ok;
}

// The station when it is fitted and placed (its own pump rinses there), else the rinse vial.
bool TGX274LiqHndlr::GotoRinse(std::stop_token Stop) {
    if (RinseStationUsable())
        return MoveToStation(Stop);
    if (RinseVialDefined())
        return MoveTo(FRinseRack, FRinseRow, false, Stop);
    return false;
}

// The move's result is not checked. The rinse pump speed is sent only when a station is fitted,
// even if the probe went to the vial.
void TGX274LiqHndlr::StartRinse(std::int32_t RinseSpeed, std::stop_token Stop) {
    GotoRinse(Stop);
    if (FRinseStationInstalled)
        FInstrDrvr->SetRinsePumpSpeed(RinseSpeed, Stop);
}

void TGX274LiqHndlr::StopRinse(std::stop_token Stop) {
    if (FRinseStationInstalled)
        FInstrDrvr->SetRinsePumpSpeed(0, Stop);
}

bool TGX274LiqHndlr::GoToSensorCup(std::stop_token Stop) {
    return FInstrDrvr->MoveTo(FCupX, FCupY, FCupZ, false, Stop);
}

bool TGX274LiqHndlr::InitPump(std::stop_token Stop) { return FInstrDrvr->InitPump(Stop); }

bool TGX274LiqHndlr::Aspirate(std::int32_t Rack, std::int32_t Row, std::int32_t VolumeInUL, double SpeedInMLPerMin,
                              std::stop_token Stop) {
    return MoveTo(Rack, Row, false, Stop) && FInstrDrvr->PumpAspirate(VolumeInUL, SpeedInMLPerMin, Stop);
}

// Four portions, so that each drop is shaken off the probe by the 1 mm lift before the next.
bool TGX274LiqHndlr::DispenseInCup(std::int32_t DispVolInUL, double SpeedInMLPerMin, std::stop_token Stop) {
    // Example: 10 µl gives a portion of 2, so the portions are 2, 2, 2 and 4. The last portion
    // takes the remainder so the total stays 10.
    if (!GoToSensorCup(Stop))
        return false;
    const std::int32_t portion = DispVolInUL / 4;
    for (int i = 0; i < 4; ++i) {
        const std::int32_t volume = i < 3 ? portion : DispVolInUL - 3 * portion;
        // A failed portion ends it: what follows would hide the failure.
        if (!FInstrDrvr->PumpDispense(volume, SpeedInMLPerMin, Stop))
            return false;
        // Direct keeps the probe from being raised fully. The 1 mm is added to the driver's stored
        // Z, and the result of this lift is not checked.
        FInstrDrvr->MoveTo(FInstrDrvr->X(), FInstrDrvr->Y(), FInstrDrvr->Z() + 1, true, Stop);
    }
    return true;
}

// Each step runs only when the one before succeeded: move to rinse, fill from the reservoir, push
// the same volume out at the rinse, then lift the probe.
bool TGX274LiqHndlr::FlushPump(std::int32_t VolumeInUL, double SpeedInMLPerMin, std::stop_token Stop) {
    return GotoRinse(Stop) && FInstrDrvr->DrawFromReservoir(VolumeInUL, SpeedInMLPerMin, Stop) &&
           FInstrDrvr->PumpDispense(VolumeInUL, SpeedInMLPerMin, Stop) && FInstrDrvr->LiftProbe(Stop);
}

void TGX274LiqHndlr::GetOffsets(double& X, double& Y, double& Z, std::stop_token Stop) {
    FInstrDrvr->GetOffsets(X, Y, Z, Stop);
}

void TGX274LiqHndlr::SetOffsets(double X, double Y, double Z, std::stop_token Stop) {
    FInstrDrvr->SetOffsets(X, Y, Z, Stop);
}

void TGX274LiqHndlr::ClearCalcVols() { FRacks->ClearCalcVols(); }

// Rack or row numbers of zero or below are rejected before the racks are asked, so they raise no
// range error.
std::string TGX274LiqHndlr::ShortSampleName(std::int32_t ARack, std::int32_t ARow, bool AddRackRow) const {
    if (ARack <= 0 || ARow <= 0)
        return "INVALID SAMPLE";
    const TCustomRack* rack = FRacks->GetRack(ARack);  // ERangeError above 5
    if (!rack || ARow > rack->RowCount())
        return "INVALID SAMPLE";
    const std::string name = rack->SampleName(ARow);
    if (name.empty())
        return fmt::format("(Rack {}, Row {})", ARack, ARow);
    return AddRackRow ? fmt::format("{} ({}:{})", name, ARack, ARow) : name;
}

std::string TGX274LiqHndlr::DisplaySampleName(std::int32_t ARack, std::int32_t ARow) const {
    return ShortSampleName(ARack, ARow, true);
}

std::string TGX274LiqHndlr::GetProbeTypeName(std::int32_t Index) {
    if (!InTable(Index, ProbeTable.size()))
        throw Exception(fmt::format("Unimplemented probe index ({})", Index));
    return ProbeTable[std::size_t(Index)].Name;
}

// The table volume in µl divided by 1000 gives ml.
double TGX274LiqHndlr::GetProbeVol(std::int32_t Index) {
    if (!InTable(Index, ProbeTable.size()))
        throw Exception("Unimplemented probe type");
    return ProbeTable[std::size_t(Index)].VolumeUL / 1000;
}

std::string TGX274LiqHndlr::GetModuleTypeName(std::int32_t Index) {
    if (!InTable(Index, ModuleTable.size()))
        throw Exception(fmt::format("Unimplemented module index ({})", Index));
    return ModuleTable[std::size_t(Index)].Name;
}

double TGX274LiqHndlr::GetModuleInletVol(std::int32_t Index) {
    if (!InTable(Index, ModuleTable.size()))
        throw Exception(fmt::format("Unimplemented module index ({})", Index));
    return ModuleTable[std::size_t(Index)].InletUL / 1000;
}

double TGX274LiqHndlr::GetModuleCellVol(std::int32_t Index) {
    if (!InTable(Index, ModuleTable.size()))
        throw Exception(fmt::format("Unimplemented module index ({})", Index));
    return ModuleTable[std::size_t(Index)].CellUL / 1000;
}

// The tube's share is π·d²/4·length, divided by 1000 to match the ml table volumes. Example: d 1
// and length 1000 give 0.785398. Module 0's inlet (0.114088) and probe 0 (0.210) bring the total
// to 1.109486, which rounds to 1.109. Either table lookup raises its text for an index outside its
// table.
double TGX274LiqHndlr::CalcTubingVol(double TubeDiameter, double TubeLength, std::int32_t ModuleType,
                                     std::int32_t ProbeType) {
    const double tube = TubeDiameter * TubeDiameter / 4 * std::numbers::pi * TubeLength / 1000;
    const double total = tube + GetModuleInletVol(ModuleType) + GetProbeVol(ProbeType);
    // Round is applied at thousandths, so ties go to the even value.
    return double(Round(total * 1000)) / 1000;
}

} // namespace pellion
