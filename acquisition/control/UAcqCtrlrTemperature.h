#pragma once
// The temperature side of an acquisition controller as the temperature settings window and the
// set-versus-actual calibration window use it. The controller implements it; window tests use a
// fake that records the calls.
// GUI thread only, except TemperaturesLock, which also serialises the controller's recording.

#include "common/UCmnLocks.h"  // TMultiReadExclusiveWriteSynchronizer

namespace pellion {

class IAcqCtrlrTemperature {
public:
    virtual ~IAcqCtrlrTemperature() = default;

    // Celsius. Writing has no effect while an acquisition runs its temperature program.
    virtual double DesiredSetTemp() const = 0;
    virtual void SetDesiredSetTemp(double Value) = 0;
    virtual bool TemperatureControlerActive() const = 0;
    virtual void SetTemperatureControlerActive(bool Value) = 0;
    virtual void StartTemperatureProgram() = 0;
    virtual void StopTemperatureProgram() = 0;
    virtual bool TemperatureProgramRunning() const = 0;
    // The measuring thread's background instrument checking; false when that thread does not run.
    virtual bool EnableBackgroundTemperatureMeasurement() const = 0;
    virtual void SetEnableBackgroundTemperatureMeasurement(bool Value) = 0;
    // Held for writing while the controller records temperatures; readers of the instrument's
    // temperature averages take it for reading.
    virtual TMultiReadExclusiveWriteSynchronizer& TemperaturesLock() = 0;

protected:
    IAcqCtrlrTemperature() = default;
    IAcqCtrlrTemperature(const IAcqCtrlrTemperature&) = default;
    IAcqCtrlrTemperature& operator=(const IAcqCtrlrTemperature&) = default;
};

} // namespace pellion
