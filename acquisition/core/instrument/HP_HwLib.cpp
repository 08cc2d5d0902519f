/*
 * Wraps the pressure sensor's vendor library, which is loaded at run time.
 * LoadPressureSensorLibrary maps the file and binds all fifteen entries into FApi, and only a
 * complete binding sets FLoaded; each operation that calls into the library checks that flag
 * first. UsePressureSensor, ApplyGaugeDifferential and ReadPressure act on sensor 0 using the
 * public reading mode and differential. Each stores the API's result in FLastResult for
 * LastPressureSensorErrorText. UnloadPressureSensorLibrary, also run by the destructor, releases
 * the sensor, calls CleanUp and closes the file.
 */
#include "acquisition/core/instrument/HP_HwLib.h"

#include "platform/AnsiCodePage.h"
#include "rtl/DelphiDateTime.h"
#include "rtl/DelphiRtl.h"

#include <array>
#include <utility>

namespace pellion {

namespace {

constexpr std::int32_t PressureSensorIndex = 0;
// The buffer is two chars longer than the size handed to the library, so its last char can always
// be forced to the terminator.
constexpr std::int32_t ApiVersionTextSize = 257;
constexpr std::int32_t ApiVersionBufferLength = 255;
// Older APIs answer GetAPIVersion with -1; they are all this version.
constexpr const char* FallbackApiVersion = "2.0.8.0";

// Passes the API's integer date to TDateTime as a whole number of days.
std::string DateText(std::int32_t Days) { return FormatDateTime("dd.mm.yy", TDateTime(Days)); }

} // namespace

TPressureSensorLibrary::TPressureSensorLibrary(std::string LibraryFileName, IMessageNotifier& Notifier)
    : FLibraryFileName(std::move(LibraryFileName)), FNotifier(Notifier) {}

TPressureSensorLibrary::~TPressureSensorLibrary() { UnloadPressureSensorLibrary(); }

std::int32_t TPressureSensorLibrary::LoadPressureSensorLibrary() {
    if (FLoaded)
        return -1;
    // A load attempt drops any cached version text, whatever its outcome.
    FApiVersionText.clear();
    if (!FLibrary.load(FLibraryFileName)) {
        FLoaded = false;
        return -2;
    }
    // On -3 FLoaded stays false, so every operation answers PressureResultNotLoaded, while the
    // file stays mapped until UnloadPressureSensorLibrary closes it.
    FLoaded = BindFunctions();
    return FLoaded ? 0 : -3;
}

bool TPressureSensorLibrary::BindFunctions() {
    // Clears pointers left by an earlier binding, so a failed lookup leaves null rather than an
    // address into a previous library.
    FApi = TPressureApi();
    bool complete = true;
    // Every entry is looked up even after one fails, so a library lacking three functions shows
    // three boxes. The pointer type is taken from the FApi member itself.
    auto bind = [&](auto& entry, const char* name, const char* message) {
        using TEntry = std::remove_reference_t<decltype(entry)>;
        entry = FLibrary.function<std::remove_pointer_t<TEntry>>(name);
        if (!entry) {
            FNotifier.ShowMessage(message, "Error");
            complete = false;
        }
    };
    bind(FApi.GetAPIVersion, "GetAPIVersion", "No GetAPIVersion function in library!");
    bind(FApi.GetCalibrationDate, "GetCalibrationDate", "No GetCalibrationDate function in library!");
    bind(FApi.GetManufactureDate, "GetManufactureDate", "No GetManufactureDate function in library!");
    bind(FApi.FindSensors, "FindSensors", "No FindSensors function in library!");
    bind(FApi.CleanUp, "CleanUp", "No CleanUp function in library!");
    bind(FApi.GetSensorInfo, "GetSensorInfo", "No GetSensorInfo function in library!");
    bind(FApi.GetTemperatureUnits, "GetTemperatureUnits", "No GetTemperatureUnits");
    bind(FApi.GetPressureUnits, "GetPressureUnits", "No GetPressureUnits");
    bind(FApi.UseSensor, "UseSensor", "No UseSensor");
    bind(FApi.ReleaseSensor, "ReleaseSensor", "No ReleaseSensor");
    bind(FApi.IsSensorUsed, "IsSensorUsed", "No IsSensorUsed function in library!");
    bind(FApi.GetPressureRange, "GetPressureRange", "No GetPressureRange function in library!");
    bind(FApi.SetGaugeDifferential, "SetGaugeDifferential", "No SetGaugeDifferential function in library!");
    bind(FApi.ReadTemperature, "ReadTemperature", "No ReadTemperature function in library!");
    bind(FApi.Read, "Read", "No Read function in library!");
    return complete;
}

std::int32_t TPressureSensorLibrary::FindPressureSensors() {
    if (!FLoaded)
        return -1;
    std::int32_t count = 0;
    SetLast(FApi.FindSensors(&count));
    // A negative search result hides the count and gives -1.
    return FLastResult < 0 ? -1 : count;
}

// Does not check FLoaded; its callers do. It returns true only when the query itself succeeded.
bool TPressureSensorLibrary::SensorInUse(bool& Used) {
    std::int32_t used = 0;
    SetLast(FApi.IsSensorUsed(PressureSensorIndex, &used));
    Used = used != 0;
    return FLastResult == 0;
}

bool TPressureSensorLibrary::UsePressureSensor() {
    if (!FLoaded) {
        SetLast(PressureResultNotLoaded);
        return false;
    }
    bool used = false;
    // When the sensor is already in use, FLastResult keeps the query's 0, so the call returns true
    // without re-sending the differential. A failed query returns false with its code.
    if (SensorInUse(used) && !used) {
        SetLast(FApi.UseSensor(PressureSensorIndex));
        if (FLastResult == 0)
            SetLast(FApi.SetGaugeDifferential(PressureSensorIndex, GaugeDifferential));
    }
    return FLastResult == 0;
}

void TPressureSensorLibrary::ApplyGaugeDifferential() {
    if (!FLoaded) {
        SetLast(PressureResultNotLoaded);
        return;
    }
    SetLast(FApi.SetGaugeDifferential(PressureSensorIndex, GaugeDifferential));
}

// A pressure that the sensor did not deliver must never reach the series as a value.
bool TPressureSensorLibrary::ReadPressure(float& Pressure) {
    if (!FLoaded) {
        SetLast(PressureResultNotLoaded);
        return false;
    }
    float temperature = 0;
    // The temperature is read first because Read takes it as input; channel 0 is used for both
    // reads.
    SetLast(FApi.ReadTemperature(PressureSensorIndex, 0, &temperature));
    if (FLastResult != 0)
        return false;
    float pressure = 0;
    SetLast(FApi.Read(PressureSensorIndex, 0, PressureReadingMode, temperature, &pressure));
    if (FLastResult != 0)
        return false;
    Pressure = pressure;
    return true;
}

std::string TPressureSensorLibrary::ApiVersion() {
    if (!FLoaded) {
        SetLast(PressureResultNotLoaded);
        // This is the cached text, which load and unload both clear.
        return FApiVersionText;
    }
    std::array<char, ApiVersionTextSize> buffer{};
    SetLast(FApi.GetAPIVersion(buffer.data(), ApiVersionBufferLength));
    buffer.back() = '\0';  // a library that filled all of it still ends here
    // Only PressureResultFail maps to the fallback, and the result is reset to 0 so callers see
    // success. Other results keep whatever the zero-filled buffer holds.
    if (FLastResult == PressureResultFail) {
        FApiVersionText = FallbackApiVersion;
        SetLast(0);
    } else {
        FApiVersionText = AnsiToUtf8(buffer.data());
    }
    return FApiVersionText;
}

std::string TPressureSensorLibrary::PressureSensorInfoText() {
    if (!FLoaded) {
        SetLast(PressureResultNotLoaded);
        return std::string();
    }
    // Any mode other than 1 is labelled gauge.
    std::string text = PressureReadingMode == 1 ? "Reading mode [absolute]  Differential ["
                                                : "Reading mode [gauge]  Differential [";
    text += FloatToStr(GaugeDifferential) + "] " + "API v." + ApiVersion();
    double range = 0;
    // The range and date queries do not touch FLastResult, and each part is appended only when its
    // call returns 0. FLastResult is therefore left as ApiVersion set it.
    if (FApi.GetPressureRange(PressureSensorIndex, &range) == 0)
        text += " range [" + FloatToStr(range) + "] bar";
    std::int32_t date = 0;
    if (FApi.GetManufactureDate(PressureSensorIndex, &date) == 0)
        text += " manufactured [" + DateText(date) + "]";
    if (FApi.GetCalibrationDate(PressureSensorIndex, &date) == 0)
        text += " calibrated [" + DateText(date) + "]";
    return text;
}

std::string TPressureSensorLibrary::LastPressureSensorErrorText() const {
    switch (FLastResult) {
    case 0: return "Ok";
    case -1: return "Fail";
    case -2: return "Invalid index";
    case -3: return "Invalid parameter";
    case -4: return "Invalid state";
    // -5 is the program's own code (PressureResultNotLoaded), not an API result.
    case -5: return "Device library is not loaded";
    default: return "Unknown";
    }
}

void TPressureSensorLibrary::UnloadPressureSensorLibrary() {
    FApiVersionText.clear();
    // When not loaded, the API is skipped and only the file is closed and the state reset. The
    // sensor is released only when the query says it is in use, and CleanUp runs before close.
    if (FLoaded) {
        bool used = false;
        if (SensorInUse(used) && used)
            SetLast(FApi.ReleaseSensor(PressureSensorIndex));
        FApi.CleanUp();
    }
    FLibrary.close();
    FApi = TPressureApi();
    FLoaded = false;
}

std::string DefaultPressureLibraryFileName() {
    return ProgramLibraryFolder() + LinuxLibraryFileName("ESI-USB-APIx32.dll");
}

TPressureSensorLibrary& PressureSensorLibrary() {
    // Built on first call and shared by every caller thereafter.
    static TPressureSensorLibrary library(DefaultPressureLibraryFileName(), ProgramMessageNotifier());
    return library;
}

} // namespace pellion
