#include "acquisition/core/data/UTemperatureProgram.h"

#include "acquisition/core/UVtTypes.h"
#include "common/UFileStreamParser.h"
#include "platform/Registry.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace pellion {

namespace {

constexpr std::int16_t TemperatureProgramBID = 2070;
constexpr std::uint16_t TemperatureProgramVersion = 0;
constexpr const char* RegistryValueName = "TemperatureProgram";
constexpr double MinutesPerDay = 1440;

// Each row takes eight bytes in each of the two arrays, which carry six bytes of tag and count.
constexpr std::int64_t BytesPerRow = 16;
constexpr std::int64_t ArrayOverhead = 12;

// What a stored program may hold; anything else is damage. Temperatures lie between absolute
// zero and far above any chamber; a step lasts nothing or at least a few milliseconds (so that
// a rise over it stays a finite slope) and at most about nineteen years.
constexpr double MinStoredTemperature = -273.15;
constexpr double MaxStoredTemperature = 1000;
constexpr double MinStoredStepMinutes = 1e-4;
constexpr double MaxStoredStepMinutes = 1e7;

bool SoundTemperature(double Temperature) {
    return Temperature >= MinStoredTemperature && Temperature <= MaxStoredTemperature;  // false for NaN
}

bool SoundStepMinutes(double Minutes) {
    return Minutes == 0 || (Minutes >= MinStoredStepMinutes && Minutes <= MaxStoredStepMinutes);
}

std::string RegistryKey(const std::string& Path, const std::string& Section) {
    return "\\" + Path + (Section.empty() ? std::string() : "\\" + Section);
}

// The stored array may be shorter than the row count (its rows stay zero) or longer (the
// extra values do not count).
void ReadRowValues(TDoubleArray& Rows, std::int32_t RowCount, TStream& Stream) {
    TDoubleArray stored;
    ReadDoubleArray(stored, Stream);
    std::copy_n(stored.begin(), std::min<std::size_t>(stored.size(), std::size_t(RowCount)), Rows.begin());
}

// Moves Start forward by whole cycles of Period minutes while the row-by-row advance would
// surely pass them all: it passes a cycle from b when Minutes >= b + Reach, Reach being the
// furthest the cycle's rows get beyond its start. One cycle of margin is left for rounding.
double SkipWholeCycles(double Start, double Period, double Reach, double Minutes) {
    const double cycles = std::floor((Minutes - Start - Reach) / Period) - 1;
    if (!(cycles >= 1))
        return Start;
    const double skipped = Start + cycles * Period;
    return skipped > Start && skipped <= Minutes ? skipped : Start;
}

} // namespace

TTemperatureProgram::TTemperatureProgram() { Clear(); }

void TTemperatureProgram::Clear() {
    FTemperatures.clear();
    FTimes.clear();
    FRowCount = 0;
    FCapacity = 0;
    FUseLoop = false;
    FLoopStart = 1;
    // A row number of the previous program means nothing in this one.
    FCurrentExecutionRow = 0;
    FCurrentExecutionRowStartTime = 0;
}

void TTemperatureProgram::MakeRoom() {
    if (std::int64_t(FRowCount) + 1 < FCapacity)
        return;
    const std::int64_t capacity =
        std::max(std::int64_t(FCapacity) + FCapacityIncrement, std::int64_t(FRowCount) + FCapacityIncrement);
    if (capacity > std::numeric_limits<std::int32_t>::max())
        throw EIntOverflow();
    FTemperatures.resize(std::size_t(capacity), 0.0);
    FTimes.resize(std::size_t(capacity), 0.0);
    FCapacity = std::int32_t(capacity);
}

void TTemperatureProgram::CheckRowIndex(std::int32_t RowIndex, std::int32_t Limit) const {
    if (RowIndex < 0 || RowIndex > Limit)
        throw ERangeError("Row " + IntToStr(RowIndex) + " is outside the temperature program's rows 0.." +
                          IntToStr(Limit));
}

void TTemperatureProgram::AddRow(double Temperature, double Time) { InsertRow(FRowCount, Temperature, Time); }

void TTemperatureProgram::InsertRow(std::int32_t RowIndex, double Temperature, double Time) {
    CheckRowIndex(RowIndex, FRowCount);
    MakeRoom();
    std::copy_backward(FTemperatures.begin() + RowIndex, FTemperatures.begin() + FRowCount,
                       FTemperatures.begin() + FRowCount + 1);
    std::copy_backward(FTimes.begin() + RowIndex, FTimes.begin() + FRowCount, FTimes.begin() + FRowCount + 1);
    FTemperatures[std::size_t(RowIndex)] = Temperature;
    FTimes[std::size_t(RowIndex)] = Time;
    ++FRowCount;
}

void TTemperatureProgram::DeleteRow(std::int32_t RowIndex) {
    CheckRowIndex(RowIndex, FRowCount - 1);
    std::copy(FTemperatures.begin() + RowIndex + 1, FTemperatures.begin() + FRowCount,
              FTemperatures.begin() + RowIndex);
    std::copy(FTimes.begin() + RowIndex + 1, FTimes.begin() + FRowCount, FTimes.begin() + RowIndex);
    --FRowCount;
}

