#pragma once
// The sample racks on the bed of the GX-274 robot: up to five positions, each empty or holding
// a "343" (20 vials in two staggered columns) or a "345" (11 larger vials). A rack turns a row
// into a robot position, keeps a sample name and a required volume per row, and writes itself
// into the liquid-handler settings stream (blocks 3202, 3200, 3201).
// Not thread-safe: the liquid handler's owner guards them.

#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace pellion {

class TCustomGilsonRobot;

constexpr std::int16_t RacksBID = 3202;
constexpr std::int16_t RackHeaderBID = 3200;
constexpr std::int16_t RackDataBID = 3201;

class TCustomRack {
public:
    // The robot is not owned; it outlives its racks.
    explicit TCustomRack(TCustomGilsonRobot* LiqHandler);
    virtual ~TCustomRack() = default;
    TCustomRack(const TCustomRack&) = delete;
    TCustomRack& operator=(const TCustomRack&) = delete;

    std::int32_t RowCount() const { return FRowCount; }
    std::int32_t RackBasePos() const { return FRackBasePos; }
    std::int32_t VialBottomElevation() const { return FVialBottomElevation; }
    void SetVialBottomElevation(std::int32_t Value) { FVialBottomElevation = Value; }
    std::string Name() const { return GetName(); }

    // As stored: a read keeps the stored count, which may differ from RowCount().
    const TStringArray& Samples() const { return FSamples; }
    // Row 1 and up; a row beyond the list is unnamed, and naming it extends the list.
    // A row below 1 raises ERangeError.
    std::string SampleName(std::int32_t Row) const;
    void SetSampleName(std::int32_t Row, const std::string& Name);

    // The robot position of a row (1..RowCount, else ERangeError).
    void RowPosition(std::int32_t Row, double& X, double& Y) const;
    double VialBottomZ() const { return FZ0 + FVialBottomElevation; }

    // 0..3
    virtual void CreateSampleList();
    virtual std::string GetName() const = 0;
    virtual void Initiate(std::int32_t ARackBasePos);
    virtual void AddDefaultVialElevationStrs(TStringArray& AList) const = 0;

    bool MoveToRow(std::int32_t Row, bool KeepProbesUp, std::stop_token Stop = {});
    double GetCalcVol(std::int32_t Index) const;  // of row Index + 1; ERangeError outside
    void SetCalcVol(std::int32_t Index, double Value);
    void ClearCalcVols();
    void ClearSampleNames();

    void SaveToStream(TStream& Stream) const;
    void SaveHeaderToStream(TStream& Stream) const;
    void SaveDataToStream(TStream& Stream) const;
    void ReadFromStream(TStream& Stream);
    std::int32_t ReadHeaderFromStream(TStream& Stream);
    // Whole or nothing: on an error the rack is as it was.
    void ReadDataFromStream(TStream& Stream);

protected:
    double FX0 = 0, FY0 = 0, FZ0 = 0;
    double FXOffsetEven = 0, FXOffsetOdd = 0;
    double FRowPitch = 0;
    std::int32_t FRowCount = 0;
    std::int32_t FRackBasePos = 0;
    std::int32_t FVialBottomElevation = 5;
    TCustomGilsonRobot* FLiqHandler;
    TStringArray FSamples;
    TDoubleArray FCalcVols;
};

class TGX274_343 : public TCustomRack {
public:
    explicit TGX274_343(TCustomGilsonRobot* LiqHandler);
    std::string GetName() const override { return "343"; }
    void Initiate(std::int32_t ARackBasePos) override;
    void AddDefaultVialElevationStrs(TStringArray& AList) const override;
};

class TGX274_345 : public TCustomRack {
public:
    explicit TGX274_345(TCustomGilsonRobot* LiqHandler);
    std::string GetName() const override { return "345"; }
    void Initiate(std::int32_t ARackBasePos) override;
    void AddDefaultVialElevationStrs(TStringArray& AList) const override;
};

// 1 for a 343, 2 for a 345, 0 for none.
std::int32_t RackTypeCode(const TCustomRack* Rack);
// Null for 0; otherwise a code other than 1 and 2 raises "<TypeCode> is an unimplemented tray".
std::unique_ptr<TCustomRack> CreateRackOfType(std::int32_t TypeCode, TCustomGilsonRobot* LiqHandler);

class TGX274Racks {
public:
    static constexpr std::int32_t MaxRackCount = 5;

    explicit TGX274Racks(TCustomGilsonRobot* LiquidHandler);

    // Positions 1..5, else ERangeError. GetRack is null for an empty position.
    TCustomRack* GetRack(std::int32_t Index) const;
    // Takes the rack; the one it replaces is freed.
    void SetRack(std::unique_ptr<TCustomRack> Rack, std::int32_t Position);
    void DeleteRack(std::int32_t Position);
    void ClearCalcVols();
    void ClearSampleNames();

    void SaveToStream(TStream& Stream) const;
    // Position by position; an error stops the read, the positions before keep their new racks.
    void ReadFromStream(TStream& Stream);

private:
    static std::size_t Slot(std::int32_t Position);

    TCustomGilsonRobot* FLiqHandler;
    std::array<std::unique_ptr<TCustomRack>, MaxRackCount> FRacks;
};

} // namespace pellion
