/*
 * Converts between seconds, day fractions and the texts of durations and clock times.
 * SecondsToHMSStr and DaysToHMSStr build "[h:]mm:ss" texts, and SecondsToShortStr prefers a
 * single-unit text, falling back to SecondsToHMSStr. On input, ClockStrToSeconds reads
 * colon-separated clock texts and TryDurationStrToSeconds accepts those or a number with a known
 * unit. IsTimeStr and TryDurationStrToSeconds turn any Exception raised while parsing into false.
 */
#include "common/UCmnUtil.h"
#include "rtl/DelphiDateTime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pellion {

namespace {

// Pads to at least two digits; longer values print whole, so 125 gives "125".
std::string TwoDigits(std::int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
    return buf;
}

} // namespace

std::string SecondsToHMSStr(std::int64_t Secs) {
    std::string sign = Secs < 0 ? "-" : "";
    // The magnitude is taken in unsigned arithmetic so the most negative int64 negates without
    // overflow.
    std::uint64_t a = Secs < 0 ? std::uint64_t(0) - std::uint64_t(Secs) : std::uint64_t(Secs);
    // With -3725: h 1, m 2, s 5, giving "-1:02:05". With 65 the hour is left out and minutes stay
    // padded: "01:05".
    std::int64_t h = std::int64_t(a / 3600), m = std::int64_t(a / 60 % 60), s = std::int64_t(a % 60);
    std::string text = h > 0 ? std::to_string(h) + ":" : "";
    return sign + text + TwoDigits(m) + ":" + TwoDigits(s);
}

// Hours and minutes are truncated and seconds are rounded, so a round-up to 60 carries upward. One
// hour minus a sliver gives 0 h, 59 m and S 60, which carries to M 60 and then to 1 h 0 m 0 s.
void DaysToHMS(double Days, std::int64_t& H, std::int64_t& M, std::int64_t& S) {
    double hours = Days * 24.0;
    H = Trunc(hours);
    double minutes = (hours - double(H)) * 60.0;
    M = Trunc(minutes);
    S = Round((minutes - double(M)) * 60.0);
    if (S == 60) {
        S = 0;
        ++M;
    }
    if (M == 60) {
        M = 0;
        ++H;
    }
}

std::int64_t DaysToSeconds(double Days) { return Round(Days * SecsPerDay); }

// The sign is taken from Days and the parts from its magnitude. Without hours the minutes are
// unpadded: 90 s gives "1:30", while 3900 s gives "1:05:00".
std::string DaysToHMSStr(double Days) {
    std::int64_t h = 0, m = 0, s = 0;
    DaysToHMS(std::fabs(Days), h, m, s);
    std::string text = Days < 0 ? "-" : "";
    if (h > 0)
        text += std::to_string(h) + ":" + TwoDigits(m);
    else
        text += std::to_string(m);
    return text + ":" + TwoDigits(s);
}

// 45 gives "45 s", 120 gives "2 min", 7200 gives "2 hrs", and 3660 falls back to "1:01:00".
std::string SecondsToShortStr(std::int64_t Secs) {
    if (Secs < 60)
        return std::to_string(Secs) + " s";
    if (Secs % 60 == 0 && Secs < 3600)
        return std::to_string(Secs / 60) + " min";
    if (Secs % 3600 == 0)
        return std::to_string(Secs / 3600) + " hrs";
    return SecondsToHMSStr(Secs);
}

