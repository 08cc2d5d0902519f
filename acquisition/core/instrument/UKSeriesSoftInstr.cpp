/*
 * Implements a simulated K-Series instrument that answers every device call without hardware.
 * Transfers pass through TransferGate, which fails them after a short wait while
 * SimulateLooseContact is set. Downloads simply copy FBinaryMeasSettings to the last-downloaded
 * image. DevGetDecay converts the current image back to engineering settings and synthesizes a
 * noisy two-mode decay from the liquid model in SimulatedResonanceOf. It then waits out the
 * measurement time. The random engine is shared under FRandomLock, and the liquid under
 * FLiquidLock.
 */
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"

#include "acquisition/core/UGlobals.h"
#include "common/UCmnStatistics.h"
#include "platform/Clock.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pellion {

namespace {

// The time a simulated connect waits before succeeding.
constexpr std::int64_t SimulatedConnectMs = 2000;
constexpr std::int64_t LooseContactWaitMs = 500;
constexpr std::int32_t AbortWaitCount = 20;
// A second, weaker mode is placed this many hertz above the resonance.
constexpr double NeighbourOffsetHz = 300;
// Generated samples are clamped to ±SampleLimit before rounding.
constexpr double SampleLimit = 2048;

} // namespace

void TKSeriesSoftInstr::Initialize() {
    TKSeriesInstr::Initialize();
    FConfigEEPROM.usMinor = 999;
    // Capability 3 with family 5 lets IsCompatibleWithChamber accept models 0, 6, 11, 3 and 5 and
    // the entry model. It also makes CompatibleChamberCount 4.
    SetChamberCapabilityValue(3);
    SetDefaultTempLimits();
}

void TKSeriesSoftInstr::SetRandomSeed(std::uint64_t Seed) {
    std::lock_guard lock(FRandomLock);
    FRandom.seed(Seed);
}

double TKSeriesSoftInstr::Uniform() {
    std::lock_guard lock(FRandomLock);
    return std::uniform_real_distribution<double>(0.0, 1.0)(FRandom);
}

TSimulatedLiquid TKSeriesSoftInstr::Liquid() const {
    std::lock_guard lock(FLiquidLock);
    return FLiquid;
}

void TKSeriesSoftInstr::SetLiquid(const TSimulatedLiquid& Value) {
    std::lock_guard lock(FLiquidLock);
    FLiquid = Value;
}

void TKSeriesSoftInstr::LoadDLL() {
    SetLiquid(TSimulatedLiquid{});
    FDllLoaded = true;
}

void TKSeriesSoftInstr::UnloadDLL() {
    FDllLoaded = false;
    SetConnected(false);
}

std::int32_t TKSeriesSoftInstr::Connect() {
    // A connect thread asked to stop ends the wait and the attempt.
    CurrentClock().sleepFor(SimulatedConnectMs, ConnectStopToken());
    // A stop request during the wait fails the connect without changing the connected state.
    if (ConnectTerminated())
        return 0;
    const bool connected = !SimulateLooseContact.load();
    SetConnected(connected);
    return connected ? 1 : 0;
}

// Reading the flag clears it, so only the first caller after it is set sees true.
bool TKSeriesSoftInstr::GetDeviceWasConnectedCold() {
    const bool cold = FColdStarted;
    FColdStarted = false;
    return cold;
}

void TKSeriesSoftInstr::GetChamberModelAndVersion(std::int32_t& Model, std::int32_t& Version) {
    // The capability and the status record are not consulted. Without a user-defined chamber, the
    // four-sensor model at version 0 is always reported.
    if (UseUserDefinedChamber()) {
        Model = UserDefinedChamberModel();
        Version = -1;
    } else {
        Model = ChamberModelFourSensor;
        Version = 0;
    }
}

// The halt waits before the transaction lock: the GUI thread that presses "Run" may itself be
// waiting for that lock. A halt that ends by a stop leaves the item not executed.
bool TKSeriesSoftInstr::MeasureCaptureItem(TCaptureItemMeasurement& Item) {
    // The halt applies only to real commands, and it is skipped while the loose contact is
    // simulated, because every transfer then fails anyway.
    if (Item.MeasCommand != TMeasurementCommand::mcNone && !SimulateLooseContact.load() &&
        HaltUsbCommunication.load() && !WaitForSimulatedInstrRun(FHaltStop.get_token())) {
        Item.ErrorCode = ItemNotExecuted;
        return false;
    }
    return TKSeriesInstr::MeasureCaptureItem(Item);
}

