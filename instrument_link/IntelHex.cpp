#include "instrument_link/IntelHex.h"

#include "instrument_link/kslnk01.h"

#include <algorithm>
#include <fstream>
#include <optional>

namespace pellion::kslnk {

namespace {

enum TRecordType : std::uint8_t { rtData = 0, rtEndOfFile = 1 };

// Where the fields of a line start in either layout.
struct TColumns {
    std::size_t Length, Address, Type, Data;
};
constexpr TColumns StandardColumns{1, 3, 7, 9};
constexpr TColumns SpacedColumns{2, 5, 10, 13};

std::optional<std::uint8_t> HexDigit(char C) {
    if (C >= '0' && C <= '9')
        return std::uint8_t(C - '0');
    if (C >= 'A' && C <= 'F')
        return std::uint8_t(C - 'A' + 10);
    if (C >= 'a' && C <= 'f')
        return std::uint8_t(C - 'a' + 10);
    return std::nullopt;
}

// Two hexadecimal digits at At; nothing when the line is too short or a digit is wrong.
std::optional<std::uint8_t> HexByte(const std::string& Line, std::size_t At) {
    if (At + 2 > Line.size())
        return std::nullopt;
    auto high = HexDigit(Line[At]), low = HexDigit(Line[At + 1]);
    if (!high || !low)
        return std::nullopt;
    return std::uint8_t(*high << 4 | *low);
}

class TLineReader {
public:
    explicit TLineReader(bool Spaced) : FSpaced(Spaced) {}

    // Reads one line into Record; the record type, or nothing when the line is not Intel HEX.
    std::optional<std::uint8_t> Read(const std::string& Line, THexRecord& Record) {
        if (Line.empty() || Line[0] != ':')
            return std::nullopt;
        FSpaced = FSpaced || (Line.size() > 1 && Line[1] == ' ');
        const TColumns& at = FSpaced ? SpacedColumns : StandardColumns;
        auto length = HexByte(Line, at.Length), addressHigh = HexByte(Line, at.Address),
             addressLow = HexByte(Line, at.Address + 2), type = HexByte(Line, at.Type);
        if (!length || !addressHigh || !addressLow || !type)
            return std::nullopt;
        Record.Address = std::uint16_t(*addressHigh << 8 | *addressLow);
        Record.Data.clear();
        std::uint8_t sum = std::uint8_t(*length + *addressHigh + *addressLow + *type);
        std::size_t column = at.Data;
        for (std::size_t i = 0; i < *length; ++i) {
            while (FSpaced && column < Line.size() && Line[column] == ' ')
                ++column;
            auto byte = HexByte(Line, column);
            if (!byte)
                return std::nullopt;
            Record.Data.push_back(*byte);
            sum = std::uint8_t(sum + *byte);
            column += 2;
        }
        // A corrupt firmware file must never reach the instrument: the standard layout carries
        // a checksum over the whole line, and it must hold.
        if (!FSpaced) {
            auto checksum = HexByte(Line, column);
            if (!checksum || std::uint8_t(sum + *checksum) != 0)
                return std::nullopt;
        }
        return *type;
    }

private:
    bool FSpaced;
};

} // namespace

std::int32_t ReadHexRecords(std::istream& Text, bool Spaced, std::vector<THexRecord>& Records) {
    Records.clear();
    TLineReader reader(Spaced);
    std::int32_t count = 0;
    std::string line;
    while (std::getline(Text, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        THexRecord record;
        std::optional<std::uint8_t> type = reader.Read(line, record);
        if (!type)
            return KSLNK_ERR_NOT_INTEL_HEX;
        if (*type == rtEndOfFile)
            return count;
        if (*type != rtData)
            continue;   // extended addresses are read but not applied: the RAM is 64 KB
        if (record.Address + record.Data.size() > FirmwareImageSize)
            return KSLNK_ERR_NOT_INTEL_HEX;
        count += std::int32_t(record.Data.size());
        Records.push_back(std::move(record));
    }
    return KSLNK_ERR_NOT_INTEL_HEX;   // the end record never came
}

std::int32_t ReadHexFile(const std::string& FileName, bool Spaced, std::vector<THexRecord>& Records) {
    std::ifstream file(FileName);
    if (!file)
        return KSLNK_ERR_FILE_MISSING;
    return ReadHexRecords(file, Spaced, Records);
}

bool TFirmwareImage::NeedsLoader() const {
    return std::any_of(Segments.begin(), Segments.end(), [](const THexSegment& S) { return S.Start >= AnchorLimit; });
}

namespace {

// Adds Count bytes at Start to the segment list: the current segment grows when the bytes
// follow it directly, stay within 4096 bytes and lie on the same side of AnchorLimit.
bool AddPiece(std::vector<THexSegment>& Segments, std::uint32_t Start, std::uint32_t Count) {
    if (!Segments.empty()) {
        THexSegment& current = Segments.back();
        const bool sameSide = (current.Start < AnchorLimit) == (Start < AnchorLimit);
        if (current.Start + current.Length == Start && current.Length + Count <= MaxSegmentLength && sameSide) {
            current.Length += Count;
            return true;
        }
    }
    if (Segments.size() == MaxSegments)
        return false;
    Segments.push_back({Start, Count});
    return true;
}

} // namespace

std::int32_t BuildFirmwareImage(const std::vector<THexRecord>& Records, TFirmwareImage& Image) {
    Image = TFirmwareImage{};
    std::int32_t count = 0;
    for (const THexRecord& record : Records) {
        const std::uint32_t start = record.Address;
        const std::uint32_t length = std::uint32_t(record.Data.size());
        if (start + length > FirmwareImageSize)
            return KSLNK_ERR_NOT_INTEL_HEX;
        if (length == 0)
            continue;
        std::copy(record.Data.begin(), record.Data.end(), Image.Image.begin() + start);
        count += std::int32_t(length);
        // A record that straddles AnchorLimit is split there.
        const std::uint32_t below = start < AnchorLimit ? std::min(length, AnchorLimit - start) : 0;
        if (below > 0 && !AddPiece(Image.Segments, start, below))
            return KSLNK_ERR_NOT_INTEL_HEX;
        if (below < length && !AddPiece(Image.Segments, start + below, length - below))
            return KSLNK_ERR_NOT_INTEL_HEX;
    }
    return count;
}

std::int32_t ParseIntelHex(const std::string& FileName, bool Spaced, TFirmwareImage& Image) {
    std::vector<THexRecord> records;
    std::int32_t result = ReadHexFile(FileName, Spaced, records);
    if (result <= 0)
        return result;
    return BuildFirmwareImage(records, Image);
}

} // namespace pellion::kslnk
