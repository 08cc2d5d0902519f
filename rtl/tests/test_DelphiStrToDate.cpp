/*
 * Checks date parsing against the short date format: fields are read in the format's order,
 * two-digit years fall in a window that moves with today's date, and incomplete, impossible or
 * trailing texts are refused. Each case builds its settings with DateSettings.
 */
#include "rtl/DelphiDateTime.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

// Only the date separator and the short format are set; every other field keeps the structure's
// default.
TFormatSettings DateSettings(char Separator, const char* ShortDateFormat) {
    TFormatSettings s;
    s.DateSeparator = Separator;
    s.ShortDateFormat = ShortDateFormat;
    return s;
}

} // namespace

TEST(DelphiStrToDate, ReadsTheNumbersInTheOrderOfTheShortDateFormat) {
    const TDateTime expected = EncodeDate(2014, 3, 2);
    struct Case { char sep; const char* format; const char* text; };
    // Field widths in the text need not match the pattern: "2.3.2014" reads under "dd.mm.yyyy",
    // and blanks around the numbers are skipped.
    for (const Case& c : {Case{'-', "yyyy-mm-dd", "2014-03-02"}, Case{'.', "dd.mm.yyyy", "2.3.2014"},
                          Case{'/', "M/d/yyyy", " 3 / 2 / 2014 "}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToDate(c.text, DateSettings(c.sep, c.format)), expected);
    }
}

TEST(DelphiStrToDate, TwoDigitYearsFallInTheWindowAroundTheCurrentYear) {
    const int year = DecodeDateTime(Date()).Year;
    const TFormatSettings s = DateSettings('-', "yy-mm-dd");
    auto yearOf = [&](int twoDigits) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d-01-01", twoDigits);
        return DecodeDateTime(StrToDate(text, s)).Year;
    };
    // The window starts 50 years back: that year keeps its century, the one before moves ahead.
    const int first = year - 50;
    // In a current year of 2030, first is 1980: 80 reads as 1980, 79 as 2079 and 30 as 2030.
    EXPECT_EQ(yearOf(first % 100), first);
    EXPECT_EQ(yearOf((first + 99) % 100), first + 99);
    EXPECT_EQ(yearOf(year % 100), year);
}

TEST(DelphiStrToDate, RefusesTextsThatAreNoDate) {
    const TFormatSettings s = DateSettings('-', "yyyy-mm-dd");
    // 2014 is no leap year, and a five-digit year, a missing field or any trailing text fails; a
    // failure leaves v at -1.
    for (const char* text : {"", "2014-02", "2014-02-29", "2014-13-01", "2014-01-01-", "x2014-01-01", "12014-01-01",
                             "2014-01-01 10:00"}) {
        SCOPED_TRACE(text);
        TDateTime v = -1;
        EXPECT_FALSE(TryStrToDate(text, v, s));
        EXPECT_EQ(v, -1);
    }
    EXPECT_THROW(StrToDate("2014-02-29", s), EConvertError);
}