void TTemperatureProgram::SetRow(std::int32_t RowIndex, double Temperature, double Time) {
    CheckRowIndex(RowIndex, FRowCount - 1);
    FTemperatures[std::size_t(RowIndex)] = Temperature;
    FTimes[std::size_t(RowIndex)] = Time;
}

// ---- Block 2070

void TTemperatureProgram::WriteDataToStream(TStream& Stream) const {
    WriteBlockHeader(TemperatureProgramBID, TemperatureProgramVersion, Stream);
    WriteBool(FUseLoop, Stream);
    if (FUseLoop)
        WriteInt32(FLoopStart, Stream);
    WriteInt32(FRowCount, Stream);
    if (FRowCount > 0) {
        WriteDoubleArray(FTemperatures, 0, FRowCount - 1, Stream);
        WriteDoubleArray(FTimes, 0, FRowCount - 1, Stream);
    }
}

// Reads into this program, which is fresh: the caller takes it over only when all went well.
void TTemperatureProgram::ReadBlock(TStream& Stream) {
    ReadBlockHeader(TemperatureProgramBID, TemperatureProgramVersion, Stream);
    const std::uint8_t useLoop = ReadByte(Stream);
    if (useLoop > 1)
        throw EFileParserException("Temperature program has an invalid loop flag (" + IntToStr(useLoop) + ")");
    FUseLoop = useLoop == 1;
    if (FUseLoop)
        FLoopStart = ReadInt32(Stream);
    const std::int32_t rowCount = ReadInt32(Stream);
    if (rowCount < 0)
        throw EFileParserException("Temperature program has a negative row count (" + IntToStr(rowCount) + ")");
    if (rowCount == 0)
        return;
    // Checked before room is made: a garbled count must not size anything.
    if (BytesPerRow * rowCount + ArrayOverhead > Stream.BytesLeft())
        throw EReadError("Temperature program claims " + IntToStr(rowCount) + " rows, more than the " +
                                   IntToStr(Stream.BytesLeft()) + " bytes left can hold");
    FRowCount = rowCount;
    MakeRoom();
    ReadRowValues(FTemperatures, FRowCount, Stream);
    ReadRowValues(FTimes, FRowCount, Stream);
    for (std::int32_t row = 0; row < FRowCount; ++row)
        if (!SoundTemperature(FTemperatures[std::size_t(row)]) || !SoundStepMinutes(FTimes[std::size_t(row)]))
            throw EFileParserException("The temperature program is damaged: row " + IntToStr(row + 1) + " holds " +
                                       FloatToStr(FTemperatures[std::size_t(row)]) + " °C for " +
                                       FloatToStr(FTimes[std::size_t(row)]) + " minutes");
}

void TTemperatureProgram::TakeOver(TTemperatureProgram& Source) {
    Clear();
    std::swap(FTemperatures, Source.FTemperatures);
    std::swap(FTimes, Source.FTimes);
    FUseLoop = Source.FUseLoop;
    FLoopStart = Source.FLoopStart;
    FRowCount = Source.FRowCount;
    FCapacity = Source.FCapacity;
}

void TTemperatureProgram::ReadDataFromStream(TStream& Stream) {
    TTemperatureProgram fresh;
    fresh.ReadBlock(Stream);
    TakeOver(fresh);
}

// ---- Files, registry, copies

void TTemperatureProgram::SaveToFile(const std::string& FileName) const {
    std::unique_ptr<TDataFileStream> stream = CreateProgramFile(FileName);
    WriteDataToStream(*stream);
    stream->Commit();
}

void TTemperatureProgram::ReadFromFile(const std::string& FileName) {
    std::unique_ptr<TFileStream> stream = OpenProgramFile(FileName);
    ReadDataFromStream(*stream);
}

void TTemperatureProgram::SaveToRegistry(const std::string& Path, const std::string& Section) const {
    TMemoryStream stream;
    WriteDataToStream(stream);
    TRegistry registry;
    if (!registry.OpenKey(RegistryKey(Path, Section), true))
        throw ERegistryException("Failed to create the key " + RegistryKey(Path, Section));
    registry.WriteBinaryData(RegistryValueName, stream.Bytes());
    registry.CloseKey();
}

bool TTemperatureProgram::ReadFromRegistry(const std::string& Path, const std::string& Section) {
    TBytesArray bytes;
    {
        TRegistry registry;
        if (!registry.OpenKeyReadOnly(RegistryKey(Path, Section)) || !registry.ValueExists(RegistryValueName))
            return false;
        bytes = registry.ReadBinaryData(RegistryValueName);
    }
    if (bytes.empty())
        return false;
    TMemoryStream stream(std::move(bytes));
    ReadDataFromStream(stream);
    return true;
}

// Written out before anything changes, so copying a program onto itself keeps it.
void TTemperatureProgram::CopyAllAcqSettings(const TTemperatureProgram& FromTempProgram) {
    TMemoryStream stream;
    FromTempProgram.WriteDataToStream(stream);
    stream.SetPosition(0);
    ReadDataFromStream(stream);
}

