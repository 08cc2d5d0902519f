#pragma once
// The plot series of one acquisition: the set temperature with the controller's state, the
// actual temperatures, the actual pressure, and F and D of one overtone of one sensor; and the
// stream blocks they are kept in (2013, 2014, 2015 and the value arrays of block 2050).
// Thread-safe as the fast series are: appends take the attribute lock, drawing and the line
// settings take the chart lock first. Blocks 2013 to 2015 are read whole into a record before
// the series changes, so a damaged or cut block raises and leaves the series as it was; the
// arrays of block 2050 go straight into an emptied series, as a data file is read as a whole.

#include "acquisition/core/series/UFastVtSeries.h"
#include "acquisition/core/series/UTemperatureRamp.h"
#include "common/UCmnLocks.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace pellion {

constexpr std::int16_t bidSetTemperatures = 2013;
constexpr std::int16_t bidActTemperatures = 2014;
constexpr std::int16_t bidActPressures = 2015;

constexpr TColor clSetTempControlOn = 0x0000FF;   // red
constexpr TColor clSetTempControlOff = 0xFF0000;  // blue
constexpr TColor clActTemperature = 0x008000;     // green
constexpr TColor clActPressure = 0x800000;        // navy

// ---- Records of a block as read, before a series takes them over

// Block 2014 or 2015 (whole or a backup chunk): times and one value array per line.
struct TSeriesValueChunk {
    std::int32_t LineCount = 0;
    TDoubleArray Times;
    TDoubleMatrix Values;  // LineCount arrays of Times.size() values
    bool HasTitles = false;  // block 2014 version 0 has none
    TStringArray Titles;
};

// Block 2013.
struct TSetTemperatureRecord {
    bool HasStairs = false;  // version 0 has no stairs byte
    bool Stairs = true;
    TDoubleArray Times;
    TDoubleArray SetTemps;
    TBoolArray ControlStates;
};

// The first step of a read. Every count is checked against the bytes left before anything is
// sized; a damaged block raises EFileParserException, a cut one EReadError.
TSeriesValueChunk ParseValueChunk(std::int16_t BID, TStream& Stream);
TSetTemperatureRecord ParseSetTemperatures(TStream& Stream);

// ---- Temperature and pressure series

// N lines on Y1; X shown in seconds until a plot window sets its own scale.
class TCustomTemperatureSeries : public TFastVtSeries {
public:
    explicit TCustomTemperatureSeries(std::int32_t NumberOfSeries);
    void ClearValues() override;
};

// N lines on Y2 (the right axis), the same X rule.
class TCustomPressureSeries : public TFastVtSeries {
public:
    explicit TCustomPressureSeries(std::int32_t NumberOfSeries);
    void ClearValues() override;
};

// What the actual temperatures and the pressure share: block 2014 or 2015 on their channel,
// whole or as backup chunks of the values appended since the previous chunk.
template <typename TBase, bool OnY2, std::int16_t BID>
class TValueBlockSeries : public TBase {
public:
    using TBase::TBase;

    void ClearValues() override;

    // The whole series; the values since the previous chunk; a chunk (or whole block) appended
    // behind the values held; the values replaced by a block.
    void WriteToStream(TStream& Stream);
    void AddBackupDataToStream(TStream& Stream);
    void ReadBackupDataFromStream(TStream& Stream);
    void ReadFromStream(TStream& Stream);
    // The second step of a read: a chunk with another line count rebuilds (and so clears) the
    // series first.
    void ApplyBackupData(const TSeriesValueChunk& Chunk);
    void ResetCurrentBackupIndex();
    std::int32_t BackupIndex() const;

protected:
    // The looks of new lines, at creation and after a rebuild.
    virtual void StyleLines() = 0;

private:
    std::int32_t FBackupIndex = 0;  // the first value not yet in a chunk
};

