// The simulated instrument's decays: a start request arms a stream of N decays of DataSize
// samples, each ready one drive time plus after-decay delay after the one before, on the
// clock; bulk reads hand them out as 12-bit samples, low byte first.

#include "instrument_link/driver/sim/SimulatedEzUsb.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pellion::kslnk {

namespace {
constexpr std::uint8_t DecayRunningReply = 4;

// A fixed pseudo-random value in [-1, 1] per sample, so that chunking never changes a decay.
double Noise(std::size_t Index) {
    std::uint64_t x = Index * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return double(x % 20001) / 10000.0 - 1.0;
}
} // namespace

void TSimulatedEzUsbDevice::SetDecayWave(const TSimDecayWave& Wave) {
    std::lock_guard guard(FLock);
    FWave = Wave;
}

void TSimulatedEzUsbDevice::ScriptShortBulk(std::size_t Bytes) {
    std::lock_guard guard(FLock);
    FShortBulk = Bytes;
    FShortBulkScripted = true;
}

std::array<std::uint8_t, 2> TSimulatedEzUsbDevice::DecaySampleBytes(std::size_t Index, std::size_t DataSize) const {
    std::lock_guard guard(FLock);
    const double t = double(DataSize ? Index % DataSize : Index) * FWave.SampleInterval;
    const double value = FWave.Amplitude * std::exp(-t / FWave.DecayTime) *
                             std::cos(2 * std::numbers::pi * FWave.Frequency * t) +
                         FWave.NoiseLsb * Noise(Index);
    const auto word = std::uint16_t(std::clamp<long>(std::lround(value), -2048, 2047)) & 0x0FFF;
    return {std::uint8_t(word), std::uint8_t((word >> 8) | FWave.UpperNibble)};
}

// Under FLock: wValue is the samples per decay, wIndex N << 8 | drive time.
TSimAnswer TSimulatedEzUsbDevice::StartDecays(const TVendorOrClassRequest& Setup) {
    if (FStream.Running && FStream.Position < FStream.Total)
        return {TTransferStatus::tsCompleted, {DecayRunningReply, 0, 0, 0}, 4};
    const std::size_t n = Setup.Index >> 8;
    ++FStream.Generation;
    FStream.Running = true;
    FStream.Start = CurrentClock().now();
    FStream.DataSize = Setup.Value;
    FStream.Total = std::size_t(Setup.Value) * 2 * n;
    FStream.Position = 0;
    FStream.DecayMs = std::int64_t(FDriveTime) + FAfterDecayDelay;
    FStatus.DataSizeHigh = std::uint8_t(Setup.Value >> 8);
    FStatus.DataSizeLow = std::uint8_t(Setup.Value);
    FStatus.AverageNumber = std::uint8_t(n);   // 0 stands for 256
    FStatus.ExciteTime = std::uint8_t(Setup.Index);
    std::vector<std::uint8_t> bytes = StatusBytes();
    return {TTransferStatus::tsCompleted, bytes, bytes.size()};
}

// Without a stream the pipe stays silent: the read is held until it is aborted.
TSimAnswer TSimulatedEzUsbDevice::Bulk(std::uint32_t, std::size_t Length) {
    std::unique_lock guard(FLock);
    if (!FStream.Running || FStream.Position >= FStream.Total) {
        TSimAnswer held;
        held.Held = true;
        return held;
    }
    std::size_t count = std::min(Length, FStream.Total - FStream.Position);
    if (FShortBulkScripted) {
        count = std::min(count, FShortBulk);
        FShortBulkScripted = false;
    }
    const std::size_t first = FStream.Position;
    const std::size_t decayBytes = std::max<std::size_t>(1, FStream.DataSize * 2);
    const std::size_t decaysDone = (first + count + decayBytes - 1) / decayBytes;
    FStream.Position += count;
    const std::int64_t readyAt = FStream.Start + std::int64_t(decaysDone) * FStream.DecayMs;
    const std::size_t dataSize = FStream.DataSize;
    guard.unlock();

    TSimAnswer answer{TTransferStatus::tsCompleted, {}, count};
    answer.Data.reserve(count);
    for (std::size_t at = first; at < first + count; ++at)
        answer.Data.push_back(DecaySampleBytes(at / 2, dataSize)[at % 2]);
    answer.ReadyAt = readyAt;
    return answer;
}

} // namespace pellion::kslnk