// ---- Execution

void TTemperatureProgram::StartProgram(const THighPerformanceStopWatch& HighPerformanceStopWatch) {
    FHighPerformanceStopWatch = &HighPerformanceStopWatch;
    FCurrentExecutionRow = 0;
    FCurrentExecutionRowStartTime = 0;
}

double TTemperatureProgram::TimeOf(std::int32_t Row) const {
    if (FRowCount == 0)
        throw ERangeError("The temperature program has no rows");
    CheckRowIndex(Row, FRowCount - 1);
    return FTimes[std::size_t(Row)];
}

double TTemperatureProgram::TemperatureOf(std::int32_t Row) const {
    CheckRowIndex(Row, FRowCount - 1);
    return FTemperatures[std::size_t(Row)];
}

std::int32_t TTemperatureProgram::CheckedLoopStart() const {
    if (FLoopStart < 0 || FLoopStart >= FRowCount)
        throw ERangeError("The loop start row " + IntToStr(FLoopStart) + " is not a row of the temperature program (" +
                          IntToStr(FRowCount) + " rows)");
    return FLoopStart;
}

std::int32_t TTemperatureProgram::NextRow(std::int32_t Row) const {
    if (Row < FRowCount - 1)
        return Row + 1;
    return FUseLoop ? CheckedLoopStart() : Row;
}

// Passes every row that has ended at Minutes, from the stored row on. The rows that repeat
// (the loop, or the held last row) form a cycle: a cycle that takes no time would be passed
// forever, so the advance holds there; a long run of cycles is skipped in one step. A row
// whose end is not a number, and a pass count beyond any real program, hold as well.
TTemperatureProgram::TPosition TTemperatureProgram::Advance(double Minutes) const {
    std::int32_t row = FCurrentExecutionRow;
    double start = FCurrentExecutionRowStartTime;
    const std::int32_t cycleStart = FUseLoop ? FLoopStart : FRowCount - 1;
    bool inCycle = false;
    double cycleBegin = 0;
    double reach = 0;
    const std::int64_t passLimit = 8 * std::int64_t(FRowCount) + 64;
    for (std::int64_t passes = 0;; ++passes) {
        if (row == cycleStart) {
            if (inCycle) {
                const double period = start - cycleBegin;
                if (!(period > 0))
                    return {row, cycleBegin, true};
                start = SkipWholeCycles(start, period, reach, Minutes);
            }
            inCycle = true;
            cycleBegin = start;
            reach = 0;
        }
        const double end = start + TimeOf(row);
        if (Minutes < end)
            return {row, start, false};
        if (!std::isfinite(end) || passes >= passLimit)
            return {row, start, true};
        if (inCycle)
            reach = std::max(reach, end - cycleBegin);
        start = end;
        row = NextRow(row);
    }
}

double TTemperatureProgram::GetProgramTemperature() {
    Assert(FHighPerformanceStopWatch != nullptr, "Program not started");
    return GetProgramTemperature(FHighPerformanceStopWatch->Now());
}

double TTemperatureProgram::GetProgramTemperature(TDateTime ExeTime) {
    const double clockStart = FHighPerformanceStopWatch ? FHighPerformanceStopWatch->StartTime() : 0;
    Assert(clockStart > 0, "Program not started");
    const double minutes = (ExeTime - clockStart) * MinutesPerDay;
    Assert(!(minutes < 0), "Cannot get temperature for times before program started");
    Assert(std::isfinite(minutes), "Cannot get temperature for a time that is not a finite number");

    const TPosition at = Advance(minutes);
    const double startTemp = TemperatureOf(at.Row);
    const bool lastRow = at.Row == FRowCount - 1;
    double duration = TimeOf(at.Row);
    double rise = (lastRow ? (FUseLoop ? TemperatureOf(CheckedLoopStart()) : startTemp)
                           : TemperatureOf(at.Row + 1)) - startTemp;
    // The last row without loop is held, and so is a row that takes no time: no slope there.
    if ((lastRow && !FUseLoop) || at.Held || !(duration > 0)) {
        duration = 1;
        rise = 0;
    }

    TTemperatureRamp ramp;
    ramp.StartTime = clockStart + at.StartTime / MinutesPerDay;
    ramp.StopTime = ramp.StartTime + duration / MinutesPerDay;
    ramp.StartTemp = startTemp;
    ramp.StopTemp = startTemp + rise;
    FCurrentExecutionRow = at.Row;
    FCurrentExecutionRowStartTime = at.StartTime;
    const double temperature = startTemp + rise / duration * (minutes - at.StartTime);
    if (std::isfinite(temperature)) {
        FCurrentRamp = ramp;
        return temperature;
    }
    // Rows edited to values beyond doubles give no slope: the row's start temperature holds.
    if (!std::isfinite(startTemp))
        throw ERangeError("The temperature program's row " + IntToStr(at.Row + 1) + " has no temperature");
    ramp.StopTemp = startTemp;
    FCurrentRamp = ramp;
    return startTemp;
}

} // namespace pellion
