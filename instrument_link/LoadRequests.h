#pragma once
// The requests of the firmware download and of the I2C memories, each one supervised
// transfer: the FX2's CPU control through its own load request (0xA0), RAM writes by anchor
// download and through the loader (0xA3), and the firmware's I2C chunk requests (0xCA, 0xCB).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pellion::kslnk {

inline constexpr std::uint16_t CpuControlRegister = 0xE600;
inline constexpr std::size_t I2cChunkSize = 64;

// Holds (true) or releases (false) the 8051 core.
std::int32_t HoldCpuInReset(bool Hold);
std::int32_t AnchorWrite(std::uint16_t Address, const std::uint8_t* Bytes, std::size_t Count);
std::int32_t LoaderWrite(std::uint16_t Address, const std::uint8_t* Bytes, std::size_t Count);

// Result of a chunk read: the transfer's code, and on success the bytes that came.
struct TI2cRead {
    std::int32_t Result = 0;
    std::vector<std::uint8_t> Data;
};
TI2cRead I2cReadChunk(std::uint8_t Memory, std::uint16_t Address, std::size_t Count);
std::int32_t I2cWriteChunk(std::uint8_t Memory, std::uint16_t Address, const std::uint8_t* Bytes, std::size_t Count);

} // namespace pellion::kslnk
