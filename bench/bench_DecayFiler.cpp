// Appending a decay to the decay file of a long run: the acquisition's filer keeps where each
// file ends, so an append costs the same at the last record of a day as near the start. The
// files hold 1,000 and 86,400 records (a decay a second for a day) of a 32-sample curve.
// Targets, each timed in the same run (best of a few runs, the machines are shared):
//   an append by the acquisition's filer at 86,400 records against one at 1,000   <= 2
//                                                       (counter "vs_1000_records")
//   an append by the acquisition's filer at 86,400 records                          <= 1 ms
//                                                       (counter "us_per_append")
//   an append by a filer that does not know the file (it reads the file whole, as every
//   append did before the filer kept the end)                                       reported
//                                                       (counter "us_per_append")
//   a read of the whole file for the decay view                                     reported
//                                                       (counter "ms_per_read")
// Every timed run starts from a file of exactly the stated record count: what earlier runs
// appended is cut off first. The acquisition's filer forgets the file and learns it, untimed, by
// appending the last of those records; it then appends 200 a run, behind the stated count and
// up to 199 more. Everything lives in a temporary HOME that is removed when the program ends.
#include "acquisition/core/data/UDecayFiler.h"
#include "bench/BenchHome.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace pellion;
using pellion::bench::BestSeconds;
using pellion::bench::TBenchHome;

namespace {

constexpr std::int32_t CurveSamples = 32;
constexpr std::int32_t AppendsPerRun = 200;
constexpr int runs = 5;
const TDoubleArray Fit{1e-6, 4.95e6, 0, 0, 0};

TCaptureItemMeasurement Decay() {
    TCaptureItemMeasurement m;
    m.DecayMeasSettings.DecayAverage = 1;
    m.MeasData.AcqTime = 46000.5;
    m.MeasData.DecayCurveY.assign(CurveSamples, 0.5);
    m.MeasData.LastGoodDecayPoint = CurveSamples - 1;
    return m;
}

std::vector<char> FileBytes(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A decay file of whole records that can be cut back to any count of them.
struct TDecayFileOf {
    std::string Base;
    std::string Name;
    std::uintmax_t HeadBytes = 0;
    std::uintmax_t RecordBytes = 0;
};

void CutTo(const TDecayFileOf& File, std::int32_t Records) {
    std::filesystem::resize_file(File.Name, File.HeadBytes + std::uintmax_t(Records) * File.RecordBytes);
}

// A decay file of Records (at least 2) records: two appended, then the bytes of the second
// repeated. Error tells when it does not read back as Records records.
TDecayFileOf MakeFile(const std::string& Folder, std::int32_t Records, std::string& Error) {
    TDecayFileOf f{Folder + "/Decay curves " + std::to_string(Records), "", 0, 0};
    f.Name = DecayFileName(f.Base, 0, 3);
    std::filesystem::create_directories(Folder);
    AppendDecayToFile(f.Base, 0, 3, Decay(), Fit, 0, 0);
    const std::uintmax_t one = std::filesystem::file_size(f.Name);
    AppendDecayToFile(f.Base, 0, 3, Decay(), Fit, 0, 0);
    const std::vector<char> two = FileBytes(f.Name);
    f.RecordBytes = two.size() - one;
    f.HeadBytes = one - f.RecordBytes;
    {
        std::ofstream out(f.Name, std::ios::binary | std::ios::app);
        for (std::int32_t k = 2; k < Records; ++k)
            out.write(two.data() + one, std::streamsize(f.RecordBytes));
    }
    TResDecays decays;
    try {
        ReadDecayFile(decays, f.Name);
    } catch (const Exception& E) {
        Error = f.Name + " does not read: " + E.Message();
        return f;
    }
    if (decays.size() != std::size_t(Records))
        Error = f.Name + " reads as " + std::to_string(decays.size()) + " records, not " + std::to_string(Records);
    return f;
}

struct TFiles {
    TBenchHome Home;
    std::map<std::int32_t, TDecayFileOf> Files;
    std::string Error;  // empty when every file reads as its record count
    TFiles() {
        for (std::int32_t records : {1000, 86400})
            Files[records] = MakeFile(Home.Root() + "/decays", records, Error);
    }
};

// The file of Records records; nullptr, with the benchmark skipped, when the files were not
// made as stated (a changed record layout would else time a damaged file).
const TDecayFileOf* FileOf(benchmark::State& State, std::int32_t Records) {
    static TFiles files;
    if (!files.Error.empty()) {
        State.SkipWithError(files.Error.c_str());
        return nullptr;
    }
    return &files.Files.at(Records);
}

// Seconds per append of the acquisition's filer at Records records; it learns the file, untimed,
// by the append of the last of them.
double KeptFilerAppendSeconds(const TDecayFileOf& File, std::int32_t Records) {
    TDecayFiler filer;
    return BestSeconds(
               runs,
               [&] {
                   CutTo(File, Records - 1);
                   filer.Clear();
                   filer.AppendDecayToFile(File.Base, 0, 3, Decay(), Fit, 0, 0);
               },
               [&] {
                   for (std::int32_t i = 0; i < AppendsPerRun; ++i)
                       filer.AppendDecayToFile(File.Base, 0, 3, Decay(), Fit, 0, 0);
               }) /
           AppendsPerRun;
}

void BM_AppendByTheAcquisitionsFiler(benchmark::State& State) {
    const std::int32_t records = std::int32_t(State.range(0));
    const TDecayFileOf* file = FileOf(State, records);
    const TDecayFileOf* reference = FileOf(State, 1000);
    if (!file || !reference)
        return;
    double seconds = 0;
    for (auto _ : State)
        seconds = KeptFilerAppendSeconds(*file, records);
    State.counters["us_per_append"] = seconds * 1e6;
    if (records != 1000)
        State.counters["vs_1000_records"] = seconds / KeptFilerAppendSeconds(*reference, 1000);
}
BENCHMARK(BM_AppendByTheAcquisitionsFiler)->Arg(1000)->Arg(86400)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppendByAFilerThatReadsTheFileWhole(benchmark::State& State) {
    const std::int32_t records = std::int32_t(State.range(0));
    const TDecayFileOf* file = FileOf(State, records);
    if (!file)
        return;
    double seconds = 0;
    for (auto _ : State)
        seconds = BestSeconds(runs, [&] { CutTo(*file, records); },
                              [&] { AppendDecayToFile(file->Base, 0, 3, Decay(), Fit, 0, 0); });
    State.counters["us_per_append"] = seconds * 1e6;
}
BENCHMARK(BM_AppendByAFilerThatReadsTheFileWhole)->Arg(1000)->Arg(86400)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadTheFile(benchmark::State& State) {
    const std::int32_t records = std::int32_t(State.range(0));
    const TDecayFileOf* file = FileOf(State, records);
    if (!file)
        return;
    TResDecays decays;
    double seconds = 0;
    for (auto _ : State)
        seconds = BestSeconds(runs, [&] { CutTo(*file, records); }, [&] { ReadDecayFile(decays, file->Name); });
    State.counters["ms_per_read"] = seconds * 1e3;
}
BENCHMARK(BM_ReadTheFile)->Arg(86400)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
