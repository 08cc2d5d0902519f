/*
 * Checks the Delphi number semantics against fixed cases: half-to-even rounding and its range
 * errors, general and fixed float texts with their exponent and rounding limits, strict float and
 * Val-like integer parsing, and ASCII case-folding comparisons. Each table runs in a loop under
 * SCOPED_TRACE, so a failing row names its input.
 */
#include "rtl/DelphiRtl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace pellion;

TEST(DelphiRtl, RoundTakesHalvesToTheEvenNeighbour) {
    struct Case { double x; std::int64_t r; };
    // Only exact halves go to the even neighbour: 2.5 gives 2 but 2.5001 gives 3, and -1.5 gives
    // -2, so the rule is symmetric about zero.
    for (const Case& c : {Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2}, Case{-0.5, 0}, Case{-1.5, -2},
                          Case{2.4999, 2}, Case{2.5001, 3}, Case{-2.6, -3}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(Round(c.x), c.r);
    }
    // Trunc drops the fraction toward zero, -2.9 to -2, where Round would give -3.
    EXPECT_EQ(Trunc(-2.9), -2);
    EXPECT_THROW(Round(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
    // 1e300 lies far outside 64 bits, so Round raises; 3e9 fits 64 bits but exceeds the 32-bit
    // maximum 2147483647, so Round32 raises ERangeError.
    EXPECT_THROW(Round(1e300), EInvalidOp);
    EXPECT_THROW(Round32(3e9), ERangeError);
}

TEST(DelphiRtl, FloatToStrUsesFifteenDigitsAndSwitchesToExponentsAtTheDelphiLimits) {
    struct Case { double x; const char* text; };
    // Fifteen significant digits: 1/3 prints fifteen threes. Fixed form holds for 0.0001 and for
    // 1e14 with fifteen digits, while 0.00001 and 1e15 switch to exponent form, and
    // 123456789012345678 rounds to fifteen digits before its E17.
    for (const Case& c : {Case{0, "0"}, Case{1, "1"}, Case{-2.5, "-2.5"}, Case{0.1, "0.1"},
                          Case{1.0 / 3, "0.333333333333333"}, Case{4.95e6, "4950000"},
                          Case{0.0001, "0.0001"}, Case{0.00001, "1E-5"}, Case{1.5e-7, "1.5E-7"},
                          Case{1e14, "100000000000000"}, Case{1e15, "1E15"}, Case{123456789012345678.0, "1.23456789012346E17"},
                          Case{2.0 / 3, "0.666666666666667"}, Case{9.9999999999999999, "10"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FloatToStr(c.x, InvariantFormatSettings()), c.text);
    }
    // Non-numbers bypass the digit logic and print as upper-case words.
    EXPECT_EQ(FloatToStr(std::nan(""), InvariantFormatSettings()), "NAN");
    EXPECT_EQ(FloatToStr(-INFINITY, InvariantFormatSettings()), "-INF");
    // Only the decimal separator follows the settings; sign and digits stay the same.
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(FloatToStr(-2.5, comma), "-2,5");
}

TEST(DelphiRtl, FixedFormatRoundsTheDecimalDigitsHalfAwayFromZero) {
    struct Case { double x; int decimals; const char* text; };
    // Halves round away from zero in both signs: 0.125 and -0.125 are exact in binary and give
    // 0.13 and -0.13; a result that rounds to zero loses its minus, as -0.004 shows.
    for (const Case& c : {Case{3.14159, 2, "3.14"}, Case{0.125, 2, "0.13"}, Case{-0.125, 2, "-0.13"},
                          Case{2.5, 0, "3"}, Case{0.004, 2, "0.00"}, Case{-0.004, 2, "0.00"},
                          Case{99.995, 2, "100.00"}, Case{0.5, 0, "1"}, Case{0.05, 1, "0.1"},
                          Case{1234567.891, 1, "1234567.9"}, Case{0, 3, "0.000"}, Case{7, 2, "7.00"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FloatToStrF(c.x, c.decimals, InvariantFormatSettings()), c.text);
    }
}

// Precision 8, 2 decimals: the significant digits cap the decimals of a large value, and a value
// with more integer digits than the precision turns scientific.
TEST(DelphiRtl, FixedFormatWithPrecisionKeepsThatManySignificantDigits) {
    struct Case { double x; const char* text; };
    // Precision rounds before the decimals are added: 1234567.891 keeps eight digits, 1234567.9,
    // then pads to 1234567.90. 12345678.9 has exactly eight integer digits and becomes
    // 12345679.00, while 123456789 has nine and turns general. 99999999.5 rounds to 100000000,
    // nine digits, so it prints as 1E8.
    for (const Case& c : {Case{12.3456, "12.35"}, Case{-12, "-12.00"}, Case{0.125, "0.13"}, Case{0, "0.00"},
                          Case{1234567.891, "1234567.90"}, Case{-1234567.891, "-1234567.90"},
                          Case{12345678.9, "12345679.00"}, Case{123456789.0, "1.2345679E8"},
                          Case{99999999.5, "1E8"}, Case{-0.004, "0.00"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FloatToStrF(c.x, 8, 2, InvariantFormatSettings()), c.text);
    }
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(FloatToStrF(1.5, 8, 2, comma), "1,50");
}

// Values beside a half-way point of their 18-digit form: rounded once from the exact binary
// value, not again from those 18 digits. The first is an exact half that the 18 digits would
// round to even; the others lie just off a point where the 18-digit form ends in a 5 or
// rounds up to the next decimal.
TEST(DelphiRtl, FixedFormatRoundsOnceFromTheExactValue) {
    struct Case { double x; int decimals; const char* text; };
    // Literals such as 1.005 and 2.675 lie just below their half in binary, so rounding once from
    // the exact value gives 1.00 and 2.67, while 0.375 is an exact half and goes up to 0.38.
    for (const Case& c : {Case{1081315483289050.125, 2, "1081315483289050.13"},
                          Case{-1081315483289050.125, 2, "-1081315483289050.13"},
                          Case{22696417136697.48046875, 3, "22696417136697.480"},
                          Case{1147974096102.800048828125, 4, "1147974096102.8000"},
                          Case{48070301277.09999847412109375, 6, "48070301277.099998"},
                          Case{-48070301277.09999847412109375, 6, "-48070301277.099998"},
                          Case{82866134.50665999948978424072265625, 9, "82866134.506659999"},
                          Case{353.5492040490599947588634677231311798095703125, 14, "353.54920404905999"},
                          Case{0.60764746990319995489926441223360598087310791015625, 17, "0.60764746990319995"},
                          Case{1.005, 2, "1.00"}, Case{2.675, 2, "2.67"}, Case{0.375, 2, "0.38"},
                          Case{-2.5, 0, "-3"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FloatToStrF(c.x, c.decimals, InvariantFormatSettings()), c.text);
    }
    // A huge value keeps all its integer digits, exactly as the binary value has them.
    const std::string huge = FloatToStrF(1e300, 1, InvariantFormatSettings());
    // 1e300 has 301 integer digits, plus the separator and one decimal, 303 characters; its
    // leading digits are those of the binary value, not the literal's zeros.
    EXPECT_EQ(huge.size(), 303u);
    EXPECT_EQ(huge.substr(0, 20), "10000000000000000525");
    EXPECT_EQ(huge.substr(301), ".0");
}

TEST(DelphiRtl, StrictFloatTextsFollowTheGivenSeparator) {
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    struct Case { const char* text; bool okPoint; bool okComma; double value; };
    // The separator comes only from the settings: "1.5" fails with a comma, "1,5" with a point,
    // and "+7", having none, passes both. Thousands groups, hex and an exponent beyond the double
    // range are refused.
    for (const Case& c : {Case{"1.5", true, false, 1.5}, Case{"1,5", false, true, 1.5}, Case{" -2.5e3 ", true, false, -2500},
                          Case{".5", true, false, 0.5}, Case{"5.", true, false, 5}, Case{"+7", true, true, 7},
                          Case{"", false, false, 0}, Case{"e5", false, false, 0}, Case{"1e", false, false, 0},
                          Case{"1.2.3", false, false, 0}, Case{"1 000", false, false, 0}, Case{"0x10", false, false, 0},
                          Case{"1e999", false, false, 0}}) {
        SCOPED_TRACE(c.text);
        // v starts at -1 and is compared only when the parse succeeds, so the output of a refused
        // text is not checked.
        double v = -1;
        EXPECT_EQ(TryStrToFloat(c.text, v, InvariantFormatSettings()), c.okPoint);
        if (c.okPoint) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
        EXPECT_EQ(TryStrToFloat(c.text, v, comma), c.okComma);
        if (c.okComma) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
    EXPECT_THROW(StrToFloat("x", InvariantFormatSettings()), EConvertError);
}

TEST(DelphiRtl, IntegerTextsAcceptDecimalAndHexLikeVal) {
    struct Case { const char* text; bool ok; std::int32_t value; };
    // Hex wraps into 32 bits, so $FFFFFFFF reads as -1, while decimal is range-checked: 2147483648
    // fails but -2147483648 passes. Leading blanks are skipped, but a trailing blank fails the
    // whole text.
    for (const Case& c : {Case{"42", true, 42}, Case{"  -17", true, -17}, Case{"$FF", true, 255}, Case{"0x10", true, 16},
                          Case{"$FFFFFFFF", true, -1}, Case{"2147483647", true, 2147483647},
                          Case{"2147483648", false, 0}, Case{"-2147483648", true, INT32_MIN}, Case{"12 ", false, 0},
                          Case{"", false, 0}, Case{"1.0", false, 0}, Case{"-", false, 0}}) {
        SCOPED_TRACE(c.text);
        std::int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    EXPECT_THROW(StrToInt("abc"), EConvertError);
}

TEST(DelphiRtl, CompareTextFoldsToUpperCaseSoUnderscoreSortsAfterLetters) {
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_EQ(CompareText("Gain", "gAIN"), 0);
    EXPECT_GT(CompareText("A_B", "AZB"), 0);  // '_' (0x5F) after 'Z' (0x5A)
    // A proper prefix sorts before the longer text.
    EXPECT_LT(CompareText("AB", "ABC"), 0);
    EXPECT_TRUE(SameText("Hello", "hELLO"));
    EXPECT_FALSE(SameText("Hello", "Hell"));
    EXPECT_EQ(Trim("\t x y \r\n"), "x y");
    // IntToHex pads with zeros up to Digits and writes upper-case letters.
    EXPECT_EQ(IntToHex(0xAB, 4), "00AB");
}
