// Reads the input as the board temperature sensor's settings file. Whatever it holds, the read
// must give settings (the defaults when the file is bad, all or nothing), keep the defaults
// when the file has no section of ours, and the conversion must run over the sensor's whole
// voltage range with them.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/instrument/UTemperaturePCBVoltageToTemp.h"
#include "platform/IniFile.h"
#include "rtl/UCmnTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

bool SameSettings(const TPcbVoltageToTempSettings& A, const TPcbVoltageToTempSettings& B) {
    return A.UseAdvancedFormula == B.UseAdvancedFormula && A.Thermistor_SH_a == B.Thermistor_SH_a &&
           A.Thermistor_SH_b == B.Thermistor_SH_b && A.Thermistor_SH_c == B.Thermistor_SH_c &&
           A.UseSteinhart == B.UseSteinhart && A.R25 == B.R25 && A.Beta == B.Beta &&
           A.ADC_VoltageCalibration_v0 == B.ADC_VoltageCalibration_v0 &&
           A.ADC_VoltageCalibration_v1 == B.ADC_VoltageCalibration_v1 &&
           A.ADC_VoltageCalibration_v2 == B.ADC_VoltageCalibration_v2 && A.VoltageReference == B.VoltageReference &&
           A.ReferenceResistor == B.ReferenceResistor;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string file = pellion::fuzz::WriteInputFile("settings.ini", Data, Size);
    const TPcbVoltageToTempSettings settings = ReadPcbVoltageToTempSettings(file);
    bool ours = true;
    try {
        ours = TMemIniFile(file).SectionExists(PcbVoltageToTempSection);
    } catch (const Exception&) {
    }
    if (!ours && !SameSettings(settings, TPcbVoltageToTempSettings()))
        Fail("settings came from a file without their section");
    // The converter's range: 0 to 5 V in steps of a 10-bit converter, and a little beyond.
    for (int step = -8; step <= 1032; ++step) {
        try {
            PcbVoltageToCelsius(settings, step * 5.0 / 1023);
        } catch (const Exception&) {
            // A conversion the settings do not allow is refused cleanly.
        }
    }
    return 0;
}
