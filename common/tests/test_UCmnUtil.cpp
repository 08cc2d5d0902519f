/*
 * Tests the shared utility routines: number texts read under either decimal separator,
 * whole-number and range checks, ordinals, hex byte texts, string replacement, version comparison,
 * duration texts in both directions, interval searches and snapping, range statistics, the
 * stopwatch and tick clock, and the running program's version. Tests that change the user's number
 * format wrap the change in LocaleScope, which puts the saved settings back when the scope ends,
 * so later tests start from the same settings. Clock tests install a FakeClock through ScopedClock
 * for their scope, so ticks move only when the test advances them. Each ScopedClock is declared
 * after its FakeClock, so it is destroyed first.
 */
#include "common/UCmnUtil.h"

#include "platform/Clock.h"
#include "platform/SpecialFolders.h"
#include "rtl/DelphiDateTime.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

using namespace pellion;

namespace {

// Runs a block under a chosen locale format and restores the previous one.
class LocaleScope {
public:
    // Copies the settings in force, then sets the decimal separator. The thousand separator is set
    // to the other of '.' and ',' so the two never coincide: ',' gives '.' and '.' (or any other
    // character) gives ','.
    explicit LocaleScope(char Decimal) : FSaved(UserFormatSettings()) {
        TFormatSettings fs = FSaved;
        fs.DecimalSeparator = Decimal;
        fs.ThousandSeparator = Decimal == ',' ? '.' : ',';
        SetUserFormatSettings(fs);
    }
    // Runs on every exit from the scope, including after FAIL(), which returns from the test body,
    // so the next test sees the settings it started with.
    ~LocaleScope() { SetUserFormatSettings(FSaved); }

private:
    // The settings saved at construction, held by value so the later change cannot alter them.
    TFormatSettings FSaved;
};

} // namespace

// Every assertion in the loop runs under both user separators, so a result that followed the
// locale would fail in one of the two passes.
TEST(CmnUtil, StrToFloatAnySeparatorReadsBothSeparatorsOnEveryLocale) {
    for (char decimal : {'.', ','}) {
        SCOPED_TRACE(decimal);
        LocaleScope locale(decimal);
        // The blank inside the digits is dropped and the lone ',' is read as the decimal point,
        // giving 2500.5 under either locale.
        EXPECT_DOUBLE_EQ(StrToFloatAnySeparator("2 500,5"), 2500.5);
        EXPECT_DOUBLE_EQ(StrToFloatAnySeparator("2 500.5"), 2500.5);
        EXPECT_DOUBLE_EQ(StrToFloatAnySeparator("-1,5E3"), -1500);
        EXPECT_TRUE(IsFloatStr("1,5"));
        EXPECT_FALSE(IsFloatStr(""));
        // A second separator makes the text invalid; "1,5,5" is not read as thousands grouping.
        EXPECT_FALSE(IsFloatStr("1,5,5"));
    }
    // The message shows the text with its blanks already removed, so "a b c" is reported as "abc".
    try {
        StrToFloatAnySeparator("a b c");
        FAIL() << "no exception";
    } catch (const EStrToFloatError& e) {
        EXPECT_EQ(e.Message(), "abc is not a valid float.");
    }
}

// A NaN compares unequal to every value, so the results are compared as raw bits through
// std::bit_cast. "NAN" and "-NAN" must give different patterns, and blanks inside " N A N " are
// ignored as in numbers.
TEST(CmnUtil, NanTextsGiveTheDelphiBitPatterns) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(StrToFloatAnySeparator("NAN")), 0xFFF8000000000000ULL);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(StrToFloatAnySeparator("-NAN")), 0x7FF8000000000000ULL);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(StrToFloatAnySeparator(" N A N ")), 0xFFF8000000000000ULL);
    EXPECT_TRUE(IsFloatStrInRange("NAN", 0, 1));  // a NaN passes any range
    EXPECT_FALSE(IsFloatStrInRange("1.5", 2, 3));
    // These checks also accept either separator, unlike the locale checks in the next test.
    EXPECT_TRUE(IsFloatStrInRange("2,5", 2, 3));
}

