#pragma once
// Thermistor models (Beta and Steinhart-Hart) both ways, and the temperature-controller block
// reading. Resistances in ohm, temperatures in degrees Celsius. No state; thread-safe.

#include <cstdint>

namespace pellion {

struct TSteinhartHartCoefficients {
    double a = 0;
    double b = 0;
    double c = 0;
};

// Resistances below and above these are not thermistor readings; they are taken as the bound.
constexpr double ThermistorMinResistance = 100;
constexpr double ThermistorMaxResistance = 1e7;

// The low 7 bits of the type byte select R25; another value raises "Unknown ThermistorType".
double ThermistorR25(std::uint8_t ThermistorType);
double BetaResistanceToCelsius(double R25, double Beta, double R);
double ThermistorResistanceToCelsius(std::uint8_t ThermistorType, double Beta, double R);
double ThermistorCelsiusToResistance(std::uint8_t ThermistorType, double Beta, double T);

// Sets 3, 4 and 5; another raises "Unimplemented RTI resistor".
TSteinhartHartCoefficients SteinhartHartCoefficients(std::int32_t Set);
double SteinhartHartResistanceToCelsius(const TSteinhartHartCoefficients& Coeffs, double R);
double SteinhartHartResistanceToCelsius(std::int32_t Set, double R);
double SteinhartHartCelsiusToResistance(std::int32_t Set, double T);

double HtcAdcValueToCelsius(double Value);
double HtcCelsiusToAdcValue(double T);

} // namespace pellion
