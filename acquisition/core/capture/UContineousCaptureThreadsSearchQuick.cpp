// The quick resonance search of the measuring thread: decays stepped across half the range,
// each judged by its spectrum, until one whose beat points at a resonance fits.

#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "rtl/DelphiRtl.h"

#include <cmath>
#include <exception>

namespace pellion {

namespace {

// Lock position handed to the data-container guard while the quick sweep is set up.
enum : std::int32_t { lpSetupQuickSweep = 1730 };

constexpr double QuickSamplingFreq = 5000000;
// At QuickSamplingFreq, these 768 samples span 153.6 µs of decay.
constexpr std::int32_t QuickDecayLength = 768;
constexpr double StrongApexY = 40000;
constexpr std::int32_t WideApexStopIndex = 21;
constexpr std::int32_t MinApexStopIndex = 4;
constexpr std::int32_t OverflowRetries = 3;
constexpr double QuickMinPeakPurity = 93;

} // namespace

void TMeasureCapItemsFifoThread::QuickFindFandD() {
    TSearchEndGuard end(*this, true);
    // A true from StartFindFandD ends the search before any sweep, and a failed setup ends it too;
    // the end guard above runs on every return.
    if (StartFindFandD() || !SetupQuickSweep())
        return;
    TCaptureItem& item = *FCurrentCapItem;
    if (!DoQuickFindFFTResFreq() || StoppedOrTerminated() || item.ErrorCode != 1)
        return;
    // After the quick search has fitted a decay, the decay is measured again with settings derived
    // from that resonance, then fitted once more.
    item.SetupDecayMeasSettingsFromRes();
    Measure();
    if (StoppedOrTerminated())
        return;
    item.FitCaptureItem();
    // A final fit below 93 in peak purity keeps its parameters but has its purity set to zero.
    if (item.ResWC().PeakPurity() < QuickMinPeakPurity)
        item.ResWC().SetPeakPurity(0);
}

bool TMeasureCapItemsFifoThread::SetupQuickSweep() {
    TCaptureItem& item = *FCurrentCapItem;
    TKCommonInstr& instr = Instrument();
    {
        TCurrentAcqDataCntnrGuard guard(lpSetupQuickSweep, true, StopToken());
        if (!guard.Entered())
            return false;
        const std::shared_ptr<TAcqDataContainer>& cntnr = guard.Container();
        if (!cntnr) {
            ContCapThreadsLog().Error("SetupQuickSweep: no current data container");
            return false;
        }
        PresetSearch(instr);
        // This falls back to the base resonance's centre scaled by the overtone when no other
        // overtone has been fitted or the fits disagree with it by more than five percent.
        const double centre = EstimateSearchCenterFreq();
        const double halfRange = cntnr->DefaultSweepFreqRange() / 2;
        const double step = QuickSweepStep(item.ResWC().Overtone());
        // Half the default range is swept in steps that grow with the root of the overtone. A half
        // range of 100000 Hz at overtone 4 gives a step of 5000 Hz and 20 points. Zero means the
        // range or step is unusable or the count would be too large.
        const std::int32_t points = FullSweepPointCount(halfRange, step, 1);
        if (points == 0) {
            ContCapThreadsLog().Error("SetupQuickSweep: no sweep over {} Hz", FloatToStr(halfRange));
            return false;
        }
        item.SetSweepFreqStep(step);
        item.SetSweepStepCount(points);
        // Starting a quarter of the range below the centre puts the estimate in the middle of the
        // swept span.
        item.SweepFreqs()[0] = centre - halfRange / 2;
    }
    TDecayMeasSettings& s = item.DecayMeasSettings;
    s.XtalIndex = item.XtalIndex();
    s.DecayAverage = 1;
    s.PointAverage = 1;
    s.DecayType = 2;
    item.SetSweepMixOffsetFreq(instr.MixFreqOffsetMax());
    s.DecaySamplingFreq = QuickSamplingFreq;
    s.Wavelength = QuickDecayLength;
    // The fit runs to the last of the 768 samples.
    item.SetDesiredLastDecayFitIndex(QuickDecayLength - 1);
    s.DecayGain = instr.DecayGainMax();
    s.XtalDriveTime = 0.005;
    s.AfterDecayDelay = 0;
    s.MixPhase = 0;
    s.DrivePhase = 0;
    instr.PrepareMeasData(item.MeasData, s, true);
    return true;
}

// A beat whose spectral apex is strong, wide from the start, or stays put from one step to the
// next (above the drive) points at a resonance: a decay there is tried with a fit.
bool TMeasureCapItemsFifoThread::DoQuickFindFFTResFreq() {
    TCaptureItem& item = *FCurrentCapItem;
    std::int32_t dbgPos = 0;
    try {
        const double mixOffset = Instrument().MixFreqOffsetMax();
        // Each step mixes at drive minus the largest mix offset. The apex frequency of the beat
        // plus that mix frequency then gives the absolute frequency.
        double drive = item.SweepFreqs()[0];
        double estimate = 0;
        bool result = false;
        std::int32_t n = 0;
        do {
            dbgPos = 1;
            const bool measured = MeasureAt(drive, drive - mixOffset);
            if (StoppedOrTerminated())
                break;
            ++n;
            if (measured && item.ErrorCode == 1) {
                dbgPos = 2;
                item.UpdateFFTApexParameters();
                // An apex ending before index 4 is skipped and leaves the estimate unchanged. The
                // stability test therefore compares with the last step that passed, and against 0
                // on the first such step.
                if (item.FftApexStopIndex() >= MinApexStopIndex) {
                    dbgPos = 4;
                    const double previous = estimate;
                    estimate = item.FftApexX() + (drive - mixOffset);
                    // Stability needs two passing estimates within four sweep steps of each other,
                    // lying above the drive plus its mix offset.
                    const bool take =
                        item.FftApexY() > StrongApexY ||
                        (item.FftApexStartIndex() == 1 && item.FftApexStopIndex() >= WideApexStopIndex) ||
                        (std::abs(previous - estimate) < 4 * item.SweepFreqStep() &&
                         drive + item.SweepMixOffsetFreq() < estimate);
                    if (take) {
                        dbgPos = 5;
                        MeasureAt(estimate, estimate - mixOffset);
                        // This re-measures at most three times while the data overflow.
                        for (std::int32_t k = 0; k < OverflowRetries && item.MeasData.Overflow && !StoppedOrTerminated();
                             ++k)
                            Measure();
                        if (StoppedOrTerminated())
                            break;
                        dbgPos = 6;
                        // Only a decay that passes the quick shape check is fitted. The fit's own
                        // verdict decides success and ends the loop.
                        if (item.ErrorCode == 1 && item.QuickCheckIfOkDecayCurve()) {
                            dbgPos = 8;
                            item.FitCaptureItem();
                            dbgPos = 9;
                            result = item.ResWC().FitParamsOK();
                        }
                        dbgPos = 10;
                    }
                }
            }
            // The drive advances after any step, including rejected or failed ones. n counts every
            // step not cut short by a stop, so at most SweepStepCount steps run.
            drive += item.SweepFreqStep();
            dbgPos = 11;
        } while (!result && n < item.SweepStepCount() && !StoppedOrTerminated());
        return result;
    } catch (const std::exception& E) {
        // dbgPos records the last stage reached before the exception, and the crystal index is
        // logged one-based.
        ContCapThreadsLog().Exception(E, "DoQuickFindFFTResFreq dbgPos={} X={} R={}", dbgPos, item.XtalIndex() + 1,
                                      item.ResWC().Overtone());
        return false;
    }
}

} // namespace pellion
