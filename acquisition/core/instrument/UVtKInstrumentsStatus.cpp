// The instrument's status blocks and temperatures: keeping the last block, the running averages
// of the chamber and cooling-block temperatures, the range check of temperature control, the
// temperature controller's current limit and overheat threshold, the set-temperature word, and
// the settings image that comes back with a status exchange.

#include "acquisition/core/instrument/UVtKInstruments.h"

#include "acquisition/core/instrument/UTemperaturePCBVoltageToTemp.h"
#include "acquisition/core/instrument/UThermistorFunctions.h"
#include "common/UCmnPolyFit.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellion {

namespace {

// The chamber thermistor when no chamber model supplies its own conversion.
constexpr std::uint8_t DefaultThermistorType = 3;
constexpr double DefaultThermistorBeta = 3450;

constexpr double MonitorWordMax = 4095;
constexpr double ThermistorSolveMaxOhm = 1000000;
constexpr double SetWordSolveMax = 4097;
// Half a step of the 12-bit monitor converter over its 2.5 V range, as the dither of the set word.
constexpr double SetTempNoiseSpan = 0.001220703125;

// The temperature controller's converters: 12 bits over 2.5 V; the block sensor gives 10 mV/degree.
constexpr double HtcAdcSteps = 4096;
constexpr double HtcAdcVolts = 2.5;
constexpr double HtcBlockSensorVoltsPerDegree = 0.01;

constexpr double PotentiometerOhm = 50000;
constexpr double PotentiometerSteps = 255;
constexpr double PotentiometerStepOhm = PotentiometerOhm / PotentiometerSteps;

// What the controller may draw and where it reports overheating, by supply and block temperature.
struct THtcAllowance {
    double Current;
    double Threshold;
};

constexpr double HtcFullSupplyVolts = 11.1;
constexpr double HtcHysteresis = 0.5;

THtcAllowance HtcAllowance(double SupplyVolts, double BlockCelsius) {
    if (SupplyVolts >= HtcFullSupplyVolts)
        return BlockCelsius < 43 ? THtcAllowance{3.0, 44} : THtcAllowance{0.6, 53};
    return BlockCelsius < 49 ? THtcAllowance{3.0, 50} : THtcAllowance{0.6, 57};
}

double Clamp(double Value, double Low, double High) { return std::min(std::max(Value, Low), High); }

// The resistance for which r0 + r1 R + r2 R^2 is the monitor word; the solver raises
// EAssertionFailed when no resistance is.
double MonitorWordToOhm(const std::array<double, 3>& r, double Value) {
    return r[2] != 0 ? SolveQuadraticInRange(r[0], r[1], r[2], Value, 0, ThermistorSolveMaxOhm)
                     : (Value - r[0]) / r[1];
}

} // namespace

// ---- the status block -------------------------------------------------------------------------

// A monitor word that no resistance of the calibrated chain gives comes from a garbled reply or
// a broken sensor, and must not end the measurement: the reading is logged and kept as NaN,
// which the range check of temperature control takes as out of range.
void TKCommonInstr::SetInstrStatus(const TInstrumentStatus& Status) {
    TStatusWriteGuard guard(*this);
    FInstrStatus = Status;
    FHtcOverheated = Status.Overheated != 0;
    std::array<double, 3> r{};
    {
        TSettingsGuard settings(*this);
        r = FRToMonitorTactWCoeff;
    }
    const auto toCelsius = [&](std::uint16_t Word, const char* Sensor) {
        double ohm = 0;
        try {
            ohm = MonitorWordToOhm(r, Word);
        } catch (const EAssertionFailed& E) {
            VtKInstrLog().Error("{} temperature sensor out of range: word {} ({})", Sensor, Word, E.Message());
            return std::numeric_limits<double>::quiet_NaN();
        }
        return ThermistorResistanceToCelsius(ohm);
    };
    // Both monitor words go through the actual-temperature chain: they share one converter.
    FActTemps->Add(toCelsius(Status.AD_ReadActTemp, "Actual"));
    FSetTemps->Add(toCelsius(Status.AD_ReadSetTemp, "Set"));
    if (Status.HardwareVersion > 2)
        FHtcBlockTemps->Add(HTC3000Temperature());
    CheckTempControlLimits();
    if (Status.HardwareVersion > 2 && GetTemperatureControlOn())
        AdjustHtcLimits();
}

void TKCommonInstr::CheckTempControlLimits() {
    if (!TemperatureControlOn() || !TempCntrlrTempsOutsideRange())
        return;
    {
        TSettingsGuard settings(*this);
        FBinaryMeasSettings.TemperatureControlOn = false;  // reaches the instrument with the next download
    }
    PostInstrMessage(WM_TEMPERATURE_EVENT, tmeTempControlSwitchedOff, 0);
}

bool TKCommonInstr::TempCntrlrTempsOutsideRange() {
    if (!FSetTemps->HasValue())
        return false;
    const double average = FActTemps->CurrentAverage();
    const TMainPcbLimitsAndValues limits = InstrSettings();
    return std::isnan(average) || average > limits.SetTempMax + limits.ExtraActTempAllowance ||
           average < limits.SetTempMin - limits.ExtraActTempAllowance;
}

