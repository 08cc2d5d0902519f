#pragma once
// The capture pipeline: the measuring thread takes the controller's queued capture items one at
// a time and hands each instrument call to the single-measurement thread with a time-out,
// retries, aborts and abandons a hung call, adjusts the gains of a decay and runs the resonance
// searches; the processing thread fits the measured items and signals them ready.
// Threading: the controller fills the fields marked "before Start" and then starts a thread;
// the lists and semaphores are shared with it and thread-safe; ForgivenessGranted,
// OnFinishedGetUserPeakFreq and the search flags are for the GUI thread. A single-measurement
// thread that hangs is never killed: it goes to the keeper with the job it works on, and its
// late result is discarded by generation number.
// On Linux no semaphore is ever abandoned (ctecSemaphoreAbandoned is never set), and all three
// threads run at normal priority (raising it needs privileges).

#include "acquisition/core/capture/UCaptureItem.h"
#include "acquisition/core/instrument/UVtKInstruments.h"
#include "common/UCmnThreads.h"
#include "common/ULogFiler.h"
#include "platform/Messages.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pellion {

// The "ContCapThreads" log of this unit.
const TCmnLogFiler& ContCapThreadsLog();

constexpr std::uint32_t WM_INSTRUMENT_THREAD = 0x8644;
// Asks the controller window to let the user pick the sweep's peak (WParam 0, LParam 0).
constexpr std::uint32_t WM_SELECT_SWEEP_FREQ = 0x14AF;

// The kind carried in WM_INSTRUMENT_THREAD's WParam; the item is the payload.
enum TInstrumentThreadMesssage : WPARAM {
    itmMeasurementError = 0,   // the measuring thread now waits for ForgivenessGranted
    itmFindFandDStart = 1,
    itmNewSweepAmplitude = 2,
    itmNewPeakAmplitude = 3,
    itmNewDecay = 4,
    itmFindFandDFinished = 5,
    itmCapItemProcessed = 6,
};
static_assert(itmCapItemProcessed == CaptureItemReadyWParam, "the item's ready message is kind 6");

// Item result codes of the pipeline.
constexpr std::int32_t CapItemSuccess = 1;
constexpr std::int32_t CapItemUnknownError = -25;         // an exception in a measurement
constexpr std::int32_t CapItemCommandNotHandled = -27;
constexpr std::int32_t CapItemFailureLogged = -32;        // a success reported to the error callback
constexpr std::int32_t CapItemPostFailed = -35;
constexpr std::int32_t CapItemProcessingError = -36;
constexpr std::int32_t CapItemSingleMeasPending = -38;    // handed to the single-measurement thread
constexpr std::int32_t CapItemMeasurementStarted = -61;

// Extra error numbers handed to the error callback.
constexpr std::int32_t ExtraErrorPostFailed = 3;
constexpr std::int32_t ExtraErrorCommandNotHandled = 5;
constexpr std::int32_t ExtraErrorThreeFailedAttempts = 7;
constexpr std::int32_t ExtraErrorMeasurementException = 8;
constexpr std::int32_t ExtraErrorProcessingException = 12;

// Time-outs of one instrument call, per attempt (twice each before it counts as hung).
constexpr std::int64_t SingleMeasTimeOutMs = 1000;         // commands 0 to 3
constexpr std::int64_t DecayTimeOutExtraMs = 2000;         // added to the decay's own time
constexpr std::int64_t NoneTimeOutMs = 500;                // mcNone
constexpr std::int64_t AfterAbortWaitMs = 2100;
constexpr std::int32_t MeasureAttempts = 3;

enum class TContineousThreadErrorCode { ctecNone, ctecNoHexFile, ctecSemaphoreAbandoned, ctecUnknownError };

// A method of the controller, called in the calling pipeline thread.
using TLogCaptureErrorsCallback =
    std::function<void(const std::shared_ptr<TCaptureItem>& CaptureItem, std::int32_t ExtraErrorInfo)>;
