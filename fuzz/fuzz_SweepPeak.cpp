// The amplitudes of a sweep as the instrument's decays give them, and the frequencies they were
// measured at: the peak analysis must never raise, read outside the sweep or answer a peak that
// is not a number or lies beyond the sweep's ends, and the merge of a fine sweep must keep every
// point in frequency order.
//
// Input: one byte of mode (bit 0: the frequencies come from the input too, else an ascending
// grid; the next bits: the grid's step), then 8-byte doubles (amplitudes, or frequency and
// amplitude pairs), at most MaxPoints points.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

constexpr std::size_t MaxPoints = 400;

double DoubleAt(const std::uint8_t* Data) {
    double value = 0;
    std::memcpy(&value, Data, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1)
        return 0;
    const bool ownFrequencies = Data[0] & 1;
    const double step = 1 + (Data[0] >> 1) * 20.0;
    const std::size_t width = ownFrequencies ? 16 : 8;
    const std::size_t count = std::min((Size - 1) / width, MaxPoints);
    TDoubleArray x(count), y(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = Data + 1 + i * width;
        x[i] = ownFrequencies ? DoubleAt(p + 8) : 1e7 + step * double(i);
        y[i] = DoubleAt(p);
    }

    double f = 0, d = 0, amplitude = 0;
    const bool found = TMeasureCapItemsFifoThread::AnalysePeak(x, y, f, d, amplitude);
    if (found && !(std::isfinite(f) && std::isfinite(d) && std::isfinite(amplitude)))
        Fail("a peak that is not a number");
    // A resonance found stands clear of the sweep's ends.
    if (found && !ownFrequencies && !(f > x.front() && f < x.back()))
        Fail("a peak outside the sweep");

    // The second half as a fine sweep into the first, both in order as a search makes them.
    if (ownFrequencies)
        return 0;
    const std::size_t half = count / 2;
    TDoubleArray fineX(x.begin() + std::ptrdiff_t(half), x.end()), fineY(y.begin() + std::ptrdiff_t(half), y.end());
    for (double& v : fineX)
        v -= step * double(half) / 2;
    TDoubleArray freqs, amps;
    TMeasureCapItemsFifoThread::MergeSweeps(TDoubleArray(x.begin(), x.begin() + std::ptrdiff_t(half)),
                                            TDoubleArray(y.begin(), y.begin() + std::ptrdiff_t(half)), fineX, fineY,
                                            freqs, amps);
    if (freqs.size() != count || amps.size() != count || !std::is_sorted(freqs.begin(), freqs.end()))
        Fail("a merged sweep that lost a point or its order");
    return 0;
}