// With ',' as the user's separator, a '.' text is refused. "3,5" is a valid number but lies above
// the bound 3.
TEST(CmnUtil, LocaleFloatTextsAcceptOnlyTheUsersSeparator) {
    LocaleScope locale(',');
    EXPECT_TRUE(IsLocaleFloatStr("1,5"));
    EXPECT_FALSE(IsLocaleFloatStr("1.5"));
    EXPECT_TRUE(IsLocaleFloatInRange("2,5", 2, 3));
    EXPECT_FALSE(IsLocaleFloatInRange("3,5", 2, 3));
}

// Every decimal field reads a typed text by one rule, under either decimal separator of the
// user: the check while typing and the value taken agree on every text.
TEST(CmnUtil, DecimalTextsReadTheSameWhileTypingAndWhenTaken) {
    // The expected outcome for one text: whether it is accepted, and the value it must give when
    // it is.
    struct Case { const char* text; bool ok; double value; };
    for (const char separator : {'.', ','}) {
        LocaleScope locale(separator);
        // Accepted texts: either single separator, surrounding blanks, an exponent. Refused texts:
        // grouped digits, NaN, infinity, an overflowing exponent, hexadecimal, an empty text and a
        // trailing unit.
        for (const Case& c : {Case{"2,5", true, 2.5}, Case{"2.5", true, 2.5}, Case{" -1,5e2 ", true, -150},
                              Case{"7", true, 7}, Case{"1.000,5", false, 0}, Case{"NAN", false, 0},
                              Case{"-NAN", false, 0}, Case{"INF", false, 0}, Case{"1e999", false, 0},
                              Case{"0x10", false, 0}, Case{"", false, 0}, Case{"2,5 kHz", false, 0}}) {
            SCOPED_TRACE(std::string("\"") + c.text + "\" with '" + separator + "'");
            // The -99 sentinel shows that a refused text leaves the output untouched.
            double v = -99;
            EXPECT_EQ(TryDecimalNumberStr(c.text, v), c.ok);
            EXPECT_EQ(v, c.ok ? c.value : -99);
            // The check while typing must agree with TryDecimalNumberStr on every text, using a
            // range wide enough to hold every accepted value.
            EXPECT_EQ(IsDecimalStrInRange(c.text, -1000, 1000), c.ok);
            if (c.ok) {
                EXPECT_EQ(DecimalStrInRangeToFloat(c.text, -1000, 1000), c.value);
            } else {
                // Every text refused by the Try form must make the taking form throw
                // EConvertError.
                EXPECT_THROW(DecimalStrInRangeToFloat(c.text, -1000, 1000), EConvertError);
            }
        }
    }
    EXPECT_FALSE(IsDecimalStrInRange("2,5", 3, 4));
    try {
        // 0,5 parses, but it lies below the lower bound 1. The message quotes the text as typed,
        // together with both bounds.
        DecimalStrInRangeToFloat("0,5", 1, 1000000);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'0,5' is not within 1 and 1000000");
    }
    // Blanks around the digits are trimmed, and the upper bound 64 itself is accepted.
    EXPECT_EQ(WholeNumberStrInRangeToInt(" 64 ", 1, 64), 64);
    // A hexadecimal text is refused even when its value would lie within the range.
    EXPECT_THROW(WholeNumberStrInRangeToInt("0x64", 1, 10000), EConvertError);
    EXPECT_THROW(WholeNumberStrInRangeToInt("65", 1, 64), EConvertError);
}

TEST(CmnUtil, IntegerRangeChecks) {
    std::int32_t v = 0;
    EXPECT_TRUE(TryStrToIntInRange("5", 1, 5, v));
    EXPECT_EQ(v, 5);
    // A value out of range fails and leaves v at the 5 written by the previous call.
    EXPECT_FALSE(TryStrToIntInRange("6", 1, 5, v));
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(IsIntStrInRange("x", 1, 5));
    EXPECT_TRUE(IsIntStr("-3"));
}