// Called in the GUI thread while the measuring thread waits.
using TShowDecayCurveCallback = std::function<void(const std::shared_ptr<TCaptureItem>& CaptureItem)>;

// Thread-safe first-in-first-out list of capture items that holds an item at most once.
class TCapItemFifoList {
public:
    // False (nothing added) when the item is in the list already or null.
    bool Add(std::shared_ptr<TCaptureItem> Item);
    std::shared_ptr<TCaptureItem> TakeFirst();  // null when empty
    std::size_t Count() const;
    bool Contains(const TCaptureItem* Item) const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::deque<std::shared_ptr<TCaptureItem>> FItems;
};

class TCustomInstrumentThread : public TNamedThread {
public:
    // Threads are always made suspended: Start() runs them once the fields are filled.
    explicit TCustomInstrumentThread(std::string ThreadName);

    TContineousThreadErrorCode ErrorCode() const { return FErrorCode.load(); }
    // True while the thread waits in a controlled wait (on an event or a semaphore).
    bool InControlledWait() const { return FInSemaphoreWait.load() || TNamedThread::InControlledWait(); }

protected:
    // Waits on Handle in slices of SliceMs until it is released or the thread is asked to stop.
    bool ControlledWaitFor(Semaphore& Handle, std::int64_t SliceMs = 500);
    void SetInControlledWait(bool Value) { FInSemaphoreWait = Value; }

    std::atomic<TContineousThreadErrorCode> FErrorCode{TContineousThreadErrorCode::ctecNone};

private:
    std::atomic<bool> FInSemaphoreWait{false};
};

class TCustomFifoThread : public TCustomInstrumentThread {
public:
    using TCustomInstrumentThread::TCustomInstrumentThread;

    // Before Start.
    bool LogErrors = false;
    TLogCaptureErrorsCallback LogErrorsCallback;
    std::shared_ptr<Semaphore> WaitSemaphore;  // released once per item put into the input list
    TargetRef MessageHandler;                  // receives WM_INSTRUMENT_THREAD
    const std::shared_ptr<TCapItemFifoList>& InputList() const { return FInputList; }
    void SetInputList(std::shared_ptr<TCapItemFifoList> Value) { FInputList = std::move(Value); }

    std::int32_t ErrorWaitResult() const { return FErrorWaitResult.load(); }

protected:
    // Hands the current item to LogErrorsCallback (with LogErrors) with its diagnostics filled.
    void LogItemErrors(std::int32_t ExtraErrorInfo);

    std::shared_ptr<TCapItemFifoList> FInputList;
    std::shared_ptr<TCaptureItem> FCurrentCapItem;
    std::atomic<std::int32_t> FErrorWaitResult{0};
};

// One hand-over to the single-measurement thread: its own copy of the item's measurement, so a
// call that returns after its thread was given up writes into nothing anyone reads.
struct TSingleMeasJob {
    std::uint64_t Generation = 0;                // the attempt handed over
    std::atomic<std::uint64_t> DoneGeneration{0};  // the attempt whose result the copy holds
    TCaptureItemMeasurement Measurement;
    std::string ErrorStr;
    std::uint32_t LastOSError = 0;
};

class TDoSingleMeasurementThreadEx : public TCustomInstrumentThread {
public:
    // Instr outlives the thread (its owner waits for the keeper before freeing it).
    TDoSingleMeasurementThreadEx(std::string ThreadName, TKCommonInstr* Instr);
    ~TDoSingleMeasurementThreadEx() override;

    TKCommonInstr* Instrument() const { return FInstr; }
    // The job: written by the measuring thread only while this thread waits for its start.
    TSingleMeasJob& CaptureItem() const { return *FCaptureItem; }
    const std::shared_ptr<Semaphore>& MeasReadySemaphore() const { return FMeasReadySemaphore; }
    const std::shared_ptr<Semaphore>& StartNextMeasurementSemaphore() const { return FStartNextMeasurementSemaphore; }
    bool StartedExecuting() const { return FStartedExecuting.load(); }

protected:
    void Execute() override;

private:
    void RunJob(TSingleMeasJob& Job);

