// The head of a file the build check takes for a program or library: reading its program headers
// must never read outside the bytes given, and the RELRO rule must end for any addresses (a RELRO
// range at the top of the address space, a page-sized LOAD of size zero).

#include "testing/ElfLoadLayout.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

using namespace pellion::testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    try {
        const std::optional<TElfImage> Image =
            ReadElfImage(std::span<const std::byte>(reinterpret_cast<const std::byte*>(Data), Size));
        if (Image)
            (void)RelroLoadFault(*Image, 4096);
    } catch (const std::runtime_error&) {
        // A file that cannot be read is reported by the check, as it should be.
    }
    return 0;
}
