#pragma once
// The code pages of RTF's 8-bit text: a font's Windows character set (\fcharset) names one,
// the document's \ansicpg another. Windows-1252 comes from our own table, every other code
// page through iconv; double-byte code pages (Japanese, Chinese, Korean) take a lead byte and
// the byte after it.
// Not thread-safe: a decoder belongs to one reader.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace pellion {

constexpr std::int32_t AnsiCodePage = 1252;

// The code page of a Windows character set; 0 for the default set (1) and for sets the table
// does not hold, which mean the document's own code page.
std::int32_t CharsetCodePage(std::int32_t Charset);
// The lead byte of a two-byte character in the code page.
bool IsDoubleByteLead(std::int32_t CodePage, unsigned char Byte);

class TCodePageDecoder {
public:
    TCodePageDecoder();
    ~TCodePageDecoder();
    TCodePageDecoder(const TCodePageDecoder&) = delete;
    TCodePageDecoder& operator=(const TCodePageDecoder&) = delete;

    // UTF-8 of the bytes (one character, or a lead and trail byte) in the code page; what the
    // code page does not hold becomes U+FFFD, a code page iconv does not know reads as 1252.
    std::string Decode(std::int32_t CodePage, std::string_view Bytes);

private:
    struct TConverter;
    std::map<std::int32_t, std::unique_ptr<TConverter>> FConverters;
};

} // namespace pellion
