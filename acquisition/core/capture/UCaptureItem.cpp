/*
 * A capture item carries one resonance measurement through its stages. It derives decay settings
 * from its working copy of the resonance and from the current instrument, then checks a measured
 * decay quickly by its spectrum and peak envelopes. It fits an exponentially damped cosine and
 * writes the results back to the resonance in the current data container. The resonance is held
 * weakly, and the container lock is taken only by the steps that read or write the container.
 * Readiness is signalled by releasing a semaphore or by posting a message that carries the item.
 */
#include "acquisition/core/capture/UCaptureItem.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UDecayFiler.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnMath.h"
#include "common/UCmnUtil.h"
#include "common/UDesktop.h"
#include "platform/Clock.h"
#include "rtl/DelphiRtl.h"

#include <sys/sysinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

namespace pellion {

namespace {

constexpr double Pi = std::numbers::pi;
constexpr std::int32_t DefaultPeakFreqStepCount = 40;
constexpr std::int32_t QuickCheckMaxPeaks = 10;
constexpr double MinTau = 1e-7;   // seconds
constexpr double MaxTau = 0.02;
// A beat within this of the previous fit's (rad/s) needs no frequency re-fit.
constexpr double BeatKeptRadPerSec = 200;
// The previous-start fit is refused when its chi-square per point exceeds this multiple of the
// stored one.
constexpr double ChiSqrGrowthLimit = 3;
// Fewest points past the fit start in the first estimate stage's window.
constexpr std::int32_t EstimateShortWindow = 150;
// Largest offset magnitude a start estimate may give.
constexpr double EstimateMaxOffset = 1900;
constexpr double MaxAutoSamplingFreq = 7.5e6;
constexpr std::int32_t LongestDecay = 1024;
constexpr std::int32_t DecayLengthStep = 256;

// Container-lock positions of this unit, for the lock diagnostics.
enum TLockPos : std::int32_t {
    // Consecutive values from 1610, one per guarded container access below.
    lpSetup = 1610,
    lpSetAcqFit,
    lpAddAcqFit,
    lpSearched,
    lpSweep,
    lpFindingRead,
    lpFindingWrite,
};

// Source of FID; the first item gets 1.
std::atomic<std::int32_t> CaptureItemCounter{0};

// The default system beep: the desktop's (from this thread too), a terminal bell without one.
void MessageBeep(std::uint32_t) { Beep(); }

TKCommonInstr& RequireInstrument() {
    TKCommonInstr* instr = CurrentInstrument.load();
    if (!instr)
        throw ESettingsError("No instrument to prepare the decay measurement for");
    return *instr;
}

// Largest power of two not above N (N >= 2).
std::int32_t SpectrumSize(std::int32_t N) {
    // Example: N = 300 doubles size while it is at most 150, reaching 256.
    std::int32_t size = 1;
    while (size <= N / 2)
        size *= 2;
    return size;
}

// Reads the number after Key as kibibytes; a missing key or a missing number gives 0. Example:
// "MemAvailable:   2048 kB" gives 2097152.
std::uint64_t MeminfoBytes(const std::string& Text, const char* Key) {
    const std::size_t at = Text.find(Key);
    if (at == std::string::npos)
        return 0;
    std::istringstream in(Text.substr(at + std::char_traits<char>::length(Key)));
    std::uint64_t kb = 0;
    in >> kb;
    return in ? kb * 1024 : 0;
}

} // namespace

const TCmnLogFiler& CaptureItemLog() {
    static const TCmnLogFiler log("CapItem", 0xFFFF00);
    return log;
}

// A failing sysinfo leaves the physical and swap fields at their defaults, and dwMemoryLoad is
// then not set.
TMemoryStatusEx GetMemoryStatus() {
    TMemoryStatusEx m;
    struct sysinfo si {};
    std::uint64_t freeSwap = 0;
    if (::sysinfo(&si) == 0) {
        const std::uint64_t unit = si.mem_unit ? si.mem_unit : 1;
        m.ullTotalPhys = std::uint64_t(si.totalram) * unit;
        m.ullAvailPhys = std::uint64_t(si.freeram + si.bufferram) * unit;
        m.ullTotalPageFile = m.ullTotalPhys + std::uint64_t(si.totalswap) * unit;
        freeSwap = std::uint64_t(si.freeswap) * unit;
    }
    // MemAvailable counts reclaimable caches too, which the free count of sysinfo does not.
    std::ifstream meminfo("/proc/meminfo");
    const std::string text((std::istreambuf_iterator<char>(meminfo)), std::istreambuf_iterator<char>());
    // MemAvailable replaces the sysinfo count only when it is positive and not above the total.
    if (const std::uint64_t avail = MeminfoBytes(text, "MemAvailable:"); avail > 0 && avail <= m.ullTotalPhys)
        m.ullAvailPhys = avail;
    m.ullAvailPageFile = m.ullAvailPhys + freeSwap;
    if (m.ullTotalPhys > 0)
        m.dwMemoryLoad = std::uint32_t(100 - std::min<std::uint64_t>(100, m.ullAvailPhys * 100 / m.ullTotalPhys));
    struct rlimit as {};
    const std::uint64_t addressSpace = std::uint64_t(1) << 47;  // user space of x86-64 and arm64
    // The lower of the address-space limit and 2^47.
    m.ullTotalVirtual = (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
                            ? std::min<std::uint64_t>(as.rlim_cur, addressSpace)
                            : addressSpace;
    std::ifstream status("/proc/self/status");
    const std::string own((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    const std::uint64_t used = MeminfoBytes(own, "VmSize:");
    // A size at or above the total gives 0 instead of wrapping.
    m.ullAvailVirtual = used < m.ullTotalVirtual ? m.ullTotalVirtual - used : 0;
    return m;
}

// ---- Construction and binding

TCaptureItem::TCaptureItem(bool IsForFindFnDInBackground)
    : FID(++CaptureItemCounter), FForFindFnDInBackground(IsForFindFnDInBackground) {
    // 1 is also the code FitCaptureItem sets on success.
    ErrorCode = 1;
    FFitParams.assign(FitParamCount, 0.0);
    // Sized for QuickCheckMaxPeaks peaks, the buffers FindPeaks fills.
    FScratch.assign(QuickCheckMaxPeaks, 0.0);
    FScratchY.assign(QuickCheckMaxPeaks, 0.0);
    SetPeakFreqStepCount(DefaultPeakFreqStepCount);
    // Reads the current instrument; without one both limits are 0.
    SetDefaultDecayAmplitudeMinMaxValues();
}

// The flag is atomic and the resonance held weakly, so no lock is needed to clear it, and
// none is taken here: the last owner may drop an item while it holds other locks.
TCaptureItem::~TCaptureItem() {
    try {
        if (const std::shared_ptr<TResonance> res = FCurrentRes.lock())
            res->SetFindingFandDInProgress(false);
    } catch (...) {
    }
}

void TCaptureItem::InitializeWithNewResonance(const std::shared_ptr<TResonance>& ARes) {
    FCurrentRes = ARes;
    // A null resonance clears only the weak reference; the indices and working copy keep their
    // earlier values.
    if (!ARes)
        return;
    // Crystal index 0 when the resonance has no crystal.
    FXtalIndex = ARes->Xtal() ? ARes->Xtal()->Index() : 0;
    FResIndex = ARes->ResIndex();
    FResIndexInXtal = ARes->IndexInXtal();
    FResWC.CopyAllAcqSettings(*ARes, nullptr, false);
}

// The two signalling modes exclude each other: each setter clears the other's fields.
void TCaptureItem::UseSemaphoreAsReadySignal(std::shared_ptr<Semaphore> ASemaphore) {
    FReadySemaphore = std::move(ASemaphore);
    FSignalByMessage = false;
    FMessageWindow.reset();
    FMessageID = 0;
}

void TCaptureItem::PostMessageAsReadySignal(TargetRef MessageWindow, std::uint32_t MessageID) {
    FReadySemaphore.reset();
    FSignalByMessage = true;
    FMessageWindow = std::move(MessageWindow);
    FMessageID = MessageID;
}

// A post fails only when its window or loop is gone, and neither comes back: retrying forever
// would keep the processing thread from ever stopping.
bool TCaptureItem::SignalReady(std::stop_token Stop) {
    if (FReadySemaphore) {
        FReadySemaphore->release(1);
        return true;
    }
    // With neither mode set, readiness needs no signal and counts as delivered.
    if (!FSignalByMessage)
        return true;
    // The message carries the item itself, so nothing dangles while it waits in the queue.
    const std::shared_ptr<TCaptureItem> self = weak_from_this().lock();
    Assert(self != nullptr, "A capture item that signals by message must be held by a shared_ptr");
    // Retries only while the window exists and its loop is open, sleeping SignalReadyRetryMs
    // between posts.
    for (;;) {
        const std::shared_ptr<MessageTarget> target = FMessageWindow.lock();
        if (!target) {
            CaptureItemLog().InfoMsg("Ready message of item {} dropped: its window is gone", FID);
            return false;
        }
        if (target->Loop().post(FMessageWindow, TMessage(FMessageID, CaptureItemReadyWParam, self)))
            return true;
        if (target->Loop().isClosed()) {
            CaptureItemLog().InfoMsg("Ready message of item {} dropped: its window's queue is closed", FID);
            return false;
        }
        // A stop request, during the sleep or after it, ends the retries.
        if (!CurrentClock().sleepFor(SignalReadyRetryMs, Stop) || Stop.stop_requested()) {
            CaptureItemLog().InfoMsg("Ready message of item {} given up on stop", FID);
            return false;
        }
    }
}

void TCaptureItem::PostMeasProcess() {
    if (!PostMeasProcessProcedureObj)
        return;
    // A std::exception from the procedure is logged and its text kept in ErrorStr, and ErrorCode
    // is left as it is. Anything else propagates.
    try {
        PostMeasProcessProcedureObj();
    } catch (const std::exception& E) {
        CaptureItemLog().Exception(E, "PostMeasProcess");
        ErrorStr = E.what();
    }
}

// ---- Settings

void TCaptureItem::SetDefaultDecayAmplitudeMinMaxValues() {
    TKCommonInstr* instr = CurrentInstrument.load();
    const double max = instr ? double(instr->MaxDecayValue()) : 0.0;
    // Example: a maximum of 10000 gives a preferred range of 9000 to 9700.
    MinPreferredDecayValue = 0.9 * max;
    MaxPreferredDecayValue = 0.97 * max;
}

void TCaptureItem::SetupDecayMeasSettingsFromRes() {
    Assert(FResWC.FitParamsOK() || FResWC.EstimateExists(), "Setup decay meas settings needs an OK fit");
    TKCommonInstr& instr = RequireInstrument();
    MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    std::int32_t xtalCount = 0;
    {
        // The noise priority, and with it the optimisation, is read under the container lock. The
        // copy into DecayMeasSettings runs after the lock is released.
        TCurrentAcqDataCntnrGuard guard(lpSetup, true);
        const std::shared_ptr<TAcqDataContainer>& cntnr = guard.Container();
        // Without a container the count is 0, which later makes XtalIndex -1.
        xtalCount = cntnr ? cntnr->Xtals().Count() : 0;
        Assert(FResWC.FitParamsOK() || FResWC.EstimateExists(),
               "No fitted or estimated parameters exist which is needed in order to optimize resonance");
        // Only an automatic decay average or length needs the container's noise priority;
        // otherwise 0 is passed.
        const bool needsPriority = FResWC.AutoDecayAverage() || FResWC.AutoDecayLength();
        if (needsPriority && !cntnr)
            throw ESettingsError("No data container to take the noise priority from");
        OptimizeResSettings(needsPriority ? cntnr->NoisePriority() : 0);
    }
    CopySettingsToDecayMeasSettings(xtalCount);
    AutoDecayGain = FResWC.AutoDecayGain();
    AutoXtalDriveGain = FResWC.AutoXtalDriveGain();
    // Only when both gains are automatic does the instrument choose the pair, given their current
    // product.
    if (AutoDecayGain && AutoXtalDriveGain)
        instr.CalcOptimalDecayAndDriveGains(DecayMeasSettings.DecayGain, DecayMeasSettings.XtalDriveGain,
                                            DecayMeasSettings.DecayGain * DecayMeasSettings.XtalDriveGain);
    SetDefaultDecayAmplitudeMinMaxValues();
    // The preferred range is refreshed first, from the instrument that prepares MeasData.
    instr.PrepareMeasData(MeasData, DecayMeasSettings, true);
}

void TCaptureItem::OptimizeResSettings(std::int32_t NoisePriority) {
    TKCommonInstr& instr = RequireInstrument();
    // Decay time tau = 1/(pi f D). Example: f = 5 MHz and D = 1e-5 give about 6.37 ms.
    double tau = FResWC.FitParamsOK() ? std::abs(1 / (Pi * FResWC.FittedFreq() * FResWC.FittedD()))
                                      : std::abs(1 / (Pi * FResWC.EstimatedFreq() * FResWC.EstimatedDis()));
    tau = std::min(std::max(tau, MinTau), MaxTau);  // a NaN stays NaN and is refused below
    if (!std::isfinite(tau))
        throw ESettingsError("No decay time follows from the resonance's frequency and dissipation");
    if (FResWC.AutoXtalDriveTime())
        FResWC.SetXtalDriveTime(std::max(std::min(8 * tau, 0.017), 0.002));
    if (FResWC.AutoDecayAverage()) {
        // Priorities 1 to 5 give 1, 4, 16, 32 or 64 averages.
        static constexpr std::int32_t averages[] = {1, 4, 16, 32, 64};
        if (NoisePriority < 1 || NoisePriority > 5)
            throw Exception("Unvalid noise priority");
        FResWC.SetDecayAverage(averages[NoisePriority - 1]);
    }
    if (FResWC.AutoDecayLength()) {
        static constexpr std::int32_t lengths[] = {256, 512, 768};
        if (NoisePriority < 1 || NoisePriority > 11)
            throw Exception("Unknown NoisePriority");
        // Priorities 1 to 3 give 256, 512 or 768 points; 4 to 11 give LongestDecay. With both
        // settings automatic, 6 to 11 already fail at the average step.
        FResWC.SetDecayLength(NoisePriority <= 3 ? lengths[NoisePriority - 1] : LongestDecay);
    }
    if (FResWC.AutoDecaySamplingFreq())
        OptimizeSamplingFreq(tau, instr.DecaySamplingFreqs());
    else
        FDesiredLastDecayFitIndex = FResWC.DecayLength() - 1;
    FResWC.SetAfterDecayDelay(0);
    // Runs after the sampling rate is fixed, because the offset depends on it.
    OptimizeMixFreqOffset(instr.MixFreqOffsetMin(), instr.MixFreqOffsetMax());
}

// The slowest rate at which four decay times still fill the decay; a decay too short for the
// slowest rate grows by 256 samples instead.
void TCaptureItem::OptimizeSamplingFreq(double Tau, const TDoubleArray& SamplingFreqs) {
    const double f = std::min(FResWC.DecayLength() / (4 * Tau), MaxAutoSamplingFreq);
    double entry = 0;
    // Example: length 512 and tau 6.37 ms give f of about 20.1 kHz. If the nearest entry is above
    // f, the entry before it is used instead.
    const std::int32_t index = NearestValue(entry, SamplingFreqs, f);
    if (entry > f) {
        if (index > 0)
            entry = SamplingFreqs[std::size_t(index - 1)];
        else if (FResWC.AutoDecayLength() && FResWC.DecayLength() < LongestDecay)
            FResWC.SetDecayLength(FResWC.DecayLength() + DecayLengthStep);
    }
    FResWC.SetDecaySamplingFreq(entry);
    // Example: tau 6.37 ms at 12.5 kHz gives round(318.3) = 318.
    FDesiredLastDecayFitIndex = std::int32_t(Round(4 * Tau * entry));
}

void TCaptureItem::OptimizeMixFreqOffset(double MixFreqOffsetMin, double MixFreqOffsetMax) {
    const double fs = FResWC.DecaySamplingFreq();
    // Example: a range of 1 to 10 kHz gives 5.5 kHz. At fs = 20 kHz that is under ten samples per
    // beat, so the offset becomes 2 kHz; that stays below fs/2.2 and inside the range.
    double offset = (MixFreqOffsetMin + MixFreqOffsetMax) / 2;
    if (fs / offset < 10)
        offset = fs / 10;
    offset = std::min(offset, fs / 2.2);
    // The instrument's range overrides both limits derived from fs.
    offset = std::min(std::max(offset, MixFreqOffsetMin), MixFreqOffsetMax);
    FResWC.SetMixFreqOffset(offset);
}

void TCaptureItem::CopySettingsToDecayMeasSettings(std::int32_t XtalCount) {
    TDecayMeasSettings& s = DecayMeasSettings;
    s.DecayAverage = FResWC.DecayAverage();
    s.DecayType = FResWC.DecayType();
    s.Wavelength = FResWC.DecayLength();
    s.DecaySamplingFreq = FResWC.DecaySamplingFreq();
    s.DecayGain = FResWC.DecayGain();
    s.XtalDriveGain = FResWC.XtalDriveGain();
    s.XtalDriveTime = FResWC.XtalDriveTime();
    s.AfterDecayDelay = FResWC.AfterDecayDelay();
    // The fitted frequency wins over the estimate; the fields set above are already written when
    // this throws.
    if (FResWC.FitParamsOK())
        s.XtalDriveFreq = FResWC.FittedFreq();
    else if (FResWC.EstimateExists())
        s.XtalDriveFreq = FResWC.EstimatedFreq();
    else
        throw ESettingsError("At least estimated resonance has to exist");
    // The mix frequency lies below the drive frequency by the offset, so the planned beat equals
    // the offset.
    s.MixFreq = s.XtalDriveFreq - FResWC.MixFreqOffset();
    s.MixPhase = 0;
    s.DrivePhase = 0;
    // -1 when the container has fewer than two crystals.
    s.XtalIndex = XtalCount < 2 ? -1 : FXtalIndex;
}

// ---- Spectrum

bool TCaptureItem::RunSpectrum(const TDoubleArray& Input) {
    const std::int32_t first = MeasData.FirstGoodDecayPoint;
    const std::int32_t n = MeasData.LastGoodDecayPoint - first + 1;
    // Leaves fftDecay untouched when the good range does not fit Input.
    if (first < 0 || n < 2 || std::size_t(MeasData.LastGoodDecayPoint) >= Input.size())
        return false;
    const std::int32_t size = SpectrumSize(n);
    fftDecay.SetNumSamples(size);
    fftDecay.SetSamplingFrequency(DecayMeasSettings.DecaySamplingFreq);
    // Only the first power-of-two count of good points is used; for 300 good points, 256 of them.
    std::copy_n(Input.begin() + first, size, fftDecay.RealIn.begin());
    std::fill(fftDecay.ImagIn.begin(), fftDecay.ImagIn.end(), 0.0);
    fftDecay.CalcFFT(true, false);
    return true;
}

double TCaptureItem::SpectrumMagnitudeSum() const {
    double sum = 0;
    // Skips bin 0 and the bins from N/2 up; for N = 256, bins 1 to 127 are summed.
    for (std::int32_t i = 1; i <= fftDecay.NumSamples() / 2 - 1; ++i)
        sum += fftDecay.Magnitude[std::size_t(i)];
    return sum;
}

bool TCaptureItem::UpdateFFTApexParameters() {
    // Results are reset first, so a failed spectrum leaves zeros.
    FFftApexX = FFftApexY = 0;
    FFftApexStartIndex = FFftApexStopIndex = 0;
    std::int32_t found = 0;
    if (RunSpectrum(MeasData.DecayCurveY) && fftDecay.NumSamples() >= 4)
        found = FindPeaksByApexInterpolation(fftDecay.Frequency, fftDecay.Magnitude, 1, fftDecay.NumSamples() / 2,
                                             FFftApexX, FFftApexY, FFftApexStartIndex, FFftApexStopIndex);
    // Set even when no peak was found, so SpectrumBeatFrequency does not run the spectrum again.
    FFFTApexParametersUpdated = true;
    return found > 0;
}

double TCaptureItem::SpectrumBeatFrequency() {
    if (!FFFTApexParametersUpdated)
        UpdateFFTApexParameters();
    // The apex counts only when its stop index is above 3; otherwise the planned beat is used.
    // Example: drive 5,000,000 Hz and mix 4,998,000 Hz give 2000 Hz.
    if (FFftApexStopIndex > 3)
        return FFftApexX;
    return std::abs(DecayMeasSettings.XtalDriveFreq - DecayMeasSettings.MixFreq);
}

// ---- Quick check

bool TCaptureItem::QuickCheckIfOkDecayCurve() {
    // Reset so that the log shows zeros when the throw comes before any fit.
    FCoeffs.assign(3, 0.0);
    try {
        return QuickCheck();
    } catch (const std::exception& E) {
        CaptureItemLog().Exception(E, "QuickEstimate C0={} C1={} C2={}", FloatToStr(FCoeffs[0]),
                                   FloatToStr(FCoeffs[1]), FloatToStr(FCoeffs[2]));
        return false;
    }
}

bool TCaptureItem::QuickCheck() {
    CheckDecayRange();
    const double f = SpectrumBeatFrequency();
    const TDoubleArray& x = MeasData.DecayCurveX;
    const std::int32_t good = MeasData.LastGoodDecayPoint - MeasData.FirstGoodDecayPoint + 1;
    // Samples in two beat periods. Example: 50 µs steps and 2000 Hz give 20. With 100 good points,
    // expected is 10 peaks and the window min(5, 9) = 5.
    const double periods = 2 / ((x[1] - x[0]) * f);
    if (!(periods >= 1 && periods <= good))
        return false;
    const double k2 = double(Round(periods));
    const std::int32_t expected = std::int32_t(Round(2 * good / k2));
    std::int32_t window = std::int32_t(std::min<std::int64_t>(Round(k2 / 4), 9));
    // An even window shrinks by one, and windows of 2 or less are refused.
    if (window % 2 == 0)
        --window;
    if (window <= 2)
        return false;
    double a1 = 0, tau1 = 0;
    // The maxima go first, and the minima pass runs only if they hold, since it needs their a1 and
    // tau1.
    return CheckEnvelope(true, expected, 2, window, a1, tau1) && CheckEnvelope(false, expected, 1, window, a1, tau1);
}

// The maxima must fall off as a decay from above, the minima rise as one from below, both with
// about the decay time, and the decay must centre on zero. The maxima's pass gives A1 and tau1
// to the minima's.
bool TCaptureItem::CheckEnvelope(bool OfMaxima, std::int32_t ExpectedCount, std::int32_t Tolerance,
                                 std::int32_t Window, double& a1, double& tau1) {
    std::int32_t count = 0;
    FScratch.assign(QuickCheckMaxPeaks, 0.0);
    FScratchY.assign(QuickCheckMaxPeaks, 0.0);
    FindPeaks(MeasData.DecayCurveX, MeasData.DecayCurveY, MeasData.FirstGoodDecayPoint,
              MeasData.LastGoodDecayPoint, OfMaxima, Window, FScratch, FScratchY, count, false);
    // The peak count may differ from ExpectedCount by at most Tolerance.
    if (count < ExpectedCount - Tolerance || count > ExpectedCount + Tolerance)
        return false;
    double correl = 0;
    FCoeffs.assign(3, 0.0);
    // Fits y = c0 + c1 x + c2 x² through the peaks.
    PolyFit.Fit(FScratch, FScratchY, 0, count - 1, FCoeffs, correl);
    const double c0 = FCoeffs[0], c1 = FCoeffs[1], c2 = FCoeffs[2];
    // Written as negations so that a NaN correlation fails too.
    if (!(correl > 0.95))
        return false;
    // The x of the parabola's vertex, used as the decay-time measure.
    const double tau = -c1 / (2 * c2);
    if (OfMaxima) {
        // Maxima must fall and flatten (c1 < 0, c2 > 0) from at least 20, and their tau must lie
        // in MinTau..MaxTau.
        if (!(c1 < 0 && c2 > 0) || !(c0 >= 20) || !(tau >= MinTau && tau <= MaxTau))
            return false;
        a1 = c0;
        tau1 = tau;
        return true;
    }
    if (!(c1 > 0 && c2 < 0))
        return false;
    const double amplitude = (a1 - c0) / 2;
    if (!(amplitude >= 20))
        return false;
    // The offset is the midpoint of the two intercepts. Example: a1 = 1000 and c0 = -980 give
    // amplitude 990 and offset 10, within 99.
    const double offset = a1 - amplitude;
    const double meanTau = (tau1 + tau) / 2;
    return meanTau >= MinTau && meanTau <= MaxTau && std::abs(offset) <= amplitude / 10;
}

// ---- Fit

void TCaptureItem::CheckDecayRange() const {
    const std::int32_t first = MeasData.FirstGoodDecayPoint, last = MeasData.LastGoodDecayPoint;
    // Also needs X and Y to be the same length with at least two points, since later steps read
    // x[1].
    if (first < 0 || last <= first || std::size_t(last) >= MeasData.DecayCurveY.size() ||
        MeasData.DecayCurveX.size() != MeasData.DecayCurveY.size() || MeasData.DecayCurveX.size() < 2)
        throw EFittingError("The good points do not lie inside the decay");
}

void TCaptureItem::FitCaptureItem() {
    // Stays -31 unless a fit succeeds and its results are stored.
    ErrorCode = -31;
    FLastFitStart = TFitStart::fsNone;
    bool success = false;
    try {
        CheckDecayRange();
        const std::int32_t first = MeasData.FirstGoodDecayPoint;
        // The fit stops at the lesser of the desired last index and the last good point.
        const std::int32_t last = std::min(FDesiredLastDecayFitIndex, MeasData.LastGoodDecayPoint);
        if (last <= first)
            throw EFittingError("No decay points to fit");
        FResWC.SetFittedDecayPoints(last - first + 1);
        SmartExpCosFit.SetStart(first);
        SmartExpCosFit.SetStop(last);
        const TDoubleArray& previous = FResWC.LastUsedFitParams();
        FFitParams.assign(previous.begin(), previous.end());
        const double w0 = 2 * Pi * (DecayMeasSettings.XtalDriveFreq - DecayMeasSettings.MixFreq);
        // The previous parameters are tried only after an OK fit; when they fail or are missing, a
        // fresh estimate follows.
        if (FResWC.FitParamsOK())
            success = FitFromPreviousParams(w0);
        if (!success) {
            try {
                FLastFitStart = TFitStart::fsEstimate;
                success = EstimateStartParams() && FinalFit();
            } catch (const std::exception& E) {
                CaptureItemLog().Exception(E, "Another failed ");
                success = false;
            }
        }
        // A throw from storing the results reaches the outer catch, so ErrorCode goes back to -31.
        if (success) {
            FillModelBeyondFitWindow();
            SetSmartExpCosFitResults(FFitParams);
            ErrorCode = 1;
            FResWC.SetPeakPurity(CalcPeakPurity());
        }
    } catch (const std::exception& E) {
        CaptureItemLog().Exception(E, "Fitting failed Xtal={} Overtone={}", FXtalIndex, FResWC.Overtone());
        ErrorCode = -31;
        success = false;
    }
    // Any failure clears the purity and the OK flag on the working copy.
    if (!success) {
        FResWC.SetPeakPurity(0);
        FResWC.SetFitParamsOK(false);
    }
}

// The previous fit holds when the decay still fits it as well: only the beat is moved to the
// one the new settings expect, with a phase and frequency re-fit when it moved far.
bool TCaptureItem::FitFromPreviousParams(double W0) {
    try {
        // Example: a previous beat of 12566 rad/s (2000 Hz) and a planned 12700 differ by 134, so
        // only the value is replaced.
        if (std::abs(W0 - FFitParams[1]) <= BeatKeptRadPerSec) {
            FLastFitStart = TFitStart::fsPrevious;
            FFitParams[1] = W0;
        } else {
            FLastFitStart = TFitStart::fsPreviousWithFreqRefit;
            FFitParams[1] = W0;
            // Only the parameters of these two carry on, not their outcome.
            static const TIntArray phaseAndFreq{2, 1};
            SmartExpCosFit.Execute(MeasData.DecayCurveX, MeasData.DecayCurveY, FFitParams, phaseAndFreq,
                                   FittedValues, Residuals);
            // The regression pass with no free parameters runs in linear-regression mode. TRestore
            // switches that mode off again even on a throw.
            SmartExpCosFit.SetUseLinRegExpCos(true);
            struct TRestore {
                TSmartExpCosFit& Fit;
                ~TRestore() { Fit.SetUseLinRegExpCos(false); }
            } restore{SmartExpCosFit};
            static const TIntArray none;
            SmartExpCosFit.Execute(MeasData.DecayCurveX, MeasData.DecayCurveY, FFitParams, none);
        }
        if (!FinalFit())
            return false;
        // Example: a stored value of 1.0 and a chi-square of 1500 over 500 points give 3.0, which
        // is still accepted.
        const double chiPerPoint = SmartExpCosFit.ChiSqr() / FResWC.FittedDecayPoints();
        return !(chiPerPoint > ChiSqrGrowthLimit * FResWC.FittedChiSqr());
    } catch (const std::exception&) {
        return false;
    }
}

bool TCaptureItem::FinalFit() {
    // All five parameters are set free: amplitude, decay time, beat, phase and offset.
    static const TIntArray all{3, 0, 1, 2, 4};
    return SmartExpCosFit.Execute(MeasData.DecayCurveX, MeasData.DecayCurveY, FFitParams, all, FittedValues,
                                  Residuals);
}

// The fit covers the good points up to the desired last index; beyond it the model of this fit
// stands in, so the residual sum, maximum and purity never read an earlier fit's leftovers.
void TCaptureItem::FillModelBeyondFitWindow() {
    const std::int32_t start = SmartExpCosFit.Start(), stop = SmartExpCosFit.Stop();
    const std::int32_t lastGood = MeasData.LastGoodDecayPoint;
    // Nothing is left to fill when the fit reached the last good point.
    if (stop >= lastGood)
        return;
    const std::size_t needed = std::size_t(lastGood) + 1;
    if (Residuals.size() < needed)
        Residuals.resize(needed);
    if (FittedValues.size() < needed)
        FittedValues.resize(needed);
    // Moves the window past the fit for the model evaluation only; TRestore puts it back.
    SmartExpCosFit.SetStart(stop + 1);
    SmartExpCosFit.SetStop(lastGood);
    struct TRestore {
        TSmartExpCosFit& Fit;
        std::int32_t Start, Stop;
        ~TRestore() {
            Fit.SetStart(Start);
            Fit.SetStop(Stop);
        }
    } restore{SmartExpCosFit, start, stop};
    SmartExpCosFit.CalculateFitValuesAndResiduals(FFitParams, MeasData.DecayCurveX, MeasData.DecayCurveY,
                                                  FittedValues, Residuals);
}

// Start values from the decay alone: the beat from the spectrum, the decay time from the
// envelope at the start and over the last two beat periods, then three staged fits.
bool TCaptureItem::EstimateStartParams() {
    const TDoubleArray& x = MeasData.DecayCurveX;
    const TDoubleArray& y = MeasData.DecayCurveY;
    TDoubleArray& p = FFitParams;
    // Phase 0, beat in rad/s from the spectrum.
    p[2] = 0;
    p[1] = 2 * Pi * SpectrumBeatFrequency();

    TSmartExpCosFit& fit = SmartExpCosFit;
    // Restores the regression mode and the stop; the start is never changed here.
    struct TRestore {
        TSmartExpCosFit& Fit;
        bool LinReg;
        std::int32_t Stop;
        ~TRestore() {
            Fit.SetUseLinRegExpCos(LinReg);
            Fit.SetStop(Stop);
        }
    } restore{fit, fit.UseLinRegExpCos(), fit.Stop()};
    fit.SetUseLinRegExpCos(false);
    const std::int32_t start = fit.Start(), stop = fit.Stop();
    const double periods = 2 / ((p[1] / (2 * Pi)) * (x[1] - x[0]));
    if (!(periods >= 1 && periods <= double(stop - start + 1)))
        return false;  // two beat periods longer than the decay leave no envelope to compare
    const std::int32_t k2 = std::int32_t(Round(periods));
    // The short window covers at least EstimateShortWindow points, or two beats if longer, capped
    // at stop.
    const std::int32_t shortEnd = std::min(std::max(start + k2, start + EstimateShortWindow), stop);

    double m1 = 0, M1 = 0, m2 = 0, M2 = 0;
    std::int32_t minIndex = 0, max1 = 0, max2 = 0;
    // Extremes over the whole window give A1, with the maximum at max1.
    MinMaxIndexOfRange(y, start, stop, m1, M1, minIndex, max1);
    // Extremes over the last two beat periods give A2, with the maximum at max2.
    MinMaxIndexOfRange(y, std::max(stop - k2, start), stop, m2, M2, minIndex, max2);
    const double x1 = x[std::size_t(max1)], x2 = x[std::size_t(max2)];
    const double A1 = (M1 - m1) / 2, A2 = (M2 - m2) / 2;
    // The envelope must shrink, both extremes must move inward, and the later maximum must come
    // after the first.
    if (!(A1 > A2 && m2 > m1 && M2 < M1 && x2 > x1 && A2 > 0))
        return false;
    // Example: A1 = 1000 at 1 ms and A2 = 368 at 6 ms give ln(2.72) of about 1, so tau is about 5
    // ms.
    p[0] = (x2 - x1) / std::log(A1 / A2);
    if (!(p[0] <= 1))
        return false;
    // The amplitude extrapolated back to x = 0; for the example, 1000 · e^0.2, about 1221.
    p[3] = A1 * std::exp(x1 / p[0]);
    p[4] = A1 - p[3] * std::exp(-x1 / p[0]);
    // An overflowing exponential would hide in a NaN offset that no comparison refuses.
    if (!std::isfinite(p[3]) || !std::isfinite(p[4]) || std::abs(p[4]) > EstimateMaxOffset)
        return false;

    static const TIntArray freqAndPhi{1, 2}, none{}, decAndAmp{0, 3};
    // Each failed stage beeps and ends the estimate.
    const auto stage = [&](const TIntArray& Params) {
        const bool ok = fit.Execute(x, y, p, Params);
        if (!ok)
            MessageBeep(0);
        return ok;
    };
    // The first stage fits beat and phase on the short window only.
    fit.SetStop(shortEnd);
    if (!stage(freqAndPhi))  // "After Freq and Phi"
        return false;
    fit.SetUseLinRegExpCos(true);
    if (!stage(none))  // "After Amp and DC using linear regression"
        return false;
    fit.SetUseLinRegExpCos(false);
    // The last stage fits decay time and amplitude over the full window.
    fit.SetStop(stop);
    return stage(decAndAmp);  // "After Dec and Amp"
}

void TCaptureItem::SetSmartExpCosFitResults(const TDoubleArray& AFitParams) {
    // step and i tell the log how far storing got.
    std::int32_t step = 1, i = -1;
    try {
        if (AFitParams.size() != FitParamCount)
            throw ERangeError();
        const double p0 = AFitParams[0], p1 = AFitParams[1], p2 = AFitParams[2], p3 = AFitParams[3];
        // A negative amplitude is stored as positive, with its phase shifted by pi.
        FResWC.SetFittedPhi(p3 > 0 ? p2 : p2 + Pi);
        FResWC.SetFittedAmp(std::abs(p3));
        TKCommonInstr* instr = CurrentInstrument.load();
        FResWC.SetTotalSignalGain(instr ? instr->TotalSignalGain(DecayMeasSettings) : 0.0);
        const double mix = DecayMeasSettings.MixFreq;
        // The beat is added to the mix frequency or taken from it, depending on which side the
        // drive lies. Example: mix 4,998,000 Hz, drive above it and a 2000 Hz beat give 5,000,000
        // Hz.
        const double freq = DecayMeasSettings.XtalDriveFreq > mix ? mix + std::abs(p1) / (2 * Pi)
                                                                  : mix - std::abs(p1) / (2 * Pi);
        FResWC.SetFittedFreq(freq);
        // Example: 5 MHz and tau 5 ms give D = 1/78540, about 1.27e-5.
        FResWC.SetFittedD(1 / (Pi * freq * p0));
        FResWC.SetFittedDC(AFitParams[4]);
        const TDoubleArray& e = SmartExpCosFit.FitParamsError();
        if (e.size() < FitParamCount)
            throw ERangeError();
        FScratch.resize(FitParamCount);
        FScratch[3] = e[3];
        FScratch[1] = e[1] / (2 * Pi);
        // The beat error is turned from rad/s into Hz; the tau error is carried into D = 1/(pi f
        // tau) as e0/(pi f tau²).
        FScratch[0] = (1 / p0) * (1 / p0) * e[0] / Pi / freq;
        FScratch[2] = e[2];
        FScratch[4] = e[4];
        FResWC.SetFitErrors(FScratch);
        // Chi-square per point of the fit window.
        FResWC.SetFittedChiSqr(SmartExpCosFit.ChiSqr() / (SmartExpCosFit.Stop() - SmartExpCosFit.Start() + 1));
        FResWC.SetLastUsedFitParams(AFitParams);
        step = 2;
        double maxResidual = 0, sum = 0;
        // The residuals must cover every good point before they are summed.
        if (MeasData.FirstGoodDecayPoint < 0 || MeasData.LastGoodDecayPoint >= std::int32_t(Residuals.size()))
            throw ERangeError();
        for (i = MeasData.FirstGoodDecayPoint; i <= MeasData.LastGoodDecayPoint; ++i) {
            const double r = std::abs(Residuals[std::size_t(i)]);
            maxResidual = std::max(maxResidual, r);
            sum += r;
        }
        step = 3;
        FResWC.SetMaxFittedResidual(maxResidual);
        FResWC.SetFittedResidualSum(sum);
        FResWC.SetFitParamsOK(true);
    } catch (...) {
        CaptureItemLog().Error("Dbg index={} i={} reswc.DecayLength={} FirstGDP={} LastGDP={} LengthResiduals={}", step,
                               i, FResWC.DecayLength(), MeasData.FirstGoodDecayPoint, MeasData.LastGoodDecayPoint,
                               Residuals.size());
        FResWC.SetFitParamsOK(false);
        throw;
    }
}

// Percentage of the spectrum that the fit explains. Example: sums 1000 for the decay and 50 for
// the residuals give 95.00.
double TCaptureItem::CalcPeakPurity() {
    if (!FResWC.FitParamsOK() || !RunSpectrum(MeasData.DecayCurveY))
        return 0;
    const double s1 = SpectrumMagnitudeSum();
    // Reuses fftDecay, which replaces the decay's spectrum with that of the residuals.
    if (!RunSpectrum(Residuals))
        return 0;
    const double s2 = SpectrumMagnitudeSum();
    if (!(s1 > 0 && s2 > 0))
        return 0;
    return double(Round((s1 - s2) / s1 * 10000)) / 100;
}

bool TCaptureItem::FitResultsCheckOut() {
    const std::shared_ptr<TResonance> res = FCurrentRes.lock();
    // False without a resonance, or when its crystals are not a TXtals.
    TXtals* xtals = res ? dynamic_cast<TXtals*>(res->Xtals()) : nullptr;
    if (!xtals)
        return false;
    return xtals->CheckFitResult(FResWC, MeasData, DecayMeasSettings);
}

void TCaptureItem::SetCheckedFitResult() { FResWC.SetCheckedFitResult(FResWC, DecayMeasSettings); }

// Order D, frequency, phase, amplitude, offset; this is not the fit parameter order.
void TCaptureItem::GetCopyOfFitResults(TDoubleArray& AFitResults) const {
    AFitResults.resize(FitParamCount);
    AFitResults[0] = FResWC.FittedD();
    AFitResults[1] = FResWC.FittedFreq();
    AFitResults[2] = FResWC.FittedPhi();
    AFitResults[3] = FResWC.FittedAmp();
    AFitResults[4] = FResWC.FittedDC();
}

// ---- Results into the container

std::shared_ptr<TResonance> TCaptureItem::ResonanceOfCurrentContainer(const std::shared_ptr<TAcqDataContainer>& Cntnr,
                                                                     const char* Operation) const {
    // Drops the result when the resonance is gone or belongs to a container other than the current
    // one.
    std::shared_ptr<TResonance> res = FCurrentRes.lock();
    if (res && Cntnr && res->Xtals() == &Cntnr->Xtals())
        return res;
    CaptureItemLog().InfoMsg("{} of item {} dropped: its resonance is not in the current container", Operation, FID);
    return nullptr;
}

void TCaptureItem::SetAcqFitResultToXtal() {
    TCurrentAcqDataCntnrGuard guard(lpSetAcqFit, true);
    // The acquisition time is set on the working copy even when the result is dropped.
    FResWC.SetAcqTime(MeasData.AcqTime);
    if (const std::shared_ptr<TResonance> res = ResonanceOfCurrentContainer(guard.Container(), "SetAcqFitResult"))
        guard.Container()->Xtals().SetAcqFitResultIfOK(*res, FResWC, MeasData, DecayMeasSettings);
}

void TCaptureItem::AddAcqFitResultToXtal() {
    TCurrentAcqDataCntnrGuard guard(lpAddAcqFit, true);
    FResWC.SetAcqTime(MeasData.AcqTime);
    if (const std::shared_ptr<TResonance> res = ResonanceOfCurrentContainer(guard.Container(), "AddAcqFitResult"))
        guard.Container()->Xtals().AddAcqFitResult(*res, FResWC, MeasData, FResIndexLapped, DecayMeasSettings);
}

void TCaptureItem::SetSearched(bool QuickSearched) {
    TCurrentAcqDataCntnrGuard guard(lpSearched, true);
    // Unlike the two result writers above, this one does not check the resonance's container.
    if (const std::shared_ptr<TResonance> res = FCurrentRes.lock())
        res->SetSearched(QuickSearched);
    FResWC.SetSearched(QuickSearched);
}

void TCaptureItem::SetSweepResult() {
    TCurrentAcqDataCntnrGuard guard(lpSweep, true);
    if (const std::shared_ptr<TResonance> res = FCurrentRes.lock())
        res->SetSweepResult(FSweepFreqs, FSweepAmplitudes);
    FResWC.SetSweepResult(FSweepFreqs, FSweepAmplitudes);
}

bool TCaptureItem::FindingFandDInProgress() const {
    TCurrentAcqDataCntnrGuard guard(lpFindingRead, false);
    const std::shared_ptr<TResonance> res = FCurrentRes.lock();
    return res && res->FindingFandDInProgress();
}

void TCaptureItem::SetFindingFandDInProgress(bool Value) {
    TCurrentAcqDataCntnrGuard guard(lpFindingWrite, false);
    if (const std::shared_ptr<TResonance> res = FCurrentRes.lock())
        res->SetFindingFandDInProgress(Value);
}

// ---- Properties

void TCaptureItem::SetPeakFreqStepCount(std::int32_t Value) {
    if (Value < 0)
        throw ERangeError();
    // The same count with matching sizes is a no-op; resizing keeps the leading entries.
    if (Value == FPeakFreqStepCount && FPeakFreqs.size() == std::size_t(Value))
        return;
    FPeakFreqStepCount = Value;
    FPeakFreqs.resize(std::size_t(Value));
    FPeakAmplitudes.resize(std::size_t(Value));
}

void TCaptureItem::SetSweepStepCount(std::int32_t Value) {
    if (Value < 0)
        throw ERangeError();
    if (Value == FStepCount && FSweepFreqs.size() == std::size_t(Value))
        return;
    FStepCount = Value;
    FSweepFreqs.resize(std::size_t(Value));
    FSweepAmplitudes.resize(std::size_t(Value));
}

// The codes this item sets, 1 and -31, both lie in the table's range.
std::string TCaptureItem::ErrorString() const { return DeviceErrorText(ErrorCode); }

// ---- Decay files

void AppendDecayToFile(const std::string& Base, const TCaptureItem& CaptureItem) {
    const std::shared_ptr<TResonance> res = CaptureItem.CurrentRes();
    // Without its resonance the item's working copy holds the same overtone and last fit.
    const TResonanceSettings& settings = res ? static_cast<const TResonanceSettings&>(*res) : CaptureItem.ResWC();
    TDoubleArray fitResults;
    CaptureItem.GetCopyOfFitResults(fitResults);
    const TDoubleArray& last = settings.LastUsedFitParams();
    // At least the decay time and the beat, passed as last[0] and last[1].
    if (last.size() < 2)
        throw ERangeError();
    AppendDecayToFile(Base, CaptureItem.XtalIndex(), settings.Overtone(), CaptureItem, fitResults, last[1], last[0]);
}

// Same source choice as AppendDecayToFile, with the writing done by the container.
void TAcqDataContainer::SaveDecay(const TCaptureItem& CapItem) {
    const std::shared_ptr<TResonance> res = CapItem.CurrentRes();
    const TResonanceSettings& settings = res ? static_cast<const TResonanceSettings&>(*res) : CapItem.ResWC();
    TDoubleArray fitResults;
    CapItem.GetCopyOfFitResults(fitResults);
    const TDoubleArray& last = settings.LastUsedFitParams();
    if (last.size() < 2)
        throw ERangeError();
    SaveDecay(CapItem.XtalIndex(), settings.Overtone(), CapItem, fitResults, last[1], last[0]);
}

} // namespace pellion
