// Reads the input as the text of a vial dropped on the auto-program window, which any program
// may drop. A text taken names a vial that can exist and writes back as itself.

#include "fuzz/FuzzSupport.h"

#include "fluidics/UVialDragText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace pellion;
using pellion::fuzz::Fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view text(reinterpret_cast<const char*>(Data), Size);
    std::int32_t rack = -7, row = -7;
    if (!ParseVialDragText(text, rack, row)) {
        if (rack != -7 || row != -7)
            Fail("a refused text changed the vial");
        return 0;
    }
    if (rack < 1 || rack > 5 || row < 1 || row > 999)
        Fail("a vial outside the racks was taken");
    std::int32_t rack2 = 0, row2 = 0;
    if (!ParseVialDragText(VialDragText(rack, row), rack2, row2) || rack2 != rack || row2 != row)
        Fail("a vial does not read back as itself");
    return 0;
}