// Every whole-number field reads what was typed in decimal digits, or nothing: a hexadecimal,
// decimal or exponent text is refused, never taken as another number.
TEST(CmnUtil, WholeNumberTextsAreDecimalDigitsOnly) {
    // The expected outcome for one whole-number text, with the value it must give when accepted.
    struct Case { const char* text; bool ok; std::int32_t value; };
    // Both int32 limits are accepted. 2147483648 and 4294967295 are refused rather than wrapped.
    // "007" reads as 7, and a sign may appear only once.
    for (const Case& c : {Case{"16", true, 16}, Case{" +64 ", true, 64}, Case{"-3", true, -3}, Case{"007", true, 7},
                          Case{"2147483647", true, 2147483647}, Case{"-2147483648", true, INT32_MIN},
                          Case{"0x10", false, 0}, Case{"$64", false, 0}, Case{"0X1F", false, 0}, Case{"2,5", false, 0},
                          Case{"2.0", false, 0}, Case{"1e2", false, 0}, Case{"12 ms", false, 0}, Case{"1 2", false, 0},
                          Case{"+", false, 0}, Case{"", false, 0}, Case{" ", false, 0}, Case{"2147483648", false, 0},
                          Case{"--1", false, 0}, Case{"4294967295", false, 0}}) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The sentinel shows that a refused text leaves the output unchanged.
        std::int32_t v = -99;
        EXPECT_EQ(TryWholeNumberStr(c.text, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : -99);
        EXPECT_EQ(IsIntStr(c.text), c.ok);
        // Across the full int32 range, the range check must match the plain check case for case.
        EXPECT_EQ(IsIntStrInRange(c.text, INT32_MIN, INT32_MAX), c.ok);
        if (!c.ok) {
            EXPECT_THROW(WholeNumberStrToInt(c.text), EConvertError);
        } else {
            EXPECT_EQ(WholeNumberStrToInt(c.text), c.value);
        }
    }
    std::int32_t v = 0;
    // The range-checked reader refuses hexadecimal prefixes too, unlike StrToInt below.
    EXPECT_FALSE(TryStrToIntInRange("0x10", 0, 100, v));
    EXPECT_FALSE(TryStrToIntInRange("$64", 0, 1000, v));
    EXPECT_EQ(StrToInt("$64"), 100);  // a stored text keeps its Delphi reading
}

