// The resonance searches of the measuring thread: their start and end with the progress
// messages to the controller, the full search (sweep, peak, fine sweep, accepted fits) and the
// user's pick of the sweep peak. The quick search and the pure peak analysis are in the
// files beside this one.

#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnMath.h"
#include "common/UCmnUtil.h"
#include "platform/Clock.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace pellion {

namespace {

// Lock positions of the search, for the lock diagnostics.
enum : std::int32_t { lpSetupFullSweep = 1710, lpSweepFreqToUse };

// After posting the start message to an item that does not send progress messages, the thread
// pauses this long, unless stopped.
constexpr std::int64_t StartMessagePauseMs = 50;
constexpr std::int64_t UserPeakPostRetryMs = 200;
constexpr std::int64_t UserPeakWaitSliceMs = 500;
// Counts failed points over the whole sweep, not in a row. The fifth failure ends the sweep.
constexpr std::int32_t SweepMaxErrors = 4;
constexpr std::int32_t FitRounds = 10;
constexpr std::int32_t GoodFitsNeeded = 3;
// A user's pick gets dissipation 0.0006 / amplitude. An amplitude of 0.003 gives 0.2.
constexpr double UserPeakDissipationFactor = 0.0006;
// Lowest threshold for the first-peak fit, used when the mean sweep amplitude is smaller.
constexpr double FirstPeakMinThreshold = 0.2;

} // namespace

// ---- Start and end

TMeasureCapItemsFifoThread::TSearchEndGuard::~TSearchEndGuard() {
    try {
        // Runs on every exit from the search. If ending fails, the running flag is still cleared
        // so it does not stay set.
        FThread.EndFindFandD(FQuick);
    } catch (const std::exception& E) {
        ContCapThreadsLog().Exception(E, "EndFindFandD");
        FThread.FFindFAndDRunning = false;
    }
}

void TMeasureCapItemsFifoThread::FindFandD() {
    TSearchEndGuard end(*this, false);
    // True means no sweep is needed: either the previous fit still checks out or the search was
    // stopped.
    if (StartFindFandD())
        return;
    if (!SetupFullSweep())
        return;
    RunSweep();
    // ErrorCode 1 reports a successful last measurement. A sweep that ran out of allowed errors
    // ends here without a peak search.
    if (!StoppedOrTerminated() && FCurrentCapItem->ErrorCode == 1)
        FindPeakAndFit();
}

bool TMeasureCapItemsFifoThread::StartFindFandD() {
    TCaptureItem& item = *FCurrentCapItem;
    FFindFAndDRunning = true;
    FStopFindFAndD = false;
    SendItemMessage(itmFindFandDStart);
    // Only items that sweep solely on a failed fit, and that hold an accepted fit, try the
    // shortcut. All others return false and sweep.
    if (!item.SweepOnlyIfFitNotOk() || !item.ResWC().FitParamsOK())
        return false;
    // The previous fit may still hold: one decay at it saves the sweep.
    item.SetupDecayMeasSettingsFromRes();
    const bool measured = Measure();
    if (StoppedOrTerminated())
        return true;
    if (!measured)
        return false;
    item.FitCaptureItem();
    SendItemMessage(itmNewDecay);
    return item.FitResultsCheckOut();
}

void TMeasureCapItemsFifoThread::EndFindFandD(bool QuickSearch) {
    if (QuickSearch && !StoppedOrTerminated())
        FCurrentCapItem->SetSearched(true);
    // The searched resonance is held weakly; its in-progress flag is cleared only if it still
    // exists.
    if (const std::shared_ptr<TResonance> searched = FSearchedRes.lock())
        searched->SetFindingFandDInProgress(false);
    PostItemMessage(itmFindFandDFinished, 5);
    // Cleared last, after the finished message has gone out.
    FFindFAndDRunning = false;
}

