/*
 * Implements TDateTime as a double whose whole part counts days and whose fraction is the time of
 * day. Dates become a day number counted from 0001-01-01 by DayNumber and are shifted by
 * DateDelta; DecodeDateTime reverses this by rounding to whole milliseconds and then searching for
 * year and month. TryStrToDate scans three numbers in the order of the short date format, and
 * FormatDateTime walks a Delphi pattern over DecodeDateTime's parts and the settings' separators.
 * Now and Date go through localtime_r, so they follow the process's time zone.
 */
#include "rtl/DelphiDateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace pellion {

namespace {

const char* const ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
const char* const ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Every fourth year is leap except centuries not divisible by 400: 2000 is leap, 1900 is not.
bool IsLeapYear(int y) { return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12, since the table is indexed by m - 1.
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Days from 0001-01-01 (day 1) in the proleptic Gregorian calendar.
std::int64_t DayNumber(int y, int m, int d) {
    // Counts the days of all whole years before y, 365 each plus leap days by the 4/100/400 rule,
    // then the whole months of y, then d. Example: 0001-01-01 gives 0 + 1 = 1, and 0002-01-01
    // gives 365 + 1 = 366.
    std::int64_t yy = y - 1;
    std::int64_t n = yy * 365 + yy / 4 - yy / 100 + yy / 400;
    for (int i = 1; i < m; ++i)
        n += DaysInMonth(y, i);
    return n + d;
}

const std::int64_t DateDelta = 693594;  // day number of 1899-12-30

std::string Pad(int v, int width) {
    char buf[16];
    // The star takes the width from the argument, so Pad(7, 2) gives 07; a wider value is not cut,
    // Pad(2024, 2) gives 2024.
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
}

} // namespace

TDateTime UnixToDateTimeLocal(std::time_t Seconds, int MilliSeconds) {
    std::tm tmv{};
    localtime_r(&Seconds, &tmv);
    // A leap second 60 is clamped to 59, which EncodeTime accepts and 60 it would refuse.
    return EncodeDate(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday) +
           EncodeTime(tmv.tm_hour, tmv.tm_min, std::min(tmv.tm_sec, 59), MilliSeconds);
}

TDateTime Now() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Milliseconds since the epoch are split into whole seconds for localtime_r and the leftover
    // milliseconds.
    return UnixToDateTimeLocal(std::time_t(ms / 1000), int(ms % 1000));
}

// floor drops the fraction, the time of day, leaving midnight of the same day.
TDateTime Date() { return std::floor(Now()); }

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value) {
    // Year is held to 1..9999 and Day to the real length of the month, so 2023-02-29 is refused.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        return false;
    // Example: 1899-12-30 encodes to 0.0 and 1900-01-01 to 2.0.
    Value = double(DayNumber(Year, Month, Day) - DateDelta);
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime v = 0;
    if (!TryEncodeDate(Year, Month, Day, v))
        throw EConvertError("Invalid argument to date encode");
    return v;
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond) {
    if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MilliSecond < 0 ||
        MilliSecond > 999)
        throw EConvertError("Invalid argument to time encode");
    // Example: 12:00:00.000 is 43200000 ms, giving 0.5.
    return (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + MilliSecond) / MSecsPerDay;
}

TDateTimeParts DecodeDateTime(TDateTime Value) {
    TDateTimeParts p;
    // Delphi's time stamp: whole days and rounded milliseconds of the day (negative dates
    // count their time part forward from midnight, as Delphi's DateTimeToTimeStamp does).
    std::int64_t totalMs = std::llround(Value * MSecsPerDay);
    // Integer division truncates toward zero, so days and msOfDay both take the sign of totalMs.
    std::int64_t days = totalMs / 86400000;
    std::int64_t msOfDay = totalMs % 86400000;
    if (msOfDay < 0) {
        msOfDay = -msOfDay;
    }
    std::int64_t n = days + DateDelta;  // 1-based day number
    // Dividing by the mean Gregorian year of 365.2425 days lands near the year; the two loops then
    // move y until DayNumber(y, 1, 1) <= n < DayNumber(y + 1, 1, 1).
    int y = int((n - 1) / 365.2425) + 1;
    while (DayNumber(y + 1, 1, 1) <= n)
        ++y;
    while (y > 1 && DayNumber(y, 1, 1) > n)
        --y;
    int m = 1;
    // The month is the last one whose first day is not after n.
    while (m < 12 && DayNumber(y, m + 1, 1) <= n)
        ++m;
    p.Year = y;
    p.Month = m;
    p.Day = int(n - DayNumber(y, m, 1) + 1);
    p.DayOfWeek = int(((n % 7) + 7) % 7) + 1;  // day 1 (0001-01-01) was a Monday: 2
    // Example: 45296789 ms of the day gives 12:34:56.789.
    p.Hour = int(msOfDay / 3600000);
    p.Minute = int(msOfDay / 60000 % 60);
    p.Second = int(msOfDay / 1000 % 60);
    p.MilliSecond = int(msOfDay % 1000);
    return p;
}

