// Opens the input as a file of ours behind one of the two headers (the first byte picks the
// program's or the analysis program's). The header check must pass exactly when the file
// starts with the header's text and its little-endian file id, leave the file positioned
// right after them, and otherwise raise one of our exceptions.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/UVtTypes.h"
#include "common/UFileStreamParser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

bool StartsWithHeader(const std::uint8_t* Data, std::size_t Size, const TFileHeaderDef& Header) {
    const std::size_t magic = Header.Magic.size();
    if (Size < magic + 4 || std::memcmp(Data, Header.Magic.data(), magic) != 0)
        return false;
    const std::uint32_t id = std::uint32_t(Data[magic]) | std::uint32_t(Data[magic + 1]) << 8 |
                             std::uint32_t(Data[magic + 2]) << 16 | std::uint32_t(Data[magic + 3]) << 24;
    return std::int32_t(id) == Header.FileID;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const TFileHeaderDef& header = (Data[0] & 1) ? SorvexFileHeader : ProgramFileHeader;
    const std::string file = pellion::fuzz::WriteInputFile("input.bin", Data + 1, Size - 1);
    const bool good = StartsWithHeader(Data + 1, Size - 1, header);
    try {
        std::unique_ptr<TFileStream> stream = OpenHeaderedFile(file, header.Magic, header.FileID);
        if (!good)
            Fail("a file without the header passed");
        if (stream->Position() != std::int64_t(header.Magic.size() + 4))
            Fail("the header check left the file elsewhere than after the header");
    } catch (const Exception&) {
        if (good)
            Fail("a file with the header was refused");
    }
    return 0;
}
