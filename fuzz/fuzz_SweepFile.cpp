// Reads the input as a sweep file, once from a file and once from memory after the header.
// Both must agree; a read either raises one of our exceptions (never another, never a crash or
// an allocation sized by a damaged count) or gives two arrays of the stored count, which a
// save writes back byte for byte.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/USweepFile.h"
#include "acquisition/core/UVtTypes.h"
#include "common/UStreams.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

constexpr std::size_t SweepFileHeaderSize = 24;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string file = pellion::fuzz::WriteInputFile("input.swp", Data, Size);
    TSweepValues fromFile;
    bool fileRead = false;
    try {
        fromFile = ReadSweepFile(file);
        fileRead = true;
    } catch (const Exception&) {
    }
    const bool headed = Size >= SweepFileHeaderSize &&
                        std::memcmp(Data, ProgramFileHeader.Magic.data(), ProgramFileHeader.Magic.size()) == 0;
    if (!headed) {
        if (fileRead)
            Fail("a file without the program's header was read");
        return 0;
    }
    TMemoryStream body(std::vector<std::uint8_t>(Data + SweepFileHeaderSize, Data + Size));
    bool memoryRead = false;
    TSweepValues fromMemory;
    try {
        fromMemory = ReadSweepStream(body);
        memoryRead = true;
    } catch (const Exception&) {
    }
    if (fileRead && !memoryRead)
        Fail("the file and the memory read disagree");
    if (!fileRead)
        return 0;
    if (fromFile.X.size() != fromFile.Y.size())
        Fail("arrays of different lengths were read");
    if (fromFile.X.size() != fromMemory.X.size())
        Fail("the file and the memory read gave different counts");
    const std::string copy = pellion::fuzz::FuzzHome() + "/copy.swp";
    WriteSweepFile(copy, fromFile.X, fromFile.Y, std::int32_t(fromFile.X.size()));
    const TSweepValues again = ReadSweepFile(copy);
    // Bit for bit: a NaN read must come back as the same NaN.
    const auto sameBits = [](const TDoubleArray& A, const TDoubleArray& B) {
        return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(double)) == 0);
    };
    if (!sameBits(again.X, fromFile.X) || !sameBits(again.Y, fromFile.Y))
        Fail("a saved sweep reads back differently");
    return 0;
}
