#pragma once
// The Intel HEX reader of the firmware download: the data records of a file, and the 64 KB
// RAM image with its segment list that the download writes. Both column layouts are read:
// the standard one (":LLAAAATT" + data + checksum) and the spaced one (": LL AAAA TT" + data).

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace pellion::kslnk {

inline constexpr std::size_t FirmwareImageSize = 0x10000;
inline constexpr std::size_t MaxSegments = 4096;
inline constexpr std::size_t MaxSegmentLength = 4096;
// The anchor download reaches only the RAM below this address; above it the loader writes.
inline constexpr std::uint32_t AnchorLimit = 0x2000;

// One data record (type 00) as it stands in the file.
struct THexRecord {
    std::uint16_t Address = 0;
    std::vector<std::uint8_t> Data;
};

// Reads the data records up to the end record. Result: the number of data bytes, -18 when the
// text is not Intel HEX (a line without ':', a bad digit or checksum, a record beyond 64 KB,
// no end record). Spaced forces the spaced layout; a line whose second character is a blank
// switches to it for the rest of the file.
std::int32_t ReadHexRecords(std::istream& Text, bool Spaced, std::vector<THexRecord>& Records);
// The same from a file: -17 when it cannot be opened.
std::int32_t ReadHexFile(const std::string& FileName, bool Spaced, std::vector<THexRecord>& Records);

struct THexSegment {
    std::uint32_t Start = 0;    // also its position in the image
    std::uint32_t Length = 0;
    bool operator==(const THexSegment&) const = default;
};

struct TFirmwareImage {
    std::vector<std::uint8_t> Image = std::vector<std::uint8_t>(FirmwareImageSize, 0);
    std::vector<THexSegment> Segments;

    bool NeedsLoader() const;
};

// Lays the records into the image. Contiguous records join one segment of at most 4096 bytes;
// no segment crosses AnchorLimit, since the two sides go by different roads. Result: the byte
// count, or -18 when more than MaxSegments segments would be needed.
std::int32_t BuildFirmwareImage(const std::vector<THexRecord>& Records, TFirmwareImage& Image);

// ReadHexFile, then BuildFirmwareImage.
std::int32_t ParseIntelHex(const std::string& FileName, bool Spaced, TFirmwareImage& Image);

} // namespace pellion::kslnk