    TKCommonInstr* FInstr;
    std::shared_ptr<TSingleMeasJob> FCaptureItem = std::make_shared<TSingleMeasJob>();
    std::shared_ptr<Semaphore> FMeasReadySemaphore = std::make_shared<Semaphore>(0, 1);
    std::shared_ptr<Semaphore> FStartNextMeasurementSemaphore = std::make_shared<Semaphore>(0, 1);
    std::atomic<bool> FStartedExecuting{true};
    std::int32_t FdbgPos = 0;
};

class TMeasureCapItemsFifoThread : public TCustomFifoThread {
public:
    TMeasureCapItemsFifoThread(std::string ThreadName, TMeasurementCommand IdleMeasurementCommand);
    ~TMeasureCapItemsFifoThread() override;

    // GUI thread, after the error message was handled: the measuring thread goes on.
    void ForgivenessGranted();
    // The name, a blank and the state.
    std::string GetThreadName() const override;

    // Before Start (the decay display's switch also later, from the GUI thread).
    std::shared_ptr<Semaphore> SignalSemaphore;  // released once per item added to the output list
    std::atomic<bool> ShowAllAcquiredDecayCurves{false};
    // The pause between measurements; the controller switches it while the thread runs.
    std::atomic<bool> UseDelayTime{false};
    TShowDecayCurveCallback ShowAcquiredDecayCallback;
    const std::shared_ptr<TCapItemFifoList>& OutputList() const { return FOutputList; }
    void SetOutputList(std::shared_ptr<TCapItemFifoList> Value) { FOutputList = std::move(Value); }
    bool CheckInstrumentInBackground() const { return FCheckInstrumentInBackground.load(); }
    void SetCheckInstrumentInBackground(bool Value) { FCheckInstrumentInBackground = Value; }

    std::string dbgPos() const;
    std::string TerminationString() const;
    bool WaitingForForgivness() const { return FWaitingForForgivness.load(); }
    const std::shared_ptr<TCaptureItem>& StatusItem() const { return FStatusItem; }
    // The current single-measurement thread (null before the first call); for diagnostics.
    std::shared_ptr<TDoSingleMeasurementThreadEx> DoSingleMeasThread() const;

    // ---- The measuring thread's steps; public so that a search and the tests can drive them
    // on a thread object that was not started. FCurrentCapItem is the item they work on.
    const std::shared_ptr<TCaptureItem>& CurrentCapItem() const { return FCurrentCapItem; }
    void SetCurrentCapItem(std::shared_ptr<TCaptureItem> Item) { FCurrentCapItem = std::move(Item); }
    // DoOneMeasurement, then AdjustGain; an exception gives -25 and false.
    bool Measure();
    // Up to three attempts through the single-measurement thread, the error hand-shake after.
    bool DoOneMeasurement();
    // Re-measures a decay with new gains until its peak lies in the item's preferred window.
    bool AdjustGain();
    void SignalErrorAndWaitForForgivness(std::int32_t ExtraErrorInfo);
    // Posts WM_INSTRUMENT_THREAD (WParam, the current item) to MessageHandler, retrying.
    bool PostItemMessage(WPARAM WParam, std::int32_t Tries);
    // The current instrument; EInstrumentError when there is none.
    TKCommonInstr& Instrument() const;

