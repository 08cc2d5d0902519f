// A day-long measurement: a tag-11 array of 10 million doubles written to a file (saved
// through CreateDataFile and its commit) and read back, against plain write/read calls on the
// same bytes. Both sides sync the file before closing, so the ratio is the stream's own cost.

#include "common/UFileStreamParser.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace pellion;

namespace {

// Ten million values make 80,000,000 bytes of payload, written once and read once in every
// iteration.
constexpr std::size_t ValueCount = 10'000'000;

// The array is built on the first call and kept for the process, so both benchmarks write exactly
// the same values.
const TDoubleArray& Values() {
    static const TDoubleArray values = [] {
        TDoubleArray v(ValueCount);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = 4.95e6 + double(i) * 1e-3;
        return v;
    }();
    return values;
}

// The process id in the name keeps parallel runs apart, e.g. "pellion-bench-tagged-1234.bin" in
// the temp directory.
std::string BenchFile(const char* Name) {
    return (std::filesystem::temp_directory_path() / (std::string("pellion-bench-") + Name + "-" +
                                                      std::to_string(::getpid()) + ".bin"))
        .string();
}

void TaggedArrayThroughFile(benchmark::State& State) {
    const std::string name = BenchFile("tagged");
    for (auto _ : State) {
        {
            // The inner block ends the writer's lifetime, so the file is closed before it is
            // opened for reading.
            auto out = CreateDataFile(name);
            WriteDoubleArray(Values(), *out);
            out->Commit();
        }
        auto in = OpenFileForRead(name);
        TDoubleArray back;
        ReadDoubleArray(back, *in);
        benchmark::DoNotOptimize(back.data());
    }
    std::filesystem::remove(name);
    // Each value counts twice, once written and once read: 10,000,000 × 8 × 2 = 160,000,000 bytes
    // per iteration.
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(ValueCount) * 8 * 2);
}

void PlainWriteRead(benchmark::State& State) {
    const std::string name = BenchFile("plain");
    const std::size_t bytes = ValueCount * 8;
    for (auto _ : State) {
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::int16_t tag = 11;
        std::int32_t count = std::int32_t(ValueCount);
        // A 2-byte tag and a 4-byte count go ahead of the payload. The && chain stops at the first
        // short write, and ok carries over to the read side, so a failed write also skips the
        // reads.
        bool ok = ::write(fd, &tag, 2) == 2 && ::write(fd, &count, 4) == 4 &&
                  ::write(fd, Values().data(), bytes) == ssize_t(bytes) && ::fsync(fd) == 0;
        ::close(fd);
        fd = ::open(name.c_str(), O_RDONLY);
        TDoubleArray back(ValueCount);
        ok = ok && ::read(fd, &tag, 2) == 2 && ::read(fd, &count, 4) == 4 &&
             ::read(fd, back.data(), bytes) == ssize_t(bytes);
        ::close(fd);
        if (!ok)
            State.SkipWithError("plain write/read failed");
        benchmark::DoNotOptimize(back.data());
    }
    std::filesystem::remove(name);
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(ValueCount) * 8 * 2);
}

} // namespace

// Each benchmark repeats for at least 2 seconds of measured time.
BENCHMARK(TaggedArrayThroughFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PlainWriteRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
