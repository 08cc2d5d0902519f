#pragma once
// One unit of work of the acquisition pipeline: a measurement command for one resonance, the
// measured decay, and after processing the damped-cosine fit with F, D, fit errors and peak
// purity; the quick plausibility check and the spectrum of the decay; the hand-over of results
// into the current container.
// Not thread-safe: one thread uses an item at a time (the queues and the ready signal hand it
// on); whatever touches a resonance or the container takes the container lock.

#include "acquisition/core/instrument/UCaptureItemMeasurement.h"
#include "acquisition/core/data/UResonances.h"
#include "common/SmartExpCosFit.h"
#include "common/UFFT.h"
#include "common/ULogFiler.h"
#include "common/UPolynomialFit.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace pellion {

class TAcqDataContainer;

// The "CapItem" log.
const TCmnLogFiler& CaptureItemLog();

// WParam of the ready message.
constexpr WPARAM CaptureItemReadyWParam = 6;
// Between two tries of a ready message that did not go through.
constexpr std::int64_t SignalReadyRetryMs = 550;

// The system's memory state, for error reports (what the extended memory status was).
struct TMemoryStatusEx {
    std::uint32_t dwMemoryLoad = 0;  // percent of physical memory in use
    std::uint64_t ullTotalPhys = 0;
    std::uint64_t ullAvailPhys = 0;
    std::uint64_t ullTotalPageFile = 0;  // physical memory and swap
    std::uint64_t ullAvailPageFile = 0;
    std::uint64_t ullTotalVirtual = 0;  // the process's address space
    std::uint64_t ullAvailVirtual = 0;
};

// From sysinfo(2) and /proc/meminfo; fields that cannot be read stay 0.
TMemoryStatusEx GetMemoryStatus();

// How the last fit of an item started; for diagnostics and error reports.
enum class TFitStart {
    fsNone,                   // no fit was run, or it failed before a start was chosen
    fsPrevious,               // from the previous fit's parameters, the beat replaced
    fsPreviousWithFreqRefit,  // the same after a phase and frequency re-fit (the beat moved)
    fsEstimate,               // from the item's own estimate of the decay
};

class TCaptureItem : public TCaptureItemMeasurement, public std::enable_shared_from_this<TCaptureItem> {
public:
    using TCaptureItemObjectProcedure = std::function<void()>;

    // ErrorCode 1, the next serial number, 40 peak-scan steps, the preferred decay band.
    explicit TCaptureItem(bool IsForFindFnDInBackground = false);
    // Clears the search flag of the bound resonance when it still exists.
    ~TCaptureItem();
    TCaptureItem(const TCaptureItem&) = delete;
    TCaptureItem& operator=(const TCaptureItem&) = delete;

    // ---- Binding
    void InitializeWithNewResonance(const std::shared_ptr<TResonance>& ARes);
    void UseSemaphoreAsReadySignal(std::shared_ptr<Semaphore> ASemaphore);
    void PostMessageAsReadySignal(TargetRef MessageWindow, std::uint32_t MessageID);
    // Releases the semaphore, or posts (MessageID, 6, this item) to the window, retrying every
    // 550 ms while the post fails. Ends without signalling when Stop is requested or the target
    // is gone for good (logged). True when the signal went out or none is set.
    bool SignalReady(std::stop_token Stop = {});
    // Runs PostMeasProcessProcedureObj; an exception is logged and its text kept in ErrorStr.
    void PostMeasProcess();

    // ---- Settings
    // Prepares an acquisition measurement of the bound resonance from its fit or estimate.
    void SetupDecayMeasSettingsFromRes();
    void SetDefaultDecayAmplitudeMinMaxValues();

    // ---- Decay evaluation
    bool QuickCheckIfOkDecayCurve();
    bool UpdateFFTApexParameters();
    // The beat the spectrum shows (apex), or the nominal |XtalDriveFreq - MixFreq| when its
    // peak is not usable; computes the spectrum when it is not up to date.
    double SpectrumBeatFrequency();
    // Never raises for a bad decay: the failure is ErrorCode -31.
    void FitCaptureItem();
    void SetSmartExpCosFitResults(const TDoubleArray& AFitParams);
    // Percent of the decay's spectral content that the fit explains; 0 without an OK fit.
    double CalcPeakPurity();
    bool FitResultsCheckOut();
    void SetCheckedFitResult();
    void GetCopyOfFitResults(TDoubleArray& AFitResults) const;

