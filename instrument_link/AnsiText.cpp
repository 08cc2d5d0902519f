#include "instrument_link/AnsiText.h"

#include <algorithm>
#include <array>

namespace pellion::kslnk {

namespace {

// Code points of Windows-1252's bytes 0x80..0x9F (0 where the code page has no character).
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char ToAnsi(char16_t C) {
    if (C < 0x80 || (C >= 0xA0 && C <= 0xFF))
        return char(C);
    auto it = std::find(HighControls.begin(), HighControls.end(), C);
    if (C != 0 && it != HighControls.end())
        return char(0x80 + (it - HighControls.begin()));
    return '?';
}

} // namespace

std::string StringDescriptorToAnsi(const std::vector<std::uint8_t>& Descriptor, std::size_t MaxLength) {
    std::string text;
    if (Descriptor.size() < 2)
        return text;
    const std::size_t end = std::min<std::size_t>(Descriptor[0], Descriptor.size());
    for (std::size_t i = 2; i + 1 < end && text.size() < MaxLength; i += 2) {
        const char16_t c = char16_t(Descriptor[i] | (Descriptor[i + 1] << 8));
        if (c == 0)
            break;
        if (c >= 0xDC00 && c <= 0xDFFF)   // the second half of a pair: its first gave the "?"
            continue;
        text.push_back(ToAnsi(c));
    }
    return text;
}

} // namespace pellion::kslnk
