// One day of a four-sensor measurement on disk: overtones 3 to 13 on four sensors (24
// resonances) with a point a second, 2,073,600 points, and 86,400 actual temperatures, about
// 51 MB. Each target is a ratio against a reference timed in the same run (best of a few runs
// each, the machines are shared):
//   SaveToFile against a plain write and fsync of the same bytes          <= 1.5
//                                                          (counter "vs_plain_write")
//   OpenAcqDataFile against a plain read of the file                      <= 3
//                                                          (counter "vs_plain_read")
//   ReadBackupFile of the day's 144-record backup against a plain read    reported
//                                                          (counter "vs_plain_read")
//   ReadBackupFile of that backup with its middle record's id damaged     <= 1.5
//   against the undamaged one                              (counter "vs_undamaged")
// Everything lives in a temporary HOME that is removed when the program ends.
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/UBackupRecovery.h"
#include "bench/BenchHome.h"
#include "bench/BenchTiming.h"
#include "platform/SpecialFolders.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pellion;
using pellion::bench::BestSeconds;
using pellion::bench::TBenchHome;

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t sensorCount = 4;
constexpr std::int32_t firstRes = 1;  // overtone 3
constexpr std::int32_t lastRes = 6;   // overtone 13
constexpr std::int32_t pointsPerDay = 86400;
constexpr std::int32_t backupRecords = 144;
// 86,400 / 144 = 600 laps, so a backup record every ten minutes at a lap a second; the division is
// exact, and each record holds 600 points per resonance.
constexpr std::int32_t lapsPerRecord = pointsPerDay / backupRecords;
constexpr TDateTime day0 = 46000.5;
// Used both as the timed iterations of each benchmark and as the runs whose best time goes into
// each ratio.
constexpr int runs = 5;

