#pragma once
// The chamber models' own controls on the acquisition monitor: the time-stamp trace, the
// decay saving, the RS232-over-USB trigger, the simulated instrument's halt, and the pressure
// read-out with its differential. The controller of the model sets what shows and reacts to
// the clicks the window hands it through the callbacks.
// GUI thread only.

#include <functional>
#include <string>

namespace pellion {

struct TAcqChamberControls {
    // "TimeStmp" (hidden on every model; a developer's switch).
    bool TimeStampsVisible = false;
    bool TimeStamps = false;
    std::function<void(bool Checked)> OnTimeStampsClick;
    // The decay-saving group.
    bool DecaySavingVisible = true;

    // "RS232 over USB trigger"
    bool TriggerVisible = false;
    bool TrigOnClear = false;       // "Record trig time on clear RTS"
    bool SendEnabled = false;       // "Send"
    bool OpenPortEnabled = true;    // "Open port"
    std::function<void()> OnSendClick;
    std::function<void()> OnOpenPortClick;

    // "Halt USB communication" and "Run" of the simulated instrument.
    bool DebugHaltVisible = false;
    std::function<void(bool Checked)> OnHaltUsbClick;
    std::function<void()> OnRunUsbClick;

    // The pressure read-out "Pressure Data" and the hidden differential.
    bool PressureVisible = false;
    std::string PressureData = "Pressure Data";
    bool DiffVisible = false;
    std::string Diff = "0.0";
    bool Absolute = false;
    std::function<void()> OnApplyDiffClick;

    // Told after a change the window shows.
    std::function<void()> OnChanged;
    void Changed() const {
        if (OnChanged)
            OnChanged();
    }
};

} // namespace pellion