// The controller's limits are compared as the potentiometer bytes the instrument receives: the
// byte of an allowed current converts back to a slightly different current, so comparing amps
// would take the top setting for "below" forever and skip the warning when it falls.
void TKCommonInstr::AdjustHtcLimits() {
    if (!FHtcBlockTemps->HasValue()) {
        TSettingsGuard settings(*this);
        FBinaryMeasSettings.HtcMaxCurrent = 0;
        FBinaryMeasSettings.OverheatThreshold = 255;
        return;
    }
    const double blockCelsius = FHtcBlockTemps->CurrentAverage();
    bool reducing = false;
    {
        TSettingsGuard settings(*this);
        const std::uint8_t currentByte = FBinaryMeasSettings.HtcMaxCurrent;
        THtcAllowance allowed = HtcAllowance(FHtcSupplyVoltage, blockCelsius);
        std::uint8_t allowedByte = HtcMaxCurrentAmpToByte(allowed.Current);
        if (currentByte > allowedByte) {
            reducing = true;
        } else if (currentByte < allowedByte) {
            // The higher current returns only half a degree below the switching temperature.
            allowed = HtcAllowance(FHtcSupplyVoltage, blockCelsius + HtcHysteresis);
            allowedByte = HtcMaxCurrentAmpToByte(allowed.Current);
        }
        FBinaryMeasSettings.OverheatThreshold = HTCOverheatedThresholdCelsiusToByte(allowed.Threshold);
        FBinaryMeasSettings.HtcMaxCurrent = allowedByte;
    }
    if (reducing)
        PostInstrMessage(WM_TEMPERATURE_EVENT, tmeHtcCurrentReduced, 0);
}

// ---- the settings image after an exchange ---------------------------------------------------------

// Compared field by field in the wire layout, so a field that changed keeps all of its bytes.
void TKCommonInstr::TakeAnsweredSettings(const TBinaryMeasSettings& Sent, const TBinaryMeasSettings& Answered) {
    TSettingsGuard settings(*this);
    const auto sent = encodeRecord(Sent);
    const auto now = encodeRecord(FBinaryMeasSettings);
    auto merged = encodeRecord(Answered);
    TBinaryMeasSettings::fields(Answered, [&](std::size_t Offset, const auto& Field) {
        const auto from = std::ptrdiff_t(Offset);
        const auto size = std::ptrdiff_t(wire::wireSize<decltype(Field)>);
        if (!std::equal(now.begin() + from, now.begin() + from + size, sent.begin() + from))
            std::copy_n(now.begin() + from, size, merged.begin() + from);
    });
    FBinaryMeasSettings = decodeRecord<TBinaryMeasSettings>(merged);
    FLastDownloadedBinaryMeasSettings = Answered;
}

// ---- temperature chains -------------------------------------------------------------------------

double TKCommonInstr::CelsiusToThermistorResistance(double Celsius) const {
    if (FOnGetCelsiusToThermistorResistance)
        return FOnGetCelsiusToThermistorResistance(Celsius);
    return ThermistorCelsiusToResistance(DefaultThermistorType, DefaultThermistorBeta, Celsius);
}

double TKCommonInstr::ThermistorResistanceToCelsius(double Ohm) const {
    if (FOnGetThermistorResistanceToCelsius)
        return FOnGetThermistorResistanceToCelsius(Ohm);
    return pellion::ThermistorResistanceToCelsius(DefaultThermistorType, DefaultThermistorBeta, Ohm);
}

double TKCommonInstr::HTC_MonitorTactValueToCelsius(double Value) {
    std::array<double, 3> r{};
    {
        TSettingsGuard settings(*this);
        r = FRToMonitorTactWCoeff;
    }
    return ThermistorResistanceToCelsius(MonitorWordToOhm(r, Value));
}

double TKCommonInstr::HTC_RawMonitorTsetValueToCelsius(double Value) {
    std::array<double, 2> m{};
    {
        TSettingsGuard settings(*this);
        m = FMonitorTsetToMonitorTactCoeffs;
    }
    return HTC_MonitorTactValueToCelsius(Value * m[1] - m[0]);
}

double TKCommonInstr::TsetWordToCelsius(std::uint16_t Word) {
    std::array<double, 3> c{};
    {
        TSettingsGuard settings(*this);
        c = FTsetToMonitorTsetCoeff;
    }
    const double raw = Clamp(c[0] + c[1] * Word + c[2] * Word * Word, 0, MonitorWordMax);
    return HTC_RawMonitorTsetValueToCelsius(raw);
}