// The controller's handler runs while this thread waits in the send; it must not wait for this
// thread, and a stop withdraws the message.
bool TMeasureCapItemsFifoThread::SendItemMessage(WPARAM WParam) {
    if (!FCurrentCapItem->SendFindFandDMessage()) {
        // Items that take no progress messages get only the start message, and as a post rather
        // than a send. All other messages are dropped with false.
        if (WParam != itmFindFandDStart)
            return false;
        const bool posted = PostItemMessage(WParam, 5);
        CurrentClock().sleepFor(StartMessagePauseMs, StopToken());
        return posted;
    }
    const std::shared_ptr<MessageTarget> target = MessageHandler.lock();
    if (!target)
        return false;
    try {
        // The send blocks until the controller has handled the message. A stop through the token
        // withdraws it, and then there is no value.
        return target->Loop()
            .send(MessageHandler, TMessage(WM_INSTRUMENT_THREAD, WParam, FCurrentCapItem), StopToken())
            .has_value();
    } catch (const std::exception& E) {
        // The controller's trouble with one progress message does not end the search.
        ContCapThreadsLog().Exception(E, "SendItemMessage WParam: {}", WParam);
        return false;
    }
}

// ---- Full search: the sweep

bool TMeasureCapItemsFifoThread::SetupFullSweep() {
    TCaptureItem& item = *FCurrentCapItem;
    TKCommonInstr& instr = Instrument();
    double range = 0, maxStep = 0;
    std::int32_t minCount = 0, decayAverage = 1;
    {
        // The container values are copied out under the lock, so the decay settings after the
        // block need no lock.
        TCurrentAcqDataCntnrGuard guard(lpSetupFullSweep, true, StopToken());
        if (!guard.Entered())
            return false;
        const std::shared_ptr<TAcqDataContainer>& cntnr = guard.Container();
        if (!cntnr) {
            ContCapThreadsLog().Error("SetupFullSweep: no current data container");
            return false;
        }
        PresetSearch(instr);
        TResonanceSettings& res = item.ResWC();
        const double centre = res.AutomaticOvertoneEstimation() ? EstimateSearchCenterFreq() : res.SearchCenterFreq();
        if (res.AutoSearchFreqRange())
            res.SetSearchFreqRange(cntnr->DefaultSweepFreqRange());
        range = res.SearchFreqRange();
        maxStep = cntnr->MaxSweepFreqStep();
        minCount = cntnr->SearchFreqStepCount();
        decayAverage = cntnr->SweepDecayAverage();
        const std::int32_t points = FullSweepPointCount(range, maxStep, minCount);
        // FullSweepPointCount returns 0 when range, maximum step and minimum count cannot all be
        // met. Then the search fails.
        if (points == 0) {
            ContCapThreadsLog().Error("SetupFullSweep: no sweep over {} Hz in steps of at most {} Hz with at least {} points",
                                      FloatToStr(range), FloatToStr(maxStep), minCount);
            return false;
        }
        item.SetSweepStepCount(points);
        // Dividing by points − 1 puts the last point exactly at centre + range/2. A 2000 Hz range
        // with 201 points gives steps of 10 Hz, from centre − 1000 to centre + 1000.
        item.SetSweepFreqStep(range / (points - 1));
        TDoubleArray& freqs = item.SweepFreqs();
        freqs[0] = centre - range / 2;
        for (std::int32_t i = 1; i < points; ++i)
            freqs[std::size_t(i)] = freqs[0] + i * item.SweepFreqStep();
    }
    TDecayMeasSettings& s = item.DecayMeasSettings;
    const TResonanceSettings& res = item.ResWC();
    s.XtalIndex = item.XtalIndex();
    s.DecayAverage = decayAverage;
    s.PointAverage = 1;
    s.DecayType = 2;
    item.SetSweepMixOffsetFreq(instr.MixFreqOffsetMax());
    ChooseSweepSampling(instr, s);
    // The sweep starts at the highest decay gain, with the drive gain at 1.0 when it is automatic.
    s.DecayGain = instr.DecayGainMax();
    s.XtalDriveTime = 0.005;
    s.AfterDecayDelay = 0;
    s.MixPhase = 0;
    s.DrivePhase = 0;
    s.XtalDriveGain = res.AutoXtalDriveGain() ? 1.0 : res.XtalDriveGain();
    // Runs last, once every decay setting above is final.
    instr.PrepareMeasData(item.MeasData, s, true);
    return true;
}