    // ---- resonance search ----
    // The handlers of mcFindFandD and mcQuickFindFandD for the current item (full search: a
    // sweep, its peak, a fine sweep and three accepted fits; quick search: decays stepped
    // across the range, judged by their spectra). The item's SendFindFandDMessage() and
    // SweepOnlyIfFitNotOk() steer them.
    void FindFandD();
    void QuickFindFandD();
    // GUI thread: the user's pick of the sweep peak, or PeakFound false when there is none.
    void OnFinishedGetUserPeakFreq(bool PeakFound, double EstimatedF);
    // The search centre of the current item's resonance, Hz; the default centre (overtone
    // times the fundamental's) when the fits of the other overtones give nothing better.
    double EstimateSearchCenterFreq();

    // Set by the controller to stop a search; polled after every measurement.
    std::atomic<bool> FStopFindFAndD{false};
    // From the start of a search until its "finished" message is posted.
    std::atomic<bool> FFindFAndDRunning{false};

    // Start of both searches: running, kind 1, the quick check of the previous fit; true when
    // the search ends there (the check passed, or the search was stopped).
    bool StartFindFandD();
    // End of both searches: SetSearched for a completed quick search, kind 5, not running.
    void EndFindFandD(bool QuickSearch);
    // Kinds 1 to 4: sent, waiting for the controller, when the item asks for it; otherwise kind
    // 1 is posted and the others are not sent. False when it did not go out.
    bool SendItemMessage(WPARAM WParam);
    bool StoppedOrTerminated() const { return FStopFindFAndD.load() || Terminated(); }

    // Full search. False (nothing set up) without a current container or instrument.
    bool SetupFullSweep();
    void RunSweep();
    // The last decay's half peak-to-peak value over the total signal gain of its settings.
    double MeasuredAmplitude();
    void FindPeakAndFit();
    bool FindSweepPeak(double& F, double& D, double& Amplitude);
    // The sweep's strongest peak: its half-height edges, refined by a resonator-amplitude fit
    // that stays between them. False for a peak that does not stand out of the noise, and for
    // arrays that are too short, of unequal length or not finite.
    static bool AnalysePeak(const TDoubleArray& X, const TDoubleArray& Y, double& F, double& D, double& Amplitude);
    void FineSweepAroundPeak(double& F, double& D, double& Amplitude);
    // The measured fine points into the sweep (ascending frequency), which is stored again.
    void MergeFineSweep(const TDoubleArray& FineFreqs, const TDoubleArray& FineAmps);
    // Coarse and fine points in ascending frequency; at equal frequencies the fine point first.
    static void MergeSweeps(const TDoubleArray& CoarseFreqs, const TDoubleArray& CoarseAmps,
                            const TDoubleArray& FineFreqs, const TDoubleArray& FineAmps, TDoubleArray& Freqs,
                            TDoubleArray& Amps);

    // Sweep geometry by overtone (Hz and point counts).
    static std::int32_t FullSweepPointCount(double Range, double MaxStep, std::int32_t MinCount);
    static double MinimumPeakStep(std::int32_t Overtone);
    static std::int32_t FineSweepPointCount(std::int32_t Overtone);
    static double QuickSweepStep(std::int32_t Overtone);
    // The centre from the fitted frequencies of other overtones (Overtones[0], Freqs[0] the
    // origin), clamped to 5 % around Default. Raises when a fit fails.
    static double EstimateCenterFromFits(std::int32_t Overtone, double Default, const TDoubleArray& Overtones,
                                         const TDoubleArray& Freqs);

    // Quick search.
    bool SetupQuickSweep();
    bool DoQuickFindFFTResFreq();

    // The user's pick: the request (false when the controller is gone for good) and the wait
    // for its answer (false on stop or when nothing was picked in time).
    bool RequestUserPeakFreq();
    bool WaitForUserPeakFreq();

