/*
 * Parses numbers from user text and formats small values as text. StrToFloatAnySeparator is the
 * float parser behind the other float checks: it strips spaces and accepts either decimal
 * separator. The whole-number functions build on TryWholeNumberStr, which accepts only an optional
 * sign and decimal digits. The file also replaces several patterns in one pass, adds English
 * ordinal suffixes, writes bytes as hex with the low byte first, and compares dotted version
 * strings part by part.
 */
#include "common/UCmnUtil.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace pellion {

namespace {

// Builds the range error text, e.g. "'7' is not within 1 and 5".
std::string NotInRangeText(std::string_view S, const std::string& Min, const std::string& Max) {
    return "'" + std::string(S) + "' is not within " + Min + " and " + Max;
}

// The user's format with the other decimal separator, so that "1,5" and "1.5" both read.
TFormatSettings SwappedFormat() {
    TFormatSettings f = UserFormatSettings();
    // With a user separator of ',' this gives '.', and any other separator gives ','.
    f.DecimalSeparator = f.DecimalSeparator == ',' ? '.' : ',';
    return f;
}

std::string FoldIf(std::string_view S, bool CaseSensitive) {
    return CaseSensitive ? std::string(S) : UpperCase(S);
}

// Splits at every '.' and ' ', so "1..2" gives "1", "", "2", and an empty S gives no parts at all.
TStringArray SplitVersion(std::string_view S) {
    TStringArray parts;
    std::string cur;
    bool any = false;
    for (char c : S) {
        if (c == '.' || c == ' ') {
            parts.push_back(cur);
            cur.clear();
            any = true;
        } else {
            cur += c;
        }
    }
    if (!cur.empty() || any)
        parts.push_back(cur);
    // The delimited-text rule drops blanks at the ends, so "1.2 " has two parts.
    while (!parts.empty() && parts.back().empty() && !S.empty() && S.back() == ' ')
        parts.pop_back();
    return parts;
}

bool AllDigits(const std::string& S) {
    if (S.empty())
        return false;
    for (char c : S)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

// All spaces are removed first, so " 1,5 " is parsed as "1,5"; it is tried in the user's format,
// then with the other separator.
double StrToFloatAnySeparator(std::string_view S) {
    std::string plain;
    plain.reserve(S.size());
    for (char c : S)
        if (c != ' ')
            plain += c;
    double v = 0;
    if (TryStrToFloat(plain, v, UserFormatSettings()) || TryStrToFloat(plain, v, SwappedFormat()))
        return v;
    // After the spaces are removed, only these two exact upper-case texts are accepted besides
    // numbers; anything else throws.
    if (plain == "NAN")
        return std::bit_cast<double>(std::uint64_t(0xFFF8000000000000ULL));
    if (plain == "-NAN")
        return std::bit_cast<double>(std::uint64_t(0x7FF8000000000000ULL));
    throw EStrToFloatError(plain + " is not a valid float.");
}

bool IsFloatStr(std::string_view S) {
    if (S.empty())
        return false;
    try {
        StrToFloatAnySeparator(S);
        return true;
    } catch (const EStrToFloatError&) {
        return false;
    }
}

// A NaN result counts as in range, whatever MinVal and MaxVal are.
bool IsFloatStrInRange(std::string_view S, double MinVal, double MaxVal) {
    if (!IsFloatStr(S))
        return false;
    double v = StrToFloatAnySeparator(S);
    return std::isnan(v) || (MinVal <= v && v <= MaxVal);
}

// Unlike IsFloatStr, this uses only the user's separator and does not strip spaces.
bool IsLocaleFloatStr(std::string_view S) {
    double v = 0;
    return !S.empty() && TryStrToFloat(S, v, UserFormatSettings());
}

bool IsLocaleFloatInRange(std::string_view S, double MinVal, double MaxVal) {
    double v = 0;
    return !S.empty() && TryStrToFloat(S, v, UserFormatSettings()) && MinVal <= v && v <= MaxVal;
}

// Rejects NaN and infinities; Value is left untouched on any failure.
bool TryDecimalNumberStr(std::string_view S, double& Value) {
    double v = 0;
    try {
        v = StrToFloatAnySeparator(S);
    } catch (const EStrToFloatError&) {
        return false;
    }
    if (!std::isfinite(v))
        return false;
    Value = v;
    return true;
}

bool IsDecimalStrInRange(std::string_view S, double MinVal, double MaxVal) {
    double v = 0;
    return TryDecimalNumberStr(S, v) && MinVal <= v && v <= MaxVal;
}

double DecimalStrInRangeToFloat(std::string_view S, double MinVal, double MaxVal) {
    double v = 0;
    if (!TryDecimalNumberStr(S, v) || v < MinVal || v > MaxVal)
        throw EConvertError(NotInRangeText(S, FloatToStr(MinVal), FloatToStr(MaxVal)));
    return v;
}

// " -42 " trims to "-42"; the sign is skipped (first = 1), and the rest must be all digits. "",
// "+" and "4a" fail.
bool TryWholeNumberStr(std::string_view S, std::int64_t& Value) {
    const std::string t = Trim(S);
    const std::size_t first = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (t.size() == first || t.find_first_not_of("0123456789", first) != std::string::npos)
        return false;
    return TryStrToInt64(t, Value);  // decimal digits only, so only the range is left to check
}

// A value like 3000000000 passes the 64-bit parse but fails here.
bool TryWholeNumberStr(std::string_view S, std::int32_t& Value) {
    std::int64_t v = 0;
    if (!TryWholeNumberStr(S, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    Value = std::int32_t(v);
    return true;
}

std::int32_t WholeNumberStrToInt(std::string_view S) {
    std::int32_t v = 0;
    if (!TryWholeNumberStr(S, v))
        throw EConvertError("'" + std::string(S) + "' is not a valid integer value");
    return v;
}

bool IsIntStr(std::string_view S) {
    std::int32_t v = 0;
    return TryWholeNumberStr(S, v);
}

bool TryStrToIntInRange(std::string_view S, std::int32_t MinVal, std::int32_t MaxVal, std::int32_t& Value) {
    std::int32_t v = 0;
    if (!TryWholeNumberStr(S, v) || v < MinVal || v > MaxVal)
        return false;
    Value = v;
    return true;
}

bool IsIntStrInRange(std::string_view S, std::int32_t MinVal, std::int32_t MaxVal) {
    std::int32_t v = 0;
    return TryStrToIntInRange(S, MinVal, MaxVal, v);
}

std::int32_t WholeNumberStrInRangeToInt(std::string_view S, std::int32_t MinVal, std::int32_t MaxVal) {
    std::int32_t v = 0;
    if (!TryStrToIntInRange(S, MinVal, MaxVal, v))
        throw EConvertError(NotInRangeText(S, IntToStr(MinVal), IntToStr(MaxVal)));
    return v;
}

void CommaToPoint(std::string& S) {
    for (char& c : S)
        if (c == ',')
            c = '.';
}

// Patterns are applied in order, each to the result of the ones before, so a later pattern can
// match text that an earlier replacement put in. The return value is true only when the final text
// differs from S.
bool ReplaceStrings(std::string& S, const TStringArray& OldPatterns, const TStringArray& NewPatterns,
                    bool CaseSensitive) {
    if (OldPatterns.size() != NewPatterns.size())
        throw ERangeError("ReplaceStrings: the pattern lists differ in length");
    std::string result = S;
    for (std::size_t i = 0; i < OldPatterns.size(); ++i) {
        const std::string& oldP = OldPatterns[i];
        if (oldP.empty())
            continue;
        const std::string foldedPattern = FoldIf(oldP, CaseSensitive);
        // The search runs on the folded copy, but the text is copied from result, so the unmatched
        // parts keep their original case.
        const std::string folded = FoldIf(result, CaseSensitive);
        std::string next;
        std::size_t pos = 0;
        for (std::size_t hit = folded.find(foldedPattern); hit != std::string::npos;
             hit = folded.find(foldedPattern, pos)) {
            next.append(result, pos, hit - pos);
            next += NewPatterns[i];
            // Matches do not overlap: the search continues after the end of each hit.
            pos = hit + oldP.size();
        }
        next.append(result, pos, std::string::npos);
        result = std::move(next);
    }
    if (result == S)
        return false;
    S = std::move(result);
    return true;
}

// 111 to 113 take "th" like 11 to 13: "112th", never "112nd".
std::string IntToOrdinal(std::int32_t N) {
    std::string text = std::to_string(N);
    // Example: 112 gives lastTwo 12, so "112th"; 22 reaches the switch with remainder 2, so
    // "22nd".
    std::int32_t lastTwo = N % 100;
    if (lastTwo >= 11 && lastTwo <= 13)
        return text + "th";
    switch (N % 10) {
    case 1: return text + "st";
    case 2: return text + "nd";
    case 3: return text + "rd";
    case 0: case 4: case 5: case 6: case 7: case 8: case 9: return text + "th";
    default: return text;  // a negative remainder adds no suffix
    }
}

std::uint32_t SingleToBits(float X) { return std::bit_cast<std::uint32_t>(X); }
float BitsToSingle(std::uint32_t N) { return std::bit_cast<float>(N); }

std::string ByteToHexStr(std::uint8_t B) { return IntToHex(B, 2); }

std::string WordToHexStr(std::uint16_t W) {
    // The low byte comes first: 0x1234 gives "34 12".
    return ByteToHexStr(std::uint8_t(W & 0xFF)) + " " + ByteToHexStr(std::uint8_t(W >> 8));
}

std::string WordToHexStr(std::int16_t W) { return WordToHexStr(std::uint16_t(W)); }

std::string LongToHexStr(std::uint32_t L) {
    // The low word comes first as well, so 0x12345678 gives "78 56 34 12".
    return WordToHexStr(std::uint16_t(L & 0xFFFF)) + " " + WordToHexStr(std::uint16_t(L >> 16));
}

// Each byte is copied as one char, with no code-page conversion.
std::string BytesToAnsiStr(const TBytesArray& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// Numeric parts compare as numbers (so 1.10 is newer than 1.9); other parts as texts.
int CompareVersionStrings(std::string_view A, std::string_view B) {
    TStringArray pa = SplitVersion(A), pb = SplitVersion(B);
    // Versions with different part counts throw: "1.2" against "1.2.0" is an error, not a
    // comparison.
    if (pa.size() != pb.size())
        throw EConvertError("Unvalid version strings : " + std::string(A) + " and " + std::string(B));
    for (std::size_t i = 0; i < pa.size(); ++i) {
        int diff = 0;
        if (AllDigits(pa[i]) && AllDigits(pb[i])) {
            // Leading zeros are stripped but one digit is always kept: "007" becomes "7" and "000"
            // becomes "0".
            std::string x = pa[i].substr(std::min(pa[i].find_first_not_of('0'), pa[i].size() - 1));
            std::string y = pb[i].substr(std::min(pb[i].find_first_not_of('0'), pb[i].size() - 1));
            // The longer digit string is the larger number, e.g. "10" against "9" gives 1. Equal
            // lengths fall back to CompareStr, whose result is returned as it is, so it need not
            // be -1 or 1.
            diff = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : CompareStr(x, y);
        } else {
            diff = CompareStr(pa[i], pb[i]);
        }
        if (diff != 0)
            return diff;
    }
    return 0;
}

} // namespace pellion