// Both searches begin from nothing known and with both gains automatic, aiming at a decay
// between a tenth and 95 % of the converter's range.
void TMeasureCapItemsFifoThread::PresetSearch(TKCommonInstr& Instr) {
    TCaptureItem& item = *FCurrentCapItem;
    // RunSweep reads its first frequency from this index, so it must start at 0.
    item.SetSweepIndex(0);
    item.MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    item.ResWC().SetFitParamsOK(false);
    item.ResWC().SetEstimateExists(false);
    item.SetFindingFandDInProgress(true);
    item.AutoDecayGain = true;
    item.AutoXtalDriveGain = true;
    const double decayValueMax = Instr.MaxDecayValue();
    item.MaxPreferredDecayValue = 0.95 * decayValueMax;
    item.MinPreferredDecayValue = decayValueMax / 10;
}

// The fastest sampling whose discarded start still leaves enough of a short decay to judge.
void TMeasureCapItemsFifoThread::ChooseSweepSampling(TKCommonInstr& Instr, TDecayMeasSettings& Settings) {
    constexpr std::int32_t SweepMinGoodPoints = 41;
    const double sweepMixOffset = FCurrentCapItem->SweepMixOffsetFreq();
    // r is the ratio for twenty times the mix offset, less one, and never below 1.
    const std::int32_t r = std::max(std::int32_t(Instr.SamplingFreqToSamplingRatio(20 * sweepMixOffset)) - 1, 1);
    const double fr = Instr.SamplingRatioToSamplingFreq(std::uint16_t(r));
    const TIntArray& lengths = Instr.DecayLengths();
    const std::int32_t lastLength = std::min(Instr.DecayLengthIndexMax(), std::int32_t(lengths.size()) - 1);
    Assert(lastLength >= 0, "The instrument has no decay lengths");
    std::int32_t length = lengths[std::size_t(lastLength)];
    // Picks the shortest decay length that keeps at least 41 points after the first good index at
    // fr. If none does, the longest allowed length is used.
    for (std::int32_t i = 0; i <= lastLength; ++i)
        if (lengths[std::size_t(i)] - Instr.FirstGoodDecayIndex(fr) >= SweepMinGoodPoints) {
            length = lengths[std::size_t(i)];
            break;
        }
    double fs = fr;
    // Takes the lowest ratio from 1 to r that still leaves 41 good points at the chosen length,
    // falling back to fr.
    for (std::int32_t i = 1; i <= r; ++i) {
        const double f = Instr.SamplingRatioToSamplingFreq(std::uint16_t(i));
        if (length - Instr.FirstGoodDecayIndex(f) >= SweepMinGoodPoints) {
            fs = f;
            break;
        }
    }
    Settings.Wavelength = length;
    Settings.DecaySamplingFreq = fs;
}

bool TMeasureCapItemsFifoThread::MeasureAt(double DriveFreq, double MixFreq) {
    // The mix frequency is set apart from the drive frequency by the sweep's mix offset.
    FCurrentCapItem->DecayMeasSettings.XtalDriveFreq = DriveFreq;
    FCurrentCapItem->DecayMeasSettings.MixFreq = MixFreq;
    return Measure();
}

void TMeasureCapItemsFifoThread::RunSweep() {
    TCaptureItem& item = *FCurrentCapItem;
    std::int32_t errors = 0;
    do {
        const double drive = item.SweepFreqs()[std::size_t(item.SweepIndex())];
        MeasureAt(drive, drive - item.SweepMixOffsetFreq());
        if (StoppedOrTerminated())
            return;
        // Only a successful point advances the index. A failed one is measured again at the same
        // frequency.
        if (item.ErrorCode == 1) {
            item.SweepAmplitudes()[std::size_t(item.SweepIndex())] = MeasuredAmplitude();
            SendItemMessage(itmNewSweepAmplitude);
            item.SetSweepIndex(item.SweepIndex() + 1);
        } else {
            ++errors;
        }
    } while (item.SweepIndex() < item.SweepStepCount() && errors <= SweepMaxErrors && !StoppedOrTerminated());
    // Only a whole sweep replaces the one the resonance holds.
    if (item.SweepIndex() == item.SweepStepCount() && !StoppedOrTerminated())
        item.SetSweepResult();
}