TEST(CmnUtil, OrdinalsAreCorrectEnglish) {
    struct Case { std::int32_t n; const char* text; };
    // 11, 12 and 13 take "th" by their last two digits, also inside 111 to 113. Other numbers take
    // their suffix from the last digit. As listed, -1 gets no suffix and -10 gets "th".
    for (const Case& c : {Case{1, "1st"}, Case{2, "2nd"}, Case{3, "3rd"}, Case{4, "4th"}, Case{0, "0th"}, Case{11, "11th"},
                          Case{12, "12th"}, Case{13, "13th"}, Case{21, "21st"}, Case{22, "22nd"}, Case{101, "101st"},
                          Case{111, "111th"}, Case{112, "112th"}, Case{113, "113th"}, Case{1012, "1012th"},
                          Case{-1, "-1"}, Case{-10, "-10th"}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(IntToOrdinal(c.n), c.text);
    }
}

TEST(CmnUtil, HexTextsPutTheLeastSignificantByteFirst) {
    // Multi-byte values are written least significant byte first, separated by blanks: 4660 is
    // 0x1234, giving "34 12", and int16 -2 is 0xFFFE, giving "FE FF".
    EXPECT_EQ(ByteToHexStr(0x0A), "0A");
    EXPECT_EQ(WordToHexStr(std::uint16_t(4660)), "34 12");
    EXPECT_EQ(WordToHexStr(std::int16_t(-2)), "FE FF");
    EXPECT_EQ(LongToHexStr(0x12345678), "78 56 34 12");
    // SingleToBits and BitsToSingle must round-trip, and 1.0f must give its IEEE single-precision
    // bits.
    EXPECT_EQ(BitsToSingle(SingleToBits(1.5f)), 1.5f);
    EXPECT_EQ(SingleToBits(1.0f), 0x3F800000u);
    // The zero byte is kept as a character. The expected string is built with an explicit length
    // of 3, because a plain literal would end at the NUL.
    EXPECT_EQ(BytesToAnsiStr({'A', 0xE9, 0}), std::string("A\xE9\0", 3));
}

TEST(CmnUtil, ReplaceStringsWorksInListOrderAndReportsChange) {
    std::string s = "Gain gain GAIN";
    // The default match ignores case. "Gain gain GAIN" first becomes "Level Level Level", and the
    // second pair then turns each "Level" into "L".
    EXPECT_TRUE(ReplaceStrings(s, {"gain", "Level"}, {"Level", "L"}));
    EXPECT_EQ(s, "L L L");  // the second pattern sees the result of the first
    s = "Gain gain";
    // The trailing true makes the match case-sensitive, so only the lowercase "gain" is replaced.
    EXPECT_TRUE(ReplaceStrings(s, {"gain"}, {"x"}, true));
    EXPECT_EQ(s, "Gain x");
    // No match returns false and leaves the text as it was.
    EXPECT_FALSE(ReplaceStrings(s, {"zzz"}, {"y"}));
    EXPECT_EQ(s, "Gain x");
    std::string t = "a,b";
    CommaToPoint(t);
    EXPECT_EQ(t, "a.b");
}

TEST(CmnUtil, VersionsCompareByNumbers) {
    // Parts are compared as numbers, so 9 < 10 and "1.02" equals "1.2". Non-numeric parts such as
    // "a" and "b" still order.
    EXPECT_LT(CompareVersionStrings("1.2.9", "1.2.10"), 0);
    EXPECT_GT(CompareVersionStrings("4.10", "4.9"), 0);
    EXPECT_LT(CompareVersionStrings("1.9", "1.10"), 0);
    EXPECT_EQ(CompareVersionStrings("1.02", "1.2"), 0);
    EXPECT_EQ(CompareVersionStrings("2.0.1", "2.0.1"), 0);
    EXPECT_LT(CompareVersionStrings("1.a", "1.b"), 0);
    try {
        // Strings with different numbers of parts throw rather than compare. The message is
        // matched exactly as the code spells it.
        CompareVersionStrings("1.2", "1.2.0");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unvalid version strings : 1.2 and 1.2.0");
    }
}

TEST(CmnUtil, DurationTexts) {
    // Below an hour there is no hour field and minutes are padded to two digits. Hours are
    // unpadded, and a negative count gets a leading '-'.
    EXPECT_EQ(SecondsToHMSStr(65), "01:05");
    EXPECT_EQ(SecondsToHMSStr(3725), "1:02:05");
    EXPECT_EQ(SecondsToHMSStr(-65), "-01:05");
    EXPECT_EQ(SecondsToHMSStr(0), "00:00");
    struct Case { std::int64_t secs; const char* text; };
    // The shortest form is chosen as listed: under a minute "s", whole minutes "min", whole hours
    // "hrs" (even "1 hrs"), and otherwise the clock form, e.g. 3660 gives "1:01:00".
    for (const Case& c : {Case{59, "59 s"}, Case{120, "2 min"}, Case{7200, "2 hrs"}, Case{3660, "1:01:00"},
                          Case{61, "01:01"}, Case{3600, "1 hrs"}}) {
        SCOPED_TRACE(c.secs);
        EXPECT_EQ(SecondsToShortStr(c.secs), c.text);
    }
    // The input is a fraction of a day. Unlike SecondsToHMSStr, the leading minutes are unpadded:
    // "1:05".
    EXPECT_EQ(DaysToHMSStr(65.0 / 86400), "1:05");
    EXPECT_EQ(DaysToHMSStr(3725.0 / 86400), "1:02:05");
    EXPECT_EQ(DaysToHMSStr(-65.0 / 86400), "-1:05");
    // 1.5 days × 86400 = 129600 seconds.
    EXPECT_EQ(DaysToSeconds(1.5), 129600);
}

TEST(CmnUtil, DaysToHMSCarriesRoundedSeconds) {
    std::int64_t h = 0, m = 0, s = 0;
    DaysToHMS((3599.7) / 86400, h, m, s);  // 59 min 59.7 s rounds up to a full hour
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0);
}