using TActTemperatureBlockSeries = TValueBlockSeries<TCustomTemperatureSeries, false, bidActTemperatures>;
using TActPressureBlockSeries = TValueBlockSeries<TCustomPressureSeries, true, bidActPressures>;

// The actual temperatures, one line per sensor of the chamber; block 2014.
class TActTemperatureSeries : public TActTemperatureBlockSeries {
public:
    explicit TActTemperatureSeries(std::int32_t NumberOfSeries);

    void AddActTemperature(TDateTime NewTime, double NewActTemp);  // only with one line
    void AddActTemperatures(TDateTime NewTime, const TDoubleArray& NewActTemps);  // one per line

    TDoubleArray& GetAcqActTemps(std::int32_t Index) { return GetY1Values(Index); }
    TDoubleArray& AcqTimes() { return GetXValues(); }
    std::int32_t SeriesCount() const { return FY1SeriesCount; }

protected:
    void StyleLines() override;
};

// The pressure of the pressure chamber: always one line, whatever is asked; block 2015.
class TActPressureSeries : public TActPressureBlockSeries {
public:
    explicit TActPressureSeries(std::int32_t NumberOfSeries);

    void AddActPressure(TDateTime NewTime, double NewActP);  // only with one line
    void AddActPressures(TDateTime NewTime, const TDoubleArray& NewActPs);

    TDoubleArray& GetAcqActPress(std::int32_t Index) { return GetY2Values(Index); }
    TLineSeriesEx* GetPressSeries() { return GetY2Series(0); }
    TDoubleArray& AcqTimes() { return GetXValues(); }
    std::int32_t SeriesCount() const { return FY2SeriesCount; }

protected:
    void StyleLines() override;
};

// The set temperature: one line of stairs whose points are red while the controller is on and
// blue while it is off; a constant stretch keeps only its first and last point. Block 2013.
class TSetTemperatureSeries : public TCustomTemperatureSeries {
public:
    TSetTemperatureSeries();

    void SetArrayCapacity(std::int32_t Value) override;
    void AddSeries(TFastVtSeries& SeriesToAdd, double XValueOffset) override;
    // Every value again, each in the colour of its controller state.
    void UpdateSeries() override;

    void AddSetTemperature(TDateTime NewTime, double NewSetTemp, bool TempControlOn);
    void AddTemperatureRamp(const TTemperatureRamp& Ramp, bool TempControlOn);

    TDoubleArray& AcqTimes() { return GetXValues(); }
    TDoubleArray& GetAcqSetTemps() { return GetY1Values(0); }
    TBoolArray ControlStates() const;  // one per stored value
    std::string GetTitle();

    void SaveToStream(TStream& Stream);
    void ReadFromStream(TStream& Stream);
    void ApplySetTemperatures(const TSetTemperatureRecord& Record);

    TColor OnColor() const { return FOnColor; }
    TColor OffColor() const { return FOffColor; }

private:
    // The line; asked for each time, as rebuilding the lines would leave a kept pointer dangling.
    TLineSeriesEx* FSetSeries() { return GetY1Series(0); }

    TColor FOnColor = clSetTempControlOn;
    TColor FOffColor = clSetTempControlOff;
    TBoolArray FControlStates;  // guarded by the attribute lock; as long as the value arrays
};

// ---- Acquisition series

// Series over the acquisition's date-times, shown in seconds until a plot window rescales.
class TAcqSeries : public TFastVtSeries {
public:
    TAcqSeries(std::int32_t NumberOfY1Series, std::int32_t NumberOfY2Series, std::int32_t ATag);
    void ClearValues() override;

    TDoubleArray& AcqTimes() { return GetXValues(); }
    TDateTime MinTime() const { return Attributes().MinX; }
    TDateTime MaxTime() const { return Attributes().MaxX; }
    double TOffset() const { return XOffset(); }
    void SetTOffset(double Value) { SetXOffset(Value); }
    double TScale() const { return XScale(); }
    void SetTScale(double Value) { SetXScale(Value); }
};

