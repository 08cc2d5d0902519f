/*
 * Models the GX-274 bed's sample racks and writes them into, and reads them back from, the
 * liquid-handler settings stream. TCustomRack holds the row geometry, sample names and per-row
 * calculated volumes; its two subclasses fill in the numbers for their rack model and set the
 * origin from the bed position. RackTypeCode and CreateRackOfType map a rack to and from the code
 * stored before it. TGX274Racks owns five slots and writes each as its code, followed by the
 * rack's header and data blocks when the slot holds one; it reads them back in the same order.
 */
#include "fluidics/UGilsonRacks.h"

#include "common/UFileStreamParser.h"
#include "fluidics/UGilsonInstrDrvr.h"

#include <fmt/format.h>

namespace pellion {

namespace {

constexpr std::int32_t Rack343Code = 1;
constexpr std::int32_t Rack345Code = 2;
constexpr std::uint16_t RacksVersion = 0;
constexpr std::uint16_t RackHeaderVersion = 0;
// ReadDataFromStream picks ReadWideStr for version 1 and up, ReadAnsiStr for version 0.
constexpr std::uint16_t RackDataVersion = 1;  // 0: single-byte names
constexpr double BedPitchMm = 81;             // between rack positions, in X
// The least a stored name takes: its tag and its count.
constexpr std::int64_t MinNameBytes = 2 + 4;

} // namespace

// ---- TCustomRack ----

TCustomRack::TCustomRack(TCustomGilsonRobot* LiqHandler) : FLiqHandler(LiqHandler) {}

// A row past the stored list gives an empty name instead of an error: on a 20-name list, row 25
// returns "".
std::string TCustomRack::SampleName(std::int32_t Row) const {
    if (Row < 1)
        throw ERangeError();
    return std::size_t(Row) <= FSamples.size() ? FSamples[std::size_t(Row) - 1] : std::string();
}

// Naming row 25 on a 20-name list grows it to 25 entries; rows 21 to 24 stay empty.
void TCustomRack::SetSampleName(std::int32_t Row, const std::string& Name) {
    if (Row < 1)
        throw ERangeError();
    if (std::size_t(Row) > FSamples.size())
        FSamples.resize(std::size_t(Row));
    FSamples[std::size_t(Row) - 1] = Name;
}

// Odd and even rows take different X offsets (the staggered columns). A 343 at position 2 has X0 =
// 81, so row 3 gives X = 81 + 1 = 82 and Y = 65 + 2 * 11.1 = 87.2.
void TCustomRack::RowPosition(std::int32_t Row, double& X, double& Y) const {
    if (Row < 1 || Row > FRowCount)
        throw ERangeError();
    X = FX0 + (Row % 2 != 0 ? FXOffsetOdd : FXOffsetEven);
    Y = FY0 + (Row - 1) * FRowPitch;
}

void TCustomRack::CreateSampleList() { FSamples.assign(std::size_t(FRowCount), std::string()); }

// This empties every sample name, so a caller that wants to keep names must set them after
// Initiate.
void TCustomRack::Initiate(std::int32_t ARackBasePos) {
    CreateSampleList();
    FRackBasePos = ARackBasePos;
}

// RowPosition runs before the robot check, so a bad row raises even when there is no robot; with
// no robot the move returns false.
bool TCustomRack::MoveToRow(std::int32_t Row, bool KeepProbesUp, std::stop_token Stop) {
    double x = 0, y = 0;
    RowPosition(Row, x, y);
    if (!FLiqHandler)
        return false;
    // On a 343 the vial bottom is FZ0 + elevation = 65 + 100 = 165.
    const double z = KeepProbesUp ? FLiqHandler->Z_Max() : VialBottomZ();
    return FLiqHandler->MoveTo(x, y, z, false, Stop);
}

// Index is zero-based, and the list has RowCount entries only after ClearCalcVols has run, which
// both constructors call.
double TCustomRack::GetCalcVol(std::int32_t Index) const {
    CheckListIndex(Index, FCalcVols.size());
    return FCalcVols[std::size_t(Index)];
}

void TCustomRack::SetCalcVol(std::int32_t Index, double Value) {
    CheckListIndex(Index, FCalcVols.size());
    FCalcVols[std::size_t(Index)] = Value;
}

void TCustomRack::ClearCalcVols() { FCalcVols.assign(std::size_t(FRowCount), 0.0); }

void TCustomRack::ClearSampleNames() {
    for (std::string& name : FSamples)
        name.clear();
}

// ReadFromStream reads these two blocks in this same order.
void TCustomRack::SaveToStream(TStream& Stream) const {
    SaveHeaderToStream(Stream);
    SaveDataToStream(Stream);
}

void TCustomRack::SaveHeaderToStream(TStream& Stream) const {
    WriteBlockHeader(RackHeaderBID, RackHeaderVersion, Stream);
    WriteInt32(RackTypeCode(this), Stream);
}

void TCustomRack::SaveDataToStream(TStream& Stream) const {
    WriteBlockHeader(RackDataBID, RackDataVersion, Stream);
    WriteInt32(FRackBasePos, Stream);
    WriteInt32(FVialBottomElevation, Stream);
    // The count is the list's length, which SetSampleName can push past RowCount.
    WriteInt32(std::int32_t(FSamples.size()), Stream);
    for (const std::string& name : FSamples)
        WriteWideStr(name, Stream);
}

void TCustomRack::ReadFromStream(TStream& Stream) {
    ReadHeaderFromStream(Stream);
    ReadDataFromStream(Stream);
}

// The type code is returned but ReadFromStream drops it: the rack's class was already chosen from
// the code its slot stored.
std::int32_t TCustomRack::ReadHeaderFromStream(TStream& Stream) {
    ReadBlockHeader(RackHeaderBID, RackHeaderVersion, Stream);
    return ReadInt32(Stream);
}

void TCustomRack::ReadDataFromStream(TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(RackDataBID, RackDataVersion, Stream);
    const std::int32_t basePos = ReadInt32(Stream);
    const std::int32_t elevation = ReadInt32(Stream);
    if (basePos < 1 || basePos > TGX274Racks::MaxRackCount)
        throw EFileParserException(fmt::format("Rack position {} out of range when parsing stream", basePos));
    const std::int32_t count = ReadInt32(Stream);
    // Each name takes at least 6 bytes, so 60 bytes left allow at most 10. This also keeps reserve
    // from taking a huge count.
    if (count < 0 || count > Stream.BytesLeft() / MinNameBytes)
        throw EFileParserException(fmt::format("Sample name count {} out of range when parsing stream", count));
    TStringArray names;
    names.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i)
        names.push_back(version >= 1 ? ReadWideStr(Stream) : ReadAnsiStr(Stream));

