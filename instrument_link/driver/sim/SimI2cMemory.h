#pragma once
// The simulated instrument's three I2C memories (1 boot EEPROM, 2 data, 3 parameter) as flat
// bytes, answering the firmware's 64-byte read (0xCA) and write (0xCB) requests, with
// fixtures (blank, valid records) and a fault script: requests that fail, reads that come
// back short, bits that never stick.

#include "instrument_link/driver/sim/SimulatedEzUsb.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace pellion::kslnk {

enum class TSimI2cFault {
    ifFailRead,    // the next read request stalls
    ifFailWrite,   // the next write request stalls
    ifShortRead,   // the next read returns one byte less than asked
};

class TSimI2cMemories {
public:
    static constexpr std::size_t MemorySize = 8192;
    static constexpr std::uint8_t FirstMemory = 1, LastMemory = 3;

    // Fixtures. A new memory is factory blank: every byte 0xFF.
    void Fill(std::uint8_t Memory, std::uint8_t Value);
    void Poke(std::uint8_t Memory, std::uint16_t Address, const std::vector<std::uint8_t>& Bytes);
    std::vector<std::uint8_t> Peek(std::uint8_t Memory, std::uint16_t Address, std::size_t Length) const;
    // The five parameter records with valid headers and recognisable contents.
    void StoreValidRecords(std::uint8_t Memory);

    void ScriptFault(std::uint8_t Memory, TSimI2cFault Fault, int Times = 1);
    // The bits of Mask at Address keep the value they have now, whatever is written.
    void StickBits(std::uint8_t Memory, std::uint16_t Address, std::uint8_t Mask);

    // The write requests a memory took, in order (address, length).
    struct TWrite {
        std::uint16_t Address;
        std::size_t Length;
        bool operator==(const TWrite&) const = default;
    };
    std::vector<TWrite> Writes(std::uint8_t Memory) const;
    int ReadRequests(std::uint8_t Memory) const;

    TSimAnswer Read(std::uint8_t Memory, std::uint16_t Address, std::size_t Length);
    TSimAnswer Write(std::uint8_t Memory, std::uint16_t Address, const std::vector<std::uint8_t>& Bytes);

private:
    struct TMemory {
        std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(MemorySize, 0xFF);
        std::vector<std::uint8_t> Stuck = std::vector<std::uint8_t>(MemorySize, 0);
        std::deque<TSimI2cFault> Faults;
        std::vector<TWrite> Writes;
        int Reads = 0;
    };
    TMemory* Find(std::uint8_t Memory);
    // Raise std::out_of_range for a number that names no memory.
    TMemory& At(std::uint8_t Memory);
    const TMemory& At(std::uint8_t Memory) const;
    bool TakeFault(TMemory& M, TSimI2cFault Fault);

    mutable std::mutex FLock;
    std::array<TMemory, 3> FMemories;
};

} // namespace pellion::kslnk
