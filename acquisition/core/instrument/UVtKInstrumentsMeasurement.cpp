// How the instrument executes one capture item: the dispatch by command, the device
// communication step of every status and decay transaction, the sample arrays of a decay, the
// rounding of settings to the hardware, the duration of a measurement, the gain split and the
// diagnostic trace of a failed item.

#include "acquisition/core/instrument/UVtKInstruments.h"

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "platform/Clock.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>

namespace pellion {

namespace {

// Command codes understood by DoInstrComm; any other value throws there.
constexpr std::int32_t CommandStatus = 2;
constexpr std::int32_t CommandStatusAndSpi = 3;
constexpr std::int32_t CommandDecay = 4;

// Cap on Wavelength × DecayAverage for a raw transfer, checked in PrepareMeasData.
constexpr std::int32_t MaxRawSamples = 4096;

// The sampling clock cannot run faster than a twelfth of the synthesiser's reference.
constexpr double SamplingClockDivider = 12;
constexpr double OverheadMsPerDecay = 2;

// How long the error trace tries for the transaction lock before tracing without it.
constexpr std::int64_t TraceTransactionWaitMs = 10000;
constexpr std::int64_t TraceTransactionPollMs = 50;

} // namespace

// ---- dispatch -------------------------------------------------------------------------------------

bool TKCommonInstr::MeasureCaptureItem(TCaptureItemMeasurement& Item) {
    // The whole item runs inside one transaction guard that carries its TransactionNumber.
    TTransactionGuard transaction(*this, Item.TransactionNumber);
    // This initial code is what the decay branch hands to DoDecayMeasurement through
    // Item.ErrorCode; every other branch overwrites it.
    Item.ErrorCode = DllLoaded() ? ItemNotExecuted : ResultDllNotLoaded;
    switch (Item.MeasCommand) {
    case TMeasurementCommand::mcSetDecayMeasSettings:
        Item.ErrorCode = DoDownloadDecayMeasSettings(Item.TransactionNumber, Item.DecayMeasSettings);
        break;
    case TMeasurementCommand::mcUpdateMeasSettings:
        Item.ErrorCode = DoUpdateInstrStatus();
        break;
    case TMeasurementCommand::mcUpdateMeasSettingsAndSpiStatus:
        Item.ErrorCode = DoUpdateInstrStatusAndSpiStatus();
        break;
    case TMeasurementCommand::mcGetTemperaturesAndDecayCurve:
        DoDecayMeasurement(Item);
        break;
    case TMeasurementCommand::mcNone:
        Item.ErrorCode = ResultSuccess;
        break;
    default:
        Item.ErrorCode = ResultNotImplemented;
        break;
    }
    return Item.ErrorCode == ResultSuccess;
}

void TKCommonInstr::DoDecayMeasurement(TCaptureItemMeasurement& Item) {
    DoDecayMeasurement(Item.ErrorCode, Item.TransactionNumber, Item.MeasData, Item.DecayMeasSettings);
}

// ---- device communication -------------------------------------------------------------------------

std::int32_t TKCommonInstr::DoInstrComm(std::int32_t Command, TKRSeriesMeasData& Data) {
    std::int32_t result = 0;
    switch (Command) {
    case CommandStatus:
        result = DevUpdateSettingsAndStatus(false);
        break;
    case CommandStatusAndSpi:
        result = DevUpdateSettingsAndStatus(true);
        break;
    case CommandDecay:
        result = DevGetDecay(Data);
        break;
    default:
        throw EInstrumentError("Unimplemented Dll_IO command : " + IntToStr(Command));
    }
    // A missing or lost device clears the connected flag; every other result, failures included,
    // sets it.
    if (result == ResultNoDevice || result == ResultDeviceLost) {
        FConnected = false;
        return result;
    }
    FConnected = true;
    // Zero and negative results are failures and skip the status read.
    if (result <= 0)
        return result;
    TInstrumentStatus status;
    const std::int32_t statusResult = Command == CommandDecay ? DevGetLastStatus(status) : DevReadStatus(status);
    if (statusResult <= 0)
        return result;  // the model's status and the item's temperatures stay as they were
    // A successful status read updates the model's status and the item's temperatures together.
    SetInstrStatus(status);
    Data.SetTemp = status.AD_ReadSetTemp;
    Data.ActTemp = status.AD_ReadActTemp;
    Data.HtcBlockTempADC = status.AD_HtcBlockTemp;
    Data.HtcPcbTempADC = status.AD_HtcPcbTemp;
    Data.OverHeated = status.Overheated != 0;
    Data.HeaterTempADC = status.AD_HeaterTemp;
    Data.SampleTrayTempADC = status.AD_SampleTrayTemp;
    Data.MainAmbTempADC = status.AD_MainAmbTemp;
    Data.GeneralStatus = status.GeneralStatus;
    return result;
}

std::int32_t TKCommonInstr::DoUpdateInstrStatus() {
    // The data record is thrown away; only the connected flag and the model's status keep what the
    // call learned.
    TKRSeriesMeasData scratch;
    return DoInstrComm(CommandStatus, scratch);
}

std::int32_t TKCommonInstr::DoUpdateInstrStatusAndSpiStatus() {
    TKRSeriesMeasData scratch;
    return DoInstrComm(CommandStatusAndSpi, scratch);
}

std::int32_t TKCommonInstr::UpdateInstrStatus(std::uint32_t& TransactionNumber) {
    // These public forms take the transaction lock; the Do forms are called by code already
    // holding it, such as MeasureCaptureItem and ConnectUnderTransaction.
    TTransactionGuard transaction(*this, TransactionNumber);
    return DoUpdateInstrStatus();
}

std::int32_t TKCommonInstr::UpdateInstrStatusAndSpiStatus(std::uint32_t& TransactionNumber) {
    TTransactionGuard transaction(*this, TransactionNumber);
    return DoUpdateInstrStatusAndSpiStatus();
}

// ---- decay settings and data ----------------------------------------------------------------------

void TKCommonInstr::PrepareMeasData(TKRSeriesMeasData& Data, TDecayMeasSettings& Settings, bool CheckAndAdjustAlso) {
    // Adjusting comes first because the sample count and time axis below depend on the snapped
    // Wavelength, DecayAverage and DecaySamplingFreq.
    if (CheckAndAdjustAlso)
        AdjustDecayMeasSettingsToHardware(Settings);
    std::int32_t samples = 0;
    if (Settings.DecayType == DecayTypeRaw) {
        // A raw transfer holds every decay of the average: Wavelength 512 with DecayAverage 8
        // gives 4096 samples, exactly the cap.
        samples = Settings.Wavelength * Settings.DecayAverage;
        Assert(samples <= MaxRawSamples, "Maximum sample length is exceeded in dtRaw format (UVtKInstruments)");
    } else if (Settings.DecayType == DecayTypeAveraged) {
        samples = Settings.Wavelength;
    } else {
        throw ESettingsError("Unknown DecayType");
    }
    samples = std::max(samples, 0);
    Data.DecayCurveY.assign(std::size_t(samples), 0);
    Data.DecayCurveX.assign(std::size_t(samples), 0);
    // A raw transfer holds the decays one after another; only the first decay's times are filled.
    const std::int32_t timed = std::min(Settings.Wavelength, samples);
    for (std::int32_t i = 0; i < timed; ++i)
        Data.DecayCurveX[std::size_t(i)] = i / Settings.DecaySamplingFreq;
    // The cap keeps at least 10 points from the first good one on: Wavelength 256 at 1 MHz with 20
    // µs discarded starts at 20, but a 300 µs discard is cut to 246.
    Data.FirstGoodDecayPoint = std::min(FirstGoodDecayIndex(Settings.DecaySamplingFreq), Settings.Wavelength - 10);
    // The last good point is the end of the first decay, in raw format too.
    Data.LastGoodDecayPoint = Settings.Wavelength - 1;
}

void TKCommonInstr::AdjustDecayMeasSettingsToHardware(TDecayMeasSettings& Settings) {
    SnapToNearestInt(Settings.DecayAverage, DecayAverages());
    SnapToNearestInt(Settings.Wavelength, DecayLengths());
    const TDoubleArray& frequencies = DecaySamplingFreqs();
    double snapped = Settings.DecaySamplingFreq;
    std::int32_t i = SnapToNearestValue(snapped, frequencies);
    // A long discard time at a high rate leaves too few good points: step down the table.
    while (Settings.Wavelength - FirstGoodDecayIndex(frequencies[std::size_t(i)]) < MinGoodPointsCount() && i > 0)
        --i;
    Settings.DecaySamplingFreq = frequencies[std::size_t(i)];
    Settings.DecayGain = ActualDecayGain(Settings.DecayGain);
    Settings.XtalDriveGain = ActualXtalDriveGain(Settings.XtalDriveGain);
    Settings.XtalDriveFreq = ActualDDSFrequency(Settings.XtalDriveFreq);
    Settings.MixFreq = ActualDDSFrequency(Settings.MixFreq);
    // Capping at the reference / 12 keeps the ratio at least 1, and converting the ratio back
    // gives the exact rate: a 700 kHz table value with a 180 MHz clock becomes ratio 21, about
    // 714286 Hz.
    const double fastest = InstrSettings().DDSRefClock / SamplingClockDivider;
    Settings.DecaySamplingFreq =
        SamplingRatioToSamplingFreq(SamplingFreqToSamplingRatio(std::min(Settings.DecaySamplingFreq, fastest)));
}

std::int32_t TKCommonInstr::GetDecayMeasurementTime(const TDecayMeasSettings& Settings) {
    // Sample time plus drive and post-decay times, all in seconds, become milliseconds plus the
    // per-decay overhead: 1024 samples at 1 MHz, 1 ms drive and 0.5 ms delay give 4.524 ms, and 10
    // averages round to 45 ms.
    const double perDecayMs =
        (Settings.Wavelength / Settings.DecaySamplingFreq + Settings.XtalDriveTime + Settings.AfterDecayDelay) * 1000 +
        OverheadMsPerDecay;
    return Round32(perDecayMs * Settings.DecayAverage);
}

void TKCommonInstr::CalcOptimalDecayAndDriveGains(double& DecayGain, double& DriveGain, double TotalGain) {
    // Between the limits the decay amplifier stays at FOptimalDecayGain and the drive makes up the
    // rest; outside them the drive sits at its limit and the decay gain takes the remainder.
    const double optimal = FOptimalDecayGain;
    const double driveMin = DriveGainMin();
    const double driveMax = DriveGainMax();
    // With optimal 10 and drive range 1 to 50: a total of 5 gives drive 1 and decay 5, 200 gives
    // drive 20 and decay 10, and 1000 gives drive 50 and decay 20 limited to DecayGainMax.
    if (TotalGain < optimal * driveMin) {
        DriveGain = driveMin;
        DecayGain = ActualDecayGain(TotalGain / driveMin);
    } else if (TotalGain >= optimal * driveMax) {
        DriveGain = driveMax;
        DecayGain = ActualDecayGain(std::min(TotalGain / driveMax, DecayGainMax()));
    } else {
        // Only the drive gain is snapped here, so the product can differ slightly from TotalGain.
        DriveGain = ActualXtalDriveGain(TotalGain / optimal);
        DecayGain = optimal;
    }
}

// ---- error trace ----------------------------------------------------------------------------------

void TKCommonInstr::DLL_Position(std::int32_t& TracePos, std::int32_t& DecayPos, std::int32_t& HWLibPos) {
    std::uint32_t decayTrace = 0;
    TracePos = LinkOps().GetTraceValues(decayTrace, HWLibPos);
    DecayPos = std::int32_t(decayTrace);
}

// A stuck transaction must not hang the thread that reports it: the trace waits a bounded time
// for the transaction lock and is taken without it when the lock stays held.
bool TKCommonInstr::TryAcquireTransactionLock(std::int64_t WaitMs) {
    // The lock-order entry is recorded before trying and undone below on timeout, so the record
    // matches whether the lock is held.
    if constexpr (InstrLockOrderChecked)
        TInstrLockOrder::Entering(this, TInstrLockLevel::Transaction);
    const std::int64_t start = CurrentClock().now();
    for (;;) {
        // The first attempt happens even when WaitMs is 0; the elapsed time is checked only after
        // a failed attempt.
        if (FInstrTransactionLock.TryAcquire())
            return true;
        if (CurrentClock().now() - start >= WaitMs)
            break;
        CurrentClock().sleepFor(TraceTransactionPollMs);
    }
    if constexpr (InstrLockOrderChecked)
        TInstrLockOrder::Left(this, TInstrLockLevel::Transaction);
    return false;
}

void TKCommonInstr::SetErrorPositionTrace(TCaptureItemMeasurement& Item) {
    try {
        const bool holdsTransaction = TryAcquireTransactionLock(TraceTransactionWaitMs);
        if (!holdsTransaction)
            VtKInstrLog().Error("SetErrorPositionTrace: transaction lock still held, tracing without it");
        // Releases the lock only when it was acquired, also when the copying below throws;
        // declared before the settings guard, it runs after that guard is gone.
        struct TRelease {
            TKCommonInstr& Instr;
            bool Held;
            ~TRelease() {
                if (Held)
                    Instr.ReleaseTransactionLock();
            }
        } release{*this, holdsTransaction};
        TSettingsGuard settings(*this);
        DLL_Position(Item.ErrorDLLTracePosition, Item.ErrorDLLDecayPosition, Item.ErrorHwLibPosition);
        // The history is a ring of FLastInstrPosSize slots read backwards from
        // FLastInstrPosCounter with wrap-around: size 4 and counter 1 take slots 1, 0, 3, 2; a
        // size of 0 leaves both arrays empty.
        const std::size_t size = std::size_t(FLastInstrPosSize);
        const std::int64_t now = FAcqTimer.ElapsedMilliseconds();
        Item.InstrPositions.assign(size, 0);
        Item.InstrPosTickCounts.assign(size, 0);
        std::size_t index = std::size_t(FLastInstrPosCounter);
        for (std::size_t i = 0; i < size; ++i) {
            Item.InstrPositions[i] = FLastInstrPositions[index];
            // Each stored tick count becomes its age relative to the timer's current reading.
            Item.InstrPosTickCounts[i] = now - FLastInstrTickCounts[index];
            index = index == 0 ? size - 1 : index - 1;
        }
    } catch (const std::exception& E) {
        VtKInstrLog().Exception(E, "SetErrorPositionTrace");
    }
}

} // namespace pellion