std::uint16_t TKCommonInstr::CelsiusToSetWord(double Celsius) {
    std::array<double, 3> c{}, r{};
    std::array<double, 2> m{};
    bool addNoise = false;
    {
        TSettingsGuard settings(*this);
        c = FTsetToMonitorTsetCoeff;
        r = FRToMonitorTactWCoeff;
        m = FMonitorTsetToMonitorTactCoeffs;
        addNoise = FAddNoiseToSetTemp;
    }
    const double ohm = CelsiusToThermistorResistance(Celsius);
    const double monitorWord = Clamp(r[0] + r[1] * ohm + r[2] * ohm * ohm, 0, MonitorWordMax);
    double raw = (monitorWord + m[0]) / m[1];
    if (addNoise) {
        TSettingsGuard settings(*this);
        raw += (std::uniform_real_distribution<double>(0, 1)(FSetTempNoise) - 0.5) * SetTempNoiseSpan;
    }
    const double word = c[2] != 0 ? SolveQuadraticInRange(c[0], c[1], c[2], raw, 0, SetWordSolveMax)
                                  : (raw - c[0]) / c[1];
    return std::uint16_t(Round(Clamp(word, 0, MonitorWordMax)));
}

void TKCommonInstr::SetAddNoiseToSetTemp(bool Value) {
    TSettingsGuard settings(*this);
    FAddNoiseToSetTemp = Value;
}

// ---- temperature controller readings ----------------------------------------------------------

double TKCommonInstr::HTC3000Temperature() {
    TStatusReadGuard guard(*this);
    if (FInstrStatus.HardwareVersion < 3)
        return NoTemperatureValue;
    return FInstrStatus.AD_HtcBlockTemp / HtcAdcSteps * HtcAdcVolts / HtcBlockSensorVoltsPerDegree;
}

double TKCommonInstr::HtcPcbTemperature() {
    TStatusReadGuard guard(*this);
    if (FInstrStatus.HardwareVersion < 3)
        return NoTemperatureValue;
    return PcbVoltageToCelsius(FInstrStatus.AD_HtcPcbTemp / HtcAdcSteps * HtcAdcVolts);
}

double TKCommonInstr::MeanHTC3000Temperature() {
    return FHtcBlockTemps->HasValue() ? FHtcBlockTemps->CurrentAverage() : NoTemperatureValue;
}

float TKCommonInstr::HtcSupplyVoltage() {
    TSettingsGuard settings(*this);
    return FHtcSupplyVoltage;
}

void TKCommonInstr::SetHtcSupplyVoltage(float Value) {
    TSettingsGuard settings(*this);
    FHtcSupplyVoltage = Value;
}

double TKCommonInstr::HtcMaxCurrentByteToAmp(std::uint8_t Value) {
    const double ohm = Value * PotentiometerStepOhm;
    return ohm == 0 ? 0 : 9 / (20000 / ohm + 3);
}

std::uint8_t TKCommonInstr::HtcMaxCurrentAmpToByte(double Ampere) {
    double ohm = 0;
    if (Ampere >= 3)
        ohm = 1000000;
    else if (Ampere > 0)
        ohm = 20000 / (9 / Ampere - 3);
    return std::uint8_t(Clamp(double(Round(ohm / PotentiometerStepOhm)), 0, 255));
}

double TKCommonInstr::HTCOverheatedThresholdByteToCelsius(std::uint8_t Value) {
    const double x = Value * PotentiometerStepOhm + 56000;
    return 28000 / (x * 180000 / (x + 180000) + 5600) * 100;
}

std::uint8_t TKCommonInstr::HTCOverheatedThresholdCelsiusToByte(double Celsius) {
    for (int b = 0; b < 255; ++b)
        if (HTCOverheatedThresholdByteToCelsius(std::uint8_t(b)) < Celsius)
            return std::uint8_t(b);
    return 255;
}

// ---- texts ------------------------------------------------------------------------------------

bool TKCommonInstr::TemperatureSensorOutOfBound(const TRunningAverage& Average, const std::string& Name,
                                                std::string& ErrorStr, double MaxT, double MinT) {
    if (!Average.HasValue())
        return false;
    const double last = Average.LastValue();
    if (!(last > MaxT || last < MinT))
        return false;
    if (!ErrorStr.empty())
        ErrorStr += "\r\n";
    ErrorStr += Name + " temp sensor seems to be malfunctioning/disconnected as it reads " + FloatToStrF(last, 2) +
                " C";
    return true;
}

void TKCommonInstr::AddTemperaturesToStrings(TStringArray& List) {
    try {
        List.push_back("SetTemp : " + FloatToStrF(FSetTemps->LastValue(), 2));
        List.push_back("ActChamberTemp : " + FloatToStrF(FActTemps->LastValue(), 2));
        List.push_back("HtcBlockTemp : " + FloatToStrF(FHtcBlockTemps->LastValue(), 2));
    } catch (const std::exception& E) {
        VtKInstrLog().Exception(E, "AddTemperaturesToStrings");
        List.push_back(E.what());
    }
}

bool TKCommonInstr::LimitedPortSpeed() { return InstrStatus().UsbProtocolVer == 1; }

std::string TKCommonInstr::LimitedPortSpeedMessage() {
    return LimitedPortSpeed() ? "The instrument is connected to a USB 1 port. Running in reduced capability mode "
                                "(no decay measurements possible)"
                              : "The instrument is connected to a USB 2 port. Running at full speed";
}

} // namespace pellion
