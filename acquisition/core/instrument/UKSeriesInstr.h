#pragma once
// The real K-Series instrument: the device operations over the link library, the conversions
// between engineering units and the settings image, which chamber is attached and which chamber
// models the instrument can drive, and its firmware and boot image files.
// Thread-safe: device operations run under the transaction lock, image copies under the
// settings lock, chamber queries under the read side of the status lock.

#include "acquisition/core/instrument/UVtKInstruments.h"

#include <cstdint>
#include <string>

namespace pellion {

// Chamber model codes answered by GetChamberModelAndVersion.
constexpr std::int32_t ChamberModelOneSensor = 0;
constexpr std::int32_t ChamberModelFourSensor = 3;
constexpr std::int32_t ChamberModelEntry = 100;

// DoDecayMeasurement's codes besides the device's own.
constexpr std::int32_t DecayNotEvaluated = -53;
constexpr std::int32_t DecayWrongSampleCount = -8;
// AdvKSeriesSpeedDecayMeasurement's result when a decay failed.
constexpr std::uint32_t SpeedTestFailed = 999999999;

class TKSeriesInstr : public TKCommonInstr {
public:
    using TKCommonInstr::TKCommonInstr;
    std::string ClassName() const override { return "TKSeriesInstr"; }

    std::uint16_t ChamberCapability() const { return FChamberCapability.load(); }
    void SetChamberCapabilityValue(std::uint16_t Value) { FChamberCapability = Value; }
    std::int32_t CompatibleChamberCount() const;  // EInstrumentError for an unknown capability
    bool IsKz() const { return ChamberCapability() == 1; }
    double MeasSetDacOffset();
    void SetMeasSetDacOffset(double Value);

    std::int32_t GetInstrumentFamily() override { return 4; }
    std::string GetDefaultBootFile() override { return "K-SeriesBoot.iic"; }
    std::string GetDefaultFirmwareFile() override { return "K-SeriesDevice.hex"; }
    void SetXtalIndexInSettings(std::int32_t Number, TBinaryMeasSettings& Settings) override;
    std::int32_t GetXtalIndexFromSettings(const TBinaryMeasSettings& Settings) override;
    void SetEepromRecordVersions() override;
    std::int32_t GetChamberCapability() override { return ChamberCapability(); }
    void GetChamberModelAndVersion(std::int32_t& Model, std::int32_t& Version) override;
    bool IsCompatibleWithChamber(std::int32_t ChamberModel);

    std::int32_t DevUpdateSettingsAndStatus(bool WithSpi) override;
    std::int32_t DevGetDecay(TKRSeriesMeasData& Data) override;
    std::int32_t DevDownloadMeasSettings(bool Force) override;
    std::int32_t DevSelectXtal(bool Force) override;
    std::int32_t DevReadStatus(TInstrumentStatus& Status) override;
    std::int32_t DevGetLastStatus(TInstrumentStatus& Status) override;

    // ERangeError for a length, time or crystal number beyond its field.
    void ApplyDecayMeasSettingsToBinaryMeasSettings(const TDecayMeasSettings& Settings,
                                                    TBinaryMeasSettings& Image) override;
    void GetDecayMeasSettingsFromBinaryMeasSettings(const TBinaryMeasSettings& Image,
                                                    TDecayMeasSettings& Settings) override;
    void UpdateMainBinaryMeasSettingsWithDecayMeasSettings(TDecayMeasSettings& Settings);
    bool WithinFreqLimits(double Hz) override { return Hz >= 2000000 && Hz <= 72000000; }
    // The configuration's unit serial number, trimmed, as UTF-8.
    std::string InstrumentSerialNumber() override;
    bool ForceKtChmbSettings();

    std::int32_t DoDownloadDecayMeasSettings(std::uint32_t& TransactionNumber,
                                             const TDecayMeasSettings& Settings) override;
    using TKCommonInstr::DoDecayMeasurement;
    void DoDecayMeasurement(std::int32_t& ErrorCode, std::uint32_t& TransactionNumber, TKRSeriesMeasData& Data,
                            const TDecayMeasSettings& Settings) override;

    std::int32_t GetParametersFromEEPROM(TStringArray& Errors) override;
    bool SetCalibParamsToEEPROM(TStringArray& Errors, bool IncludeConfigParamsToo) override;
    // ChamberCapability from the outcome of a parameter read.
    void SetChamberCapability(std::int32_t Result);

    bool TemperatureSensorsOutOfBound(std::string& ErrorStr) override;
    std::int32_t AdvSetSetTempDAC(std::uint16_t Word);

    // Boot image files; an empty name means DefaultBootFile beside the program.
    TBootFileVersion GetBootFileVersion(const std::string& FileName) override;
    bool DownloadBootFileToEeprom(const std::string& FileName) override;
    // Service speed test: milliseconds for Count decays, SpeedTestFailed when one failed;
    // ERangeError when the settings download failed with a negative code.
    std::uint32_t AdvKSeriesSpeedDecayMeasurement(std::int32_t Count, const TKRSeriesMeasData& Data);

private:
    std::string BootFileOrDefault(const std::string& FileName);
    std::atomic<std::uint16_t> FChamberCapability{0};
};

} // namespace pellion
