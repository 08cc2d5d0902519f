/*
 * Converts 0x00BBGGRR colours to hue, saturation and lightness fractions and back; blends and
 * gradients build on those two conversions. HslToColor evaluates HueToComponent once per channel,
 * with the hue shifted by plus a third, zero and minus a third. ToByte then rounds each channel to
 * a range-checked byte.
 */
#include "common/UCmnColorUtils.h"

#include "rtl/DelphiRtl.h"

#include <algorithm>

namespace pellion {

namespace {

// Scales and rounds one channel. For example, 1.0 gives 255, while 1.002 gives 255.51, which
// rounds to 256 and raises.
std::uint32_t ToByte(double Component) {
    const std::int64_t v = Round(Component * 255.0);
    if (v < 0 || v > 255)
        throw ERangeError();
    return std::uint32_t(v);
}

// T is wrapped only once, so it must lie in -1..2; H plus or minus a third, with H in 0..1, stays
// within that. The value rises from P to Q over the first sixth, holds Q up to one half, falls
// back to P by two thirds, and is P after that.
double HueToComponent(double P, double Q, double T) {
    if (T < 0.0)
        T += 1.0;
    else if (T > 1.0)
        T -= 1.0;
    if (6.0 * T < 1.0)
        return P + (Q - P) * 6.0 * T;
    if (2.0 * T < 1.0)
        return Q;
    if (3.0 * T < 2.0)
        return P + (Q - P) * (2.0 / 3.0 - T) * 6.0;
    return P;
}

// N must be at least 2. I = 0 gives From and I = N-1 gives To; for example From 0, To 240, N 4, I
// 1 gives 80.
std::int32_t GradientStep(std::int32_t From, std::int32_t To, std::int32_t I, std::int32_t N) {
    return From + std::int32_t(Round(double(I) * (To - From) / (N - 1)));
}

} // namespace

void ColorToHsl(TColor Color, double& H, double& S, double& L) {
    if (std::int32_t(Color) < 0)
        throw ERangeError();
    const double r = (Color & 0xFF) / 255.0;
    const double g = ((Color >> 8) & 0xFF) / 255.0;
    const double b = ((Color >> 16) & 0xFF) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    L = (max + min) / 2.0;
    if (max == min) {
        H = 0.0;
        S = 0.0;
        return;
    }
    const double d = max - min;
    S = L < 0.5 ? d / (max + min) : d / (2.0 - max - min);
    double h = 0.0;
    // When two channels share the maximum, red wins over green and green over blue. For example,
    // magenta gives h = -1, so H becomes 5/6.
    if (max == r)
        h = (g - b) / d;
    else if (max == g)
        h = (b - r) / d + 2.0;
    else
        h = (r - g) / d + 4.0;
    H = h / 6.0;
    if (H < 0.0)
        H += 1.0;
}

// For example, H 0, S 1, L 0.5 gives q 1 and p 0. The red channel returns Q, green returns P at T
// 0, and blue wraps to T 2/3 and returns P, so the result is 0x0000FF.
TColor HslToColor(double H, double S, double L) {
    if (S == 0.0) {
        const std::uint32_t v = ToByte(L);
        return v | (v << 8) | (v << 16);
    }
    const double q = L <= 0.5 ? L * (1.0 + S) : L + S - L * S;
    const double p = 2.0 * L - q;
    const std::uint32_t r = ToByte(HueToComponent(p, q, H + 1.0 / 3.0));
    const std::uint32_t g = ToByte(HueToComponent(p, q, H));
    const std::uint32_t b = ToByte(HueToComponent(p, q, H - 1.0 / 3.0));
    return r | (g << 8) | (b << 16);
}

TColor HslRangeToColor(double H, double S, double L) {
    // Hue is divided by 239, so hue 239 maps to 1.0, the same point on the circle as 0.
    return HslToColor(H / (HslRange - 1), S / HslRange, L / HslRange);
}

TColor BlendColorsInHsl(TColor Color1, TColor Color2, double X) {
    double h1 = 0, s1 = 0, l1 = 0, h2 = 0, s2 = 0, l2 = 0;
    ColorToHsl(Color1, h1, s1, l1);
    ColorToHsl(Color2, h2, s2, l2);
    return HslToColor(X * h1 + (1.0 - X) * h2, X * s1 + (1.0 - X) * s2, X * l1 + (1.0 - X) * l2);
}

void FillHslColorGradient(const THslColor& FromHsl, const THslColor& ToHsl, TColorArray& Colors) {
    const std::int32_t n = std::int32_t(Colors.size());
    // One colour is the start point; the step would divide 0 by 0.
    if (n == 1) {
        Colors[0] = HslRangeToColor(FromHsl.Hue, FromHsl.Saturation, FromHsl.Lightness);
        return;
    }
    for (std::int32_t i = 0; i < n; ++i)
        Colors[i] = HslRangeToColor(GradientStep(FromHsl.Hue, ToHsl.Hue, i, n),
                                    GradientStep(FromHsl.Saturation, ToHsl.Saturation, i, n),
                                    GradientStep(FromHsl.Lightness, ToHsl.Lightness, i, n));
}

} // namespace pellion
