#pragma once
// TDateTime arithmetic and texts as the programs' files and names expect them:
// days since 1899-12-30 in local time, and Delphi's FormatDateTime patterns.

#include "rtl/DelphiRtl.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace pellion {

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;

struct TDateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
    int DayOfWeek = 7;  // 1 = Sunday .. 7 = Saturday, as Delphi's DayOfWeek
};

TDateTime Now();   // local wall-clock time, milliseconds included
TDateTime Date();  // today at midnight

// EncodeDate / EncodeTime raise EConvertError for a date or time that does not exist.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value);
TDateTimeParts DecodeDateTime(TDateTime Value);

// Conversions with the system clock, in local time.
TDateTime UnixToDateTimeLocal(std::time_t Seconds, int MilliSeconds = 0);

// Delphi's StrToDate: day, month and year in the order of Settings.ShortDateFormat, separated by
// Settings.DateSeparator, blanks around the numbers allowed. A year of one or two digits falls
// in the hundred years that start 50 years before the current one.
bool TryStrToDate(std::string_view S, TDateTime& Value, const TFormatSettings& Settings);
TDateTime StrToDate(std::string_view S, const TFormatSettings& Settings);  // EConvertError "'S' is not a valid date"

// Delphi patterns: y yy yyyy m mm mmm mmmm d dd ddd dddd h hh n nn s ss z zzz am/pm,
// "/" and ":" become the settings' separators, text in quotes is copied.
std::string FormatDateTime(const std::string& Format, TDateTime Value);
std::string FormatDateTime(const std::string& Format, TDateTime Value, const TFormatSettings& Settings);

} // namespace pellion