double TMeasureCapItemsFifoThread::MeasuredAmplitude() {
    const TCaptureItem& item = *FCurrentCapItem;
    const double gain = Instrument().TotalSignalGain(item.DecayMeasSettings);
    // The negated test also catches a NaN gain and returns 0.
    if (!(gain > 0))
        return 0;
    // Half the peak-to-peak swing per unit of total gain, so points measured at different gains
    // compare. A swing of 600 to −400 at gain 50 gives 10.
    return (item.MeasData.MaxDecayY - item.MeasData.MinDecayY) / 2 / gain;
}

// ---- Full search: peak and fits

void TMeasureCapItemsFifoThread::FindPeakAndFit() {
    TCaptureItem& item = *FCurrentCapItem;
    TResonanceSettings& res = item.ResWC();
    res.SetFitParamsOK(false);
    res.SetEstimateExists(false);
    double f = 0, d = 0, amplitude = 0;
    if (FindSweepPeak(f, d, amplitude)) {
        // A fine sweep runs only when the coarse step is more than 1.5 times the smallest useful
        // peak step.
        if (item.SweepFreqStep() > 1.5 * MinimumPeakStep(res.Overtone()))
            FineSweepAroundPeak(f, d, amplitude);
        res.SetEstimatedFreq(f);
        res.SetEstimatedAmp(amplitude);
        res.SetEstimatedDis(d);
        res.SetEstimateExists(true);
        if (!StoppedOrTerminated())
            FitRoundsAtEstimate();
    }
    if (!StoppedOrTerminated())
        item.SetSearched(false);
}

// Up to ten decays at the estimate; three accepted fits in a row make the resonance found.
void TMeasureCapItemsFifoThread::FitRoundsAtEstimate() {
    TCaptureItem& item = *FCurrentCapItem;
    TResonanceSettings& res = item.ResWC();
    item.SetupDecayMeasSettingsFromRes();
    std::int32_t good = 0;
    for (std::int32_t round = 0; round < FitRounds && good < GoodFitsNeeded; ++round) {
        const bool measured = Measure();
        // A stop ends the rounds, and the check after the loop still clears the fit.
        if (FStopFindFAndD.load())
            break;
        if (Terminated()) {
            ContCapThreadsLog().DbgMsg("DoQuickFindFFTResFreq Terminated");
            // Termination returns before the final check, so FitParamsOK is left as the last round
            // set it.
            return;
        }
        // A decay that could not be measured (the error hand-shake is behind us) is a failed round.
        if (!measured) {
            res.SetFitParamsOK(false);
            good = 0;
            continue;
        }
        item.FitCaptureItem();
        if (item.FitResultsCheckOut()) {
            item.SetCheckedFitResult();
            ++good;
        } else {
            // A rejected fit that still produced parameters becomes the estimate the next round
            // measures at.
            if (res.FitParamsOK()) {
                res.SetEstimatedFreq(res.FittedFreq());
                res.SetEstimatedAmp(res.FittedAmp());
                res.SetEstimatedDis(res.FittedD());
            }
            res.SetFitParamsOK(false);
            good = 0;
        }
        SendItemMessage(itmNewDecay);
        // The gain is tuned only between rounds that need to continue and have fitted parameters
        // to measure at.
        if (good < GoodFitsNeeded && res.FitParamsOK()) {
            AdjustGain();
            item.SetupDecayMeasSettingsFromRes();
        }
    }
    if (good < GoodFitsNeeded)
        res.SetFitParamsOK(false);
}

