// Reading the acquisition series of a day-long measurement, 1,000,000 values, from memory.
// Each target is a ratio against a plain read of the same bytes timed in the same run (fresh
// arrays of the same length, the doubles copied out of the buffer):
//   a resonance series' arrays (block 2050), read and its attributes recalculated   <= 2
//                                                          (counter "vs_plain_read")
//   a whole block 2014, parsed and replayed through the append                      <= 4
//                                                          (counter "vs_plain_read")
#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "bench/BenchTiming.h"
#include "common/UStreams.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

using namespace pellion;
using pellion::bench::BestSeconds;

namespace {

constexpr int valueCount = 1000000;
constexpr double day0 = 46000.5;
constexpr std::size_t taggedHeader = 6;

double TimeAt(int I) { return day0 + I * 2.0 / 86400; }
double FreqAt(int I) { return 24.75e6 + std::sin(I * 1e-3) * 50 + (I % 17) * 0.01; }

// The reference: Arrays tagged arrays of Count doubles, each copied into a fresh array.
void PlainRead(const std::vector<std::uint8_t>& Bytes, std::size_t From, int Arrays, int Count) {
    std::size_t at = From;
    std::vector<TDoubleArray> arrays;
    for (int a = 0; a < Arrays; ++a) {
        at += taggedHeader;
        TDoubleArray& values = arrays.emplace_back(std::size_t(Count));
        std::memcpy(values.data(), Bytes.data() + at, std::size_t(Count) * 8);
        at += std::size_t(Count) * 8;
    }
    benchmark::DoNotOptimize(arrays.data());
}

const std::vector<std::uint8_t>& ResonanceBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        TResSeries series(nullptr);
        TDoubleArray ts(valueCount), fs(valueCount), ds(valueCount);
        for (int i = 0; i < valueCount; ++i) {
            ts[std::size_t(i)] = TimeAt(i);
            fs[std::size_t(i)] = FreqAt(i);
            ds[std::size_t(i)] = 1e-6 + (i % 13) * 1e-9;
        }
        series.AddTimesFreqsDis(ts, fs, ds);
        TMemoryStream stream;
        series.WriteAllValuesToStream(stream);
        return stream.Bytes();
    }();
    return bytes;
}

const std::vector<std::uint8_t>& TemperatureBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        TActTemperatureSeries series(1);
        for (int i = 0; i < valueCount; ++i)
            series.AddActTemperature(TimeAt(i), 25 + std::sin(i * 1e-4));
        TMemoryStream stream;
        series.WriteToStream(stream);
        return stream.Bytes();
    }();
    return bytes;
}

// The stream is made once: copying the bytes into it is no part of a read.
void ReadResonance(TMemoryStream& Stream) {
    TResSeries series(nullptr);
    series.SetArrayCapacity(valueCount);
    Stream.SetPosition(0);
    series.ReadAllValuesFromStream(Stream, valueCount);
    benchmark::DoNotOptimize(series.MaxY1());
}

void ReadTemperatures(TMemoryStream& Stream) {
    TActTemperatureSeries series(1);
    Stream.SetPosition(0);
    series.ReadFromStream(Stream);
    benchmark::DoNotOptimize(series.MaxY1());
}

void BM_PlainReadOfResonanceBytes(benchmark::State& State) {
    const auto& bytes = ResonanceBytes();
    for (auto _ : State)
        PlainRead(bytes, 0, 3, valueCount);
}
BENCHMARK(BM_PlainReadOfResonanceBytes)->Unit(benchmark::kMillisecond);

void BM_ReadResonanceSeries(benchmark::State& State) {
    const auto& bytes = ResonanceBytes();
    TMemoryStream stream(bytes);
    for (auto _ : State)
        ReadResonance(stream);
    const double plain = BestSeconds(10, [&] { PlainRead(bytes, 0, 3, valueCount); });
    State.counters["vs_plain_read"] = BestSeconds(10, [&] { ReadResonance(stream); }) / plain;
}
BENCHMARK(BM_ReadResonanceSeries)->Unit(benchmark::kMillisecond);

void BM_ReplayTemperatureBlock(benchmark::State& State) {
    const auto& bytes = TemperatureBytes();
    TMemoryStream stream(bytes);
    for (auto _ : State)
        ReadTemperatures(stream);
    // Header, line count and value count come before the two arrays.
    const double plain = BestSeconds(10, [&] { PlainRead(bytes, 12, 2, valueCount); });
    State.counters["vs_plain_read"] = BestSeconds(10, [&] { ReadTemperatures(stream); }) / plain;
}
BENCHMARK(BM_ReplayTemperatureBlock)->Unit(benchmark::kMillisecond);

} // namespace
