#include "acquisition/core/data/UCondenseAcqDataToSorvexFile.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UDataColumnStreamCommon.h"
#include "acquisition/core/series/UFastVtSeries.h"
#include "acquisition/core/data/UNotes.h"
#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "acquisition/core/data/UResonances.h"
#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/core/UVtTypes.h"
#include "rtl/DelphiDateTime.h"
#include "rtl/DelphiRtl.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace pellion {

namespace {

// Points are timed to the millisecond, but a span taken from two TDateTime values of today
// is off by up to a few microseconds: 1000 s may come out as 999.99999999 s, which must still
// reach the grid point at 1000 s.
constexpr double gridToleranceSeconds = 1e-4;

// The analysis program's "no sensor" for the time and temperature columns.
constexpr std::int32_t noSensorXtal = 255;

// The attribute lock of a series for the time its arrays are copied: an append meanwhile
// would move them.
class TSeriesValuesGuard {
public:
    explicit TSeriesValuesGuard(TFastVtSeries& Series) : FSeries(Series) { FSeries.AcquireAttributes(); }
    ~TSeriesValuesGuard() { FSeries.ReleaseAttributes(); }
    TSeriesValuesGuard(const TSeriesValuesGuard&) = delete;
    TSeriesValuesGuard& operator=(const TSeriesValuesGuard&) = delete;

private:
    TFastVtSeries& FSeries;
};

// The first Count stored values; the arrays are longer (their capacity).
void CopyStored(const TDoubleArray& From, std::int32_t Count, TDoubleArray& To) {
    if (Count < 0 || std::size_t(Count) > From.size())
        throw ERangeError("A series counts " + std::to_string(Count) + " values but holds " +
                          std::to_string(From.size()));
    To.assign(From.begin(), From.begin() + Count);
}

TDataColumnProperties CondensedColumn(const std::string& Name, const std::string& Units,
                                      const std::string& ModelingID, std::int32_t Xtal, double Offset, double Scale) {
    TDataColumnProperties column;
    column.ID = NewColumnID();
    column.Name = Name;
    column.ValueFormat = TValueFormat::vfFixed;
    column.ModelingID = ModelingID;
    column.ModelType = 1;
    column.Scale = Scale;
    column.Offset = Offset;
    column.Units = Units;
    column.StdDev = -1.0;
    column.Digits = 1;
    column.Width = 100;
    column.Xtal = Xtal;
    return column;
}

std::int32_t SensorIndex(const TResonance& Res) { return Res.Xtal() ? Res.Xtal()->Index() : 0; }

bool HasPoints(const TResonance& Res) { return Res.Series().Count() > 0; }

// The largest of the first Count values of Xs; NaN never wins.
void TakeLatest(const TDoubleArray& Xs, std::int32_t Count, bool& Found, TDateTime& Last) {
    if (Count < 0 || std::size_t(Count) > Xs.size())
        throw ERangeError("A series counts " + std::to_string(Count) + " values but holds " +
                          std::to_string(Xs.size()));
    for (std::int32_t k = 0; k < Count; ++k) {
        const double x = Xs[std::size_t(k)];
        if (!std::isnan(x) && (!Found || x > Last)) {
            Last = x;
            Found = true;
        }
    }
}

void TakeLatestOf(TFastVtSeries& Series, bool& Found, TDateTime& Last) {
    TSeriesValuesGuard guard(Series);
    TakeLatest(Series.GetXValues(), Series.Count(), Found, Last);
}

} // namespace

// ---- The grid

std::int32_t TCondenseAcqDataToSorvexFile::GetNewTimeCount() {
    if (!FAcqDataContnr)
        return 0;
    if (!(FNewTimeStep > 0))
        throw ERangeError("The new time step must be above 0 s, not " + FloatToStr(FNewTimeStep));
    FNewTimeOffset = FAcqDataContnr->AcqStartTime();
    FNewTimeScale = SecsPerDay;
    TDateTime last = 0;
    if (!LastPointTime(last))
        return 0;
    // EInvalidOp for a span that is not a number (a damaged time).
    const std::int64_t steps =
        Trunc(((last - FNewTimeOffset) * FNewTimeScale + gridToleranceSeconds) / FNewTimeStep) + 1;
    if (steps > std::numeric_limits<std::int32_t>::max())
        throw ERangeError("The condensed file would have " + std::to_string(steps) + " rows");
    // Points only before the start (a clock set back) leave no row to fill.
    return steps > 0 ? std::int32_t(steps) : 0;
}

bool TCondenseAcqDataToSorvexFile::LastPointTime(TDateTime& Last) const {
    bool found = false;
    for (const auto& res : FAcqDataContnr->Xtals().Resonances())
        if (res && HasPoints(*res))
            TakeLatestOf(res->Series(), found, Last);
    if (FCondenseActTemperature)
        TakeLatestOf(FAcqDataContnr->ActTemperatureSeries(), found, Last);
    return found;
}

std::int32_t TCondenseAcqDataToSorvexFile::ColumnCount() const {
    if (!FAcqDataContnr)
        return 0;
    std::int32_t count = 1;
    for (const auto& res : FAcqDataContnr->Xtals().Resonances())
        if (res && HasPoints(*res))
            count += 2;
    count += FCondenseSetTemperature ? 1 : 0;
    count += FCondenseActTemperature ? 1 : 0;
    return count == 1 ? 0 : count;
}

std::int64_t TCondenseAcqDataToSorvexFile::EstimatedCondensedSize() {
    if (!FAcqDataContnr)
        return 0;
    return 10 * std::int64_t(GetNewTimeCount()) * ColumnCount();
}

