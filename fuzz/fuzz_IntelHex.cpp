// Reads the input as a firmware file (Intel HEX), in the layout the file itself shows or, when
// the first byte is odd, in the spaced layout from the start, and lays the records into the
// RAM image. Whatever the text, the reader must answer a byte count or -18; a count must be
// the sum of the records it kept, each inside the 64 KB RAM; the records written back in the
// standard layout must read back the same; and the image must hold every record's bytes in
// segments of at most 4096 bytes, none crossing the loader's limit, that cover the count.

#include "fuzz/FuzzSupport.h"

#include "instrument_link/IntelHex.h"
#include "instrument_link/kslnk01.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace pellion::kslnk;
using pellion::fuzz::Fail;

namespace {

std::string Standard(const std::vector<THexRecord>& Records) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const THexRecord& r : Records) {
        std::vector<std::uint8_t> bytes{std::uint8_t(r.Data.size()), std::uint8_t(r.Address >> 8),
                                        std::uint8_t(r.Address), 0};
        bytes.insert(bytes.end(), r.Data.begin(), r.Data.end());
        std::uint8_t sum = 0;
        for (std::uint8_t b : bytes)
            sum = std::uint8_t(sum + b);
        bytes.push_back(std::uint8_t(-sum));
        text += ':';
        for (std::uint8_t b : bytes) {
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        text += "\r\n";
    }
    return text + ":00000001FF\n";
}

void CheckImage(const std::vector<THexRecord>& Records, std::int32_t Count) {
    TFirmwareImage image;
    if (BuildFirmwareImage(Records, image) != Count) {
        // More segments than the list holds is the one refusal of a readable file.
        if (image.Segments.size() < MaxSegments)
            Fail("the image counts other bytes than the reader");
        return;
    }
    std::int64_t covered = 0;
    for (const THexSegment& s : image.Segments) {
        if (s.Length == 0 || s.Length > MaxSegmentLength || s.Start + s.Length > FirmwareImageSize)
            Fail("a segment of a wrong length");
        if (s.Start < AnchorLimit && s.Start + s.Length > AnchorLimit)
            Fail("a segment across the loader's limit");
        covered += s.Length;
    }
    if (covered != Count)
        Fail("the segments do not cover the data bytes");
    // The last record written to an address wins, as the download writes them in order.
    static std::vector<int> last(FirmwareImageSize, -1);
    for (std::size_t r = 0; r < Records.size(); ++r)
        for (std::size_t i = 0; i < Records[r].Data.size(); ++i)
            last[Records[r].Address + i] = int(r);
    for (const THexRecord& r : Records)
        for (std::size_t i = 0; i < r.Data.size(); ++i) {
            const std::size_t at = r.Address + i;
            if (last[at] < 0)
                continue;
            const THexRecord& winner = Records[std::size_t(last[at])];
            if (image.Image[at] != winner.Data[at - winner.Address])
                Fail("the image lost a record's byte");
            last[at] = -1;
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const bool spaced = (Data[0] & 1) != 0;
    std::istringstream text(std::string(reinterpret_cast<const char*>(Data) + 1, Size - 1));
    std::vector<THexRecord> records;
    const std::int32_t count = ReadHexRecords(text, spaced, records);
    if (count < 0) {
        if (count != KSLNK_ERR_NOT_INTEL_HEX)
            Fail("a code the reader does not name: " + std::to_string(count));
        return 0;
    }
    std::int64_t sum = 0;
    for (const THexRecord& r : records) {
        if (r.Address + r.Data.size() > FirmwareImageSize)
            Fail("a record beyond 64 KB");
        sum += std::int64_t(r.Data.size());
    }
    if (sum != count)
        Fail("the count is not the sum of the records");

    std::istringstream again(Standard(records));
    std::vector<THexRecord> reread;
    if (ReadHexRecords(again, false, reread) != count || reread.size() != records.size())
        Fail("the records written back do not read back");
    for (std::size_t i = 0; i < records.size(); ++i)
        if (reread[i].Address != records[i].Address || reread[i].Data != records[i].Data)
            Fail("a record written back reads back otherwise");

    CheckImage(records, count);
    return 0;
}