TEST(CmnUtil, DurationTextsToSeconds) {
    struct Case { const char* text; bool ok; double secs; };
    // Units may follow with or without a blank, either separator is read, a bare number counts as
    // seconds, and colon texts are m:ss or h:mm:ss, e.g. "1.5h" is 1.5 × 3600 = 5400 and "1:00:30"
    // is 3600 + 30 = 3630.
    for (const Case& c : {Case{"5 min", true, 300}, Case{"1.5h", true, 5400}, Case{"1,5 h", true, 5400},
                          Case{"90", true, 90}, Case{"1:30", true, 90}, Case{"1:00:30", true, 3630},
                          Case{" 2 s ", true, 2}, Case{"m", false, 0}, Case{"", false, 0}, Case{"1:x", false, 0}}) {
        SCOPED_TRACE(c.text);
        double v = -1;
        EXPECT_EQ(TryDurationStrToSeconds(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.secs);
        }
    }
    EXPECT_THROW(DurationStrToSeconds("m"), EConvertError);
    EXPECT_TRUE(IsTimeStr("0:01", true));
    // With the second argument true, a zero time is refused. A bare number is no time text either
    // way.
    EXPECT_FALSE(IsTimeStr("0:00", true));
    EXPECT_TRUE(IsTimeStr("0:00", false));
    EXPECT_FALSE(IsTimeStr("12", false));
}

// Every text the programs write (and so every old settings file holds) keeps its meaning; a
// unit the rule does not know, or an exponent, is refused instead of read as minutes or seconds.
TEST(CmnUtil, DurationTextsWithAnUnknownUnitAreRefused) {
    struct Case { const char* text; bool ok; double secs; };
    // Full and short unit spellings are accepted in any case. "ms", exponents, unknown units and
    // trailing words are refused.
    for (const Case& c : {Case{"30 s", true, 30}, Case{"2 min", true, 120}, Case{"2 hrs", true, 7200},
                          Case{"2 h", true, 7200}, Case{"5 MIN", true, 300}, Case{"10 seconds", true, 10},
                          Case{"3 minutes", true, 180}, Case{"1 hour", true, 3600}, Case{"5m", true, 300},
                          Case{"0,5", true, 0.5}, Case{"1:02:05", true, 3725},
                          Case{"2 ms", false, 0}, Case{"1e9", false, 0}, Case{"1E3 s", false, 0},
                          Case{"5 mn", false, 0}, Case{"5 days", false, 0}, Case{"s", false, 0},
                          Case{"10 s x", false, 0}, Case{"abc", false, 0}}) {
        SCOPED_TRACE(c.text);
        double v = -1;
        EXPECT_EQ(TryDurationStrToSeconds(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.secs);
        }
    }
    // Each text SecondsToShortStr writes must read back to the same seconds, e.g. 7200 gives "2
    // hrs", which reads back as 7200.
    for (const std::int64_t secs : {0, 5, 59, 60, 300, 3540, 3600, 7200, 3725, 90000}) {
        SCOPED_TRACE(secs);
        EXPECT_DOUBLE_EQ(DurationStrToSeconds(SecondsToShortStr(secs)), double(secs));
    }
}