void TKSeriesSoftInstr::BeforeShutdown() {
    // The stop is requested before the base shutdown, which releases a capture held at the halt
    // gate.
    FHaltStop.request_stop();
    TKSeriesInstr::BeforeShutdown();
}

bool TKSeriesSoftInstr::TransferGate() {
    if (!SimulateLooseContact.load())
        return true;
    // A failed transfer still costs a wait, so callers that retry do not spin.
    CurrentClock().sleepFor(LooseContactWaitMs);
    return false;
}

// ---- simulated device ------------------------------------------------------------------------------

std::int32_t TKSeriesSoftInstr::DevUpdateSettingsAndStatus(bool) {
    TTransactionGuard transaction(*this);
    if (!TransferGate())
        return 0;
    TInstrumentStatus status = InstrStatus();
    {
        std::lock_guard lock(FRandomLock);
        std::uniform_int_distribution<int> bit(0, 1);
        // Each reading wobbles by one count, giving 422 or 423 and 221 or 222.
        status.AD_ReadSetTemp = std::uint16_t(422 + bit(FRandom));
        status.AD_ReadActTemp = std::uint16_t(221 + bit(FRandom));
    }
    SetInstrStatus(status);
    TSettingsGuard guard(*this);
    FLastDownloadedBinaryMeasSettings = FBinaryMeasSettings;
    return 1;
}

std::int32_t TKSeriesSoftInstr::DevDownloadMeasSettings(bool) {
    TTransactionGuard transaction(*this);
    if (!TransferGate())
        return 0;
    TSettingsGuard guard(*this);
    FLastDownloadedBinaryMeasSettings = FBinaryMeasSettings;
    return 1;
}

std::int32_t TKSeriesSoftInstr::DevSelectXtal(bool) {
    TTransactionGuard transaction(*this);
    TSettingsGuard guard(*this);
    FLastDownloadedBinaryMeasSettings = FBinaryMeasSettings;
    return 1;
}

std::int32_t TKSeriesSoftInstr::DevReadStatus(TInstrumentStatus& Status) {
    Status = InstrStatus();
    return 1;
}

TSimulatedResonance TKSeriesSoftInstr::SimulatedResonance(double DriveHz) const {
    return SimulatedResonanceOf(Liquid(), DriveHz);
}

TSimulatedResonance SimulatedResonanceOf(const TSimulatedLiquid& Liquid, double DriveHz) {
    TSimulatedResonance r;
    // The overtone is found only for a fundamental above 1 MHz. Below that it stays 1. The
    // drive-to-fundamental ratio is rounded, then forced odd downward by integer division. With f0
    // = 4.95 MHz, 24.75 MHz gives k = 5 and overtone 5, and 19.8 MHz gives k = 4 and overtone 3. A
    // ratio that rounds to 0 also gives 1.
    if (Liquid.FundFreq > 1000000) {
        const std::int64_t k = Round(DriveHz / Liquid.FundFreq);
        r.Overtone = std::int32_t(2 * ((k - 1) / 2) + 1);
    }
    const double n = r.Overtone, f0 = Liquid.FundFreq, rho = Liquid.LiqDensity, eta = Liquid.LiqViscosity;
    const double pi = std::numbers::pi;
    // Dissipation falls with the square root of the overtone, while the downward frequency shift
    // grows with it. Both grow with the square root of density × viscosity.
    r.Dissipation = std::sqrt(eta * rho * f0 / (pi * n)) / 4386355.378455;
    r.FrequencyShift = -std::sqrt(f0 * pi * n * eta * rho) * f0 / 27560283.665976610471;
    r.Frequency = n * f0 + r.FrequencyShift;
    return r;
}

