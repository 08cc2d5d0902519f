/*
 * Stands in for the controller's temperature side in window tests. Getters answer from the public
 * fields SetTemp and ControlActive. Every setter or program command appends its call as text to
 * Calls, so a test can check both which writes happened and their order.
 */
#pragma once
// The temperature side of a controller for window tests: answers with the values the test
// sets and records every write, in order, as "Name(value)".

#include "acquisition/control/UAcqCtrlrTemperature.h"
#include "rtl/DelphiRtl.h"

#include <string>
#include <vector>

namespace pellion::testing {

class TFakeAcqCtrlrTemperature : public IAcqCtrlrTemperature {
public:
    double DesiredSetTemp() const override { return SetTemp; }
    // A write never changes SetTemp; the value shows only in Calls, as FloatToStr formats it.
    void SetDesiredSetTemp(double Value) override { Calls.push_back("SetDesiredSetTemp(" + FloatToStr(Value) + ")"); }
    bool TemperatureControlerActive() const override { return ControlActive; }
    void SetTemperatureControlerActive(bool Value) override {
        Calls.push_back(std::string("SetTemperatureControlerActive(") + (Value ? "true" : "false") + ")");
    }
    void StartTemperatureProgram() override { Calls.push_back("StartTemperatureProgram()"); }
    void StopTemperatureProgram() override { Calls.push_back("StopTemperatureProgram()"); }
    // Fixed at false, as is the background measurement flag below.
    bool TemperatureProgramRunning() const override { return false; }
    bool EnableBackgroundTemperatureMeasurement() const override { return false; }
    void SetEnableBackgroundTemperatureMeasurement(bool Value) override {
        Calls.push_back(std::string("SetEnableBackgroundTemperatureMeasurement(") + (Value ? "true" : "false") + ")");
    }
    // Hands out the fake's own lock; the fake itself never takes it.
    TMultiReadExclusiveWriteSynchronizer& TemperaturesLock() override { return FLock; }

    double SetTemp = 30;
    bool ControlActive = false;
    std::vector<std::string> Calls;

private:
    TMultiReadExclusiveWriteSynchronizer FLock;
};

} // namespace pellion::testing
