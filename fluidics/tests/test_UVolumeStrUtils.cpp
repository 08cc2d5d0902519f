/*
 * Tests the conversions between volumes in ml and their texts: VolumeToStr writes whole ul below 1
 * ml and ml at three significant digits above, StrToVolume reads a leading number and its unit,
 * and StrToVolumeInRange adds bounds. Each test that depends on the decimal separator holds a
 * TUserLocale, built by WithSeparator, for its own scope.
 */
#include "fluidics/UVolumeStrUtils.h"

#include "rtl/DelphiRtl.h"
#include "rtl/UCmnTypes.h"
#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace pellion;
using pellion::testing::TUserLocale;

namespace {

// The user's format with this decimal separator (and the other mark for thousands).
TFormatSettings WithSeparator(char Separator) {
    // Only the separators differ from the user's settings; the thousands mark is the other of '.'
    // and ',', so the two never coincide.
    TFormatSettings settings = UserFormatSettings();
    settings.DecimalSeparator = Separator;
    settings.ThousandSeparator = Separator == ',' ? '.' : ',';
    return settings;
}

} // namespace

TEST(UVolumeStrUtils, VolumesBecomeTextsAtTheStepOfTheirSize) {
    const TUserLocale point(WithSeparator('.'));
    struct Case {
        bool perMinute;
        double value;
        const char* text;
    };
    // Worked cases: 0.9996 ml would be 1000 ul once rounded, and shows as 1 ml. 0.0015 ml is 1.5
    // ul and rounds up to 2, while 0.0005 ml (0.5 ul) rounds to 0. Ties go to the even digit:
    // 100.5 gives 100, 101.5 gives 102, 10.25 gives 10.2.
    const Case cases[] = {
        {false, 0.579, "579 ul"},      {false, 12.34, "12.3 ml"},   {false, 0.0004, "0 ul"},
        {true, 150.4, "150 ml/min"},   {false, 100.5, "100 ml"},    {false, 101.5, "102 ml"},   // halves to even
        {false, 10.25, "10.2 ml"},     {false, 10.75, "10.8 ml"},   {false, 1.125, "1.12 ml"},
        {false, 100.0, "100 ml"},      {false, 1.0, "1 ml"},        {false, 0.9996, "1 ml"},
        {false, 0.0005, "0 ul"},       {true, 0.0015, "2 ul/min"},  {false, -0.0004, "0 ul"},
        {false, 0.0, "0 ul"},          {false, 2.5, "2.5 ml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(VolumeToStr(c.perMinute, c.value), c.text);
    }
}

TEST(UVolumeStrUtils, VolumeTextsUseTheUsersDecimalSeparator) {
    const TUserLocale comma(WithSeparator(','));
    EXPECT_EQ(VolumeToStr(false, 12.34), "12,3 ml");
    EXPECT_EQ(VolumeToStr(true, 1.125), "1,12 ml/min");
}

TEST(UVolumeStrUtils, TextsBecomeVolumesInMl) {
    for (const char separator : {'.', ','}) {
        const TUserLocale user(WithSeparator(separator));
        struct Case {
            const char* text;
            double ml;
        };
        // No unit means ul ("500" is 0.5 ml), case does not matter, and both '.' and ',' are read
        // as the decimal mark under either locale.
        const Case cases[] = {
            {"2 ML", 2},        {"2 ul/min", 0.002}, {"500", 0.5},  {"500 ul", 0.5},   {"0.5 ml", 0.5},
            {"0,5 ml", 0.5},    {"  1.5 ml\t", 1.5}, {"1.5ml/min", 1.5}, {"-3 ml", -3}, {"579 UL/MIN", 0.579},
            {"12 mm", 12},  // anything with an "m" and no "u" counts in ml
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(1, separator) + " " + c.text);
            EXPECT_DOUBLE_EQ(StrToVolume(c.text), c.ml);
        }
    }
}

TEST(UVolumeStrUtils, ATextWithoutALeadingNumberIsNoVolume) {
    // StrToVolume throws, while StrToVolumeInRange returns false and leaves the value at 42.
    for (const char* text : {"", "ml", "ul 500", "abc", "-", "."}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(StrToVolume(text), EStrToFloatError);
        double value = 42;
        EXPECT_FALSE(StrToVolumeInRange(text, value, -1e9, 1e9));
        EXPECT_EQ(value, 42);
    }
}

TEST(UVolumeStrUtils, TheRangeHoldsBothOfItsEnds) {
    struct Case {
        const char* text;
        bool inside;
        double value;
    };
    const Case cases[] = {
        {"1 ml", true, 1},      {"2 ml", true, 2},         {"1500 ul", true, 1.5},
        {"999 ul", false, 0.999}, {"2.001 ml", false, 2.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at NAN shows that the value is written even when it falls outside the range:
        // 999 ul gives 0.999 and false.
        double value = NAN;
        EXPECT_EQ(StrToVolumeInRange(c.text, value, 1, 2), c.inside);
        EXPECT_DOUBLE_EQ(value, c.value);
    }
}
