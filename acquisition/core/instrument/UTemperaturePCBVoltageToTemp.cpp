/*
 * Turns the board temperature sensor's voltage into degrees Celsius under one process-wide set of
 * settings. LoadPcbVoltageToTempSettings fills that set once through ReadPcbVoltageToTempSettings,
 * which registers every field with a TVariablesFiler and keeps all defaults when the read raises.
 * PcbVoltageToCelsius then either applies the LM50 line or calibrates the voltage, turns it into
 * the thermistor's resistance and hands that to the Beta or Steinhart–Hart model of
 * UThermistorFunctions.
 */
#include "acquisition/core/instrument/UTemperaturePCBVoltageToTemp.h"

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/instrument/UThermistorFunctions.h"
#include "common/ULogFiler.h"
#include "common/USettingsFiler.h"

namespace pellion {

const char* const PcbVoltageToTempSection = "Advanced Temperature PCB Voltage to Temp settings";

namespace {

// A function-local static, so the defaults exist from the first call even if
// LoadPcbVoltageToTempSettings never ran. It has no lock, which is why the header wants the load
// done before readers start.
TPcbVoltageToTempSettings& ProcessSettings() {
    static TPcbVoltageToTempSettings settings;
    return settings;
}

// An LM50 gives 10 mV per degree with 0 degrees at 0.5 V.
double Lm50VoltageToCelsius(double V) { return V / 0.01 - 50; }

// The calibrated voltage U = v0 + v1·V + v2·V² is taken as the drop across the thermistor of a
// divider fed with VoltageReference through ReferenceResistor. With the defaults (v1 = 1, 5 V,
// 4717 ohm), V = 2.5 gives U = 2.5 and R = 2.5·4717/2.5 = 4717 ohm. A U of zero or below gives
// ThermistorMaxResistance, the top of the range the models clamp to.
double ThermistorResistance(const TPcbVoltageToTempSettings& S, double V) {
    const double U = V * S.ADC_VoltageCalibration_v1 + S.ADC_VoltageCalibration_v0 + V * V * S.ADC_VoltageCalibration_v2;
    return U > 0 ? U * S.ReferenceResistor / (S.VoltageReference - U) : ThermistorMaxResistance;
}

} // namespace

void TPcbVoltageToTempSettings::RegisterIn(TVariablesFiler& Filer) {
    TVariableList& list = Filer.GetVariableList(PcbVoltageToTempSection);
    list.AddVariable(UseAdvancedFormula, "UseAdvancedFormula",
                     "If True, use formula for thermistor in series with reference resistor, if false, an LM50 is "
                     "assumed.");
    list.AddVariable(Thermistor_SH_a, "Thermistor_SH_a", "Steinhart\u2013Hart equation parameter a");
    list.AddVariable(Thermistor_SH_b, "Thermistor_SH_b", "Steinhart\u2013Hart equation parameter b");
    list.AddVariable(Thermistor_SH_c, "Thermistor_SH_c", "Steinhart\u2013Hart equation parameter c");
    list.AddVariable(UseSteinhart, "UseSteinhart",
                     "If true, use Steinhart\u2013Hart equation, otherwise use the Beta equation when calculating "
                     "tempererature vs resistance");
    list.AddVariable(R25, "R25", "Thermistor resistance at 25C");
    list.AddVariable(Beta, "Beta", "Thermistor Beta coefficient");
    list.AddVariable(ADC_VoltageCalibration_v0, "ADC_VoltageCalibration_v0", "offset in linear calibration of ADC voltage");
    list.AddVariable(ADC_VoltageCalibration_v1, "ADC_VoltageCalibration_v1", "slope in linear calibration of ADC voltage");
    list.AddVariable(ADC_VoltageCalibration_v2, "ADC_VoltageCalibration_v2",
                     "curvature in linear calibration of ADC voltage");
    list.AddVariable(VoltageReference, "VoltageReference", "Reference voltage feeding R1 and thermistor");
    list.AddVariable(ReferenceResistor, "ReferenceResistor", "Resistor in series with thermistor");
}

TPcbVoltageToTempSettings ReadPcbVoltageToTempSettings(const std::string& FileName) {
    TPcbVoltageToTempSettings settings;
    TPcbVoltageToTempSettings read;
    TVariablesFiler filer;
    read.RegisterIn(filer);
    try {
        filer.ReadFromFile(FileName);
        settings = read;  // all or nothing: a half-read file does not mix with the defaults
    } catch (const std::exception& e) {
        GlobalLogger().Exception(e, "Reading the board sensor settings from {}", FileName);
    }
    return settings;
}

void LoadPcbVoltageToTempSettings() {
    ProcessSettings() = ReadPcbVoltageToTempSettings(AdvancedTemperatureSettingsFileName(true));
}

const TPcbVoltageToTempSettings& PcbVoltageToTempSettings() { return ProcessSettings(); }

// Reads the process-wide settings without a lock.
double PcbVoltageToCelsius(double V) { return PcbVoltageToCelsius(ProcessSettings(), V); }

// With the default settings the LM50 line is used: 0.75 V gives 0.75/0.01 − 50 = 25 °C.
double PcbVoltageToCelsius(const TPcbVoltageToTempSettings& S, double V) {
    if (!S.UseAdvancedFormula)
        return Lm50VoltageToCelsius(V);
    const double R = ThermistorResistance(S, V);
    if (S.UseSteinhart)
        return SteinhartHartResistanceToCelsius({S.Thermistor_SH_a, S.Thermistor_SH_b, S.Thermistor_SH_c}, R);
    return BetaResistanceToCelsius(S.R25, S.Beta, R);
}

} // namespace pellion
