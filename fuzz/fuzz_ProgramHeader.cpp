// Opens the input as a file of ours behind one of the two headers (the first byte picks the
// program's or the analysis program's). The header check must pass exactly when the file
// starts with the header's text and its little-endian file id, leave the file positioned
// right after them, and otherwise raise one of our exceptions.
// The data-file probe classifies the same bytes under a data file's name (the first byte picks
// the extension's spelling): current only with the program's header, older only with the older
// text in the bytes it reads, never anything else; under another extension always foreign.

#include "fuzz/FuzzSupport.h"

#include "acquisition/control/datawindow/UProbeDataFileKind.h"
#include "acquisition/core/UVtTypes.h"
#include "common/UFileStreamParser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// What the probe must answer for a data file's name, worked out from the bytes alone.
std::int32_t ExpectedDataFileKind(const std::uint8_t* Data, std::size_t Size) {
    const std::size_t read = ProgramFileHeader.Magic.size() + 4;
    if (Size < read)
        return dfkNotADataFile;
    if (StartsWithHeader(Data, Size, ProgramFileHeader))
        return dfkCurrentDataFile;
    const std::string_view bytes(reinterpret_cast<const char*>(Data), read);
    return bytes.find("Pellion data file") != std::string_view::npos ? dfkOlderDataFile : dfkNotADataFile;
}

void CheckDataFileProbe(std::uint8_t Selector, const std::uint8_t* Data, std::size_t Size) {
    static const char* const DataFileNames[] = {"probe.pld", "probe.PLD", "probe.plvd", "probe.PlVd"};
    const std::string name = pellion::fuzz::WriteInputFile(DataFileNames[(Selector >> 1) & 3], Data, Size);
    if (ProbeDataFileKind(name) != ExpectedDataFileKind(Data, Size))
        Fail("the data-file probe classified the bytes wrongly");
    const std::string other = pellion::fuzz::WriteInputFile("probe.txt", Data, Size);
    if (ProbeDataFileKind(other) != dfkNotADataFile)
        Fail("the data-file probe took a file of another extension for a data file");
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
    CheckDataFileProbe(Data[0], Data + 1, Size - 1);
    return 0;
}
