/*
 * Checks the date and time functions against fixed cases: day counts from the 1899-12-30 epoch,
 * refusal of impossible dates and times, a round trip through DecodeDateTime, and FormatDateTime's
 * Delphi patterns.
 */
#include "rtl/DelphiDateTime.h"

#include <gtest/gtest.h>

using namespace pellion;

TEST(DelphiDateTime, DaysCountFromTheDelphiEpoch) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
    // 1899-12-30 is day 0 and 12-31 is day 1, so 1900-01-01 is day 2.
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_DOUBLE_EQ(EncodeDate(2024, 5, 1), 45413);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 2, 29), 36585);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(DelphiDateTime, DecodeRoundTripsDateAndTime) {
    TDateTime t = EncodeDate(2026, 12, 13) + EncodeTime(18, 5, 9, 123);
    TDateTimeParts p = DecodeDateTime(t);
    EXPECT_EQ(p.Year, 2026);
    EXPECT_EQ(p.Month, 12);
    EXPECT_EQ(p.Day, 13);
    EXPECT_EQ(p.Hour, 18);
    EXPECT_EQ(p.Minute, 5);
    EXPECT_EQ(p.Second, 9);
    EXPECT_EQ(p.MilliSecond, 123);
    EXPECT_EQ(p.DayOfWeek, 1);  // a Sunday
    // A negative value keeps its fraction as a positive time: -1.25 is day -1, 12-29, at 06:00,
    // not day -2 plus 0.75.
    EXPECT_EQ(DecodeDateTime(-1.25).Day, 29);
    EXPECT_EQ(DecodeDateTime(-1.25).Hour, 6);
}

TEST(DelphiDateTime, FormatsTheDelphiPatterns) {
    TDateTime t = EncodeDate(2024, 5, 1) + EncodeTime(7, 3, 9, 45);
    TFormatSettings fs;
    fs.DateSeparator = '/';
    struct Case { const char* format; const char* text; };
    // The "-" of the first pattern is copied as it stands, "m" right after "h" means minutes,
    // "zzz" gives milliseconds, a quoted text is literal, and "am/pm" writes its lower-case form.
    for (const Case& c : {Case{"yyyy-mm-dd", "2024-05-01"}, Case{"d/m/yy", "1/5/24"}, Case{"hh:nn:ss.zzz", "07:03:09.045"},
                          Case{"h:mm", "7:03"}, Case{"dddd d mmmm", "Wednesday 1 May"}, Case{"mmm", "May"},
                          Case{"\"Day\" dd", "Day 01"}, Case{"hh:nn am/pm", "07:03 am"}}) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatDateTime(c.format, t, fs), c.text);
    }
}