namespace {

enum class TDateOrder { doMDY, doDMY, doYMD };

// The order is that of the first of y, m and d in the short date format, as Delphi reads it.
TDateOrder DateOrderOf(const std::string& Format) {
    // Stops at the first of the letters: dd/mm/yyyy gives doDMY and yyyy-mm-dd gives doYMD.
    for (char c : Format) {
        switch (c) {
        case 'y': case 'Y': return TDateOrder::doYMD;
        case 'm': case 'M': return TDateOrder::doMDY;
        case 'd': case 'D': return TDateOrder::doDMY;
        default: break;
        }
    }
    // A format with none of the letters reads month first.
    return TDateOrder::doMDY;
}

void SkipBlanks(std::string_view S, std::size_t& Pos) {
    while (Pos < S.size() && S[Pos] == ' ')
        ++Pos;
}

// An unsigned number of at most four digits; Digits tells how many there were.
bool ScanNumber(std::string_view S, std::size_t& Pos, int& Value, int& Digits) {
    SkipBlanks(S, Pos);
    Value = 0;
    Digits = 0;
    // Reading up to five digits lets a fifth digit be seen and the number refused here, and keeps
    // Value small.
    while (Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9' && Digits < 5) {
        Value = Value * 10 + (S[Pos] - '0');
        ++Digits;
        ++Pos;
    }
    return Digits > 0 && Digits <= 4;
}

bool ScanSeparator(std::string_view S, std::size_t& Pos, char Separator) {
    SkipBlanks(S, Pos);
    if (Pos >= S.size() || S[Pos] != Separator)
        return false;
    ++Pos;
    return true;
}

} // namespace

bool TryStrToDate(std::string_view S, TDateTime& Value, const TFormatSettings& Settings) {
    std::size_t pos = 0;
    int n[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    // Blanks may stand before every number and every separator, since ScanNumber and ScanSeparator
    // both skip them first.
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && !ScanSeparator(S, pos, Settings.DateSeparator))
            return false;
        if (!ScanNumber(S, pos, n[k], digits[k]))
            return false;
    }
    SkipBlanks(S, pos);
    // Anything but blanks after the third number refuses the text, so a trailing time is not
    // accepted.
    if (pos != S.size())
        return false;

    int year = 0, month = 0, day = 0, yearDigits = 0;
    switch (DateOrderOf(Settings.ShortDateFormat)) {
    case TDateOrder::doYMD: year = n[0], month = n[1], day = n[2], yearDigits = digits[0]; break;
    case TDateOrder::doDMY: day = n[0], month = n[1], year = n[2], yearDigits = digits[2]; break;
    case TDateOrder::doMDY: month = n[0], day = n[1], year = n[2], yearDigits = digits[2]; break;
    }
    // Example: in 2024 windowStart is 1974; a year of 30 becomes 1930, below 1974, so 2030, while
    // 80 stays 1980. A three- or four-digit year is taken as it stands.
    if (yearDigits <= 2) {
        const int windowStart = DecodeDateTime(Date()).Year - 50;
        year += windowStart / 100 * 100;
        if (year < windowStart)
            year += 100;
    }
    // Month and day ranges, February 29 included, are checked only here.
    return TryEncodeDate(year, month, day, Value);
}

TDateTime StrToDate(std::string_view S, const TFormatSettings& Settings) {
    TDateTime value = 0;
    if (!TryStrToDate(S, value, Settings))
        throw EConvertError("'" + std::string(S) + "' is not a valid date");
    return value;
}

