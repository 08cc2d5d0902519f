#pragma once
// The system's ANSI code page (Windows-1252) and UTF-16, converted to and from the UTF-8 text
// that the programs keep in memory. Single-byte and UTF-16 text exist only at file boundaries.
// Thread-safe: pure functions.

#include <string>
#include <string_view>

namespace pellion {

// Every byte has a character: the five bytes that Windows-1252 leaves undefined map to the
// C1 controls of the same value, as Windows does, so any single-byte text survives a round trip.
std::string AnsiToUtf8(std::string_view Ansi);
// A character outside the code page, and a byte that is no valid UTF-8, becomes "?".
std::string Utf8ToAnsi(std::string_view Utf8);

// A byte that is no valid UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view Utf8);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Utf16);

} // namespace pellion
