#pragma once
// A whole measurement resampled on a regular time grid and written as an analysis-program file
// (".sxd"): a time column, an F and a D column per resonance with points, and the temperatures
// when chosen, each condensed onto the grid; then the measurement's notes.
// Not thread-safe: the caller holds the container lock; the series' values are copied under
// their own attribute lock, so an acquisition may go on appending meanwhile.

#include "acquisition/core/series/UCondenseXYSeries.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>

namespace pellion {

class TAcqDataContainer;
class TFastVtSeries;

// The longest grid a condensed file may have: about four months at the condense window's
// smallest step of 0.1 s. Each column of that many rows takes 800 MB while it is made.
constexpr std::int32_t MaxCondensedRowCount = 100000000;

class TCondenseAcqDataToSorvexFile : public TCondenseXYSeries {
public:
    TCondenseAcqDataToSorvexFile() = default;

    // The whole file through the safe save: a failure raises and leaves a previous file as it
    // was. ERangeError for a time step of 0 or less, or a grid longer than
    // MaxCondensedRowCount; EAssertionFailed (the resampling's) for data that need a grid of
    // fewer than four points.
    void CondenseAcqDataContainerToSorvexFile(const std::string& FileName);
    // 10 bytes per row and column; 0 without a container. 64 bits: a week at 0.1 s and 60
    // columns passes 2^31 bytes.
    std::int64_t EstimatedCondensedSize();
    // The rows of the grid (which holds one more value, one step before the start) up to the
    // last point of a resonance or of the chosen actual temperature; 0 without a container or
    // without points. ERangeError for a time step of 0 or less or a row count outside 32 bits,
    // EInvalidOp for a damaged (not a number) time.
    std::int32_t GetNewTimeCount();

    // ---- Properties
    double NewTimeStep() const { return FNewTimeStep; }  // seconds
    void SetNewTimeStep(double Value) { FNewTimeStep = Value; }
    TAcqDataContainer* AcqDataContainer() const { return FAcqDataContnr; }
    void SetAcqDataContainer(TAcqDataContainer* Value) { FAcqDataContnr = Value; }  // not owned
    // Diagnostic dumps of each resonance's condensing: "NewXs.bin", "OldXs.bin", "OldYs.bin",
    // "NewYs.bin" in the user data folder.
    bool WriteToDebugFile() const { return FWriteToDebugFile; }
    void SetWriteToDebugFile(bool Value) { FWriteToDebugFile = Value; }
    bool CondenseActTemperature() const { return FCondenseActTemperature; }
    void SetCondenseActTemperature(bool Value) { FCondenseActTemperature = Value; }
    bool CondenseSetTemperature() const { return FCondenseSetTemperature; }
    void SetCondenseSetTemperature(bool Value) { FCondenseSetTemperature = Value; }

private:
    // 1 (time) + 2 per resonance with points + the chosen temperatures; 0 when only the time
    // column would be left.
    std::int32_t ColumnCount() const;
    // The latest time of any point that is condensed; false when there is none.
    bool LastPointTime(TDateTime& Last) const;
    void WriteColumns(std::int32_t RowCount, TStream& Stream);
    void WriteResonanceColumns(TStream& Stream);
    void WriteTemperatureColumn(const std::string& Name, TFastVtSeries& Series, TStream& Stream);
    // FOldXValues (seconds since the start) and FOldYValues onto the grid, into FNewYValues.
    void CondenseOntoGrid(bool DumpArrays);
    // Old times in TDateTime to seconds since the start, in place.
    void OldTimesToSeconds();

    double FNewTimeStep = 10.0;
    bool FCondenseActTemperature = false;
    bool FCondenseSetTemperature = false;
    TDateTime FNewTimeOffset = 0;
    double FNewTimeScale = 86400.0;
    TDoubleArray FNewXValues;  // the grid, seconds since FNewTimeOffset
    TDoubleArray FNewYValues;
    TDoubleArray FOldXValues;
    TDoubleArray FOldYValues;
    TAcqDataContainer* FAcqDataContnr = nullptr;  // not owned
    bool FWriteToDebugFile = false;
};

} // namespace pellion
