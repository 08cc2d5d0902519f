// Stitching two halves of the data-files benchmark's day: two 12-hour four-sensor measurements
// (overtones 3 to 13 on four sensors, a point a second, 1,036,800 points and 43,200 actual
// temperatures each), the second starting five minutes after the first stopped. The stitch
// runs as the window runs it (a copy of the first, the second appended, the new file saved
// through the safe save); the reference, timed in the same run, is SaveToFile of the joined
// container alone:
//   stitching and saving   <= 1.5 x SaveToFile of the joined container   (counter "vs_save")
// A stitch builds the joined measurement in fresh memory, which a save of it does not need;
// where touching fresh memory is dear (a loaded virtual machine), that alone passes the target.
// So the run also reports the stitch against the save plus filling fresh arrays as large as the
// joined measurement's series (counter "vs_save_and_arrays").
// Everything lives in a temporary HOME that is removed when the program ends.
#include "acquisition/control/datawindow/UStitchAcqDataFilesModel.h"
#include "acquisition/core/UGlobals.h"
#include "bench/BenchHome.h"
#include "bench/BenchTiming.h"
#include "testing/MeasurementBuilder.h"
#include "testing/RecordingAcqDataCntnrWindow.h"
#include "testing/ScriptedUserPrompts.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>
#include <stdexcept>
#include <string>

using namespace pellion;
using pellion::bench::BestSeconds;
using pellion::bench::TBenchHome;

namespace {

constexpr int runs = 5;
constexpr double halfDaySeconds = 43199;  // 43,200 points a second apart
constexpr std::int32_t pointsPerHalf = 43200;

testing::TMeasurementShape HalfDay(TDateTime Start) {
    testing::TMeasurementShape shape;
    shape.ChamberModel = 3;
    shape.Start = Start;
    shape.Seconds = halfDaySeconds;
    shape.StepSeconds = 1;
    shape.FirstRes = 1;  // overtone 3
    shape.LastRes = 6;   // overtone 13
    return shape;
}

class TStitchDay {
public:
    TStitchDay() {
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        constexpr TDateTime day0 = 46000.0;
        auto morning = testing::BuildMeasurement(HalfDay(day0));
        auto evening = testing::BuildMeasurement(HalfDay(day0 + (halfDaySeconds + 300) / SecsPerDay));
        morning->SetFileName(Home.Path("morning.pld"));
        evening->SetFileName(Home.Path("evening.pld"));
        FModel.SetOpenAcqDataForms({std::make_shared<testing::TRecordingAcqDataCntnrWindow>(FLoop, evening),
                                    std::make_shared<testing::TRecordingAcqDataCntnrWindow>(FLoop, morning)});
        Stitch();
        // The reference saves what the stitch wrote, so both write the same file.
        FJoined = OpenAcqDataFile(StitchedFile);
        const TResSeries& joined = FJoined->Xtals().Items(3).Resonances().Items(6).Series();
        if (joined.Count() != 2 * pointsPerHalf)
            throw std::runtime_error("The stitched file does not hold both measurements");
    }
    ~TStitchDay() {
        FJoined.reset();
        FinalizeGlobals();
    }
    TStitchDay(const TStitchDay&) = delete;
    TStitchDay& operator=(const TStitchDay&) = delete;

    void Stitch() {
        FPrompts.ChooseFile(StitchedFile);
        if (!FModel.Stitch())
            throw std::runtime_error("The stitch failed");
    }
    void SaveJoined() { FJoined->SaveToFile(SavedFile); }
private:
    TBenchHome Home;  // first: the paths below are in it

public:
    const std::string StitchedFile = Home.Path("stitched.pld");
    const std::string SavedFile = Home.Path("saved.pld");

private:
    EventLoop FLoop;
    testing::TScriptedUserPrompts FPrompts;
    TStitchAcqDataFilesModel FModel{FLoop, nullptr};
    std::unique_ptr<TAcqDataContainer> FJoined;
};

TStitchDay& Day() {
    static TStitchDay day;
    return day;
}

void BM_SaveJoinedContainer(benchmark::State& State) {
    TStitchDay& d = Day();
    for (auto _ : State)
        d.SaveJoined();
}
BENCHMARK(BM_SaveJoinedContainer)->Unit(benchmark::kMillisecond)->Iterations(runs);

// The joined series' arrays (time, F, D and compensated F of 24 resonances) made and filled.
void FillFreshArrays() {
    std::vector<TDoubleArray> arrays;
    for (int k = 0; k < 4 * 24; ++k)
        arrays.emplace_back(std::size_t(2 * pointsPerHalf), double(k));
    benchmark::DoNotOptimize(arrays.data());
}

void BM_StitchAndSave(benchmark::State& State) {
    TStitchDay& d = Day();
    for (auto _ : State)
        d.Stitch();
    const double save = BestSeconds(runs, [&] { d.SaveJoined(); });
    const double arrays = BestSeconds(runs, FillFreshArrays);
    const double stitch = BestSeconds(runs, [&] { d.Stitch(); });
    State.counters["vs_save"] = stitch / save;
    State.counters["vs_save_and_arrays"] = stitch / (save + arrays);
}
BENCHMARK(BM_StitchAndSave)->Unit(benchmark::kMillisecond)->Iterations(runs);

} // namespace
