#pragma once
// The board temperature sensor: its voltage to degrees Celsius, either as an LM50 or as a
// thermistor in series with a reference resistor, with settings from the all-users file
// "Advanced temperature settings.ini" (the program only reads it).
// Thread-safe after LoadPcbVoltageToTempSettings, which runs once at start-up.

#include <string>

namespace pellion {

class TVariablesFiler;

struct TPcbVoltageToTempSettings {
    bool UseAdvancedFormula = false;
    double Thermistor_SH_a = 0.0011177;
    double Thermistor_SH_b = 0.0002363;
    double Thermistor_SH_c = 7.6672e-8;
    bool UseSteinhart = false;
    double R25 = 10000;
    double Beta = 3450;
    double ADC_VoltageCalibration_v0 = 0;
    double ADC_VoltageCalibration_v1 = 1;
    double ADC_VoltageCalibration_v2 = 0;
    double VoltageReference = 5;
    double ReferenceResistor = 4717;

    // Registers every field under its key and description in the section below.
    void RegisterIn(TVariablesFiler& Filer);
};

extern const char* const PcbVoltageToTempSection;  // "Advanced Temperature PCB Voltage to Temp settings"

// The defaults, then the values the file holds (missing keys keep their defaults). A file that
// cannot be read leaves the defaults and is logged.
TPcbVoltageToTempSettings ReadPcbVoltageToTempSettings(const std::string& FileName);
// Start-up: the process-wide settings from AdvancedTemperatureSettingsFileName(true).
void LoadPcbVoltageToTempSettings();
const TPcbVoltageToTempSettings& PcbVoltageToTempSettings();

double PcbVoltageToCelsius(double V);
double PcbVoltageToCelsius(const TPcbVoltageToTempSettings& Settings, double V);

} // namespace pellion
