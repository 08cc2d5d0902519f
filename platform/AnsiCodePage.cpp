/*
 * Converts between Windows-1252 bytes, UTF-8 and UTF-16 one code point at a time: each character
 * is decoded, mapped or re-encoded, and appended. NextUtf8 is the strict decoder shared by both
 * conversions from UTF-8, and AppendUtf8 the encoder shared by both conversions into it. Invalid
 * input becomes "?" in Windows-1252 and U+FFFD in UTF-16.
 */
#include "platform/AnsiCodePage.h"

#include <array>
#include <cstdint>

namespace pellion {

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;
// This value lies above every code point, so it cannot be mistaken for a decoded character.
constexpr char32_t InvalidChar = 0xFFFFFFFF;

// Windows-1252 bytes 0x80..0x9F; the rest of the code page is Latin-1.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t AnsiCharToCodePoint(unsigned char C) {
    return C >= 0x80 && C <= 0x9F ? char32_t(Cp1252High[C - 0x80]) : char32_t(C);
}

char CodePointToAnsiChar(char32_t Cp) {
    if (Cp < 0x80 || (Cp >= 0xA0 && Cp <= 0xFF))
        return char(Cp);
    // Only the 32-entry table can yield bytes 0x80..0x9F, and a linear search is enough at that
    // size.
    for (std::size_t i = 0; i < Cp1252High.size(); ++i)
        if (Cp1252High[i] == Cp)
            return char(0x80 + i);
    return '?';
}

// For example, U+00E9 becomes C3 A9 and U+0800 becomes E0 A0 80; callers pass only code points up
// to U+10FFFF.
void AppendUtf8(std::string& Out, char32_t Cp) {
    if (Cp < 0x80) {
        Out += char(Cp);
    } else if (Cp < 0x800) {
        Out += char(0xC0 | (Cp >> 6));
        Out += char(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += char(0xE0 | (Cp >> 12));
        Out += char(0x80 | ((Cp >> 6) & 0x3F));
        Out += char(0x80 | (Cp & 0x3F));
    } else {
        Out += char(0xF0 | (Cp >> 18));
        Out += char(0x80 | ((Cp >> 12) & 0x3F));
        Out += char(0x80 | ((Cp >> 6) & 0x3F));
        Out += char(0x80 | (Cp & 0x3F));
    }
}

// Decodes one code point at Pos and advances; a malformed sequence (bad lead, missing or bad
// continuation, overlong form, surrogate, beyond U+10FFFF) consumes one byte and gives InvalidChar.
char32_t NextUtf8(std::string_view S, std::size_t& Pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(S[i]); };
    unsigned char lead = byte(Pos);
    if (lead < 0x80) {
        ++Pos;
        return lead;
    }
    // extra counts the continuation bytes. C0, C1 and F5..FF get 0, since they can only start
    // overlong or out-of-range sequences.
    int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : 0;
    // The lead needs extra bytes after it, so a sequence cut off at the end is invalid.
    if (extra == 0 || S.size() - Pos <= std::size_t(extra)) {
        ++Pos;
        return InvalidChar;
    }
    // The lead keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuation bytes.
    char32_t cp = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        unsigned char c = byte(Pos + i);
        if ((c & 0xC0) != 0x80) {
            // Only the lead is consumed, so the next byte is decoded on its own and a stray byte
            // costs one replacement.
            ++Pos;
            return InvalidChar;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    // For example, E0 80 80 decodes to 0, below the three-byte minimum of 0x800, and is rejected
    // as overlong.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++Pos;
        return InvalidChar;
    }
    Pos += extra + 1;
    return cp;
}

} // namespace

std::string AnsiToUtf8(std::string_view Ansi) {
    std::string out;
    out.reserve(Ansi.size());
    for (char c : Ansi)
        AppendUtf8(out, AnsiCharToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToAnsi(std::string_view Utf8) {
    std::string out;
    out.reserve(Utf8.size());
    for (std::size_t pos = 0; pos < Utf8.size();) {
        char32_t cp = NextUtf8(Utf8, pos);
        out += cp == InvalidChar ? '?' : CodePointToAnsiChar(cp);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view Utf8) {
    std::u16string out;
    out.reserve(Utf8.size());
    for (std::size_t pos = 0; pos < Utf8.size();) {
        char32_t cp = NextUtf8(Utf8, pos);
        if (cp == InvalidChar)
            cp = ReplacementChar;
        // For example, U+1F600 leaves 0xF600 after the subtraction, which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view Utf16) {
    std::string out;
    out.reserve(Utf16.size());
    for (std::size_t i = 0; i < Utf16.size(); ++i) {
        char32_t cp = Utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Utf16.size() && Utf16[i + 1] >= 0xDC00 && Utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = ReplacementChar;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace pellion