std::string FormatDateTime(const std::string& Format, TDateTime Value) {
    return FormatDateTime(Format, Value, UserFormatSettings());
}

std::string FormatDateTime(const std::string& Format, TDateTime Value, const TFormatSettings& Settings) {
    TDateTimeParts p = DecodeDateTime(Value);
    std::string out;
    const std::size_t n = Format.size();
    std::size_t i = 0;
    // Counts the run of the letter at i in either case, so yYyy is one run of four.
    auto runOf = [&](char c) {
        std::size_t k = i;
        while (k < n && (Format[k] == c || Format[k] == char(c - 32) || Format[k] == char(c + 32)))
            ++k;
        return k - i;
    };
    // Set after an hour, possibly with a ':' in between, so that a following m or mm means
    // minutes.
    bool lastWasHour = false;
    while (i < n) {
        char c = Format[i];
        char lc = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        // Quoted text is copied without its quotes; an unclosed quote copies the rest of the
        // format and ends the loop.
        if (c == '"' || c == '\'') {
            std::size_t close = Format.find(c, i + 1);
            if (close == std::string::npos)
                close = n;
            out.append(Format, i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        if (lc == 'y') {
            std::size_t k = runOf('y');
            // Example: the year 2024 gives 24 for y or yy and 2024 for yyy or longer.
            out += k <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
            i += k;
        } else if (lc == 'm') {
            std::size_t k = runOf('m');
            // After an hour, m and mm are minutes, so hh:mm gives 09:05 at five past nine rather
            // than the month.
            if (lastWasHour && k <= 2)
                out += k == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
            else if (k == 1)
                out += std::to_string(p.Month);
            else if (k == 2)
                out += Pad(p.Month, 2);
            else if (k == 3)
                out += ShortMonthNames[p.Month - 1];
            else
                out += LongMonthNames[p.Month - 1];
            i += k;
            lastWasHour = false;
            continue;
        } else if (lc == 'd') {
            std::size_t k = runOf('d');
            if (k == 1)
                out += std::to_string(p.Day);
            else if (k == 2)
                out += Pad(p.Day, 2);
            else if (k == 3)
                out += ShortDayNames[p.DayOfWeek - 1];
            else
                out += LongDayNames[p.DayOfWeek - 1];
            i += k;
        } else if (lc == 'h') {
            std::size_t k = runOf('h');
            int hour = p.Hour;
            // The 12-hour clock is used when am/pm or AM/PM appears anywhere from here on in the
            // format; 0 becomes 12, so 00:30 shows hour 12 and 13:00 hour 1.
            if (Format.compare(i + k, 5, "am/pm") == 0 || Format.find("am/pm", i) != std::string::npos ||
                Format.find("AM/PM", i) != std::string::npos) {
                hour = hour % 12;
                if (hour == 0)
                    hour = 12;
            }
            out += k == 1 ? std::to_string(hour) : Pad(hour, 2);
            i += k;
            lastWasHour = true;
            // continue keeps lastWasHour true past the reset at the end of the loop.
            continue;
        } else if (lc == 'n') {
            std::size_t k = runOf('n');
            out += k == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
            i += k;
        } else if (lc == 's') {
            std::size_t k = runOf('s');
            out += k == 1 ? std::to_string(p.Second) : Pad(p.Second, 2);
            i += k;
        } else if (lc == 'z') {
            std::size_t k = runOf('z');
            out += k == 1 ? std::to_string(p.MilliSecond) : Pad(p.MilliSecond, 3);
            i += k;
        } else if (lc == 'a' && (Format.compare(i, 5, "am/pm") == 0 || Format.compare(i, 5, "AM/PM") == 0)) {
            bool pm = p.Hour >= 12;
            // The case of the pattern's first letter picks AM/PM or am/pm.
            out += Format[i] == 'A' ? (pm ? "PM" : "AM") : (pm ? "pm" : "am");
            i += 5;
        } else if (c == '/') {
            // The pattern's / always becomes DateSeparator, so yyyy/mm/dd writes 2024-01-05 when
            // the separator is '-'.
            out += Settings.DateSeparator;
            ++i;
        } else if (c == ':') {
            out += Settings.TimeSeparator;
            ++i;
            continue;  // "h:m" keeps m as minutes
        } else {
            out += c;
            ++i;
        }
        lastWasHour = false;
    }
    return out;
}

} // namespace pellion
