#pragma once
// Kanazawa's liquid load on overtone N of a 4.95 MHz crystal in water, independent of the
// simulator's own constants: the frequency shift and the dissipation it brings.

#include <cmath>
#include <cstdint>
#include <numbers>

namespace pellion::testing {

inline double KanazawaShift(std::int32_t N) {
    const double f0 = 4.95e6, rhoQ = 2648, muQ = 2.947e10, rho = 1000, eta = 0.001;
    return -std::sqrt(double(N)) * std::pow(f0, 1.5) * std::sqrt(rho * eta / (std::numbers::pi * rhoQ * muQ));
}
inline double KanazawaD(std::int32_t N) { return 2 * std::abs(KanazawaShift(N)) / (N * 4.95e6); }

} // namespace pellion::testing
