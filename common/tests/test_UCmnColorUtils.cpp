/*
 * Checks the conversions between packed colours and HSL. ColorToHsl gives hue, saturation and
 * lightness as fractions, and HslToColor packs them back. The cases show the low byte is red and
 * the high byte is blue. Blends and gradients are then checked against these conversions.
 */
#include "common/UCmnColorUtils.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {
constexpr TColor Red = 0x0000FF, White = 0xFFFFFF;
}

TEST(ColorUtils, ColorToHslOfPrimariesAndGreys) {
    struct Case {
        TColor color;
        double h, s, l;
    };
    // Hue runs from 0 to 1 around the wheel, with green at 1/3 and the high byte at 2/3; greys and
    // black get hue 0 and saturation 0.
    for (const Case& c : {Case{Red, 0, 1, 0.5}, Case{White, 0, 0, 1}, Case{0x00FF00, 1.0 / 3, 1, 0.5},
                          Case{0xFF0000, 2.0 / 3, 1, 0.5}, Case{0xFF00FF, 5.0 / 6, 1, 0.5}, Case{0x000000, 0, 0, 0}}) {
        SCOPED_TRACE(c.color);
        double h = -1, s = -1, l = -1;
        ColorToHsl(c.color, h, s, l);
        EXPECT_NEAR(h, c.h, 1e-12);
        EXPECT_NEAR(s, c.s, 1e-12);
        EXPECT_NEAR(l, c.l, 1e-12);
        EXPECT_EQ(HslToColor(h, s, l), c.color);
    }
    double h, s, l;
    // Both directions reject out-of-range input with ERangeError, whether a packed value outside
    // the colour range or a lightness above 1.
    EXPECT_THROW(ColorToHsl(0x80000005, h, s, l), ERangeError);
    EXPECT_THROW(HslToColor(0, 0, 1.01), ERangeError);
}

TEST(ColorUtils, RoundTripsEveryByteOfMixedColours) {
    for (TColor c : {TColor(0x123456), TColor(0x80C0F0), TColor(0x0A0B0C), TColor(0xFEFEFD)}) {
        double h, s, l;
        ColorToHsl(c, h, s, l);
        EXPECT_EQ(HslToColor(h, s, l), c);
    }
}

TEST(ColorUtils, BlendRedWithWhite) {
    const TColor blend = BlendColorsInHsl(Red, White, 0.5);
    double h, s, l;
    ColorToHsl(blend, h, s, l);
    EXPECT_NEAR(l, 0.75, 0.003);
    EXPECT_NEAR(s, 0.5, 0.01);
    // Halfway from red (s 1, l 0.5) to white (s 0, l 1) gives s 0.5 and l 0.75. White's hue is 0,
    // so the hue is exactly 0, while s and l allow for byte rounding.
    EXPECT_EQ(h, 0.0);
    EXPECT_EQ(blend, HslToColor(0, 0.5, 0.75));
    EXPECT_EQ(BlendColorsInHsl(Red, White, 1.0), Red);
    EXPECT_EQ(BlendColorsInHsl(Red, White, 0.0), White);
}

TEST(ColorUtils, GradientRunsFromEndToEnd) {
    const THslColor from{162, 235, 87}, to{116, 125, 203};
    TColorArray two(2);
    FillHslColorGradient(from, to, two);
    EXPECT_EQ(two[0], HslRangeToColor(162, 235, 87));
    EXPECT_EQ(two[1], HslRangeToColor(116, 125, 203));
    TColorArray nine(9);
    FillHslColorGradient(from, to, nine);
    EXPECT_EQ(nine[0], two[0]);
    EXPECT_EQ(nine[8], two[1]);
    // Nine entries put index 4 at the midpoint: (162+116)/2 = 139, (235+125)/2 = 180 and
    // (87+203)/2 = 145.
    EXPECT_EQ(nine[4], HslRangeToColor(139, 180, 145));
    TColorArray one(1);
    FillHslColorGradient(from, to, one);  // no 0/0: the start colour
    EXPECT_EQ(one[0], two[0]);
}