// The exponentials and cosines do not change between repetitions: computed once per sample,
// only the noise is drawn per repetition.
std::int32_t TKSeriesSoftInstr::GenerateDecay(const TDecayMeasSettings& s, TKRSeriesMeasData& Data) {
    const TSimulatedResonance r = SimulatedResonance(s.XtalDriveFreq);
    // Only DecayType 2 is synthesized. DevGetDecay passes this assertion on to its caller.
    if (s.DecayType != 2)
        throw EAssertionFailed("since DCs is not defined we should not be here. ");
    const double pi = std::numbers::pi;
    const double fd = s.XtalDriveFreq, fm = s.MixFreq, fs = s.DecaySamplingFreq, D = r.Dissipation, F = r.Frequency;
    const std::int32_t N = s.Wavelength;
    // At least one repetition is drawn, so the noise division below never divides by zero.
    const std::int32_t A = std::max(s.DecayAverage, 1);
    // A Lorentzian amplitude of mode f at drive fd, equal to 1 when f equals fd.
    const auto lorentz = [&](double f) { return f * D / std::sqrt(4 * (f - fd) * (f - fd) + (f * D) * (f * D)); };
    const double gain = s.XtalDriveGain * 480 * s.DecayGain;
    const double a1 = lorentz(F) * gain;
    const double a2 = lorentz(F + NeighbourOffsetHz) * gain / 2;
    // The envelope's time constant shrinks as the dissipation or the drive frequency rises.
    const double tau = 1 / (pi * D * fd);
    // Each step of DrivePhase minus MixPhase turns the phase by π/16.
    const double phase = 3 + (double(s.DrivePhase) - double(s.MixPhase)) * pi / 16;
    const double offset = 10.0 * r.Overtone;
    // The curve only grows here. A longer vector keeps its extra samples beyond N.
    if (Data.DecayCurveY.size() < std::size_t(std::max(N, 0)))
        Data.DecayCurveY.resize(std::size_t(N));
    // The lock covers the whole loop, because each draw advances the shared engine.
    std::lock_guard lock(FRandomLock);
    std::normal_distribution<double> gauss;
    for (std::int32_t i = 0; i < N; ++i) {
        const double t = i / fs;
        const double envelope = std::exp(-t / tau);
        const double clean = offset + a1 * envelope * std::cos(2 * pi * (F - fm) * t + phase) +
                             a2 * envelope * std::cos(2 * pi * (F + NeighbourOffsetHz - fm) * t + 0.8);
        double noise = 0;
        for (std::int32_t k = 0; k < A; ++k)
            noise += RandomGauss(FRandom);
        // The noise is the mean of A draws scaled by NoiseAmplitude. Averaging more repetitions
        // therefore lowers the noise, just as the device averages.
        const double y = std::clamp(clean + NoiseAmplitude * noise / A, -SampleLimit, SampleLimit);
        Data.DecayCurveY[std::size_t(i)] = double(Round(y));
    }
    return N;
}

std::int32_t TKSeriesSoftInstr::DevGetDecay(TKRSeriesMeasData& Data) {
    TTransactionGuard transaction(*this);
    if (!TransferGate())
        return 0;
    FAbortMeasurement = false;
    // Fields that the image conversion does not set are carried over from the last measured
    // settings.
    TDecayMeasSettings s = LastMeasSettings();
    GetDecayMeasSettingsFromBinaryMeasSettings(BinaryMeasSettings(), s);
    const std::int32_t n = GenerateDecay(s, Data);
    // The thread sleeps for the time the settings would take, so timing matches a real decay.
    CurrentClock().sleepFor(GetDecayMeasurementTime(s));
    TSettingsGuard guard(*this);
    FLastDownloadedBinaryMeasSettings = FBinaryMeasSettings;
    return n;
}

void TKSeriesSoftInstr::DLL_Position(std::int32_t& TracePos, std::int32_t& DecayPos, std::int32_t& HWLibPos) {
    TracePos = 0;
    DecayPos = 0;
    HWLibPos = 0;
}

std::int32_t TKSeriesSoftInstr::AbortPendingMeasurement() {
    PostInstrMessage(WM_INSTRUMENT_DEBUG, idmAbortRequested, 0);
    std::int32_t result = 1;
    // An idle instrument gives 1. A busy one gives AbortStuckResult, even if it finishes within
    // the wait. If it is still busy after AbortWaitCount polls, it is forced idle.
    if (Busy()) {
        if (!WaitWhileBusy(AbortWaitCount, AbortPollMs))
            ForceNotBusy();
        result = AbortStuckResult;
    }
    PostInstrMessage(WM_INSTRUMENT_DEBUG, result == 1 ? idmAbortDone : idmAbortFailed, 0);
    return result;
}

std::int32_t TKSeriesSoftInstr::GetParametersFromEEPROM(TStringArray& Errors) {
    Errors.clear();
    return 1;
}

bool TKSeriesSoftInstr::CheckConfigAndCalibParams(TInstrumentParConfig&, TInstrumentParCalibrate&, bool& NeedUpdate,
                                                  TStringArray& Errors) {
    NeedUpdate = false;
    Errors.clear();
    return true;
}

// Uniform is in [0, 1), so this gives [35, 36) and the PCB gives [32, 32.5).
double TKSeriesSoftInstr::MeanHTC3000Temperature() { return 35 + Uniform(); }

double TKSeriesSoftInstr::MeanPCBTemperature() { return 32 + 0.5 * Uniform(); }

} // namespace pellion