    // ---- Results into the current container (under its lock and the sensors' lock). A result
    // for a resonance that is gone, or that belongs to a container no longer current, is
    // dropped (logged).
    void SetAcqFitResultToXtal();
    void AddAcqFitResultToXtal();
    void SetSearched(bool QuickSearched);
    void SetSweepResult();

    // ---- Properties
    std::int32_t ID() const { return FID; }
    double FftApexX() const { return FFftApexX; }
    double FftApexY() const { return FFftApexY; }
    std::int32_t FftApexStartIndex() const { return FFftApexStartIndex; }
    std::int32_t FftApexStopIndex() const { return FFftApexStopIndex; }
    bool FFTApexParametersUpdated() const { return FFFTApexParametersUpdated; }
    void SetFFTApexParametersUpdated(bool Value) { FFFTApexParametersUpdated = Value; }
    std::shared_ptr<TResonance> CurrentRes() const { return FCurrentRes.lock(); }
    TResonanceSettings& ResWC() { return FResWC; }
    const TResonanceSettings& ResWC() const { return FResWC; }
    std::int32_t XtalIndex() const { return FXtalIndex; }
    std::int32_t ResIndex() const { return FResIndex; }
    std::int32_t ResIndexInXtal() const { return FResIndexInXtal; }
    bool SaveDecay() const { return FSaveDecay; }
    void SetSaveDecay(bool Value) { FSaveDecay = Value; }
    std::int32_t DesiredLastDecayFitIndex() const { return FDesiredLastDecayFitIndex; }
    void SetDesiredLastDecayFitIndex(std::int32_t Value) { FDesiredLastDecayFitIndex = Value; }
    std::int32_t PeakIndex() const { return FPeakIndex; }
    void SetPeakIndex(std::int32_t Value) { FPeakIndex = Value; }
    const TDoubleArray& SweepAmplitudes() const { return FSweepAmplitudes; }
    const TDoubleArray& PeakAmplitudes() const { return FPeakAmplitudes; }
    const TDoubleArray& PeakFreqs() const { return FPeakFreqs; }
    const TDoubleArray& SweepFreqs() const { return FSweepFreqs; }
    // The search fills these in place, up to the step counts.
    TDoubleArray& SweepAmplitudes() { return FSweepAmplitudes; }
    TDoubleArray& PeakAmplitudes() { return FPeakAmplitudes; }
    TDoubleArray& PeakFreqs() { return FPeakFreqs; }
    TDoubleArray& SweepFreqs() { return FSweepFreqs; }
    std::int32_t PeakFreqStepCount() const { return FPeakFreqStepCount; }
    void SetPeakFreqStepCount(std::int32_t Value);  // ERangeError below 0
    double SweepFreqStep() const { return FSweepFreqStep; }
    void SetSweepFreqStep(double Value) { FSweepFreqStep = Value; }
    double SweepMixOffsetFreq() const { return FSweepMixOffsetFreq; }
    void SetSweepMixOffsetFreq(double Value) { FSweepMixOffsetFreq = Value; }
    std::int32_t SweepIndex() const { return FSweepIndex; }
    void SetSweepIndex(std::int32_t Value) { FSweepIndex = Value; }
    std::int32_t SweepStepCount() const { return FStepCount; }
    void SetSweepStepCount(std::int32_t Value);  // ERangeError below 0
    bool SweepOnlyIfFitNotOk() const { return FSweepOnlyIfFitNotOk; }
    void SetSweepOnlyIfFitNotOk(bool Value) { FSweepOnlyIfFitNotOk = Value; }
    bool SendFindFandDMessage() const { return FSendFindFandDMessage; }
    void SetSendFindFandDMessage(bool Value) { FSendFindFandDMessage = Value; }
    bool ForFindFnDInBackground() const { return FForFindFnDInBackground; }
    bool ResIndexLapped() const { return FResIndexLapped; }
    void SetResIndexLapped(bool Value) { FResIndexLapped = Value; }
    bool MinResAcqTimeIsUp() const { return FMinResAcqTimeIsUp; }
    void SetMinResAcqTimeIsUp(bool Value) { FMinResAcqTimeIsUp = Value; }
    // On the bound resonance under the container lock; false (and nothing written) without one.
    bool FindingFandDInProgress() const;
    void SetFindingFandDInProgress(bool Value);
    std::string ErrorString() const;
    TFitStart LastFitStart() const { return FLastFitStart; }