// A file descriptor that closes itself.
class TFd {
public:
    // Throws when open fails, so a constructed TFd always holds a valid descriptor; the 0644 mode
    // only matters when O_CREAT creates the file.
    TFd(const std::string& FileName, int Flags) : FFd(::open(FileName.c_str(), Flags | O_CLOEXEC, 0644)) {
        if (FFd < 0)
            throw std::runtime_error("Cannot open " + FileName);
    }
    ~TFd() { ::close(FFd); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// The buffer is sized from the file's size before reading, and the loop absorbs short reads; a
// zero return (the file shrank) or an error throws rather than returning a partly filled vector.
std::vector<std::uint8_t> PlainRead(const std::string& FileName) {
    TFd fd(FileName, O_RDONLY);
    std::vector<std::uint8_t> bytes(std::size_t(fs::file_size(FileName)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("Cannot read " + FileName);
        done += std::size_t(n);
    }
    return bytes;
}

// Loops until every byte is written, then fsyncs, so the reference includes the time to reach the
// disk that SaveToFile is compared against.
void PlainWriteAndSync(const std::string& FileName, const std::vector<std::uint8_t>& Bytes) {
    TFd fd(FileName, O_WRONLY | O_CREAT | O_TRUNC);
    std::size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd.Get(), Bytes.data() + done, Bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("Cannot write " + FileName);
        done += std::size_t(n);
    }
    if (::fsync(fd.Get()) != 0)
        throw std::runtime_error("Cannot sync " + FileName);
}

// Checks only the included resonances, firstRes to lastRes on each of the four sensors: 24 series,
// each of which must hold exactly Points values.
void CheckPoints(const TAcqDataContainer& Container, std::int32_t Points, const std::string& What) {
    for (std::int32_t x = 0; x < sensorCount; ++x)
        for (std::int32_t r = firstRes; r <= lastRes; ++r)
            if (Container.Xtals().Items(x).Resonances().Items(r).Series().Count() != Points)
                throw std::runtime_error(What + " does not hold the points it should");
}

void CheckWholeDay(const TAcqDataContainer& Container, const std::string& What) {
    CheckPoints(Container, pointsPerDay, What);
}

// The day's container, acquired as an acquisition would: a lap a second on every resonance,
// a backup record every ten minutes. Its backup is kept aside, since saving deletes it.
class TDay {
public:
    TDay() {
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        // Each sensor is included; of its resonances, only indexes 1 to 6 are, so the excluded
        // ones hold no points and are not checked.
        FContainer = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
        TAcqDataContainerKt& kt = *FContainer;
        TXtals& xtals = kt.Xtals();
        for (std::int32_t x = 0; x < sensorCount; ++x) {
            xtals.Items(x).SetInclude(true);
            for (std::int32_t r = 0; r < xtals.NumOfResPerXtal(); ++r)
                xtals.Items(x).Resonances().Items(r).SetInclude(r >= firstRes && r <= lastRes);
        }
        kt.SetAcqStartTime(day0);
        kt.InitiateAcquisition();
        TResonanceSettings fit;
        TDecayMeasSettings meas;
        fit.SetFitParamsOK(true);
        std::int32_t lap = 0;
        // 144 records times 600 laps gives 86,400 laps; each lap adds one fit to every one of the
        // 24 resonances and one actual temperature.
        for (std::int32_t record = 0; record < backupRecords; ++record) {
            for (std::int32_t i = 0; i < lapsPerRecord; ++i, ++lap) {
                // lap / 86400 advances the time by 1/86400 per lap, so the laps span exactly
                // pointsPerDay steps from day0.
                const TDateTime t = day0 + lap / double(pointsPerDay);
                for (std::int32_t x = 0; x < sensorCount; ++x)
                    for (std::int32_t r = firstRes; r <= lastRes; ++r) {
                        TResonance& res = xtals.Items(x).Resonances().Items(r);
                        fit.SetAcqTime(t);
                        // A slow sine drift plus a 17-lap sawtooth keeps successive frequencies
                        // different, so the series are not runs of one value.
                        fit.SetFittedFreq(4.95e6 * res.Overtone() - 20.0 * std::sin(lap * 1e-4) + (lap % 17) * 0.01);
                        fit.SetFittedD((1.0 + std::sin(lap * 3e-4) * 0.3) * 1e-6);
                        res.AddCheckedFitResult(fit, meas);
                        // Each fit is committed in the lap it was added, so every lap puts one
                        // point in each series.
                        res.CommitCollectedFitResults(lap);
                    }
                kt.ActTemperatureSeries().AddActTemperature(t, 25.0 + std::sin(lap * 1e-4));
            }
            // Called once per 600 laps, so the backup file grows by one record each time.
            kt.SaveBackupData();
            // For record index 71, the file size after it is written is the offset of the first
            // byte of record index 72, the one the damage below changes.
            if (record == backupRecords / 2 - 1)
                MiddleRecordAt = std::int64_t(fs::file_size(kt.BackupDataFile()));
        }
        if (!kt.BackupFileInitiated())
            throw std::runtime_error("The backup was not written");
        // Copied before FinalizeAcquisition and SaveToFile, which would otherwise leave no backup
        // to time.
        fs::copy_file(kt.BackupDataFile(), BackupFile, fs::copy_options::overwrite_existing);
        kt.FinalizeAcquisition();
        kt.SaveToFile(DataFile);
        // The saved file's exact bytes, written by the plain reference so both writes move the
        // same amount of data.
        DataBytes = PlainRead(DataFile);
        // A benchmark of a file that lost points would time the wrong work.
        CheckWholeDay(*OpenAcqDataFile(DataFile), "The saved file");
        std::unique_ptr<TAcqDataContainer> recovered;
        if (!ReadBackupFile(BackupFile, recovered) || !recovered)
            throw std::runtime_error("The backup could not be read");
        CheckWholeDay(*recovered, "The backup");
        // The same backup with the id of its middle record changed: everything else recovers.
        std::vector<std::uint8_t> damaged = PlainRead(BackupFile);
        // Flips a single bit at the start of the middle record; at() throws if that offset is past
        // the file's end.
        damaged.at(std::size_t(MiddleRecordAt)) ^= 0x40;
        PlainWriteAndSync(DamagedBackupFile, damaged);
        std::unique_ptr<TAcqDataContainer> behind;
        if (!ReadBackupFile(DamagedBackupFile, behind) || !behind)
            throw std::runtime_error("The damaged backup could not be read");
        // Exactly one record is expected lost: 86,400 - 600 = 85,800 points in every checked
        // series.
        CheckPoints(*behind, pointsPerDay - lapsPerRecord, "The damaged backup");
    }
    // The container goes before FinalizeGlobals so it is not left holding anything the globals'
    // teardown releases.
    ~TDay() {
        FContainer.reset();
        FinalizeGlobals();
    }
    TDay(const TDay&) = delete;
    TDay& operator=(const TDay&) = delete;

    TAcqDataContainerKt& Container() { return *FContainer; }

private:
    TBenchHome Home;  // first: the paths below are in it

public:
    // Members initialise in declaration order, so Home, declared above, already exists when these
    // paths are built inside it.
    const std::string DataFile = Home.Path("day.pld");
    const std::string PlainFile = Home.Path("plain.bin");
    const std::string BackupFile = Home.Path("day.~pd");
    const std::string DamagedBackupFile = Home.Path("damaged.bin");
    std::int64_t MiddleRecordAt = 0;
    std::vector<std::uint8_t> DataBytes;

private:
    std::unique_ptr<TAcqDataContainerKt> FContainer;
};

// A function-local static: the first benchmark that calls it builds the whole day before its timed
// loop, and every later benchmark reuses the same files and container.
TDay& Day() {
    static TDay day;
    return day;
}

// Overwrites the same data file on every call, so repeated runs do not accumulate files.
void SaveDay(TDay& D) { D.Container().SaveToFile(D.DataFile); }

// DoNotOptimize keeps the opened container observable until it is destroyed, which is part of the
// timed work.
void OpenDay(TDay& D) {
    auto opened = OpenAcqDataFile(D.DataFile);
    benchmark::DoNotOptimize(opened.get());
}

// A failed read throws, ending the run instead of timing an early return.
void ReadDayBackup(const std::string& FileName) {
    std::unique_ptr<TAcqDataContainer> recovered;
    if (!ReadBackupFile(FileName, recovered))
        throw std::runtime_error("The backup could not be read");
    benchmark::DoNotOptimize(recovered.get());
}

void PlainReadOf(const std::string& FileName) {
    auto bytes = PlainRead(FileName);
    benchmark::DoNotOptimize(bytes.data());
}

void BM_PlainWriteAndSync(benchmark::State& State) {
    TDay& d = Day();
    for (auto _ : State)
        PlainWriteAndSync(d.PlainFile, d.DataBytes);
    // Reports the size in decimal megabytes of the bytes written per iteration.
    State.counters["MB"] = double(d.DataBytes.size()) / 1e6;
}
BENCHMARK(BM_PlainWriteAndSync)->Unit(benchmark::kMillisecond)->Iterations(runs);

void BM_SaveToFile(benchmark::State& State) {
    TDay& d = Day();
    for (auto _ : State)
        SaveDay(d);
    // The ratio comes from separate best-of-five timings of both sides, not from the loop's own
    // times, so one slow run on a shared machine does not skew it.
    const double plain = BestSeconds(runs, [&] { PlainWriteAndSync(d.PlainFile, d.DataBytes); });
    State.counters["vs_plain_write"] = BestSeconds(runs, [&] { SaveDay(d); }) / plain;
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond)->Iterations(runs);

void BM_PlainReadOfDataFile(benchmark::State& State) {
    TDay& d = Day();
    for (auto _ : State)
        PlainReadOf(d.DataFile);
}
BENCHMARK(BM_PlainReadOfDataFile)->Unit(benchmark::kMillisecond)->Iterations(runs);

void BM_OpenAcqDataFile(benchmark::State& State) {
    TDay& d = Day();
    for (auto _ : State)
        OpenDay(d);
    // The plain read of the same file is timed right beside the open, so both sides see the same
    // cache state and machine load.
    const double plain = BestSeconds(runs, [&] { PlainReadOf(d.DataFile); });
    State.counters["vs_plain_read"] = BestSeconds(runs, [&] { OpenDay(d); }) / plain;
}
BENCHMARK(BM_OpenAcqDataFile)->Unit(benchmark::kMillisecond)->Iterations(runs);

void BM_ReadBackupFile(benchmark::State& State) {
    TDay& d = Day();
    for (auto _ : State)
        ReadDayBackup(d.BackupFile);
    const double plain = BestSeconds(runs, [&] { PlainReadOf(d.BackupFile); });
    State.counters["vs_plain_read"] = BestSeconds(runs, [&] { ReadDayBackup(d.BackupFile); }) / plain;
    // Reported alongside the ratio because the backup's size differs from the data file's.
    State.counters["MB"] = double(fs::file_size(d.BackupFile)) / 1e6;
}
BENCHMARK(BM_ReadBackupFile)->Unit(benchmark::kMillisecond)->Iterations(runs);

void BM_ReadDamagedBackupFile(benchmark::State& State) {
    TDay& d = Day();
    for (auto _ : State)
        ReadDayBackup(d.DamagedBackupFile);
    // The undamaged read is the reference here, so the ratio shows only the extra cost of
    // recovering past the damaged record.
    const double whole = BestSeconds(runs, [&] { ReadDayBackup(d.BackupFile); });
    State.counters["vs_undamaged"] = BestSeconds(runs, [&] { ReadDayBackup(d.DamagedBackupFile); }) / whole;
}
BENCHMARK(BM_ReadDamagedBackupFile)->Unit(benchmark::kMillisecond)->Iterations(runs);

} // namespace
