// A stand-in pressure-sensor library for the binding tests. Its answers are steered through
// FakeEsiSet* so a test can make a read fail. Built once whole and once without Read.
#include <cstdint>
#include <cstring>

// Keeps all of the fake's behaviour in file-scope variables that live as long as the library stays
// loaded, so the steering and counter exports and the sensor exports all act on one shared state.
// The sensor exports report through their out-parameters and return either 0 or the result a test
// has set. The counter exports let a test confirm how often the binding took, released and cleaned
// up the sensor, and which mode and differential it passed. Every export has C linkage and default
// visibility, so a dynamic loader can find it by its plain name.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int32_t versionResult = 0;
int32_t readResult = 0;
int32_t temperatureResult = 0;
int32_t used = 0;
int32_t useCalls = 0;
int32_t releaseCalls = 0;
int32_t cleanUpCalls = 0;
// Stays -1 until Read runs, so a test can tell that no read reached the library.
int32_t lastMode = -1;
double differential = 0;
// Only Read reads this value, so the build without Read writes it but never reads it.
[[maybe_unused]] float pressure = 1.25f;
int32_t sensors = 1;
}

// With 0, GetAPIVersion and Read fill their out-parameters. Any other value is returned and leaves
// those buffers untouched.
FAKE_EXPORT void FakeEsiSetResults(int32_t Version, int32_t Temperature, int32_t Read) {
    versionResult = Version;
    temperatureResult = Temperature;
    readResult = Read;
}
// The sensors the search finds and the pressure a read gives.
FAKE_EXPORT void FakeEsiSetSensors(int32_t Count) { sensors = Count; }
FAKE_EXPORT void FakeEsiSetPressure(float Bar) { pressure = Bar; }
FAKE_EXPORT int32_t FakeEsiUseCalls() { return useCalls; }
FAKE_EXPORT int32_t FakeEsiReleaseCalls() { return releaseCalls; }
FAKE_EXPORT int32_t FakeEsiCleanUpCalls() { return cleanUpCalls; }
FAKE_EXPORT int32_t FakeEsiLastMode() { return lastMode; }
FAKE_EXPORT double FakeEsiDifferential() { return differential; }

FAKE_EXPORT int32_t GetAPIVersion(char* Text, int32_t Size) {
    if (versionResult == 0 && Size > 8)
        std::strcpy(Text, "3.1.4.1");
    return versionResult;
}
FAKE_EXPORT int32_t GetCalibrationDate(int32_t, int32_t* Date) {
    *Date = 44621;  // 2022-03-01
    return 0;
}
// Fails without writing the date, so any manufacture date the caller shows cannot come from here.
FAKE_EXPORT int32_t GetManufactureDate(int32_t, int32_t*) { return -1; }
FAKE_EXPORT int32_t FindSensors(int32_t* Count) {
    *Count = sensors;
    return 0;
}
FAKE_EXPORT void CleanUp() { ++cleanUpCalls; }
FAKE_EXPORT int32_t GetSensorInfo(int32_t, char*, int32_t) { return 0; }
FAKE_EXPORT int32_t GetTemperatureUnits(int32_t, int32_t*) { return 0; }
FAKE_EXPORT int32_t GetPressureUnits(int32_t, int32_t*) { return 0; }
// Sets the flag that IsSensorUsed reports until ReleaseSensor clears it.
FAKE_EXPORT int32_t UseSensor(int32_t) {
    ++useCalls;
    used = 1;
    return 0;
}
FAKE_EXPORT int32_t ReleaseSensor(int32_t) {
    ++releaseCalls;
    used = 0;
    return 0;
}
FAKE_EXPORT int32_t IsSensorUsed(int32_t, int32_t* Used) {
    *Used = used;
    return 0;
}
FAKE_EXPORT int32_t GetPressureRange(int32_t, double* Range) {
    *Range = 250;
    return 0;
}
// Kept so a test can check which differential the binding passed on when it took the sensor.
FAKE_EXPORT int32_t SetGaugeDifferential(int32_t, double Differential) {
    differential = Differential;
    return 0;
}
// Writes the temperature even when the steered result is a failure. A caller has to judge the call
// by its return value.
FAKE_EXPORT int32_t ReadTemperature(int32_t, int32_t, float* Temperature) {
    *Temperature = 21.5f;
    return temperatureResult;
}
#ifndef FAKE_OMIT_Read
// The mode is recorded before the result is checked, so a failed read still shows which mode was
// asked for.
FAKE_EXPORT int32_t Read(int32_t, int32_t, int32_t Mode, float, float* Pressure) {
    lastMode = Mode;
    if (readResult == 0)
        *Pressure = pressure;
    return readResult;
}
#endif