    // ---- Public fields
    TSmartExpCosFit SmartExpCosFit;
    TPolyFit PolyFit;
    TFourier fftDecay;
    std::string ErrorStr;
    std::uint32_t LastOSError = 0;
    std::int32_t GainAdjustedCounter = 0;
    TMemoryStatusEx Memory;
    bool AutoXtalDriveGain = false;
    double MinPreferredDecayValue = 0;
    double MaxPreferredDecayValue = 0;
    bool AutoDecayGain = false;
    TCaptureItemObjectProcedure PostMeasProcessProcedureObj;
    bool CommitAveragedResult = false;
    TDoubleArray Residuals;
    TDoubleArray FittedValues;

private:
    void OptimizeResSettings(std::int32_t NoisePriority);
    void OptimizeSamplingFreq(double Tau, const TDoubleArray& SamplingFreqs);
    void OptimizeMixFreqOffset(double MixFreqOffsetMin, double MixFreqOffsetMax);
    void CopySettingsToDecayMeasSettings(std::int32_t XtalCount);
    // The decay (or the residuals) from the first good point into the transform, run forward;
    // false when fewer than two good points.
    bool RunSpectrum(const TDoubleArray& Input);
    double SpectrumMagnitudeSum() const;
    bool QuickCheck();
    bool CheckEnvelope(bool OfMaxima, std::int32_t ExpectedCount, std::int32_t Tolerance, std::int32_t Window,
                       double& a1, double& tau1);
    bool EstimateStartParams();
    bool FitFromPreviousParams(double W0);
    bool FinalFit();
    void FillModelBeyondFitWindow();
    void CheckDecayRange() const;
    // The bound resonance when it belongs to the container of the guard's section.
    std::shared_ptr<TResonance> ResonanceOfCurrentContainer(const std::shared_ptr<TAcqDataContainer>& Cntnr,
                                                           const char* Operation) const;

    std::int32_t FID;
    double FFftApexX = 0;
    double FFftApexY = 0;
    std::int32_t FFftApexStartIndex = 0;
    std::int32_t FFftApexStopIndex = 0;
    bool FFFTApexParametersUpdated = false;
    std::shared_ptr<Semaphore> FReadySemaphore;
    bool FSignalByMessage = false;
    TargetRef FMessageWindow;
    std::uint32_t FMessageID = 0;
    // Weak: items outlive the containers whose resonances they measured.
    std::weak_ptr<TResonance> FCurrentRes;
    TResonanceSettings FResWC;
    std::int32_t FXtalIndex = 0;
    std::int32_t FResIndex = 0;
    std::int32_t FResIndexInXtal = 0;
    bool FSaveDecay = false;
    std::int32_t FDesiredLastDecayFitIndex = 0;
    std::int32_t FPeakIndex = 0;
    TDoubleArray FSweepAmplitudes;
    TDoubleArray FPeakAmplitudes;
    TDoubleArray FPeakFreqs;
    TDoubleArray FSweepFreqs;
    std::int32_t FPeakFreqStepCount = 0;
    double FSweepFreqStep = 0;
    double FSweepMixOffsetFreq = 0;
    std::int32_t FSweepIndex = 0;
    std::int32_t FStepCount = 0;
    bool FSweepOnlyIfFitNotOk = false;
    bool FSendFindFandDMessage = false;
    const bool FForFindFnDInBackground;
    bool FResIndexLapped = false;
    bool FMinResAcqTimeIsUp = false;

    // Kept between decays so that a fit allocates nothing but result arrays.
    TDoubleArray FFitParams;     // the fit's parameter vector P
    TDoubleArray FScratch;       // fit errors, peak positions of the quick check
    TDoubleArray FScratchY;
    TDoubleArray FCoeffs;        // quadratic envelope
    TFitStart FLastFitStart = TFitStart::fsNone;
};

// The item's decay appended to the decay file of its crystal and its resonance's overtone:
// its settings, good points, fit results and the resonance's last fit parameters 1 and 0.
void AppendDecayToFile(const std::string& Base, const TCaptureItem& CaptureItem);

} // namespace pellion
