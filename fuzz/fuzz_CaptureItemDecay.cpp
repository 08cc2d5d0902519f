// A measured decay as the instrument hands it to a capture item: good-point range, fit window,
// sampling rate, beat and samples all from the input. The quick check and the fit must never
// raise or read outside the decay; a fit ends as success (ErrorCode 1, an OK fit) or as the
// failure code -31 with no fit and no purity.
//
// Input: first good point, last good point, desired last fit index (16 bits each), sampling
// rate index, beat in kHz, whether a previous fit holds (one byte each), then 16-bit samples.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/capture/UCaptureItem.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

constexpr std::size_t ItemHeaderSize = 9;
constexpr std::size_t MaxSamples = 4096;

std::int32_t Word(const std::uint8_t* Data) { return std::int16_t(Data[0] | (Data[1] << 8)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    pellion::fuzz::FuzzHome();  // the item's log lands in the fuzzer's home
    if (Size < ItemHeaderSize)
        return 0;
    TCaptureItem item;
    const double fs = 15e6 / double(60 - Data[6] % 60);
    item.DecayMeasSettings.DecaySamplingFreq = fs;
    item.DecayMeasSettings.XtalDriveFreq = 14.85e6;
    item.DecayMeasSettings.MixFreq = 14.85e6 - 1000.0 * Data[7];
    item.MeasData.FirstGoodDecayPoint = Word(Data);
    item.MeasData.LastGoodDecayPoint = Word(Data + 2);
    item.SetDesiredLastDecayFitIndex(Word(Data + 4));
    const std::size_t n = std::min((Size - ItemHeaderSize) / 2, MaxSamples);
    for (std::size_t i = 0; i < n; ++i) {
        item.MeasData.DecayCurveX.push_back(double(i) / fs);
        item.MeasData.DecayCurveY.push_back(Word(Data + ItemHeaderSize + 2 * i));
    }
    if (Data[8] & 1) {
        item.ResWC().SetFitParamsOK(true);
        item.ResWC().SetFittedChiSqr(double(Data[8]));
        item.ResWC().SetLastUsedFitParams({1e-4, 2 * 3.141592653589793 * 1000.0 * Data[7], 0, 500, 0});
    }

    item.QuickCheckIfOkDecayCurve();
    item.SetFFTApexParametersUpdated(false);
    item.FitCaptureItem();
    const TResonanceSettings& r = item.ResWC();
    if (item.ErrorCode == 1) {
        if (!r.FitParamsOK())
            Fail("a successful fit without an OK fit");
    } else if (item.ErrorCode != -31) {
        Fail("a fit that ended with neither 1 nor -31");
    } else if (r.FitParamsOK() || r.PeakPurity() != 0) {
        Fail("a failed fit that left a fit or a purity");
    }
    return 0;
}
