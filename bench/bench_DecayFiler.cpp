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
// Everything lives in a temporary HOME that is removed when the program ends.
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

// A decay file of Records records, made by repeating the bytes of one appended record.
struct TDecayFileOf {
    std::string Base;
    std::string Name;
};

TDecayFileOf MakeFile(const std::string& Folder, std::int32_t Records) {
    TDecayFileOf f{Folder + "/Decay curves " + std::to_string(Records), ""};
    f.Name = DecayFileName(f.Base, 0, 3);
    std::filesystem::create_directories(Folder);
    AppendDecayToFile(f.Base, 0, 3, Decay(), Fit, 0, 0);
    const std::vector<char> one = FileBytes(f.Name);
    constexpr std::size_t head = 28;
    std::ofstream out(f.Name, std::ios::binary | std::ios::app);
    for (std::int32_t k = 1; k < Records; ++k)
        out.write(one.data() + head, std::streamsize(one.size() - head));
    return f;
}

struct TFiles {
    TBenchHome Home;
    std::map<std::int32_t, TDecayFileOf> Files;
    TFiles() {
        for (std::int32_t records : {1000, 86400})
            Files[records] = MakeFile(Home.Root() + "/decays", records);
    }
};

TFiles& Files() {
    static TFiles files;
    return files;
}

// Seconds per append of the acquisition's filer, which learns the file at its first append.
double KeptFilerAppendSeconds(const TDecayFileOf& File) {
    TDecayFiler filer;
    filer.AppendDecayToFile(File.Base, 0, 3, Decay(), Fit, 0, 0);
    return BestSeconds(runs, [&] {
               for (std::int32_t i = 0; i < AppendsPerRun; ++i)
                   filer.AppendDecayToFile(File.Base, 0, 3, Decay(), Fit, 0, 0);
           }) /
           AppendsPerRun;
}

void BM_AppendByTheAcquisitionsFiler(benchmark::State& State) {
    const std::int32_t records = std::int32_t(State.range(0));
    double seconds = 0;
    for (auto _ : State)
        seconds = KeptFilerAppendSeconds(Files().Files[records]);
    State.counters["us_per_append"] = seconds * 1e6;
    if (records != 1000)
        State.counters["vs_1000_records"] = seconds / KeptFilerAppendSeconds(Files().Files[1000]);
}
BENCHMARK(BM_AppendByTheAcquisitionsFiler)->Arg(1000)->Arg(86400)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppendByAFilerThatReadsTheFileWhole(benchmark::State& State) {
    const TDecayFileOf& file = Files().Files[std::int32_t(State.range(0))];
    for (auto _ : State)
        AppendDecayToFile(file.Base, 0, 3, Decay(), Fit, 0, 0);
    State.counters["us_per_append"] =
        BestSeconds(runs, [&] { AppendDecayToFile(file.Base, 0, 3, Decay(), Fit, 0, 0); }) * 1e6;
}
BENCHMARK(BM_AppendByAFilerThatReadsTheFileWhole)->Arg(1000)->Arg(86400)->Unit(benchmark::kMillisecond)->Iterations(runs);

void BM_ReadTheFile(benchmark::State& State) {
    const TDecayFileOf& file = Files().Files[std::int32_t(State.range(0))];
    TResDecays decays;
    for (auto _ : State)
        ReadDecayFile(decays, file.Name);
    State.counters["ms_per_read"] = BestSeconds(runs, [&] { ReadDecayFile(decays, file.Name); }) * 1e3;
}
BENCHMARK(BM_ReadTheFile)->Arg(86400)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
