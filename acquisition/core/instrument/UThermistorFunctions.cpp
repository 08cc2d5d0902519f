/*
 * Converts thermistor resistance to temperature and back with the Beta model and the
 * Steinhart–Hart model, and the temperature controller's ADC reading to temperature and back.
 * Resistances are clamped to the thermistor range before any logarithm. R25 comes from the low
 * bits of a type byte, and coefficient sets are chosen by number. The HTC pair removes a fixed
 * offset, solves the series-resistor divider and uses set 5 both ways.
 */
#include "acquisition/core/instrument/UThermistorFunctions.h"

#include "rtl/UCmnTypes.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

constexpr double KelvinAt0C = 273.15;
constexpr double KelvinAt25C = 298.15;
constexpr double HtcAdcOffset = 2195;
constexpr double HtcSeriesResistor = 24900;
constexpr std::int32_t HtcSteinhartSet = 5;

// Keeps log() finite and the models bounded: 50 ohm is taken as 100 ohm, 1e8 ohm as 1e7 ohm.
double ClampResistance(double R) { return std::clamp(R, ThermistorMinResistance, ThermistorMaxResistance); }

} // namespace

double ThermistorR25(std::uint8_t ThermistorType) {
    // The top bit of the type byte plays no part: 0x83 and 0x03 both give 10000 ohm.
    switch (ThermistorType & 0x7F) {
    case 0: return 1000;
    case 1: return 2000;
    case 2: return 5000;
    case 3: return 10000;
    case 4: return 30000;
    case 5: return 50000;
    default: throw Exception("Unknown ThermistorType");
    }
}

// At R = R25 the log is 0, so the result is 1/(1/298.15) − 273.15 = 25 °C.
double BetaResistanceToCelsius(double R25, double Beta, double R) {
    return 1.0 / (std::log(ClampResistance(R) / R25) / Beta + 1.0 / KelvinAt25C) - KelvinAt0C;
}

double ThermistorResistanceToCelsius(std::uint8_t ThermistorType, double Beta, double R) {
    return BetaResistanceToCelsius(ThermistorR25(ThermistorType), Beta, R);
}

// The Beta model solved for R, with no clamping: T = 25 makes the exponent 0 and gives exactly
// R25.
double ThermistorCelsiusToResistance(std::uint8_t ThermistorType, double Beta, double T) {
    return ThermistorR25(ThermistorType) * std::exp(Beta * (1.0 / (T + KelvinAt0C) - 1.0 / KelvinAt25C));
}

TSteinhartHartCoefficients SteinhartHartCoefficients(std::int32_t Set) {
    switch (Set) {
    case 3: return {0.0011177, 0.0002363, 7.6672e-8};
    case 4: return {0.00091435, 0.00022455, 1.1391e-7};
    case 5: return {0.00099332, 0.0002063, 1.0153e-7};
    default: throw Exception("Unimplemented RTI resistor");
    }
}

double SteinhartHartResistanceToCelsius(const TSteinhartHartCoefficients& Coeffs, double R) {
    const double L = std::log(ClampResistance(R));
    return 1.0 / (Coeffs.a + Coeffs.b * L + Coeffs.c * L * L * L) - KelvinAt0C;
}

double SteinhartHartResistanceToCelsius(std::int32_t Set, double R) {
    return SteinhartHartResistanceToCelsius(SteinhartHartCoefficients(Set), R);
}

// Cardano's formula for the one real root of c L^3 + b L + (a - 1/T) = 0.
double SteinhartHartCelsiusToResistance(std::int32_t Set, double T) {
    const TSteinhartHartCoefficients k = SteinhartHartCoefficients(Set);
    // Dividing by c gives L³ + pL + x = 0 with p = b/c, and y is (p/3)³. With the positive b and c
    // of every set here, the square root is real, and the one real root is the sum of two cube
    // roots, written with cbrt's odd symmetry.
    const double x = (k.a - 1.0 / (T + KelvinAt0C)) / k.c;
    const double y = std::pow(k.b / (3.0 * k.c), 3);
    const double s = std::sqrt(x * x / 4.0 + y);
    const double L = std::cbrt(s - x / 2.0) - std::cbrt(x / 2.0 + s);
    return std::exp(L);
}

double HtcAdcValueToCelsius(double Value) {
    const double v = Value - HtcAdcOffset;
    // Undoes the divider of HtcCelsiusToAdcValue, v = R·Rs/(R + Rs) with Rs = 24900. When v equals
    // Rs the division would be by zero, so Rs itself is taken.
    const double R = v == HtcSeriesResistor ? HtcSeriesResistor : v * HtcSeriesResistor / (HtcSeriesResistor - v);
    return SteinhartHartResistanceToCelsius(HtcSteinhartSet, R);
}

double HtcCelsiusToAdcValue(double T) {
    const double R = SteinhartHartCelsiusToResistance(HtcSteinhartSet, T);
    return R * HtcSeriesResistor / (R + HtcSeriesResistor) + HtcAdcOffset;
}

} // namespace pellion