bool TMeasureCapItemsFifoThread::FindSweepPeak(double& F, double& D, double& Amplitude) {
    TCaptureItem& item = *FCurrentCapItem;
    std::int32_t sweepFreqToUse = 0;
    {
        TCurrentAcqDataCntnrGuard guard(lpSweepFreqToUse, true, StopToken());
        if (!guard.Entered())
            return false;
        sweepFreqToUse = guard.Container() ? guard.Container()->SweepFreqToUse() : 0;
    }
    const std::int32_t count = item.SweepStepCount();
    // Only the first count points are valid; the item's arrays may be longer.
    const TDoubleArray x(item.SweepFreqs().begin(), item.SweepFreqs().begin() + count);
    const TDoubleArray y(item.SweepAmplitudes().begin(), item.SweepAmplitudes().begin() + count);
    // SweepFreqToUse 2 asks the user for the peak, and 1 fits the first peak when there are at
    // least five points. Any other value, and any failure, leaves the choice to AnalysePeak.
    if (sweepFreqToUse == 2 && count > 0) {
        if (RequestUserPeakFreq() && WaitForUserPeakFreq()) {
            std::lock_guard<std::mutex> guard(FUserPeakLock);
            F = FUserPeakFreq;
            // The amplitude is the sweep value of the interval that holds the picked frequency.
            Amplitude = y[std::size_t(FindIntervalIndex(x, F))];
            // A pick on a point without signal has no dissipation to go with it.
            if (FUserPeakFreqSelected && Amplitude > 0) {
                D = UserPeakDissipationFactor / Amplitude;
                return true;
            }
        }
        // A pick that was refused, unanswered or without signal falls through to AnalysePeak,
        // unless the search was stopped.
        if (StoppedOrTerminated())
            return false;
    } else if (sweepFreqToUse == 1 && count >= 5) {
        try {
            // The threshold is the mean sweep amplitude, but at least 0.2.
            const double threshold = std::max(MeanOfRange(y, 0, count - 1), FirstPeakMinThreshold);
            if (FitPeakWithHarmonicAmp(x, y, 0, count - 1, threshold, F, D, Amplitude))
                return true;
        } catch (const std::exception& E) {
            // A failing first-peak fit is logged and the search falls back to AnalysePeak.
            ContCapThreadsLog().Exception(E, "FindSweepPeak first peak");
        }
    }
    if (AnalysePeak(x, y, F, D, Amplitude))
        return true;
    if (!StoppedOrTerminated())
        item.SetSearched(false);
    return false;
}

void TMeasureCapItemsFifoThread::FineSweepAroundPeak(double& F, double& D, double& Amplitude) {
    TCaptureItem& item = *FCurrentCapItem;
    const std::int32_t overtone = item.ResWC().Overtone();
    const std::int32_t count = FineSweepPointCount(overtone);
    const double step = MinimumPeakStep(overtone);
    item.SetPeakFreqStepCount(count);
    // Only the points measured now count: the arrays may hold an earlier search's values.
    TDoubleArray fineFreqs, fineAmps;
    // The points start count × step / 2 below the peak. With 20 points of 0.5 Hz they run from F −
    // 5 to F + 4.5.
    double f = F - count * step / 2;
    for (std::int32_t i = 0; i < count; ++i, f += step) {
        MeasureAt(f, f - item.SweepMixOffsetFreq());
        if (StoppedOrTerminated())
            return;
        if (item.ErrorCode != 1)
            continue;
        const double amplitude = MeasuredAmplitude();
        // Slot i belongs to point i even when earlier points failed, and PeakIndex marks the last
        // one filled.
        item.PeakAmplitudes()[std::size_t(i)] = amplitude;
        item.PeakFreqs()[std::size_t(i)] = f;
        item.SetPeakIndex(i);
        fineFreqs.push_back(f);
        fineAmps.push_back(amplitude);
        SendItemMessage(itmNewPeakAmplitude);
        if (StoppedOrTerminated())
            return;
    }
    double fineF = 0, fineD = 0, fineAmplitude = 0;
    // If the fine points yield no peak, the coarse estimate is kept. The fine points are still
    // merged into the sweep.
    if (AnalysePeak(fineFreqs, fineAmps, fineF, fineD, fineAmplitude)) {
        F = fineF;
        D = fineD;
        Amplitude = fineAmplitude;
    }
    MergeFineSweep(fineFreqs, fineAmps);
}