    // Nothing is assigned until every name has been read. Initiate clears the names, so the read
    // list is moved in after it.
    FVialBottomElevation = elevation;
    Initiate(basePos);
    FSamples = std::move(names);
}

// ---- The two models ----

TGX274_343::TGX274_343(TCustomGilsonRobot* LiqHandler) : TCustomRack(LiqHandler) {
    FRowCount = 20;
    FRowPitch = 11.1;
    FXOffsetEven = 9.0;
    FXOffsetOdd = 1.0;
    FVialBottomElevation = 100;
    // Called after FRowCount is set, so the volume list gets 20 entries.
    ClearCalcVols();
}

void TGX274_343::Initiate(std::int32_t ARackBasePos) {
    TCustomRack::Initiate(ARackBasePos);
    // Each bed position moves the origin 81 mm in X: position 3 gives X0 = 162.
    FX0 = (ARackBasePos - 1) * BedPitchMm;
    FY0 = 65.0;
    FZ0 = 65.0;
}

void TGX274_343::AddDefaultVialElevationStrs(TStringArray& AList) const {
    AList.push_back("1 (13x100 glass vials)");
    AList.push_back("62 (1.5 ml microtubes in 13x100 glass vials)");
}

TGX274_345::TGX274_345(TCustomGilsonRobot* LiqHandler) : TCustomRack(LiqHandler) {
    FRowCount = 11;
    FRowPitch = 20.0;
    FXOffsetEven = 5.0;
    FXOffsetOdd = 5.0;
    FVialBottomElevation = 150;
    ClearCalcVols();
}

