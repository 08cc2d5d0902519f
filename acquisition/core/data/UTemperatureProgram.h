#pragma once
// A temperature program: steps that each start at a set temperature and ramp linearly to the
// next step's temperature over the step's duration; after the last step the program holds the
// last temperature or loops back to a chosen step. Kept in ".plt" files, as a registry value,
// and copied between containers as block 2070.
// Not thread-safe: the owner (the data container) serialises editing and evaluation.

#include "acquisition/core/series/UTemperatureRamp.h"
#include "common/UCmnUtil.h"           // THighPerformanceStopWatch
#include "common/UStreams.h"           // TStream
#include "rtl/UCmnTypes.h"             // TDoubleArray, TDateTime, ERangeError, EAssertionFailed

#include <cstdint>
#include <string>

namespace pellion {

class TTemperatureProgram {
public:
    TTemperatureProgram();
    TTemperatureProgram(const TTemperatureProgram&) = delete;
    TTemperatureProgram& operator=(const TTemperatureProgram&) = delete;

    // Properties: X() reads, SetX() writes. Only the first RowCount() entries of the arrays count.
    bool UseLoop() const { return FUseLoop; }
    void SetUseLoop(bool Value) { FUseLoop = Value; }
    std::int32_t LoopStart() const { return FLoopStart; }
    void SetLoopStart(std::int32_t Value) { FLoopStart = Value; }
    std::int32_t RowCount() const { return FRowCount; }
    const TDoubleArray& Temperatures() const { return FTemperatures; }   // degrees Celsius
    const TDoubleArray& Times() const { return FTimes; }                 // minutes
    std::int32_t CurrentExecutionRow() const { return FCurrentExecutionRow; }
    double CurrentExecutionRowStartTime() const { return FCurrentExecutionRowStartTime; }
    const TTemperatureRamp& CurrentRamp() const { return FCurrentRamp; }

    // No rows, no loop, loop start 1; an execution starts again at row 0.
    void Clear();
    void AddRow(double Temperature, double Time);
    // RowIndex 0..RowCount(); DeleteRow 0..RowCount()-1; SetRow overwrites a row in place.
    // Any other index raises ERangeError and changes nothing.
    void InsertRow(std::int32_t RowIndex, double Temperature, double Time);
    void DeleteRow(std::int32_t RowIndex);
    void SetRow(std::int32_t RowIndex, double Temperature, double Time);

    // Block 2070. Reading takes the program over only when the whole block was read; a damaged
    // block (a temperature or step time that is not a number or beyond any real program among
    // them) raises EFileParserException, a cut one EReadError, and leaves the program as it was.
    void WriteDataToStream(TStream& Stream) const;
    void ReadDataFromStream(TStream& Stream);

    // ".plt": the program file header, then block 2070. Saving replaces the file only when
    // the whole file was written; a bad file raises and leaves the program as it was.
    void SaveToFile(const std::string& FileName) const;
    void ReadFromFile(const std::string& FileName);

    // The binary value "TemperatureProgram" of Section under the current user's key Path.
    // Reading answers false, changing nothing, when the value is missing or empty.
    void SaveToRegistry(const std::string& Path, const std::string& Section) const;
    bool ReadFromRegistry(const std::string& Path, const std::string& Section);

    void CopyAllAcqSettings(const TTemperatureProgram& FromTempProgram);

    // Keeps a reference to the acquisition clock, which must outlive the execution.
    void StartProgram(const THighPerformanceStopWatch& HighPerformanceStopWatch);
    void StartProgram(const THighPerformanceStopWatch&&) = delete;
    // The set temperature at the clock's current time, or at ExeTime; updates the current row
    // and ramp. Before StartProgram, or for a time before the clock's start, EAssertionFailed.
    // Never a value that is not finite: a slope beyond doubles holds the row's start, and a row
    // without a temperature raises ERangeError.
    double GetProgramTemperature();
    double GetProgramTemperature(TDateTime ExeTime);

private:
    struct TPosition {
        std::int32_t Row;
        double StartTime;   // minutes since the clock's start
        bool Held;          // the advance stopped because the rows ahead take no time
    };

    void MakeRoom();
    void ReadBlock(TStream& Stream);
    void TakeOver(TTemperatureProgram& Source);
    void CheckRowIndex(std::int32_t RowIndex, std::int32_t Limit) const;
    double TimeOf(std::int32_t Row) const;
    double TemperatureOf(std::int32_t Row) const;
    std::int32_t CheckedLoopStart() const;
    std::int32_t NextRow(std::int32_t Row) const;
    TPosition Advance(double Minutes) const;

    TDoubleArray FTemperatures;
    TDoubleArray FTimes;
    bool FUseLoop = false;
    std::int32_t FLoopStart = 1;
    std::int32_t FRowCount = 0;
    std::int32_t FCapacity = 0;
    std::int32_t FCapacityIncrement = 10;
    const THighPerformanceStopWatch* FHighPerformanceStopWatch = nullptr;   // not owned
    std::int32_t FCurrentExecutionRow = 0;
    double FCurrentExecutionRowStartTime = 0;
    TTemperatureRamp FCurrentRamp;
};

} // namespace pellion