std::string FormatTimeWithDecimals(int Decimals, TDateTime X) {
    const TFormatSettings& fs = UserFormatSettings();
    std::string text = FormatDateTime(fs.LongTimeFormat, X, fs);
    if (Decimals <= 0)
        return text;
    // Fraction digits are truncated, not rounded. With Decimals 3 and fraction 0.25, "%.17f" gives
    // "0.25000…"; dropping "0." and trailing zeros leaves "25", which is padded to "250".
    double seconds = X * SecsPerDay;
    double fraction = seconds - std::floor(seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17f", fraction);  // "0.xxxxxxxx"
    // Skipping two characters drops the leading "0."; a whole second gives no digits, and resize
    // then fills all of them with zeros.
    std::string digits = fraction == 0 ? std::string() : std::string(buf + 2);
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    digits.resize(std::size_t(Decimals), '0');
    return text + fs.DecimalSeparator + digits;
}

// Splits on every colon. The last part is a float in the user's format and the earlier parts are
// whole minutes and hours. "1:02:03.5" gives 3.5 + 120 + 3600 = 3723.5, and "5" gives 5. More than
// three parts raises, and an empty part fails to convert.
double ClockStrToSeconds(std::string_view S) {
    TStringArray parts;
    std::string cur;
    for (char c : S) {
        if (c == ':') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    if (parts.size() > 3)
        throw EConvertError("'" + std::string(S) + "' is not a valid time");
    // Only the user's own decimal separator is accepted here, unlike StrToFloatAnySeparator.
    double result = StrToFloat(parts.back(), UserFormatSettings());
    if (parts.size() >= 2)
        result += 60.0 * WholeNumberStrToInt(parts[parts.size() - 2]);
    if (parts.size() == 3)
        result += 3600.0 * WholeNumberStrToInt(parts[0]);
    return result;
}

bool IsTimeStr(std::string_view S, bool MustBePositive) {
    // Requires a colon, so a bare number is never a time even though ClockStrToSeconds would read
    // it. MustBePositive also rejects zero.
    if (S.find(':') == std::string_view::npos)
        return false;
    try {
        double v = ClockStrToSeconds(S);
        return !MustBePositive || v > 0;
    } catch (const Exception&) {
        return false;
    }
}

namespace {

// The seconds of a unit written after the number, or 0 when it is none we know. Every unit the
// texts we write (SecondsToShortStr) and the hints name is here; a text in milliseconds is no
// duration of these fields, and "1e9" is no number with a unit.
double SecondsOfUnit(const std::string& Unit) {
    static const struct {
        const char* Name;
        double Seconds;
    } units[] = {{"", 1},         {"s", 1},      {"sec", 1},       {"secs", 1},    {"second", 1},
                 {"seconds", 1},  {"m", 60},     {"min", 60},      {"mins", 60},   {"minute", 60},
                 {"minutes", 60}, {"h", 3600},   {"hr", 3600},     {"hrs", 3600},  {"hour", 3600},
                 {"hours", 3600}};
    // Matching is on the whole lowercased text: "Min" matches, "minn" does not. The empty name
    // makes a bare number count as seconds.
    const std::string lower = LowerCase(Unit);
    for (const auto& u : units)
        if (lower == u.Name)
            return u.Seconds;
    return 0;
}

} // namespace

// A number and a unit the text names in full ("5 min", "30 s", "2 hrs", "1.5h", a plain number
// of seconds) or a clock text; anything else is refused, not guessed at: "2 ms" is not two
// minutes.
bool TryDurationStrToSeconds(std::string_view S, double& Seconds) {
    std::string text = Trim(S);
    try {
        // Any colon sends the whole trimmed text to the clock reading.
        if (text.find(':') != std::string::npos) {
            Seconds = ClockStrToSeconds(text);
            return true;
        }
        // Takes the leading run of digits, commas, points and minus signs as the number. With
        // "1.5h", n is 3 and the unit is "h", giving 5400. With "1e3" the unit "e3" is unknown and
        // false is returned. A prefix such as "1-2" passes the scan, but the conversion raises and
        // the catch turns that into false.
        std::size_t n = 0;
        while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == ',' || text[n] == '-' ||
                                   text[n] == '.'))
            ++n;
        const double factor = SecondsOfUnit(Trim(text.substr(n)));
        // n of 0 rejects a text that has no leading number, such as "min" or an empty text.
        if (n == 0 || factor == 0)
            return false;
        Seconds = StrToFloatAnySeparator(text.substr(0, n)) * factor;
        return true;
    } catch (const Exception&) {
        return false;
    }
}

double DurationStrToSeconds(std::string_view S) {
    double v = 0;
    if (!TryDurationStrToSeconds(S, v))
        throw EConvertError("'" + std::string(S) + "' is not a valid duration");
    return v;
}

} // namespace pellion