// What a resonance series asks of its resonance. The resonance implements it; the series
// keeps a pointer that the resonance, which owns the series, outlives.
class IResSeriesResonance {
public:
    virtual ~IResSeriesResonance() = default;

    virtual bool Include() const = 0;
    virtual std::int32_t Overtone() const = 0;
    virtual TColor FPlotColor() const = 0;
    virtual TColor DPlotColor() const = 0;
    virtual TSeriesPointerStyle FPlotSymbol() const = 0;
    virtual TSeriesPointerStyle DPlotSymbol() const = 0;
    // The thread lock of the resonances' collection; null when there is none.
    virtual TCmnCriticalSection* ResonancesThreadLock() = 0;
};

// F and D of one overtone: Y1 = F (Hz), Y2 = D x 1e6, Y3 = F compensated for the pressure.
class TResSeries : public TAcqSeries {
public:
    explicit TResSeries(IResSeriesResonance* OwnerResonance);

    bool SeriesIncluded(const TLineSeriesExArray& Lines) override;
    void UpdateSeriesProperties() override;
    void UpdateLineSeriesIfIncluded() override;

    // D in plain units; stored x 1e6. With a pressure above 0 also Y3 = F - 5.3 x p x overtone.
    void AddTimeFreqDis(TDateTime NewTime, double NewFreq, double NewDis);
    // A run of points at once, as AddTimeFreqDis would add them one by one.
    void AddTimesFreqsDis(const TDoubleArray& NewTimes, const TDoubleArray& NewFreqs, const TDoubleArray& NewDis);
    void SwitchCompensatedF();
    void ToggleAbsDValues();
    void OffsetToZero(double NewXValueForZero);
    void ResetOffsets();
    void CommitSlopeCorrectionToData();

    // Inside block 2050: times, uncompensated F, D x 1e6, Count() values each.
    void WriteAllValuesToStream(TStream& Stream);
    void ReadAllValuesFromStream(TStream& Stream, std::int32_t ValuesInStreamCount);

    IResSeriesResonance* Resonance() const { return FResonance; }
    // The stored arrays themselves; AcqFreqs is the uncompensated F also while Fcomp is shown.
    TDoubleArray& AcqFreqs();
    TDoubleArray& AcqDis() { return GetY2Values(0); }
    TLineSeriesEx* FreqSeries() { return GetY1Series(0); }
    TLineSeriesEx* DisSeries() { return GetY2Series(0); }

    // The shown frequency channel: Y3 while the compensated F is shown, else Y1.
    double FOffset() const;
    void SetFOffset(double Value) { SetY1Offset(Value); }
    double FScale() const;
    void SetFScale(double Value) { SetY1Scale(Value); }
    double FSlope() const;
    void SetFSlope(double Value) { SetY1Slope(Value); }
    double DOffset() const { return Y2Offset(); }
    void SetDOffset(double Value) { SetY2Offset(Value); }
    double DScale() const { return Y2Scale(); }
    void SetDScale(double Value) { SetY2Scale(Value); }
    double DSlope() const { return Y2Slope(); }
    void SetDSlope(double Value) { SetY2Slope(Value); }

    double actualPressure() const { return FActualPressure.load(); }
    void SetactualPressure(double Value) { FActualPressure.store(Value); }
    bool ScaleFWithOvertone() const { return FScaleFWithOvertone; }
    void SetScaleFWithOvertone(bool Value);
    bool ShowingAbsDValues() const { return FShowingAbsDValues; }

private:
    std::int32_t OvertoneOrOne() const;
    void MoveLines(TLineSeriesEx& From, TLineSeriesEx& To);

    IResSeriesResonance* FResonance;  // not owned
    bool FScaleFWithOvertone = true;
    bool FShowingAbsDValues = false;
    std::atomic<double> FActualPressure{-1};  // bar; written by the pressure reader
};

} // namespace pellion
