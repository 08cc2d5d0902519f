#pragma once
// Colours (TColor, 0x00BBGGRR) to and from hue/saturation/lightness, a blend of two colours in HSL
// and a gradient between two HSL points on the integer range 0..HslRange.
// Thread-safe: no state.

#include "rtl/UCmnTypes.h"

#include <cstdint>

namespace pellion {

// The platform's named colours that the plots use (0x00BBGGRR).
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clNavy = 0x800000;

// The integer HSL range: hue 0..HslRange-1, saturation and lightness 0..HslRange.
inline constexpr std::int32_t HslRange = 240;

struct THslColor {
    std::int32_t Hue = 0;
    std::int32_t Saturation = 0;
    std::int32_t Lightness = 0;
};

// H, S, L each 0..1 (hue a fraction of the circle). A system colour reference (top bit set)
// raises ERangeError.
void ColorToHsl(TColor Color, double& H, double& S, double& L);
// A component outside 0..255 after rounding raises ERangeError.
TColor HslToColor(double H, double S, double L);
TColor HslRangeToColor(double H, double S, double L);
// X = 1 gives Color1, X = 0 Color2; hue is blended linearly, not around the circle.
TColor BlendColorsInHsl(TColor Color1, TColor Color2, double X);
// length(Colors) colours from FromHsl to ToHsl; a single colour is FromHsl.
void FillHslColorGradient(const THslColor& FromHsl, const THslColor& ToHsl, TColorArray& Colors);

} // namespace pellion
