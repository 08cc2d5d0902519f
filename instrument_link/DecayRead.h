#pragma once
// Decay acquisition: a start request, then the bulk stream of N decays read in chunks, each
// chunk a transfer of its own waited for in slices of one decay's time so that an abort takes
// effect within one slice. One read at a time; a second waits for the first. Every wait has
// an overall bound, also when no abort ever comes.

#include "instrument_link/kslnk01.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pellion::kslnk {

inline constexpr std::size_t MaxBulkChunk = 16384;
inline constexpr std::int32_t MaxDecayCount = 255;   // N travels in the high byte of wIndex
inline constexpr std::int32_t MaxDriveTimeInIndex = 255;

// The sizes of the bulk reads that fetch Needed bytes.
std::vector<std::size_t> ChunkPlan(std::size_t Needed);

// A 12-bit two's-complement sample sent low byte first, as a signed 16-bit value.
std::int16_t SampleValue(std::uint8_t Low, std::uint8_t High);

// DeviceGetNDecay and its variant without status, for an open device: the count of values
// delivered into Buffer (at most Samples x N), or a code.
std::int32_t GetNDecay(std::int32_t Samples, std::int16_t* Buffer, std::int32_t N, bool WithStatus);

// Asks a running read (and reads already waiting) to stop and waits until none runs; the
// returned lock keeps new reads out until the caller has closed the link. Tells the owner
// when a running read was stopped.
std::unique_lock<std::mutex> StopDecayReads();

} // namespace pellion::kslnk
