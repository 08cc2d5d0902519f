#pragma once
// The vocabulary shared by the link library binding, the instrument classes and the windows
// that show instrument data: measurement settings, measured decays, the packed records of
// InstrWireRecords.h, the result-code texts, the service-date form, the configuration upgrade,
// the plausibility tests and the parameter-record file.
// Thread-safe: the name tables are built once on first use and only read afterwards.

#include "instrument_link/InstrWireRecords.h"
#include "rtl/DelphiRtl.h"
#include "rtl/UCmnTypes.h"

#include <array>
#include <cstdint>
#include <string>

namespace pellion {

class ESettingsError : public Exception {
public:
    using Exception::Exception;
};

// Raised by the instrument classes, for instance when the link library cannot be bound.
class EInstrumentError : public Exception {
public:
    using Exception::Exception;
};

// ---------------------------------------------------------------------------------------------
// Small types.

using TInclSensors = std::array<bool, 8>;  // one per sensor crystal

enum class TAmplificationDAC { adDecay, adDrive };

enum class TMeasurementCommand : std::int32_t {
    mcSetDecayMeasSettings = 0,
    mcGetMeasSettings = 1,
    mcUpdateMeasSettings = 2,
    mcUpdateMeasSettingsAndSpiStatus = 3,
    mcGetTemperaturesAndDecayCurve = 4,
    mcFindFandD = 5,
    mcNone = 6,
    mcDebug = 7,
    mcQuickFindFandD = 8,
};

// ---------------------------------------------------------------------------------------------
// In-memory records.

// Settings of one decay measurement in engineering units. DecayType: 0 summed, 1 raw
// (all N decays in one transfer), 2 averaged.
struct TDecayMeasSettings {
    std::int32_t XtalIndex = 0;
    std::int32_t DecayAverage = 0;
    std::int32_t PointAverage = 0;
    std::int32_t DecayType = 0;
    std::int32_t Wavelength = 0;
    double DecaySamplingFreq = 0;
    double DecayGain = 0;
    double XtalDriveGain = 0;
    double XtalDriveFreq = 0;
    double XtalSweepFreqStep = 0;
    double XtalDriveTime = 0;
    double AfterDecayDelay = 0;
    double MixFreq = 0;
    std::uint8_t MixPhase = 0;
    std::uint8_t DrivePhase = 0;
};

// Fixed properties of the main board.
struct TMainPcbLimitsAndValues {
    double DDSRefClock = 0;
    double DDSFreqMax = 0;
    double DDSFreqMin = 0;
    double ADCClock = 0;
    double DecayDiscardTime = 0;
    double DriveGainMax = 0;
    double DriveGainMin = 0;
    double DecayGainMax = 0;
    double DecayGainMin = 0;
    double MixFreqOffsetMax = 0;
    double MixFreqOffsetMin = 0;
    double MaxAmpFreqOffset = 0;
    std::uint16_t DecayDacMax = 0;
    std::uint16_t DriveDacMax = 0;
    std::int32_t DecayValueMax = 0;
    double SetTempMax = 0;
    double SetTempMin = 0;
    double ExtraActTempAllowance = 0;
};

// One measured decay with its temperatures.
struct TKRSeriesMeasData {
    TDateTime AcqTime = 0;
    double SetTemp = 0;
    double ActTemp = 0;
    TDoubleArray DecayCurveY;
    TDoubleArray DecayCurveX;
    std::int32_t FirstGoodDecayPoint = 0;
    std::int32_t LastGoodDecayPoint = 0;
    double MinDecayY = 0;
    double MaxDecayY = 0;
    bool Overflow = false;
    std::int32_t MinDecayIndex = 0;
    std::int32_t MaxDecayIndex = 0;
    std::int32_t HtcBlockTempADC = 0;
    std::int32_t HtcPcbTempADC = 0;
    bool OverHeated = false;
    std::int32_t MainboardTempADC = 0;
    std::int32_t HeaterTempADC = 0;
    std::int32_t SampleTrayTempADC = 0;
    std::int32_t MainAmbTempADC = 0;
    std::int32_t GeneralStatus = 0;
};

// One resonance found by a search.
struct TFoundResonance {
    std::int32_t Xtal = 0;
    std::int32_t Res = 0;
    std::string Caption;
    double DriveGain = 0;
    double DecayGain = 0;
    double DriveFreq = 0;
    double MixFreq = 0;
    double DriveTime = 0;
    std::int32_t AveCount = 0;
    std::int32_t DecayType = 0;
    double AfterDecayDelay = 0;
    double SamplingFreq = 0;
    std::int32_t Wavelength = 0;
};

// ---------------------------------------------------------------------------------------------
// Name tables.

// "KSUSB-0" to "KSUSB-11", in the order the connect operation tries them.
const TStringArray& UsbDeviceNames();

// The link library's file names, 1-based index as two hex digits; the binding tries the
// second first.
const TStringArray& LinkLibraryFileNames();

// Texts of the result codes -100..1; a code without a text of its own reads "Error <code>".
class TDeviceErrorTexts {
public:
    static constexpr std::int32_t Low = -100;
    static constexpr std::int32_t High = 1;

    TDeviceErrorTexts();
    const std::string& operator[](std::int32_t Code) const;  // ERangeError outside Low..High

private:
    std::array<std::string, High - Low + 1> FTexts;
};

const TDeviceErrorTexts& DeviceErrorTexts();

// The table's text for -100..1, otherwise "Error code : <code>".
std::string DeviceErrorText(std::int32_t Code);

// ---------------------------------------------------------------------------------------------
// Service date: a 16-bit count of days since 2014-01-01, shown as "yyyy-mm-dd" whatever the
// user's locale.

TFormatSettings ServiceDateFormat();
std::string ServiceDateToStr(std::uint16_t Days);
// EConvertError for a text that is no date, ERangeError for a date outside the 16-bit range.
std::uint16_t StrToServiceDate(const std::string& Text);

// ---------------------------------------------------------------------------------------------
// Configuration upgrade and plausibility.

// Brings a minor-1 or minor-2 configuration of major version 0 to minor 3 in place; Notes tells
// what to check. Any other record is left as it is (false).
bool UpgradeInstrumentParConfig(TInstrumentParConfig& Config, std::string& Notes);

bool InstrumentParConfigIsPlausible(const TInstrumentParConfig& Config);
bool InstrumentParCalibrateIsPlausible(const TInstrumentParCalibrate& Calibrate);

// ---------------------------------------------------------------------------------------------
// Parameter-record file: the program file header, block 2200 version 0, then each record as a
// 32-bit length and its bytes (configuration, calibration, statistics, private, boot statistics).

// Replaces an existing file only once the new one is written whole.
void WriteEepromParameterFile(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib,
                              const TInstrumentParStatistic& Stat, const std::string& FileName,
                              const TInstrumentParBootstat& Boot, const TInstrumentParPrivate& Priv);
// Returns 1. A shorter stored record is laid over the start of the caller's record; a length
// that does not fit its record raises EFileParserException. On any error the caller's records
// are left unchanged.
std::int32_t ReadEepromParameterFile(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                                     TInstrumentParStatistic& Stat, const std::string& FileName,
                                     TInstrumentParBootstat& Boot, TInstrumentParPrivate& Priv);

} // namespace pellion