// ---- The file

void TCondenseAcqDataToSorvexFile::CondenseAcqDataContainerToSorvexFile(const std::string& FileName) {
    Assert(FAcqDataContnr != nullptr, "No acquisition data to condense");
    const std::int32_t rowCount = GetNewTimeCount();
    const std::int32_t columnCount = ColumnCount();
    auto stream = CreateSorvexFile(FileName);
    WriteDataColumnTableHead(columnCount, rowCount, *stream);
    if (rowCount > 0 && columnCount > 0)
        WriteColumns(rowCount, *stream);
    FAcqDataContnr->Notes().WriteToStream(*stream);
    stream->Commit();
}

void TCondenseAcqDataToSorvexFile::WriteColumns(std::int32_t RowCount, TStream& Stream) {
    if (RowCount > MaxCondensedRowCount)
        throw ERangeError("The condensed file would have " + std::to_string(RowCount) + " rows, more than " +
                          std::to_string(MaxCondensedRowCount));
    // Value k is (k - 1) steps: the grid begins one step before the start.
    FNewXValues.resize(std::size_t(RowCount) + 1);
    for (std::size_t k = 0; k < FNewXValues.size(); ++k)
        FNewXValues[k] = (double(k) - 1.0) * FNewTimeStep;

    WriteDataColumn(CondensedColumn("Time", "s", "Time", noSensorXtal, FNewTimeOffset, 1.0), FNewXValues, Stream);
    WriteResonanceColumns(Stream);
    if (FCondenseActTemperature)
        WriteTemperatureColumn("ActTemp", FAcqDataContnr->ActTemperatureSeries(), Stream);
    if (FCondenseSetTemperature)
        WriteTemperatureColumn("SetTemp", FAcqDataContnr->SetTemperatureSeries(), Stream);
    WriteDataColumnRowFlags(RowCount, Stream);
    WriteSorvexFileFlags(SorvexFileFlagsAll, Stream);
}

// Frequencies are stored per overtone relative to the series' offset, dissipations relative to
// theirs in units of 1e-6, so that the analysis program sees the plot's quantities.
void TCondenseAcqDataToSorvexFile::WriteResonanceColumns(TStream& Stream) {
    TDoubleArray freqs, dis;
    for (const auto& res : FAcqDataContnr->Xtals().Resonances()) {
        if (!res || !HasPoints(*res))
            continue;
        TResSeries& series = res->Series();
        {
            TSeriesValuesGuard guard(series);
            const std::int32_t count = series.Count();
            CopyStored(series.GetXValues(), count, FOldXValues);
            CopyStored(series.AcqFreqs(), count, freqs);
            CopyStored(series.AcqDis(), count, dis);
        }
        OldTimesToSeconds();
        const std::int32_t sensor = SensorIndex(*res) + 1;  // from 1 here, unlike the sweep columns
        const std::string x = std::to_string(sensor);
        const std::int32_t overtone = res->Overtone();
        const std::string n = std::to_string(overtone);

        const double fOffset = series.FOffset();
        FOldYValues.resize(freqs.size());
        for (std::size_t k = 0; k < freqs.size(); ++k)
            FOldYValues[k] = (freqs[k] - fOffset) / overtone;
        CondenseOntoGrid(FWriteToDebugFile);
        WriteDataColumn(CondensedColumn("F_" + x + ":" + n, "Hz", "F" + n, sensor, fOffset, overtone),
                        FNewYValues, Stream);

        const double dOffset = series.DOffset();
        FOldYValues.resize(dis.size());
        for (std::size_t k = 0; k < dis.size(); ++k)
            FOldYValues[k] = dis[k] - dOffset;
        CondenseOntoGrid(FWriteToDebugFile);
        WriteDataColumn(CondensedColumn("D_" + x + ":" + n, "", "D" + n, sensor, dOffset * 1e-6, 1e-6),
                        FNewYValues, Stream);
    }
}

// The first line, on its own times.
void TCondenseAcqDataToSorvexFile::WriteTemperatureColumn(const std::string& Name, TFastVtSeries& Series,
                                                          TStream& Stream) {
    {
        TSeriesValuesGuard guard(Series);
        const std::int32_t count = Series.Count();
        CopyStored(Series.GetXValues(), count, FOldXValues);
        CopyStored(Series.GetY1Values(0), count, FOldYValues);
    }
    if (FOldXValues.empty()) {
        FNewYValues.clear();
    } else {
        OldTimesToSeconds();
        CondenseOntoGrid(false);
    }
    WriteDataColumn(CondensedColumn(Name, "C", Name, noSensorXtal, 0.0, 1.0), FNewYValues, Stream);
}

void TCondenseAcqDataToSorvexFile::OldTimesToSeconds() {
    for (double& x : FOldXValues)
        x = (x - FNewTimeOffset) * FNewTimeScale;
}

void TCondenseAcqDataToSorvexFile::CondenseOntoGrid(bool DumpArrays) {
    FNewYValues.assign(FNewXValues.size(), 0.0);
    if (DumpArrays) {
        WriteDoubleArrayToSorvexFile(FNewXValues, "NewXs.bin");
        WriteDoubleArrayToSorvexFile(FOldXValues, "OldXs.bin");
        WriteDoubleArrayToSorvexFile(FOldYValues, "OldYs.bin");
    }
    Condense(FOldXValues, FOldYValues, FNewXValues, FNewYValues);
    if (DumpArrays)
        WriteDoubleArrayToSorvexFile(FNewYValues, "NewYs.bin");
}

} // namespace pellion
