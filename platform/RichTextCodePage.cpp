/*
 * Maps RTF character sets to Windows code pages, tells which bytes open a two-byte character, and
 * decodes a code page's bytes to UTF-8 through iconv. TCodePageDecoder keeps one converter per
 * code page, opened on first use and then reused. The ANSI code page, and any code page iconv
 * cannot open, go through AnsiToUtf8 instead.
 */
#include "platform/RichTextCodePage.h"

#include "platform/AnsiCodePage.h"

#include <iconv.h>

#include <utility>

namespace pellion {

namespace {

// Decode returns this when the bytes do not convert whole or give no output.
const std::string ReplacementCharacter = "\xEF\xBF\xBD";

// iconv's name of a Windows code page.
std::string IconvName(std::int32_t CodePage) {
    // Other code pages take a "CP" prefix, so 1251 becomes "CP1251".
    switch (CodePage) {
    case 10000: return "MACINTOSH";
    case 936: return "GBK";
    case 950: return "BIG5";
    case 949: return "CP949";
    default: return "CP" + std::to_string(CodePage);
    }
}

} // namespace

// Any charset not listed gives 0.
std::int32_t CharsetCodePage(std::int32_t Charset) {
    switch (Charset) {
    case 0: return AnsiCodePage;
    case 2: return AnsiCodePage;  // Symbol: its glyphs sit at the Windows-1252 positions
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
    }
}

// Only code pages 932, 936, 949 and 950 have lead bytes. For example, 0x82 under 932 is a lead,
// but 0xA0 is not.
bool IsDoubleByteLead(std::int32_t CodePage, unsigned char Byte) {
    switch (CodePage) {
    case 932: return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC);
    case 936:
    case 949:
    case 950: return Byte >= 0x81 && Byte <= 0xFE;
    default: return false;
    }
}

struct TCodePageDecoder::TConverter {
    // This is iconv_open's failure value; Valid compares against it so the destructor closes only
    // an opened handle.
    iconv_t Handle = reinterpret_cast<iconv_t>(-1);
    explicit TConverter(const std::string& Name) : Handle(iconv_open("UTF-8", Name.c_str())) {}
    ~TConverter() {
        if (Valid())
            iconv_close(Handle);
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;
    bool Valid() const { return Handle != reinterpret_cast<iconv_t>(-1); }
};

TCodePageDecoder::TCodePageDecoder() = default;
TCodePageDecoder::~TCodePageDecoder() = default;

std::string TCodePageDecoder::Decode(std::int32_t CodePage, std::string_view Bytes) {
    if (Bytes.empty())
        return {};
    // A converter that failed to open stays cached, so opening is not retried for that code page.
    auto found = FConverters.find(CodePage);
    if (found == FConverters.end())
        found = FConverters.emplace(CodePage, std::make_unique<TConverter>(IconvName(CodePage))).first;
    if (CodePage == AnsiCodePage || !found->second->Valid())
        return AnsiToUtf8(Bytes);
    std::string in(Bytes);
    // There are 16 bytes of output room; longer output makes iconv fail and yields the replacement
    // character.
    char out[16];
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    iconv(found->second->Handle, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    std::size_t done = iconv(found->second->Handle, &inPtr, &inLeft, &outPtr, &outLeft);
    // Code pages with combining marks hold a base letter back until told nothing follows.
    if (done != std::size_t(-1))
        done = iconv(found->second->Handle, nullptr, nullptr, &outPtr, &outLeft);
    // A lone lead byte leaves input unconverted and so gets the replacement too.
    if (done == std::size_t(-1) || inLeft != 0 || outPtr == out)
        return ReplacementCharacter;
    return Utf16ToUtf8(Utf8ToUtf16(std::string_view(out, std::size_t(outPtr - out))));
}

} // namespace pellion
