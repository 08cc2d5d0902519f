/*
 * Reads and writes an I2C memory range in I2cChunkSize pieces. CheckRange first settles the
 * length, the 16-bit address range and the buffer. EachChunk then walks the range and gives each
 * piece up to three tries. Reads copy each chunk that comes back with the full length. Writes read
 * every chunk back and compare it with the source, so a write counts only once the memory holds
 * the data.
 */
#include "instrument_link/I2cMemory.h"

#include "instrument_link/LoadRequests.h"
#include "instrument_link/kslnk01.h"

#include <algorithm>

namespace pellion::kslnk {

namespace {

constexpr int TriesPerChunk = 3;

// The checks both directions share; 1 when the transfer may go ahead.
std::int32_t CheckRange(std::uint16_t Address, const void* Buffer, std::int32_t Length) {
    // The sum is taken in 64 bits so it cannot wrap. For example, address 0xFFC0 with length 0x80
    // gives 0x10040, which is past 0x10000, so the call returns -8.
    if (Length < 0 || Length > MaxI2cLength || std::int64_t(Address) + Length > 0x10000)
        return KSLNK_ERR_SIZE;
    // A zero length is answered before the buffer check, so a null buffer with length 0 returns 0
    // instead of -8.
    if (Length == 0)
        return 0;
    return Buffer ? KSLNK_SUCCESS : KSLNK_ERR_SIZE;
}

// Runs Chunk(offset, count) over the range in 64-byte steps; Chunk returns 1 or its failure.
template <class F>
std::int32_t EachChunk(std::int32_t Length, F&& Chunk) {
    for (std::int32_t offset = 0; offset < Length; offset += std::int32_t(I2cChunkSize)) {
        // The last chunk takes the remainder: 150 bytes go as 64, 64 and 22.
        const std::size_t count = std::min<std::size_t>(I2cChunkSize, std::size_t(Length - offset));
        // The start value is not a success, so the retry loop always makes at least one try. Only
        // the last try's code survives.
        std::int32_t result = KSLNK_ERR_I2C_VERIFY;
        for (int tries = TriesPerChunk; tries > 0 && result != KSLNK_SUCCESS; --tries)
            result = Chunk(std::size_t(offset), count);
        if (result != KSLNK_SUCCESS)
            return result;
    }
    return KSLNK_SUCCESS;
}

} // namespace

std::int32_t ReadI2C(std::uint8_t Memory, std::uint16_t Address, std::uint8_t* Buffer, std::int32_t Length) {
    const std::int32_t check = CheckRange(Address, Buffer, Length);
    if (check != KSLNK_SUCCESS)
        return check;
    return EachChunk(Length, [&](std::size_t Offset, std::size_t Count) -> std::int32_t {
        // Offset stays below 0x10000 - Address because CheckRange passed, so the 16-bit cast never
        // wraps.
        TI2cRead read = I2cReadChunk(Memory, std::uint16_t(Address + Offset), Count);
        if (read.Result != KSLNK_SUCCESS)
            return read.Result;
        // A short chunk counts as a verify failure and is retried like any other.
        if (read.Data.size() != Count)
            return KSLNK_ERR_I2C_VERIFY;
        std::copy(read.Data.begin(), read.Data.end(), Buffer + Offset);
        return KSLNK_SUCCESS;
    });
}

std::int32_t WriteI2C(std::uint8_t Memory, std::uint16_t Address, const std::uint8_t* Buffer, std::int32_t Length) {
    const std::int32_t check = CheckRange(Address, Buffer, Length);
    if (check != KSLNK_SUCCESS)
        return check;
    return EachChunk(Length, [&](std::size_t Offset, std::size_t Count) -> std::int32_t {
        const std::uint16_t at = std::uint16_t(Address + Offset);
        const std::int32_t written = I2cWriteChunk(Memory, at, Buffer + Offset, Count);
        if (written != KSLNK_SUCCESS)
            return written;
        TI2cRead back = I2cReadChunk(Memory, at, Count);
        if (back.Result != KSLNK_SUCCESS)
            return back.Result;
        if (back.Data.size() != Count)
            return KSLNK_ERR_SIZE;
        // The byte-for-byte compare is what makes a silent write failure retry the whole chunk,
        // write included.
        return std::equal(back.Data.begin(), back.Data.end(), Buffer + Offset) ? KSLNK_SUCCESS : KSLNK_ERR_I2C_VERIFY;
    });
}

} // namespace pellion::kslnk
