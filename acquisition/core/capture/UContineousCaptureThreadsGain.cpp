// The automatic gain of the measuring thread: a decay is measured again with new gains until
// its peak value lies in the item's preferred window.

#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

constexpr std::int32_t MaxGainAdjustments = 10;
constexpr double SmallestGainChange = 0.01;

// A zero denominator is a decay the arithmetic cannot use: it ends the adjustment as an error.
double CheckedDiv(double Numerator, double Denominator) {
    if (Denominator == 0)
        throw EZeroDivide();
    return Numerator / Denominator;
}

} // namespace

// Returns true at once when neither gain is automatic. Otherwise it returns true only when the
// loop ended with the last remeasurement ok, or with a change below the threshold, and the thread
// was not terminated. A failed remeasurement keeps the loop going but leaves result false until a
// later one succeeds. Any exception, EZeroDivide included, is logged and gives false.
bool TMeasureCapItemsFifoThread::AdjustGain() {
    TCaptureItem& item = *FCurrentCapItem;
    // GainAdjustedCounter counts remeasurements, so the ten-adjustment limit starts anew on every
    // call.
    item.GainAdjustedCounter = 0;
    if (!item.AutoDecayGain && !item.AutoXtalDriveGain)
        return true;
    try {
        const TMainPcbLimitsAndValues limits = Instrument().InstrSettings();
        TGainAdjustment a;
        // Kind 0 adjusts the decay gain alone, 1 the drive gain alone, and 2 their product. With
        // decay gain 1..100 and drive gain 0.5..2, kind 2 searches 0.5..200.
        a.Kind = item.AutoDecayGain && item.AutoXtalDriveGain ? 2 : item.AutoDecayGain ? 0 : 1;
        switch (a.Kind) {
        case 0:
            a.LowerBound = limits.DecayGainMin;
            a.UpperBound = limits.DecayGainMax;
            break;
        case 1:
            a.LowerBound = limits.DriveGainMin;
            a.UpperBound = limits.DriveGainMax;
            break;
        default:
            a.LowerBound = limits.DecayGainMin * limits.DriveGainMin;
            a.UpperBound = limits.DecayGainMax * limits.DriveGainMax;
            break;
        }
        a.LoGain = a.LowerBound;
        a.HiGain = a.UpperBound;
        // With a preferred window of 100..950, Centre is 525 and HalfWidth 425, so the window is
        // Centre ± HalfWidth.
        a.Centre = (item.MaxPreferredDecayValue + item.MinPreferredDecayValue) / 2;
        a.HalfWidth = item.MaxPreferredDecayValue - a.Centre;
        a.DecayValueMax = limits.DecayValueMax;
        // Classifies the decay already in MeasData, so the caller must have measured at the
        // current gain first.
        ClassifyDecayAmplitude(a);
        bool result = true;
        while (a.CurrentDecayMaxInRange != 0 && item.GainAdjustedCounter < MaxGainAdjustments && !Terminated()) {
            a.GainChange = NewGainValue(a);
            if (a.GainChange > 0)
                result = RemeasureWithNewGain(a);
            // NewGainValue returns 0 when the gain already stands at the bound it would move past.
            // That also ends the loop here, as a success.
            if (a.GainChange < SmallestGainChange) {
                result = true;
                break;
            }
        }
        return result && !Terminated();
    } catch (const std::exception& E) {
        ContCapThreadsLog().DbgMsg("Exception in AdjustGain : {}", E.what());
        return false;
    }
}

// For kind 2 this is the product of both gains, which matches the product bounds set in
// AdjustGain.
double TMeasureCapItemsFifoThread::CurrentGain(const TGainAdjustment& A) const {
    const TDecayMeasSettings& s = FCurrentCapItem->DecayMeasSettings;
    switch (A.Kind) {
    case 0:
        return s.DecayGain;
    case 1:
        return s.XtalDriveGain;
    default:
        return s.DecayGain * s.XtalDriveGain;
    }
}

// The first too-small decay is recorded even at the lower bound, where LoGain already stands:
// the gain steps read its amplitude.
void TMeasureCapItemsFifoThread::ClassifyDecayAmplitude(TGainAdjustment& A) {
    const TKRSeriesMeasData& data = FCurrentCapItem->MeasData;
    const double gain = CurrentGain(A);
    // The larger of the two swings is used, so a decay offset to one side still counts at its full
    // excursion.
    const double amplitude = std::max(std::abs(data.MinDecayY), std::abs(data.MaxDecayY));
    if (amplitude < A.Centre - A.HalfWidth) {
        A.CurrentDecayMaxInRange = -1;
        // LoGain keeps the highest gain known to give too small a decay, and HiGain the lowest
        // known to give too large a decay. Together they bracket the answer.
        if (!A.LoGainExists || gain > A.LoGain) {
            A.LoGain = gain;
            A.LoAmp = amplitude;
        }
        A.LoGainExists = true;
    } else if (amplitude > A.Centre + A.HalfWidth) {
        A.CurrentDecayMaxInRange = 1;
        if (gain < A.HiGain) {
            A.HiGain = gain;
            // A clipped decay's amplitude does not grow with the gain, so it lowers HiGain but
            // gives no amplitude to interpolate with.
            if (!data.Overflow) {
                A.HiAmp = amplitude;
                A.HiGainExists = true;
            }
        }
    } else {
        A.CurrentDecayMaxInRange = 0;
    }
}