TEST(CmnUtil, TimeWithDecimalsTruncatesTheFraction) {
    TFormatSettings saved = UserFormatSettings();
    TFormatSettings fs = saved;
    fs.LongTimeFormat = "hh:nn:ss";
    fs.DecimalSeparator = ',';
    // Set by hand and restored at the end. EXPECT_EQ does not return on failure, so the restore is
    // reached.
    SetUserFormatSettings(fs);
    // 7 h, 1 min and 2.4567 s. Two decimals must give ",45", cut rather than rounded to ",46";
    // substr compares only those 11 characters.
    TDateTime x = (3600.0 * 7 + 62 + 0.4567) / 86400;
    EXPECT_EQ(FormatTimeWithDecimals(2, x).substr(0, 11), "07:01:02,45");
    EXPECT_EQ(FormatTimeWithDecimals(0, x), "07:01:02");
    // 0.5 of a day is noon, written with three zero decimals.
    EXPECT_EQ(FormatTimeWithDecimals(3, 0.5), "12:00:00,000");
    SetUserFormatSettings(saved);
}

TEST(CmnUtil, IntervalSearches) {
    TDoubleArray up{1, 2, 3};
    struct Case { double x; std::int32_t index; };
    // As the cases show: x on a knot (2) goes to the interval below it, x below the first value
    // gives 0, and x above the last value gives 2.
    for (const Case& c : {Case{2.5, 1}, Case{0, 0}, Case{9, 2}, Case{2, 0}, Case{2.0001, 1}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(FindIntervalIndexAsc(up, c.x), c.index);
        EXPECT_EQ(FindIntervalIndex(up, c.x), c.index);
    }
    TDoubleArray down{3, 2, 1};
    // FindIntervalIndex also handles descending arrays, and an empty array throws ERangeError.
    EXPECT_EQ(FindIntervalIndex(down, 2.5), 0);
    EXPECT_EQ(FindIntervalIndex(down, 1.5), 1);
    EXPECT_EQ(FindIntervalIndex(down, 0), 2);
    EXPECT_THROW(FindIntervalIndex(TDoubleArray{}, 1), ERangeError);
}

TEST(CmnUtil, MaxSumWindowFindsThePeakOfTheHeaviestWindow) {
    EXPECT_EQ(MaxSumWindowPeakIndex({0, 1, 0, 5, 6, 0, 9}, 1), 4);  // window 3..4 sums 11
    EXPECT_EQ(MaxSumWindowPeakIndex({1, 1, 1, 1}, 1), 0);         // ties: the first window
    EXPECT_EQ(MaxSumWindowPeakIndex({1, 2}, 2), 0);               // no window fits
    EXPECT_EQ(MaxSumWindowPeakIndex({0, 0, 3, 0, 3, 0}, 2), 2);   // first maximum inside
}

TEST(CmnUtil, SnapTiesGoToTheLowerValue) {
    TDoubleArray values{1, 2, 4};
    struct Case { double x; std::int32_t index; double snapped; };
    // The midpoint 1.5 between 1 and 2 snaps to 1, and 3 between 2 and 4 snaps to 2. Values
    // outside the array snap to its ends, and x is overwritten with the snapped value.
    for (const Case& c : {Case{1.5, 0, 1}, Case{1.51, 1, 2}, Case{3, 1, 2}, Case{3.1, 2, 4}, Case{-5, 0, 1}, Case{99, 2, 4}}) {
        SCOPED_TRACE(c.x);
        double x = c.x;
        EXPECT_EQ(SnapToNearestValue(x, values), c.index);
        EXPECT_EQ(x, c.snapped);
    }
    std::int32_t i = 3;
    EXPECT_EQ(SnapToNearestInt(i, {2, 4, 8}), 0);  // midpoint (2+4) div 2 = 3
    EXPECT_EQ(i, 2);
    double nearest = 0;
    // 3.5 is nearer 4 than 2, so index 2 is returned and 4 is written to nearest.
    EXPECT_EQ(NearestValue(nearest, values, 3.5), 2);
    EXPECT_EQ(nearest, 4);
}

TEST(CmnUtil, RangeStatistics) {
    TDoubleArray v{5, 1, 9, 1, 9};
    // Bounds are inclusive: indices 1 to 3 hold 1, 9 and 1, and 11 / 3 is their mean.
    EXPECT_DOUBLE_EQ(MeanOfRange(v, 1, 3), 11.0 / 3);
    double lo = 0, hi = 0;
    std::int32_t loIdx = 0, hiIdx = 0;
    MinMaxIndexOfRange(v, 0, 4, lo, hi, loIdx, hiIdx);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 9);
    // Both extremes occur twice, and the first occurrences (indices 1 and 2) are reported.
    EXPECT_EQ(loIdx, 1);
    EXPECT_EQ(hiIdx, 2);
    EXPECT_EQ(MaxIndexOfRange(v, 3, 4, hi), 4);
    // An end index past the last element, or from greater than to, throws ERangeError.
    EXPECT_THROW(MeanOfRange(v, 2, 5), ERangeError);
    EXPECT_THROW(MeanOfRange(v, 3, 2), ERangeError);
}

