#pragma once
// The simulated K-Series instrument: every device operation answered by a model of a
// four-sensor instrument measuring a crystal in water, so the whole program runs without an
// instrument or the link library. Two debug switches reach into it: SimulateLooseContact makes
// every transfer fail as with a loose cable, HaltUsbCommunication holds every capture command
// until the "Run" button releases SimulatedInstrRunSemaphore (or a stop lets it go).
// Thread-safe as the real instrument; the noise engine is used under the transaction lock.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>

namespace pellion {

// The crystal and the liquid on it, as the simulation takes them for one decay.
struct TSimulatedLiquid {
    double FundFreq = 4950000;  // Hz
    double LiqDensity = 1000;   // kg/m3
    double LiqViscosity = 0.001;  // Pa s
};

// The crystal and liquid of the simulation.
struct TSimulatedResonance {
    std::int32_t Overtone = 1;
    double Dissipation = 0;
    double FrequencyShift = 0;  // Hz, from the liquid loading
    double Frequency = 0;       // Hz, of the loaded overtone
};

// The overtone a drive frequency excites and its resonance under the liquid's load (what a
// test checks a measured F and D against).
TSimulatedResonance SimulatedResonanceOf(const TSimulatedLiquid& Liquid, double DriveHz);

class TKSeriesSoftInstr : public TKSeriesInstr {
public:
    using TKSeriesInstr::TKSeriesInstr;
    std::string ClassName() const override { return "TKSeriesSoftInstr"; }

    void Initialize() override;

    // Written by the settings side while the measuring thread reads: each decay takes one
    // consistent copy.
    TSimulatedLiquid Liquid() const;
    void SetLiquid(const TSimulatedLiquid& Value);
    // Standard deviation of one repetition's noise, in samples (0 gives the clean decay).
    double NoiseAmplitude = 5;

    // Makes the noise reproducible.
    void SetRandomSeed(std::uint64_t Seed);
    // The overtone a drive frequency excites and its resonance under the liquid load.
    TSimulatedResonance SimulatedResonance(double DriveHz) const;
    // Fills Data.DecayCurveY with the decay the settings give; the number of samples. No wait.
    std::int32_t GenerateDecay(const TDecayMeasSettings& Settings, TKRSeriesMeasData& Data);

    using TKSeriesInstr::Connect;
    std::int32_t Connect() override;
    std::int32_t GetInstrumentFamily() override { return 5; }
    bool GetDeviceWasConnectedCold() override;
    void GetChamberModelAndVersion(std::int32_t& Model, std::int32_t& Version) override;
    bool MeasureCaptureItem(TCaptureItemMeasurement& Item) override;
    std::int32_t DevUpdateSettingsAndStatus(bool WithSpi) override;
    std::int32_t DevGetDecay(TKRSeriesMeasData& Data) override;
    std::int32_t DevDownloadMeasSettings(bool Force) override;
    std::int32_t DevSelectXtal(bool Force) override;
    std::int32_t DevReadStatus(TInstrumentStatus& Status) override;
    void DLL_Position(std::int32_t& TracePos, std::int32_t& DecayPos, std::int32_t& HWLibPos) override;
    std::string InstrumentSerialNumber() override { return "Soft instrument"; }
    std::int32_t AbortPendingMeasurement() override;
    bool EepromParamsDuplicated(const TInstrumentParConfig&) override { return true; }
    bool DuplicateEepromParams() override { return true; }
    bool GetNCheckParamsFromDataEeprom(TStringArray&) override { return true; }
    void SetEepromParameters() override {}
    std::int32_t GetParametersFromEEPROM(TStringArray& Errors) override;
    bool SetCalibParamsToEEPROM(TStringArray&, bool) override { return false; }
    bool CheckConfigAndCalibParams(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib, bool& NeedUpdate,
                                   TStringArray& Errors) override;
    TBootFileVersion GetEepromBootVersion() override { return SimulatedBootVersion(); }
    TBootFileVersion GetBootFileVersion(const std::string&) override { return SimulatedBootVersion(); }
    bool DownloadBootFileToEeprom(const std::string&) override { return false; }
    bool LimitedPortSpeed() override { return false; }
    void LoadDLL() override;
    void UnloadDLL() override;
    double MeanHTC3000Temperature() override;
    double MeanPCBTemperature();

protected:
    // Lets a transfer held at the halt gate go before the instrument shuts down.
    void BeforeShutdown() override;

private:
    static TBootFileVersion SimulatedBootVersion() { return {true, 6, 0}; }
    // False (after the loose cable's wait) when the transfer fails.
    bool TransferGate();
    double Uniform();

    bool FColdStarted = false;
    std::atomic<bool> FAbortMeasurement{false};
    std::mt19937_64 FRandom{std::random_device{}()};
    std::mutex FRandomLock;
    mutable std::mutex FLiquidLock;
    TSimulatedLiquid FLiquid;
    std::stop_source FHaltStop;
};

} // namespace pellion