    double FUserPeakFreq = 0;  // Hz; under FUserPeakLock
    bool FUserPeakFreqSelected = false;
    std::shared_ptr<Semaphore> FUserPeakSemaphore;  // under FUserPeakLock; made before each request
    std::mutex FUserPeakLock;

private:
    // Ends a search on every way out, an exception included: the controller always sees kind 5.
    class TSearchEndGuard {
    public:
        TSearchEndGuard(TMeasureCapItemsFifoThread& Thread, bool Quick) : FThread(Thread), FQuick(Quick) {}
        ~TSearchEndGuard();
        TSearchEndGuard(const TSearchEndGuard&) = delete;
        TSearchEndGuard& operator=(const TSearchEndGuard&) = delete;

    private:
        TMeasureCapItemsFifoThread& FThread;
        const bool FQuick;
    };

    // The decay settings of a sweep that leave enough good points after the discarded start.
    void ChooseSweepSampling(TKCommonInstr& Instr, TDecayMeasSettings& Settings);
    // Presets of both sweeps on the item and its resonance.
    void PresetSearch(TKCommonInstr& Instr);
    void FitRoundsAtEstimate();
    bool MeasureAt(double DriveFreq, double MixFreq);
    // ---- end resonance search ----

protected:
    void Execute() override;

private:
    // The working state of one gain adjustment.
    struct TGainAdjustment {
        std::int32_t Kind = 0;  // 0 decay gain, 1 drive gain, 2 both (total gain)
        double LowerBound = 0, UpperBound = 0;
        double LoGain = 0, LoAmp = 0;
        bool LoGainExists = false;
        double HiGain = 0, HiAmp = 0;
        bool HiGainExists = false;
        double Centre = 0, HalfWidth = 0;
        double DecayValueMax = 0;
        double GainChange = -1;
        std::int32_t CurrentDecayMaxInRange = 0;
    };
    void ClassifyDecayAmplitude(TGainAdjustment& A);
    double CurrentGain(const TGainAdjustment& A) const;
    double NewGainValue(TGainAdjustment& A);
    bool RemeasureWithNewGain(TGainAdjustment& A);

    // One item or one idle slice of Execute.
    void IdleWait();
    void MeasureStatusInBackground();
    bool TransactionLockTaken();
    void HandleItem();
    void AddToOutput();

    // DoOneMeasurement's pieces.
    std::int64_t TimeOutOf(TMeasurementCommand Command);
    bool RunAttempt(std::int64_t TimeOutMs);
    // Waits for the open attempt's result on the ready semaphore until DeadlineMs; stale
    // results of earlier attempts are discarded. True when the open attempt answered.
    bool WaitForOpenAttempt(std::int64_t DeadlineMs);
    void TakeJobResult();
    void DropSingleMeasThread();
    void StartDoSingleMeasThread();
    void CreateSingleMeasThread();
    void ShowDecay();

    void SetdbgPos(const char* Pos);
    void SetTerminationString(std::string Value);

    mutable std::mutex FStateLock;  // FdbgPos, FTerminationString, FDoSingleMeasThread
    std::string FdbgPos = "IdleWait";
    std::string FTerminationString;
    Semaphore FResumeAfterErrorSemaphore{0, 1};
    std::atomic<bool> FWaitingForForgivness{false};
    std::atomic<bool> FCheckInstrumentInBackground{false};
    std::shared_ptr<TCaptureItem> FStatusItem;
    std::weak_ptr<TResonance> FSearchedRes;  // the resonance of the search running
    std::shared_ptr<TCapItemFifoList> FOutputList;
    std::shared_ptr<TDoSingleMeasurementThreadEx> FDoSingleMeasThread;
    std::shared_ptr<Semaphore> FSingleMeasReadySemaphoreEx;
    std::shared_ptr<Semaphore> FSingleMeasStartNextSemaphore;
    std::uint64_t FAttemptGeneration = 0;  // of the attempt handed over last
};

class TProcessMeasuredCapItemsFifoThread : public TCustomFifoThread {
public:
    using TCustomFifoThread::TCustomFifoThread;
    ~TProcessMeasuredCapItemsFifoThread() override;

protected:
    void Execute() override;

private:
    void ProcessItem();
};

} // namespace pellion
