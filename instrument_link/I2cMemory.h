#pragma once
// Chunked access to the instrument's I2C memories: reads with three tries per chunk, writes
// verified by reading every chunk back. The firmware moves at most 64 bytes per request.

#include <cstdint>

namespace pellion::kslnk {

inline constexpr std::int32_t MaxI2cLength = 8191;

// 1 on success; 0 for length 0; -8 for a length above 8191 (or below 0, or past the 16-bit
// address range); after three failed tries of a chunk -24, or the transfer's own code when
// the last try failed in the transport (device lost, time-out).
std::int32_t ReadI2C(std::uint8_t Memory, std::uint16_t Address, std::uint8_t* Buffer, std::int32_t Length);

// As ReadI2C; after three failed tries of a chunk: the write's own code when the write
// failed, the read-back's transport code when that failed, -8 when the read-back returned
// another length, -24 when the data differed.
std::int32_t WriteI2C(std::uint8_t Memory, std::uint16_t Address, const std::uint8_t* Buffer, std::int32_t Length);

} // namespace pellion::kslnk