// The chained min/max pass agrees with the index search on every range: lengths around its
// step of four, extremes at the ends and in the tail, NaNs after the first value passed over,
// a NaN first value both extremes.
TEST(CmnUtil, MinMaxOfRangeAgreesWithTheIndexSearch) {
    const double nan = std::nan("");
    TDoubleArray v{3, -2, 7, 7.5, nan, -9, 4, 11, 0, nan, -0.5, 12, -10, 6};
    // All 105 from..to pairs over the 14 values are tried.
    for (std::int32_t from = 0; from < std::int32_t(v.size()); ++from)
        for (std::int32_t to = from; to < std::int32_t(v.size()); ++to) {
            SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
            double lo = 0, hi = 0, loRef = 0, hiRef = 0;
            std::int32_t loIdx = 0, hiIdx = 0;
            MinMaxOfRange(v, from, to, lo, hi);
            MinMaxIndexOfRange(v, from, to, loRef, hiRef, loIdx, hiIdx);
            // A range whose reference minimum is NaN must give NaN for both results in the chained
            // pass; NaNs later in a range are passed over.
            if (std::isnan(loRef)) {
                EXPECT_TRUE(std::isnan(lo) && std::isnan(hi));
                continue;
            }
            EXPECT_EQ(lo, loRef);
            EXPECT_EQ(hi, hiRef);
        }
    double lo = 0, hi = 0;
    EXPECT_THROW(MinMaxOfRange(v, 3, 2, lo, hi), ERangeError);
    // Bounds are inclusive, so to equal to the size is already out of range.
    EXPECT_THROW(MinMaxOfRange(v, 0, std::int32_t(v.size()), lo, hi), ERangeError);
    ExtremesOfValues(v.data(), 0, lo, hi);
    EXPECT_GT(lo, hi);  // nothing to take extremes of
}

TEST(CmnUtil, StopWatchPausesAndResumes) {
    THighPerformanceStopWatch watch;
    // Runs on the real clock: while paused, repeated reads must return the same value.
    watch.Pause();
    double atPause = watch.ElapsedSeconds();
    EXPECT_EQ(watch.ElapsedSeconds(), atPause);  // frozen while paused
    watch.Resume();
    EXPECT_GE(watch.ElapsedSeconds(), atPause);
    // Now must equal the start time plus the elapsed time, within 1e-9 of a day.
    EXPECT_NEAR(watch.Now(), watch.StartTime() + watch.ElapsedTime(), 1e-9);
    EXPECT_NEAR(TickNow(), Now(), 2.0 / 86400);  // follows the wall clock it started from
}

