/*
 * Implements Delphi-style number and text conversions: floats in general, fixed and
 * thousands-separated form, parsing of floats and integers, rounding that raises on overflow, and
 * ASCII case helpers. Float formatting goes through TDecimal, a digit string with a decimal
 * exponent: DecimalOf and RoundDigits serve the significant-digit forms, FixedDecimalOf the
 * fixed-decimal ones, and FixedText lays either out. The user settings are a single function-local
 * static, read once from the environment's numeric locale and overwritten whole by
 * SetUserFormatSettings; every overload without a settings argument uses them.
 */
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace pellion {

namespace {

TFormatSettings ReadEnvironmentFormat() {
    TFormatSettings result;
    // Only LC_NUMERIC is loaded, from the environment by the empty name, without changing the
    // process locale; if it fails, TFormatSettings' defaults stay.
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
    if (loc == locale_t(0))
        return result;
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    const char* thousands = nl_langinfo_l(THOUSEP, loc);
    // A multibyte radix or separator cannot fit a char, so either is taken only when it is one
    // byte.
    if (radix && std::strlen(radix) == 1)
        result.DecimalSeparator = radix[0];
    if (thousands && std::strlen(thousands) == 1)
        result.ThousandSeparator = thousands[0];
    else
        result.ThousandSeparator = result.DecimalSeparator == ',' ? '.' : ',';
    freelocale(loc);
    return result;
}

TFormatSettings& UserSettingsStorage() {
    // Built on the first call; later calls return the same object, which SetUserFormatSettings
    // overwrites.
    static TFormatSettings settings = ReadEnvironmentFormat();
    return settings;
}

// A decimal form of |value|: value = 0.d1d2d3... x 10^Exponent, with no trailing zeros.
// Like Delphi's FloatToDecimal it starts from 18 significant digits and rounds halves away
// from zero, so 0.125 with two decimals gives 0.13 as it does there.
struct TDecimal {
    std::string Digits;   // empty for zero
    int Exponent = 0;
};

TDecimal DecimalOf(double value) {
    TDecimal d;
    if (value == 0)
        return d;
    char buf[64];
    // %.17e prints 18 significant digits, e.g. 1.25 as 1.25000000000000000e+00; the digits are
    // copied without the point and the exponent is raised by one, giving 0.125... x 10^1.
    std::snprintf(buf, sizeof buf, "%.17e", std::fabs(value));
    d.Digits.push_back(buf[0]);
    const char* p = buf + 2;
    while (*p != 'e')
        d.Digits.push_back(*p++);
    d.Exponent = std::atoi(p + 1) + 1;
    return d;
}

// Keeps Count leading digits (Count may be 0 or negative), rounding halves away from zero.
void RoundDigits(TDecimal& d, int Count) {
    if (d.Digits.empty())
        return;
    // A negative Count means the value lies below half a unit of the kept position, so it rounds
    // to zero.
    if (Count < 0) {
        d.Digits.clear();
        return;
    }
    // Nothing to cut, so only trailing zeros go.
    if (Count >= int(d.Digits.size())) {
        while (!d.Digits.empty() && d.Digits.back() == '0')
            d.Digits.pop_back();
        return;
    }
    // Only the first dropped digit decides: digits 125 kept to 2 see a 5 and become 13, so 0.125
    // gives 0.13.
    bool up = d.Digits[Count] >= '5';
    d.Digits.resize(Count);
    if (up) {
        int i = Count - 1;
        // Example: digits 995 kept to 2 carry through both nines, becoming 10 with the exponent
        // one higher, so 0.995 turns into 1.
        while (i >= 0 && d.Digits[i] == '9') {
            d.Digits[i] = '0';
            --i;
        }
        if (i >= 0) {
            d.Digits[i]++;
        } else {
            // All nines became zeros: one digit more. Built whole, since g++ 12 at -O3
            // warns falsely (-Wrestrict) on an insert at the front.
            d.Digits.assign(std::size_t(std::max(Count, 1)), '0');
            d.Digits[0] = '1';
            d.Exponent++;
        }
    }
    while (!d.Digits.empty() && d.Digits.back() == '0')
        d.Digits.pop_back();
}

// |value| with Decimals decimals, rounded once from its exact binary value: halves away from
// zero, as Delphi does, others to the nearest. Rounding the 18-digit form again would move a
// value just beside a half-way point (and an exact half that the 18 digits round to even).
TDecimal FixedDecimalOf(double value, int Decimals) {
    value = std::fabs(value);
    // A double m * 2^e (m odd, e < 0) has exactly -e decimals, the last a 5: it lies on a
    // half-way point of Decimals decimals exactly when it has Decimals + 1 binary decimals.
    const double scaled = std::ldexp(value, Decimals + 1);
    // Example: 0.125 with 2 decimals scales by 2^3 to 1.0, whole and odd, so it is a half; 0.1
    // scales to 0.8, which is not whole.
    const bool half = std::isfinite(scaled) && scaled == std::trunc(scaled) && std::fmod(scaled, 2.0) == 1.0;
    const int printed = half ? Decimals + 1 : Decimals;  // exact when half
    // 330 characters hold the integer part of the largest double, 309 digits, with sign and point;
    // printed adds room for the decimals.
    std::string buf(std::size_t(330 + printed), '\0');
    // With a precision to_chars prints the exact binary value correctly rounded, so a half needs
    // one more decimal to come out unrounded.
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, printed);
    TDecimal d;
    if (ec != std::errc())
        return d;
    int intDigits = 0;
    bool inFraction = false;
    for (const char* p = buf.data(); p != end; ++p) {
        if (*p == '.') {
            inFraction = true;
            continue;
        }
        if (!inFraction)
            ++intDigits;
        // Leading zeros are skipped, lowering intDigits in the integer part and the exponent in
        // the fraction: 0.0123 gives digits 123 with exponent -1.
        if (d.Digits.empty() && *p == '0') {
            if (!inFraction)
                --intDigits;
            else
                --d.Exponent;
            continue;
        }
        d.Digits.push_back(*p);
    }
    d.Exponent += intDigits;
    if (half)
        RoundDigits(d, d.Exponent + Decimals);
    else
        RoundDigits(d, int(d.Digits.size()));  // only drops trailing zeros
    return d;
}

// Lays the digits out on a fixed grid: position k has weight 10^(Exponent-1-k).
std::string FixedText(const TDecimal& d, bool Negative, int Decimals, const TFormatSettings& Settings) {
    // No minus sign once the digits have rounded away, so -0.001 with two decimals prints 0.00.
    std::string out = (Negative && !d.Digits.empty()) ? "-" : "";
    std::string intPart, fracPart;
    if (d.Digits.empty() || d.Exponent <= 0) {
        intPart = "0";
        if (!d.Digits.empty())
            fracPart = std::string(std::size_t(-d.Exponent), '0') + d.Digits;
    } else {
        intPart = d.Digits.substr(0, std::min<std::size_t>(d.Exponent, d.Digits.size()));
        // An exponent beyond the digits pads the integer part with zeros: digits 12 with exponent
        // 4 give 1200.
        intPart.append(std::size_t(d.Exponent) - intPart.size(), '0');
        if (d.Digits.size() > std::size_t(d.Exponent))
            fracPart = d.Digits.substr(std::size_t(d.Exponent));
    }
    // The fraction is padded with zeros to exactly Decimals places.
    fracPart.resize(std::size_t(Decimals), '0');
    out += intPart;
    if (Decimals > 0) {
        out += Settings.DecimalSeparator;
        out += fracPart;
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

const TFormatSettings& InvariantFormatSettings() {
    // Built from TFormatSettings' defaults and never read from the environment.
    static const TFormatSettings settings;
    return settings;
}

const TFormatSettings& UserFormatSettings() { return UserSettingsStorage(); }

// Replaces the stored settings whole; every later call without settings uses them.
void SetUserFormatSettings(const TFormatSettings& Settings) { UserSettingsStorage() = Settings; }

std::int64_t Round(double X) {
    // Under the default rounding mode nearbyint takes halves to even, so 2.5 gives 2 and 3.5 gives
    // 4.
    double r = std::nearbyint(X);
    // The bound is 2^63, the first magnitude outside int64; the negated test also catches NaN, for
    // which every comparison is false.
    if (!(std::fabs(r) < 9.2233720368547758e18))
        throw EInvalidOp();
    return std::int64_t(r);
}

std::int64_t Trunc(double X) {
    double r = std::trunc(X);
    if (!(std::fabs(r) < 9.2233720368547758e18))
        throw EInvalidOp();
    return std::int64_t(r);
}

std::int32_t Round32(double X) {
    std::int64_t r = Round(X);
    // A value outside int32 raises ERangeError, while one outside int64 has already raised
    // EInvalidOp in Round.
    if (r < INT32_MIN || r > INT32_MAX)
        throw ERangeError();
    return std::int32_t(r);
}

std::string FloatToStr(double Value) { return FloatToStr(Value, UserFormatSettings()); }

// Fifteen significant digits, as Delphi's FloatToStr.
std::string FloatToStr(double Value, const TFormatSettings& Settings) { return FloatToStrG(Value, 15, Settings); }

std::string FloatToStrG(double Value, int Precision) { return FloatToStrG(Value, Precision, UserFormatSettings()); }

std::string FloatToStrG(double Value, int Precision, const TFormatSettings& Settings) {
    if (std::isnan(Value))
        return "NAN";
    if (std::isinf(Value))
        return Value > 0 ? "INF" : "-INF";
    // Precision is clamped to 1..18, the most digits DecimalOf gives.
    const int precision = std::clamp(Precision, 1, 18);
    TDecimal d = DecimalOf(Value);
    RoundDigits(d, precision);
    if (d.Digits.empty())
        return "0";
    std::string out = Value < 0 ? "-" : "";
    // Scientific form when the integer part needs more digits than the precision or the value is
    // below 0.0001: 1e20 at precision 15 gives 1E20, 0.00001 gives 1E-5, while 0.0001 stays
    // 0.0001.
    if (d.Exponent > precision || d.Exponent < -3) {
        out += d.Digits[0];
        if (d.Digits.size() > 1) {
            out += Settings.DecimalSeparator;
            out.append(d.Digits, 1);
        }
        out += 'E';
        out += std::to_string(d.Exponent - 1);
        return out;
    }
    if (d.Exponent <= 0) {
        out += '0';
        out += Settings.DecimalSeparator;
        // Example: digits 5 with exponent -2 give 0.005.
        out.append(std::size_t(-d.Exponent), '0');
        out += d.Digits;
        return out;
    }
    std::string intPart = d.Digits.substr(0, std::min<std::size_t>(d.Exponent, d.Digits.size()));
    intPart.append(std::size_t(d.Exponent) - intPart.size(), '0');
    out += intPart;
    if (d.Digits.size() > std::size_t(d.Exponent)) {
        out += Settings.DecimalSeparator;
        out.append(d.Digits, std::size_t(d.Exponent));
    }
    return out;
}

std::string FloatToStrF(double Value, int Decimals) { return FloatToStrF(Value, Decimals, UserFormatSettings()); }

std::string FloatToStrF(double Value, int Decimals, const TFormatSettings& Settings) {
    if (std::isnan(Value))
        return "NAN";
    if (std::isinf(Value))
        return Value > 0 ? "INF" : "-INF";
    if (Decimals < 0)
        Decimals = 0;
    return FixedText(FixedDecimalOf(Value, Decimals), Value < 0, Decimals, Settings);
}

// Falls back to the general form when the integer part has more digits than Precision.
std::string FloatToStrF(double Value, int Precision, int Decimals, const TFormatSettings& Settings) {
    if (!std::isfinite(Value))
        return FloatToStrF(Value, Decimals, Settings);
    const int precision = std::clamp(Precision, 1, 18);
    TDecimal d = DecimalOf(Value);
    RoundDigits(d, precision);
    if (d.Exponent > precision)
        return FloatToStrG(Value, precision, Settings);
    if (Decimals < 0)
        Decimals = 0;
    // Whichever rounding keeps fewer digits decides; the decimals' one rounds from the exact value.
    if (d.Digits.empty() || d.Exponent + Decimals < precision)
        return FloatToStrF(Value, Decimals, Settings);
    // Example: 123.456 with precision 4 and 2 decimals rounds to digits 1235, exponent 3; 3 + 2 is
    // not below 4, so the text is 123.50.
    return FixedText(d, Value < 0, Decimals, Settings);
}

bool TryStrToFloat(std::string_view S, double& Value, const TFormatSettings& Settings) {
    // Only spaces and tabs are trimmed here, unlike Trim.
    std::size_t b = 0, e = S.size();
    while (b < e && IsBlank(S[b]))
        ++b;
    while (e > b && IsBlank(S[e - 1]))
        --e;
    // The text is rebuilt in plain C form with '.' for the settings' separator, so from_chars,
    // which ignores the locale, can read it; a '+' is dropped because from_chars refuses it.
    std::string plain;
    std::size_t i = b;
    if (i < e && (S[i] == '+' || S[i] == '-')) {
        if (S[i] == '-')
            plain += '-';
        ++i;
    }
    int digits = 0;
    while (i < e && S[i] >= '0' && S[i] <= '9') {
        plain += S[i++];
        ++digits;
    }
    if (i < e && S[i] == Settings.DecimalSeparator) {
        plain += '.';
        ++i;
        while (i < e && S[i] >= '0' && S[i] <= '9') {
            plain += S[i++];
            ++digits;
        }
    }
    // One digit on either side of the separator is enough, so .5 and 5. pass while a lone
    // separator fails.
    if (digits == 0)
        return false;
    if (i < e && (S[i] == 'E' || S[i] == 'e')) {
        plain += 'e';
        ++i;
        if (i < e && (S[i] == '+' || S[i] == '-'))
            plain += S[i++];
        int expDigits = 0;
        while (i < e && S[i] >= '0' && S[i] <= '9') {
            plain += S[i++];
            ++expDigits;
        }
        // An exponent mark without digits, as in 1e, fails the whole text.
        if (expDigits == 0)
            return false;
    }
    if (i != e)
        return false;
    double v = 0;
    auto res = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    // from_chars reports result_out_of_range for a value too large for a double, so 1e400 is
    // refused.
    if (res.ec != std::errc() || res.ptr != plain.data() + plain.size())
        return false;
    Value = v;
    return true;
}

double StrToFloat(std::string_view S, const TFormatSettings& Settings) {
    double v = 0;
    if (!TryStrToFloat(S, v, Settings))
        throw EConvertError("'" + std::string(S) + "' is not a valid floating point value");
    return v;
}

bool TryStrToInt64(std::string_view S, std::int64_t& Value) {
    std::size_t i = 0;
    while (i < S.size() && S[i] == ' ')
        ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) {
        negative = S[i] == '-';
        ++i;
    }
    int base = 10;
    // Hex is marked by '$' or 0x, after any sign.
    if (i < S.size() && S[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A text of only blanks, a sign or a prefix fails here.
    if (i >= S.size())
        return false;
    std::uint64_t magnitude = 0;
    auto res = std::from_chars(S.data() + i, S.data() + S.size(), magnitude, base);
    // Trailing text, trailing blanks included, fails; a second sign, as in --5, fails because
    // from_chars takes no sign for an unsigned type.
    if (res.ec != std::errc() || res.ptr != S.data() + S.size())
        return false;
    // Example: $FFFFFFFFFFFFFFFF gives -1; a negative hex text is range-checked like a decimal
    // one.
    if (base == 16 && !negative) {
        Value = std::int64_t(magnitude);  // hex texts may name any bit pattern
        return true;
    }
    // The negative limit is one larger, so -9223372036854775808 is accepted; 0 - magnitude in
    // unsigned arithmetic then yields its two's-complement value.
    if (negative ? magnitude > std::uint64_t(INT64_MAX) + 1 : magnitude > std::uint64_t(INT64_MAX))
        return false;
    Value = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    return true;
}

bool TryStrToInt(std::string_view S, std::int32_t& Value) {
    std::int64_t v = 0;
    if (!TryStrToInt64(S, v))
        return false;
    // Any '$', 'x' or 'X' in the text counts as hex, and a hex value up to 0xFFFFFFFF is taken as
    // a 32-bit pattern: $FFFFFFFF gives -1.
    bool hex = S.find('$') != std::string_view::npos || S.find('x') != std::string_view::npos ||
               S.find('X') != std::string_view::npos;
    if (hex && v >= 0 && v <= 0xFFFFFFFFLL) {
        Value = std::int32_t(std::uint32_t(v));
        return true;
    }
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    Value = std::int32_t(v);
    return true;
}

std::int32_t StrToInt(std::string_view S) {
    std::int32_t v = 0;
    if (!TryStrToInt(S, v))
        throw EConvertError("'" + std::string(S) + "' is not a valid integer value");
    return v;
}

std::string IntToStr(std::int64_t Value) { return std::to_string(Value); }

std::string IntToHex(std::uint64_t Value, int Digits) {
    char buf[32];
    // Zero-padded to at least Digits upper-case hex digits; a longer value is not cut.
    std::snprintf(buf, sizeof buf, "%0*llX", Digits, static_cast<unsigned long long>(Value));
    return buf;
}

std::string UpperCase(std::string_view S) {
    std::string r(S);
    // Only ASCII letters change; other bytes, including UTF-8 sequences, pass through.
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return r;
}

std::string LowerCase(std::string_view S) {
    std::string r(S);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

int CompareText(std::string_view A, std::string_view B) {
    std::size_t n = std::min(A.size(), B.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes are compared unsigned after folding a..z to upper case, so abc and ABD compare as
        // ABC and ABD.
        unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
        if (a >= 'a' && a <= 'z')
            a = static_cast<unsigned char>(a - 32);
        if (b >= 'a' && b <= 'z')
            b = static_cast<unsigned char>(b - 32);
        if (a != b)
            return int(a) - int(b);
    }
    // Equal prefixes put the shorter text first.
    return int(A.size()) - int(B.size());
}

// The length test first spares a scan of texts of different length.
bool SameText(std::string_view A, std::string_view B) { return A.size() == B.size() && CompareText(A, B) == 0; }

int CompareStr(std::string_view A, std::string_view B) {
    int c = A.compare(B);
    // The result is reduced to -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string Trim(std::string_view S) {
    std::size_t b = 0, e = S.size();
    // Every byte up to the space, control characters included, is trimmed from both ends.
    while (b < e && static_cast<unsigned char>(S[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ')
        --e;
    return std::string(S.substr(b, e - b));
}

std::string FloatToStrN(double Value, int Decimals) { return FloatToStrN(Value, Decimals, UserFormatSettings()); }

// The fixed text, then separators into its integer digits (after a sign, before the decimals).
std::string FloatToStrN(double Value, int Decimals, const TFormatSettings& Settings) {
    std::string fixed = FloatToStrF(Value, Decimals, Settings);
    if (!std::isfinite(Value))
        return fixed;
    // Example: -1234567.5 with 2 decimals starts after the sign, ends at the separator, and gets
    // separators before 567 and 234, giving -1,234,567.50.
    std::size_t begin = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
    std::size_t end = fixed.find(Settings.DecimalSeparator, begin);
    if (end == std::string::npos || Decimals <= 0)
        end = fixed.size();
    // Inserting from the right leaves the positions to the left valid; the loop stops once three
    // or fewer digits remain before at.
    for (std::size_t at = end; at > begin + 3; at -= 3)
        fixed.insert(at - 3, 1, Settings.ThousandSeparator);
    return fixed;
}

} // namespace pellion
