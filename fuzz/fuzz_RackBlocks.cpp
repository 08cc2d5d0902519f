// Reads the rack blocks of the liquid-handler settings from arbitrary bytes: the first byte
// picks the reader (0: the five positions, block 3202; 1: one rack, blocks 3200 and 3201;
// 2: a rack's data block 3201 alone). A read must either raise one of our exceptions (a rack's
// data read then leaves the rack exactly as it was) or give racks that write blocks which read
// back to the same blocks.

#include "fuzz/FuzzSupport.h"

#include "common/UStreams.h"
#include "fluidics/UGilsonRacks.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

template <typename T>
std::vector<std::uint8_t> BytesOf(const T& Value) {
    TMemoryStream stream;
    Value.SaveToStream(stream);
    return stream.Bytes();
}

void FuzzRacks(TMemoryStream& Input) {
    TGX274Racks racks(nullptr);
    try {
        racks.ReadFromStream(Input);
    } catch (const Exception&) {
        return;  // the positions before the error keep what they read
    }
    const std::vector<std::uint8_t> written = BytesOf(racks);
    TGX274Racks again(nullptr);
    TMemoryStream stream(written);
    again.ReadFromStream(stream);
    if (BytesOf(again) != written || stream.BytesLeft() != 0)
        Fail("racks read do not write and read back the same");
}

void FuzzRack(TMemoryStream& Input, bool DataOnly) {
    TGX274_343 rack(nullptr);
    rack.Initiate(2);
    rack.SetSampleName(3, "kept");
    const std::vector<std::uint8_t> before = BytesOf(rack);
    try {
        if (DataOnly)
            rack.ReadDataFromStream(Input);
        else
            rack.ReadFromStream(Input);
    } catch (const Exception&) {
        if (DataOnly && BytesOf(rack) != before)
            Fail("a failed data read changed the rack");
        return;
    }
    if (rack.RackBasePos() < 1 || rack.RackBasePos() > TGX274Racks::MaxRackCount)
        Fail("a rack position outside the bed was read");
    const std::vector<std::uint8_t> written = BytesOf(rack);
    TGX274_343 again(nullptr);
    TMemoryStream stream(written);
    again.ReadFromStream(stream);
    if (BytesOf(again) != written)
        Fail("a rack read does not write and read back the same");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    TMemoryStream input(std::vector<std::uint8_t>(Data + 1, Data + Size));
    switch (Data[0] % 3) {
    case 0:
        FuzzRacks(input);
        break;
    case 1:
        FuzzRack(input, false);
        break;
    default:
        FuzzRack(input, true);
        break;
    }
    return 0;
}
