/*
 * Generates Intel HEX text for tests. HexLine formats one record, and HexBlock cuts a byte run
 * into 16-byte data records. Pattern makes bytes that differ from position to position.
 */
#pragma once
// Builds Intel HEX text for the tests: standard lines with their checksum.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pellion::kslnk::testing {

inline std::string HexLine(std::uint16_t Address, const std::vector<std::uint8_t>& Data, std::uint8_t Type = 0) {
    // Room for ":", count, address and type (2+4+2 hex digits) plus the terminator, 10 characters
    // in all.
    char field[16];
    // The checksum adds count, address high and low bytes, type, then every data byte, and stores
    // the two's complement of the low byte. For EndLine, 0+0+0+1 = 1 gives 0xFF.
    std::uint8_t sum = std::uint8_t(Data.size() + (Address >> 8) + (Address & 0xFF) + Type);
    std::snprintf(field, sizeof field, ":%02X%04X%02X", unsigned(Data.size()), unsigned(Address), unsigned(Type));
    std::string line = field;
    for (std::uint8_t byte : Data) {
        std::snprintf(field, sizeof field, "%02X", unsigned(byte));
        line += field;
        sum = std::uint8_t(sum + byte);
    }
    std::snprintf(field, sizeof field, "%02X", unsigned(std::uint8_t(-sum)));
    return line + field + "\r\n";
}

inline const std::string EndLine = ":00000001FF\r\n";

// Count bytes from First, in records of at most 16 bytes at consecutive addresses.
inline std::string HexBlock(std::uint32_t Address, const std::vector<std::uint8_t>& Bytes) {
    std::string text;
    for (std::size_t at = 0; at < Bytes.size(); at += 16) {
        std::vector<std::uint8_t> chunk(Bytes.begin() + std::ptrdiff_t(at),
                                        Bytes.begin() + std::ptrdiff_t(std::min(Bytes.size(), at + 16)));
        // The address is cut to 16 bits, so records wrap at 65536.
        text += HexLine(std::uint16_t(Address + at), chunk);
    }
    return text;
}

inline std::vector<std::uint8_t> Pattern(std::size_t Count, std::uint8_t Seed) {
    std::vector<std::uint8_t> bytes(Count);
    for (std::size_t i = 0; i < Count; ++i)
        bytes[i] = std::uint8_t(Seed + i * 3);
    return bytes;
}

} // namespace pellion::kslnk::testing
