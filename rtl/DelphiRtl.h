#pragma once
// The Delphi run-time semantics that stored files and the instrument rely on, written once:
// rounding, float and integer texts, ASCII case folding, and the user's number format.
// Thread-safe: the format settings are set at start-up and read afterwards.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

// The parts of the user's locale that the programs format with.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '-';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongTimeFormat = "hh:nn:ss";
};

// Format settings with "." as decimal separator: files and settings are written with these.
const TFormatSettings& InvariantFormatSettings();

// The user's locale, read from the environment at first use.
const TFormatSettings& UserFormatSettings();
// Start-up and tests choose the locale explicitly.
void SetUserFormatSettings(const TFormatSettings& Settings);

// Halves to the even neighbour, as Delphi's Round; a value outside 64 bits raises EInvalidOp.
std::int64_t Round(double X);
std::int64_t Trunc(double X);
// Round into 32 bits; a value outside raises ERangeError.
std::int32_t Round32(double X);

// FloatToStr: general format with up to 15 significant digits, "NAN", "INF", "-INF".
std::string FloatToStr(double Value);
std::string FloatToStr(double Value, const TFormatSettings& Settings);
// Format("%.*g"): the same general format with Precision (1 to 18) significant digits.
std::string FloatToStrG(double Value, int Precision);
std::string FloatToStrG(double Value, int Precision, const TFormatSettings& Settings);
// Format("%.*f"): fixed with Decimals places (Delphi's "%f" is 2), halves away from zero.
std::string FloatToStrF(double Value, int Decimals);
std::string FloatToStrF(double Value, int Decimals, const TFormatSettings& Settings);
// FloatToStrF(ffFixed, Precision, Decimals): the value rounded to Precision (1 to 18)
// significant digits, then shown with Decimals places; with more than Precision integer
// digits it turns to the general format with Precision digits ("1.2345679E9").
std::string FloatToStrF(double Value, int Precision, int Decimals, const TFormatSettings& Settings);

// Strict Delphi float text: [sign] digits [sep digits] [E [sign] digits]; blanks around allowed.
bool TryStrToFloat(std::string_view S, double& Value, const TFormatSettings& Settings);
double StrToFloat(std::string_view S, const TFormatSettings& Settings);  // EConvertError

// Delphi's Val: optional leading blanks, sign, decimal or "$"/"0x" hex; 32 or 64 bits.
bool TryStrToInt(std::string_view S, std::int32_t& Value);
bool TryStrToInt64(std::string_view S, std::int64_t& Value);
std::int32_t StrToInt(std::string_view S);  // EConvertError "'S' is not a valid integer value"
std::string IntToStr(std::int64_t Value);
std::string IntToHex(std::uint64_t Value, int Digits);

// ASCII-only case folding, as Delphi's UpperCase and CompareText.
std::string UpperCase(std::string_view S);
std::string LowerCase(std::string_view S);
int CompareText(std::string_view A, std::string_view B);  // folds to upper case: "_" after letters
bool SameText(std::string_view A, std::string_view B);
int CompareStr(std::string_view A, std::string_view B);   // byte-wise, <0, 0, >0
std::string Trim(std::string_view S);                      // removes characters <= ' ' at both ends

// Format("%.*n"): fixed with Decimals places and the thousands separator between groups of
// three integer digits, in the given (or the user's) separators.
std::string FloatToStrN(double Value, int Decimals);
std::string FloatToStrN(double Value, int Decimals, const TFormatSettings& Settings);

} // namespace pellion
