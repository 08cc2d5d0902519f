/*
 * Turns a USB string descriptor into ANSI text by reading the UTF-16LE units after its two header
 * bytes, stopping at a zero unit, converting through UTF-8, then cutting to MaxLength.
 */
#include "instrument_link/AnsiText.h"

#include "platform/AnsiCodePage.h"

#include <algorithm>

namespace pellion::kslnk {

std::string StringDescriptorToAnsi(const std::vector<std::uint8_t>& Descriptor, std::size_t MaxLength) {
    if (Descriptor.size() < 2)
        return {};
    // A length byte of 10 with 6 bytes received gives end 6, so only the units at 2 and 4 are
    // read; a final odd byte is dropped.
    const std::size_t end = std::min<std::size_t>(Descriptor[0], Descriptor.size());
    std::u16string text;
    for (std::size_t i = 2; i + 1 < end; i += 2) {
        const char16_t c = char16_t(Descriptor[i] | (Descriptor[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    std::string ansi = Utf8ToAnsi(Utf16ToUtf8(text));
    ansi.resize(std::min(ansi.size(), MaxLength));
    return ansi;
}

} // namespace pellion::kslnk