void TMeasureCapItemsFifoThread::MergeFineSweep(const TDoubleArray& FineFreqs, const TDoubleArray& FineAmps) {
    TCaptureItem& item = *FCurrentCapItem;
    const std::size_t coarse = std::size_t(item.SweepStepCount());
    const TDoubleArray coarseFreqs(item.SweepFreqs().begin(), item.SweepFreqs().begin() + coarse);
    const TDoubleArray coarseAmps(item.SweepAmplitudes().begin(), item.SweepAmplitudes().begin() + coarse);
    TDoubleArray freqs, amps;
    // MergeSweeps combines the coarse and fine points. The result replaces the item's sweep and
    // becomes its sweep result.
    MergeSweeps(coarseFreqs, coarseAmps, FineFreqs, FineAmps, freqs, amps);
    item.SetSweepStepCount(std::int32_t(freqs.size()));
    std::copy(freqs.begin(), freqs.end(), item.SweepFreqs().begin());
    std::copy(amps.begin(), amps.end(), item.SweepAmplitudes().begin());
    item.SetSweepResult();
}

// ---- The user's pick of the peak

void TMeasureCapItemsFifoThread::OnFinishedGetUserPeakFreq(bool PeakFound, double EstimatedF) {
    // Runs on the controller's side. Without a pending request the answer is only stored, and
    // nothing waits for it.
    std::lock_guard<std::mutex> guard(FUserPeakLock);
    FUserPeakFreq = EstimatedF;
    FUserPeakFreqSelected = PeakFound;
    if (FUserPeakSemaphore)
        FUserPeakSemaphore->release(1);
}

// The semaphore exists before the request goes out, so an answer that comes at once is kept.
// A post fails only when the controller window or its queue is gone, and neither comes back:
// then the search goes on as if the user had picked nothing.
bool TMeasureCapItemsFifoThread::RequestUserPeakFreq() {
    {
        std::lock_guard<std::mutex> guard(FUserPeakLock);
        FUserPeakSemaphore = std::make_shared<Semaphore>(0, 1);
        FUserPeakFreqSelected = false;
    }
    while (!Terminated()) {
        const std::shared_ptr<MessageTarget> target = MessageHandler.lock();
        if (!target)
            break;
        if (target->Loop().post(MessageHandler, TMessage(WM_SELECT_SWEEP_FREQ, 0, 0)))
            return true;
        if (target->Loop().isClosed())
            break;
        // A post failing while the loop stays open is retried every 200 ms until termination.
        CurrentClock().sleepFor(UserPeakPostRetryMs, StopToken());
    }
    ContCapThreadsLog().InfoMsg("The peak of the sweep cannot be asked for: the controller window is gone");
    std::lock_guard<std::mutex> guard(FUserPeakLock);
    FUserPeakSemaphore.reset();
    return false;
}

bool TMeasureCapItemsFifoThread::WaitForUserPeakFreq() {
    std::shared_ptr<Semaphore> semaphore;
    {
        std::lock_guard<std::mutex> guard(FUserPeakLock);
        semaphore = FUserPeakSemaphore;
    }
    bool answered = false;
    // Waits in 500 ms slices so that a stop or termination ends the wait.
    while (semaphore && !answered && !StoppedOrTerminated())
        answered = semaphore->acquire(UserPeakWaitSliceMs, StopToken());
    std::lock_guard<std::mutex> guard(FUserPeakLock);
    // Dropping the semaphore keeps a late answer from releasing a later request.
    FUserPeakSemaphore.reset();
    return answered;
}

} // namespace pellion