double TMeasureCapItemsFifoThread::NewGainValue(TGainAdjustment& A) {
    const double g = CurrentGain(A);
    // At 99 % of the upper bound (198 for a bound of 200) no raise is tried, and near the lower
    // bound no cut. The 0 returned ends the adjustment.
    if ((A.CurrentDecayMaxInRange < 0 && g > 0.99 * A.UpperBound) ||
        (A.CurrentDecayMaxInRange > 0 && g < 1.01 * A.LowerBound))
        return 0;
    double ng = 0;
    if (A.CurrentDecayMaxInRange < 0) {
        if (A.HiGainExists) {
            // Interpolates linearly for the Centre amplitude. LoGain 10 at 50 and HiGain 30 at
            // 1050 with Centre 525 give 10 + 20/1000 × 475 = 19.5.
            ng = A.LoGain + CheckedDiv(A.HiGain - A.LoGain, A.HiAmp - A.LoAmp) * (A.Centre - A.LoAmp);
        } else if (A.LoAmp >= 50 || g >= A.HiGain / 10) {
            const double ratio = CheckedDiv(A.Centre, A.LoAmp);
            if (ratio < 4) {
                // Scales the gain with the missing ratio. An amplitude of 200 at gain 10 with
                // Centre 525 gives 26.25, unless that passes the cap, when the midpoint is taken.
                ng = g * ratio;
                if (ng > A.HiGain * CheckedDiv(A.Centre, A.DecayValueMax))
                    ng = (A.HiGain + A.LoGain) / 2;
            } else {
                // A decay four times or more too small grows the gain at most fourfold and at most
                // halfway to HiGain.
                ng = std::min(4 * A.LoGain, A.LoGain + (A.HiGain - A.LoGain) / 2);
            }
        } else {
            // A tiny amplitude at a gain far below HiGain jumps three quarters of the way up.
            ng = A.LoGain + 0.75 * (A.HiGain - A.LoGain);
        }
        if (ng < g)
            ContCapThreadsLog().DbgMsg(
                "Did not manage to find new good increased Gain, Xtal={} Res={} GainAdjustedCounter={} "
                "CurrentDecayMaxInRange={} GainChange={} LoGain={} HiGain={} NewGain={} HiGainExists={} "
                "LoGainExists={}",
                FCurrentCapItem->XtalIndex(), FCurrentCapItem->ResWC().Overtone(), FCurrentCapItem->GainAdjustedCounter,
                A.CurrentDecayMaxInRange, A.GainChange, A.LoGain, A.HiGain, ng, A.HiGainExists ? "True" : "False",
                A.LoGainExists ? "True" : "False");
        // Ensures a raise of at least 1 %, so a too-small decay never repeats at the same gain.
        ng = std::max(ng, 1.01 * g);
    } else {
        // HiGain has just dropped to the current gain, so this moves a fifth of the way from
        // LoGain toward it. LoGain 1 and HiGain 100 give 20.8.
        ng = A.LoGain + (A.HiGain - A.LoGain) / 5;
    }
    ng = std::max(std::min(ng, A.UpperBound), A.LowerBound);
    // Relative change. A current gain of zero throws and ends the adjustment as an error.
    const double change = CheckedDiv(std::abs(g - ng), g);
    TDecayMeasSettings& s = FCurrentCapItem->DecayMeasSettings;
    switch (A.Kind) {
    case 0:
        s.DecayGain = ng;
        break;
    case 1:
        s.XtalDriveGain = ng;
        break;
    default:
        // For kind 2 the instrument divides the product ng between the decay and drive gains.
        Instrument().CalcOptimalDecayAndDriveGains(s.DecayGain, s.XtalDriveGain, ng);
        break;
    }
    return change;
}

bool TMeasureCapItemsFifoThread::RemeasureWithNewGain(TGainAdjustment& A) {
    const bool ok = DoOneMeasurement();
    // Counted even when the measurement fails, so failures also use up the adjustment limit. A
    // failed decay leaves the previous classification in place.
    ++FCurrentCapItem->GainAdjustedCounter;
    if (ok)
        ClassifyDecayAmplitude(A);
    return ok;
}

} // namespace pellion
