// A day-long grid export: 4 sensors with 7 overtones each (60 columns: a time column and F and
// D per overtone) over 100000 rows. Through SaveGridAsText against plain snprintf("%.2f") and
// fwrite of the same cells in the same run (both sync the file before closing), and through the
// .xlsx writer with the growth of the peak resident memory that it causes.

#include "acquisition/core/data/USaveGridData.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace pellion;

namespace {

// Each sensor has 1 time column plus F and D for 7 overtones: 4 × 15 = 60 columns, or 6,000,000
// cells.
constexpr std::size_t Sensors = 4, Overtones = 7, Rows = 100000;

// Matrix holds one array of Rows values per column, and Headers holds that column's name at the
// same index.
struct TGrid {
    TDoubleMatrix Matrix;
    TStringArray Headers;
};

const TGrid& Grid() {
    static const TGrid grid = [] {
        TGrid g;
        // A xorshift generator with shifts 13, 7 and 17 starts from a fixed seed, so every run
        // sees the same noise.
        std::uint64_t noise = 88172645463325252ull;
        auto next = [&] {
            noise ^= noise << 13;
            noise ^= noise >> 7;
            noise ^= noise << 17;
            // The modulo keeps six digits, giving noise in [0, 1) in steps of 1e-6.
            return double(noise % 1000000) / 1e6;
        };
        for (std::size_t s = 0; s < Sensors; ++s) {
            TDoubleArray time(Rows);
            for (std::size_t r = 0; r < Rows; ++r)
                time[r] = double(r) * 0.864 + 0.0123 * double(s);
            g.Matrix.push_back(std::move(time));
            g.Headers.push_back(ExportColHeader({TExportColType::ectTime, 0, std::int32_t(s)}));
            for (std::size_t o = 0; o < Overtones; ++o) {
                // The overtone numbers are odd: 1, 3, …, 13.
                const auto n = std::int32_t(2 * o + 1);
                TDoubleArray f(Rows), d(Rows);
                for (std::size_t r = 0; r < Rows; ++r) {
                    // The value starts near n × 4.95e6 and falls 0.01 per row: for n = 3, row 0 is
                    // 14,850,000 plus noise.
                    f[r] = 4.95e6 * n - 0.01 * double(r) + next();
                    d[r] = 20.0 + 0.0001 * double(r) + next();
                }
                g.Matrix.push_back(std::move(f));
                g.Matrix.push_back(std::move(d));
                g.Headers.push_back(ExportColHeader({TExportColType::ectFrequency, n, std::int32_t(s)}));
                g.Headers.push_back(ExportColHeader({TExportColType::ectDissipation, n, std::int32_t(s)}));
            }
        }
        return g;
    }();
    return grid;
}

// Name carries the extension, giving e.g. "pellion-bench-grid.txt-1234".
std::string BenchFile(const char* Name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("pellion-bench-") + Name + "-" + std::to_string(::getpid())))
        .string();
}

// Here 60 columns × 100,000 rows give 6,000,000 items per iteration.
std::int64_t CellCount() { return std::int64_t(Grid().Matrix.size() * Rows); }

void GridAsText(benchmark::State& State) {
    const std::string name = BenchFile("grid.txt");
    TExportOptions options;  // tab, headers, 2 decimals
    for (auto _ : State) {
        std::string error;
        if (!SaveGridAsText(name, options, Grid().Matrix, Grid().Headers, error))
            State.SkipWithError(error.c_str());
    }
    // This is the size of the last iteration's file, read before the file is removed.
    State.counters["bytes"] = double(std::filesystem::file_size(name));
    std::filesystem::remove(name);
    State.SetItemsProcessed(State.iterations() * CellCount());
}

void PlainSnprintfAndFwrite(benchmark::State& State) {
    const std::string name = BenchFile("plain.txt");
    const TGrid& grid = Grid();
    for (auto _ : State) {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        char cell[64];
        for (std::size_t c = 0; c < grid.Headers.size(); ++c) {
            std::fputs(grid.Headers[c].c_str(), f);
            // A tab follows each header and CRLF follows the last one, and the data rows below use
            // the same rule.
            std::fputs(c + 1 < grid.Headers.size() ? "\t" : "\r\n", f);
        }
        for (std::size_t r = 0; r < Rows; ++r)
            for (std::size_t c = 0; c < grid.Matrix.size(); ++c) {
                // snprintf returns the length without the terminator, so only the digits are
                // written.
                const int n = std::snprintf(cell, sizeof cell, "%.2f", grid.Matrix[c][r]);
                std::fwrite(cell, 1, std::size_t(n), f);
                std::fputs(c + 1 < grid.Matrix.size() ? "\t" : "\r\n", f);
            }
        // fsync runs only if fflush succeeded, and fclose runs in either case.
        const bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
        if (std::fclose(f) != 0 || !ok)
            State.SkipWithError("plain write failed");
    }
    State.counters["bytes"] = double(std::filesystem::file_size(name));
    std::filesystem::remove(name);
    State.SetItemsProcessed(State.iterations() * CellCount());
}

// Resident kibibytes: "VmRSS" now or "VmHWM", the peak since the last reset.
double StatusKiB(const char* Field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    double value = 0;
    // The stream reads one whitespace-separated token per line, compares it with Field plus a
    // colon, and skips the rest of the line. An absent field or an unreadable file gives 0.
    while (status >> key) {
        if (key == std::string(Field) + ":") {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

void GridAsXlsx(benchmark::State& State) {
    const std::string name = BenchFile("grid.xlsx");
    TExportOptions options;
    options.Format = TExportDataFormat::edfSaveUsingExcel;
    // Building the grid here keeps its memory out of the first iteration's before and peak
    // readings.
    Grid();
    double growth = 0;
    for (auto _ : State) {
        // On Linux, writing 5 resets VmHWM to the current resident size.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const double before = StatusKiB("VmRSS");
        std::string error;
        if (!SaveGridWithExcel(options, Grid().Matrix, Grid().Headers, name, false, error))
            State.SkipWithError(error.c_str());
        // The largest rise over the iterations is kept: for example, before 500,000 KiB and a peak
        // of 820,000 KiB give 320,000 KiB, reported as 312.5 MiB.
        growth = std::max(growth, StatusKiB("VmHWM") - before);
    }
    State.counters["peak_growth_MiB"] = growth / 1024;
    State.counters["bytes"] = double(std::filesystem::file_size(name));
    std::filesystem::remove(name);
    State.SetItemsProcessed(State.iterations() * CellCount());
}

} // namespace

// Fixed counts keep the runs short: 5 for each text export and 2 for the .xlsx export.
BENCHMARK(GridAsText)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PlainSnprintfAndFwrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(GridAsXlsx)->Unit(benchmark::kMillisecond)->Iterations(2);