// Time-outs and speed tests count on these, so they move with the injected clock and only
// with it.
TEST(CmnUtil, TickCountsAndTickNowFollowTheInjectedClock) {
    // The fake clock starts at 5000 ms. The ScopedClock declared after it is destroyed first, so
    // the fake outlives its use.
    FakeClock fake(5000);
    ScopedClock use(fake);
    const TDateTime atStart = TickNow();
    EXPECT_EQ(TickCount64(), 5000u);
    EXPECT_EQ(GetMilliseconds(), 5000);
    EXPECT_EQ(TickNow(), atStart);  // the wall clock moves on; the tick clock stood still
    // One day plus 1.5 s in milliseconds. The tick time must move by 1 + 1.5/86400 days.
    fake.advance(86400000 + 1500);
    EXPECT_EQ(TickCount64(), 5000u + 86400000u + 1500u);
    EXPECT_EQ(GetMilliseconds(), 5000 + 86400000 + 1500);
    EXPECT_NEAR(TickNow() - atStart, 1.0 + 1.5 / SecsPerDay, 1e-9);  // the day carries into the date
}

TEST(CmnUtil, StopWatchCountsTheInjectedClockAndStandsStillWhilePaused) {
    FakeClock fake(1000);
    ScopedClock use(fake);
    THighPerformanceStopWatch watch;
    // Elapsed time counts from the watch's construction: 1500 ms is 1.5 s.
    fake.advance(1500);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 1500);
    EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), 1.5);
    watch.Pause();
    // The 700 ms that pass while paused are excluded, so after resuming 1500 + 250 ms gives 1.75
    // s.
    fake.advance(700);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 1500);
    watch.Resume();
    fake.advance(250);
    EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), 1.75);
    // ElapsedTime is the same span expressed in days.
    EXPECT_DOUBLE_EQ(watch.ElapsedTime(), 1.75 / SecsPerDay);
    EXPECT_NEAR(watch.ElapsedSecondsSinceReference(watch.StartTime()), 1.75, 1e-6);
    watch.Reset();
    EXPECT_EQ(watch.ElapsedMilliseconds(), 0);
}

// A transfer of a fraction of a millisecond still shows in the watch.
TEST(CmnUtil, StopWatchKeepsPartsOfAMillisecond) {
    FakeClock fake;
    ScopedClock use(fake);
    THighPerformanceStopWatch watch;
    // 250000 ns is 0.25 ms: 0.00025 s, and 0 whole milliseconds.
    fake.advanceNs(250000);
    EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), 0.00025);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 0);  // whole milliseconds, truncated
    // The total becomes 2249000 ns, which is 2.249 ms, or 2 whole milliseconds.
    fake.advanceNs(1999000);
    EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), 0.002249);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 2);
}

TEST(CmnUtil, GetMillisecondsRoundsToTheNearestMillisecond) {
    struct Case { std::int64_t ns; std::int64_t ms; };
    // 500000 ns is the first value that rounds up.
    for (const Case& c : {Case{0, 0}, Case{499999, 0}, Case{500000, 1}, Case{1499999, 1}, Case{1500000, 2}}) {
        SCOPED_TRACE(c.ns);
        // A fresh fake for each case, so advances do not add up across cases.
        FakeClock fake(7);
        ScopedClock use(fake);
        fake.advanceNs(c.ns);
        EXPECT_EQ(GetMilliseconds(), 7 + c.ms);
        EXPECT_EQ(TickCount64(), std::uint64_t(7 + c.ns / 1000000));  // the tick count truncates
    }
}

TEST(CmnUtil, VersionOfTheRunningProgramIsTheBuiltOne) {
    std::uint16_t a = 9, b = 9, c = 9, d = 9;
    // The running test program's own file must report a version, and the version strings are built
    // from its parts.
    EXPECT_TRUE(GetFileVersion(GetExePath(), a, b, c, d));
    EXPECT_EQ(GetAppVersionStr(), std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c));
    EXPECT_EQ(GetAppVersionStrFull(), GetAppVersionStr() + "." + std::to_string(d));
    // A file without this version data fails, and the first part is reset to 0 from the sentinel
    // 9.
    EXPECT_FALSE(GetFileVersion("/bin/sh", a, b, c, d));
    EXPECT_EQ(a, 0);
    EXPECT_FALSE(IsWow64());
    EXPECT_EQ(GetExcelFileExt(), "xlsx");
}
