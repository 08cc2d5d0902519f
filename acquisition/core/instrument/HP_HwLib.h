#pragma once
// The program's side of the pressure sensor's vendor library (the ESI-USB API): bound at run
// time by absolute path, with the reading mode and gauge differential the user chose, and the
// few operations the pressure controller uses. Every operation keeps the API's result in
// LastPressureResult; none raises. Sensor index 0 is the only one used.
// Not thread-safe: the pressure controller calls it from the GUI thread only.

#include "acquisition/core/UMessageNotifier.h"
#include "platform/DynLib.h"

#include <cstdint>
#include <string>

namespace pellion {

// Results of the API besides 0 (success); -5 is ours: the library is not loaded.
constexpr std::int32_t PressureResultFail = -1;
constexpr std::int32_t PressureResultNotLoaded = -5;

// The API's entries; null until bound.
struct TPressureApi {
    std::int32_t (*GetAPIVersion)(char* Text, std::int32_t Size) = nullptr;
    std::int32_t (*GetCalibrationDate)(std::int32_t Index, std::int32_t* Date) = nullptr;
    std::int32_t (*GetManufactureDate)(std::int32_t Index, std::int32_t* Date) = nullptr;
    std::int32_t (*FindSensors)(std::int32_t* Count) = nullptr;
    void (*CleanUp)() = nullptr;
    std::int32_t (*GetSensorInfo)(std::int32_t Index, char* Text, std::int32_t Size) = nullptr;
    std::int32_t (*GetTemperatureUnits)(std::int32_t Index, std::int32_t* Units) = nullptr;
    std::int32_t (*GetPressureUnits)(std::int32_t Index, std::int32_t* Units) = nullptr;
    std::int32_t (*UseSensor)(std::int32_t Index) = nullptr;
    std::int32_t (*ReleaseSensor)(std::int32_t Index) = nullptr;
    std::int32_t (*IsSensorUsed)(std::int32_t Index, std::int32_t* Used) = nullptr;
    std::int32_t (*GetPressureRange)(std::int32_t Index, double* RangeBar) = nullptr;
    std::int32_t (*SetGaugeDifferential)(std::int32_t Index, double Differential) = nullptr;
    std::int32_t (*ReadTemperature)(std::int32_t Index, std::int32_t Channel, float* Temperature) = nullptr;
    std::int32_t (*Read)(std::int32_t Index, std::int32_t Channel, std::int32_t Mode, float Temperature,
                         float* PressureBar) = nullptr;
};

class TPressureSensorLibrary {
public:
    // LibraryFileName is the absolute path of the vendor library (a setting of the program).
    TPressureSensorLibrary(std::string LibraryFileName, IMessageNotifier& Notifier);
    ~TPressureSensorLibrary();
    TPressureSensorLibrary(const TPressureSensorLibrary&) = delete;
    TPressureSensorLibrary& operator=(const TPressureSensorLibrary&) = delete;

    // 0 when all 15 functions are bound; -1 already loaded; -2 the library does not load
    // (silently); -3 a function is missing (its box is shown, the library stays mapped unused).
    std::int32_t LoadPressureSensorLibrary();
    // -1 when not loaded or the search failed, else the number of sensors.
    std::int32_t FindPressureSensors();
    // Takes sensor 0 into use (and hands it the differential) unless it already is.
    bool UsePressureSensor();
    void ApplyGaugeDifferential();
    // True with Pressure in bar when the temperature and the pressure reads both succeeded;
    // false leaves Pressure as it was.
    bool ReadPressure(float& Pressure);
    std::string ApiVersion();
    std::string PressureSensorInfoText();
    std::string LastPressureSensorErrorText() const;
    void UnloadPressureSensorLibrary();

    bool PressureLibraryLoaded() const { return FLoaded; }
    std::int32_t LastPressureResult() const { return FLastResult; }
    const std::string& LibraryFileName() const { return FLibraryFileName; }
    void SetLibraryFileName(const std::string& Value) { FLibraryFileName = Value; }

    // 1 absolute, 0 gauge; kept across reloads like the differential.
    std::int32_t PressureReadingMode = 0;
    double GaugeDifferential = 0;

private:
    bool BindFunctions();
    bool SensorInUse(bool& Used);
    void SetLast(std::int32_t Result) { FLastResult = Result; }

    std::string FLibraryFileName;
    IMessageNotifier& FNotifier;
    DynLib FLibrary;
    TPressureApi FApi;
    bool FLoaded = false;
    std::int32_t FLastResult = 0;
    std::string FApiVersionText;
};

// The program's vendor library: "ESI-USB-APIx32.dll" mapped to libESI-USB-API.so in the
// program's library folder.
std::string DefaultPressureLibraryFileName();
// The program's binding, telling missing functions through ProgramMessageNotifier().
TPressureSensorLibrary& PressureSensorLibrary();

} // namespace pellion