void TGX274_345::Initiate(std::int32_t ARackBasePos) {
    TCustomRack::Initiate(ARackBasePos);
    FX0 = (ARackBasePos - 1) * BedPitchMm;
    FY0 = 72.0;
    FZ0 = 15.0;
}

void TGX274_345::AddDefaultVialElevationStrs(TStringArray& AList) const { AList.push_back("2 (16x150 glass vials)"); }

// A null rack gives 0, because dynamic_cast of a null pointer yields null.
std::int32_t RackTypeCode(const TCustomRack* Rack) {
    if (dynamic_cast<const TGX274_343*>(Rack))
        return Rack343Code;
    if (dynamic_cast<const TGX274_345*>(Rack))
        return Rack345Code;
    return 0;
}

// Code 0 gives null, which stands for an empty slot.
std::unique_ptr<TCustomRack> CreateRackOfType(std::int32_t TypeCode, TCustomGilsonRobot* LiqHandler) {
    switch (TypeCode) {
    case 0:
        return nullptr;
    case Rack343Code:
        return std::make_unique<TGX274_343>(LiqHandler);
    case Rack345Code:
        return std::make_unique<TGX274_345>(LiqHandler);
    default:
        throw Exception(fmt::format("{} is an unimplemented tray", TypeCode));
    }
}

// ---- TGX274Racks ----

TGX274Racks::TGX274Racks(TCustomGilsonRobot* LiquidHandler) : FLiqHandler(LiquidHandler) {}

// Maps positions 1..5 to array slots 0..4.
std::size_t TGX274Racks::Slot(std::int32_t Position) {
    if (Position < 1 || Position > MaxRackCount)
        throw ERangeError();
    return std::size_t(Position - 1);
}

TCustomRack* TGX274Racks::GetRack(std::int32_t Index) const { return FRacks[Slot(Index)].get(); }

void TGX274Racks::SetRack(std::unique_ptr<TCustomRack> Rack, std::int32_t Position) {
    FRacks[Slot(Position)] = std::move(Rack);
}

void TGX274Racks::DeleteRack(std::int32_t Position) { FRacks[Slot(Position)].reset(); }

void TGX274Racks::ClearCalcVols() {
    for (const auto& rack : FRacks)
        if (rack)
            rack->ClearCalcVols();
}

void TGX274Racks::ClearSampleNames() {
    for (const auto& rack : FRacks)
        if (rack)
            rack->ClearSampleNames();
}

// Every slot writes its code; an empty slot writes 0 and nothing more.
void TGX274Racks::SaveToStream(TStream& Stream) const {
    WriteBlockHeader(RacksBID, RacksVersion, Stream);
    for (const auto& rack : FRacks) {
        WriteInt32(RackTypeCode(rack.get()), Stream);
        if (rack)
            rack->SaveToStream(Stream);
    }
}

void TGX274Racks::ReadFromStream(TStream& Stream) {
    ReadBlockHeader(RacksBID, RacksVersion, Stream);
    for (auto& slot : FRacks) {
        // The slot is emptied before its rack is read, so if the read fails here this position is
        // left empty, while the later ones keep their old racks.
        slot.reset();
        std::unique_ptr<TCustomRack> rack = CreateRackOfType(ReadInt32(Stream), FLiqHandler);
        if (rack) {
            rack->ReadFromStream(Stream);
            slot = std::move(rack);
        }
    }
}

} // namespace pellion
