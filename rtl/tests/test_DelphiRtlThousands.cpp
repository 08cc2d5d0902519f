/*
 * Checks FloatToStrN's digit grouping: each row is formatted once with point decimals and comma
 * groups and once with the two swapped, and NaN and infinity keep their FloatToStr words.
 */
#include "rtl/DelphiRtl.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pellion;

TEST(FloatToStrN, GroupsTheIntegerDigitsInTheUsersSeparators) {
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    comma.ThousandSeparator = '.';
    struct Case { double x; int decimals; const char* point; const char* commaText; };
    // Grouping happens after rounding: 1234567.891 to one decimal is 1234567.9, grouped from the
    // right into 1,234,567.9.
    for (const Case& c : {Case{0, 2, "0.00", "0,00"},
                          Case{999.994, 2, "999.99", "999,99"},
                          Case{999.996, 2, "1,000.00", "1.000,00"},  // the rounding carries into a new group
                          Case{1234567.891, 1, "1,234,567.9", "1.234.567,9"},
                          Case{-1234.4, 0, "-1,234", "-1.234"},      // no decimals: no separator at the end
                          Case{-123.25, 3, "-123.250", "-123,250"},  // no separator after the sign
                          Case{100000, 4, "100,000.0000", "100.000,0000"}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(FloatToStrN(c.x, c.decimals, InvariantFormatSettings()), c.point);
        EXPECT_EQ(FloatToStrN(c.x, c.decimals, comma), c.commaText);
    }
}

TEST(FloatToStrN, LeavesTheTextsOfNonNumbersAlone) {
    // Non-numbers get neither grouping nor decimals, whatever Decimals is.
    EXPECT_EQ(FloatToStrN(NAN, 2, InvariantFormatSettings()), "NAN");
    EXPECT_EQ(FloatToStrN(-INFINITY, 2, InvariantFormatSettings()), "-INF");
}
