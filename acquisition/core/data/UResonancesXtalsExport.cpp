#include "acquisition/core/data/UResonancesXtals.h"

#include "common/LinearRegression.h"

#include <algorithm>
#include <limits>

namespace pellion {

namespace {

// 2 GiB of doubles. Laps come from files too, and a damaged section start far out would
// otherwise ask for a grid no machine holds; a real measurement stays far below.
constexpr std::int64_t MaxExportCells = std::int64_t(1) << 28;

// What a found resonance reports in the F and D grid in place of a fitted value.
constexpr double NotFoundValue = -1.0;

bool HasData(const TResonance& Res) { return Res.Series().Count() > 0; }

// The sweep of the grids and the analysis-program file: frequencies with their amplitudes.
bool HoldsSweep(const TResonance& Res) { return !Res.SweepFreqs().empty(); }

std::string SweepHeader(const char* Quantity, const TResonance& Res) {
    const std::int32_t xtalIndex = Res.Xtal() ? Res.Xtal()->Index() : 0;
    return std::string(Quantity) + " (S" + std::to_string(xtalIndex) + "R" + std::to_string(Res.Overtone()) + ")";
}

// The columns of the time series, sensor by sensor: time, then F and D per resonance with data.
TExportColInfoArray TimeSeriesColumns(const TXtals& Xtals) {
    TExportColInfoArray cols;
    for (std::int32_t x = 0; x < Xtals.Count(); ++x) {
        const TXtal& xtal = Xtals.Items(x);
        if (xtal.ResonancesWithDataCount() == 0)
            continue;
        cols.push_back({TExportColType::ectTime, 0, x});
        for (const auto& res : xtal.Resonances()) {
            if (!HasData(*res))
                continue;
            cols.push_back({TExportColType::ectFrequency, res->Overtone(), x});
            cols.push_back({TExportColType::ectDissipation, res->Overtone(), x});
        }
    }
    return cols;
}

// Largest lap end over the resonances with data: the grid's row count.
std::int32_t TimeSeriesRows(const TXtals& Xtals) {
    std::int32_t rows = 0;
    for (const auto& res : Xtals.Resonances())
        if (HasData(*res))
            rows = std::max(rows, res->AcqLapEnd());
    return rows;
}

double FnDValue(const TResonance& Res, double Value) { return Res.FitParamsOK() ? Value : NotFoundValue; }

} // namespace

void TXtals::WriteFnDDataToMatrix(TDoubleMatrix& AMatrix, TExportColInfoArray& ColInfos) {
    TExportColInfoArray cols = TimeSeriesColumns(*this);
    const std::int32_t rows = TimeSeriesRows(*this);
    if (std::int64_t(rows) * std::int64_t(cols.size()) > MaxExportCells)
        throw Exception("Too much data to export: " + std::to_string(rows) + " rows of " +
                        std::to_string(cols.size()) + " columns");

    TDoubleMatrix matrix(cols.size(), TDoubleArray(std::size_t(rows), std::numeric_limits<double>::quiet_NaN()));
    // Walks the columns in the order they were made: a sensor's time column, then its pairs.
    std::size_t col = 0;
    for (std::int32_t x = 0; x < FCount; ++x) {
        TXtal& xtal = Items(x);
        if (xtal.ResonancesWithDataCount() == 0)
            continue;
        TDoubleArray& times = matrix[col++];
        for (const auto& res : xtal.Resonances()) {
            if (!HasData(*res))
                continue;
            TDoubleArray& freqs = matrix[col++];
            TDoubleArray& dis = matrix[col++];
            res->CopyValuesToArrays(times, freqs, dis);
        }
    }
    AMatrix = std::move(matrix);
    ColInfos = std::move(cols);
}

bool TXtals::GetSweepColAndRowCount(std::int32_t& ColCount, std::int32_t& RowCount) const {
    ColCount = 0;
    RowCount = 0;
    for (const auto& res : FResonances) {
        if (!HoldsSweep(*res))
            continue;
        ColCount += 2;
        RowCount = std::max(RowCount, std::int32_t(std::min<std::size_t>(
                                          res->SweepFreqs().size(), std::numeric_limits<std::int32_t>::max())));
    }
    return ColCount > 0;
}

void TXtals::WriteFoundFnDDataToMatrix(TDoubleMatrix& Sweeps, TDoubleMatrix& FnDs, TStringArray& SweepHeaders,
                                       TStringArray& FnDHeaders) {
    std::int32_t colCount = 0, rowCount = 0;
    GetSweepColAndRowCount(colCount, rowCount);
    TDoubleMatrix sweeps(std::size_t(colCount), TDoubleArray(std::size_t(rowCount), 0.0));
    TStringArray sweepHeaders;
    std::size_t col = 0;
    for (const auto& res : FResonances) {
        if (!HoldsSweep(*res))
            continue;
        const TDoubleArray& freqs = res->SweepFreqs();
        const TDoubleArray& amps = res->SweepAmps();
        std::copy(freqs.begin(), freqs.end(), sweeps[col].begin());
        // A sweep holds an amplitude per frequency; more would not fit the frequency column.
        std::copy_n(amps.begin(), std::min(amps.size(), freqs.size()), sweeps[col + 1].begin());
        sweepHeaders.push_back(SweepHeader("Freq", *res));
        sweepHeaders.push_back(SweepHeader("Amp", *res));
        col += 2;
    }

    TDoubleMatrix fnds(5);
    for (const auto& res : FResonances) {
        if (!res->IncludedWithXtal())
            continue;
        const std::int32_t xtalIndex = res->Xtal() ? res->Xtal()->Index() : 0;
        fnds[0].push_back(double(xtalIndex) + 1);
        fnds[1].push_back(res->Overtone());
        fnds[2].push_back(FnDValue(*res, res->FittedFreq()));
        fnds[3].push_back(FnDValue(*res, res->FittedD() * 1e6));
        // A found resonance always has a gain; zero means damaged data and is refused.
        fnds[4].push_back(res->FitParamsOK() ? CheckedDivide(res->FittedAmp(), res->TotalSignalGain())
                                             : NotFoundValue);
    }

    Sweeps = std::move(sweeps);
    FnDs = std::move(fnds);
    SweepHeaders = std::move(sweepHeaders);
    FnDHeaders = {"Sensor", "Res", "F [Hz]", "D [1E-6]", "Amp [a.u.]"};
}

} // namespace pellion
