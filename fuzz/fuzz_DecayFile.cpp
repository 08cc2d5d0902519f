// Reads the input as a decay file, once from a file and once from memory after the header.
// Both must agree; a read either raises one of our exceptions (never another, never a crash
// or an allocation sized by a damaged count) or gives records whose shape matches their
// version, and a failed read leaves the caller's records as they were.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UDecayFiler.h"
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

constexpr std::size_t DecayFileHeaderSize = 24;

void CheckShape(const TResDecay& Decay) {
    if (Decay.Version > DecayRecordVersion)
        Fail("a record of a newer version was read");
    if (Decay.UsingRawDecs) {
        if (std::int64_t(Decay.RawDecays.size()) != Decay.DecayAverage || !Decay.Decay.empty())
            Fail("raw decays that do not match their average");
    } else if (!Decay.RawDecays.empty()) {
        Fail("raw decays in a record of one curve");
    }
    if (Decay.Version == 3 && !Decay.UsingRawDecs)
        Fail("a version-3 record without raw decays");
    if (Decay.Version == 0 ? !Decay.Fit.empty() : Decay.Fit.size() < 5)
        Fail("fit results of the wrong length for the version");
}

// A marker record that a failed read must leave in place.
TResDecays Marked() {
    TResDecays decays(1);
    decays[0].DecayAverage = -12345;
    return decays;
}

bool StillMarked(const TResDecays& Decays) { return Decays.size() == 1 && Decays[0].DecayAverage == -12345; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string file = pellion::fuzz::WriteInputFile("input.bdc", Data, Size);
    TResDecays fromFile = Marked();
    bool fileRead = false;
    try {
        ReadDecayFile(fromFile, file);
        fileRead = true;
    } catch (const Exception&) {
        if (!StillMarked(fromFile))
            Fail("a failed read changed the caller's records");
    }

    const bool headed = Size >= DecayFileHeaderSize &&
                        std::memcmp(Data, ProgramFileHeader.Magic.data(), ProgramFileHeader.Magic.size()) == 0;
    if (!headed) {
        if (fileRead)
            Fail("a file without the program's header was read");
        return 0;
    }
    TMemoryStream body(std::vector<std::uint8_t>(Data + DecayFileHeaderSize, Data + Size));
    TResDecays fromMemory = Marked();
    bool memoryRead = false;
    try {
        ReadDecayStream(fromMemory, body);
        memoryRead = true;
    } catch (const Exception&) {
        if (!StillMarked(fromMemory))
            Fail("a failed read changed the caller's records");
    }
    // The file id is checked only from the file.
    if (fileRead && !memoryRead)
        Fail("the file and the memory read disagree");
    if (!fileRead)
        return 0;
    if (fromFile.size() != fromMemory.size())
        Fail("the file and the memory read gave different counts");
    for (const TResDecay& decay : fromFile)
        CheckShape(decay);
    return 0;
}
