/*
 * Answers the main window's controller queries for tests, each from a public field the test sets
 * beforehand. Each command is counted. Start and stop also change the running and measuring flags,
 * so later queries in the same test see their effect.
 */
#pragma once
// A controller as the main window sees it: every answer a field the test sets, every command
// counted.

#include "acquisition/control/mainpx/UMainPxCtrlrQueries.h"

#include <stdexcept>

namespace pellion {

struct FakeMainPxCtrlr : IMainPxCtrlrQueries {
    // Only ready, tempActive and hasContainer start true. A fresh fake is therefore ready and
    // idle, with temperature control on and a current container.
    bool ready = true, canSetup = false, canSettings = false, canStart = false, canAdv = false, canCalib = false;
    bool running = false, measuring = false, canAuto = false, autoShowing = false, canPreAcq = false;
    bool canParams = false, canSetVsAct = false, monitorVisible = false, overheated = false, tempActive = true;
    bool hasContainer = true, unsaved = false, modified = false, stopThrows = false;
    // StartMeasurement sets both running and measuring to this value, so false models a start that
    // leaves nothing running or measuring.
    bool startBeginsMeasuring = true;
    std::int32_t found = 0, included = 0;
    TStringArray startReasons;
    TDateTime startTime = 0;
    int starts = 0, stops = 0, restarts = 0;

    bool Ready() const override { return ready; }
    bool CanShowSetupMeasurement() override { return canSetup; }
    bool CanShowSettingsDuringAcq() override { return canSettings; }
    // The reasons are copied only when a list is passed, so a caller that passes null still gets
    // the yes or no.
    bool CanStartAcquire(TStringArray* ErrorList) override {
        if (ErrorList)
            *ErrorList = startReasons;
        return canStart;
    }
    bool CanShowAdvInstrumentCtrlrForm() override { return canAdv; }
    bool CanShowCalibrationForm() override { return canCalib; }
    bool AcquisitionRunning() override { return running; }
    bool MeasurementProcessRunning() override { return measuring; }
    bool CanShowAutoLiqHndlr() override { return canAuto; }
    bool AutoCtrlrShowing() override { return autoShowing; }
    bool CanShowPreAcqDataForm() override { return canPreAcq; }
    bool CanShowHardwareParamsForm() override { return canParams; }
    bool CanShowSetvsActTempCalib() override { return canSetVsAct; }
    bool MonitorVisible() override { return monitorVisible; }
    bool TemperatureControlerOverheated() override { return overheated; }
    bool TemperatureControlerActive() override { return tempActive; }
    std::string GetDesiredSetTempString() override { return "Set: 25.00 C"; }
    std::string GetActTempString() override { return "25.01 C"; }
    bool HasCurrentContainer() override { return hasContainer; }
    std::int32_t FoundInclResCount() override { return found; }
    std::int32_t IncludedResCount() override { return included; }
    std::string GetStatusString() override { return "Ready"; }
    std::string backupFailure;  // empty: backups work
    // The hint is overwritten even when backups work, so callers always receive an empty hint in
    // that case.
    bool BackupFailing(std::string& Hint) override {
        Hint = backupFailure;
        return !backupFailure.empty();
    }
    bool UnsavedAcqData() override { return unsaved; }
    bool UserModified() override { return modified; }
    void StartMeasurement() override {
        ++starts;
        measuring = running = startBeginsMeasuring;
    }
    // It throws before clearing the flags, so a failed stop leaves running and measuring as they
    // were.
    void StopAcquire() override {
        ++stops;
        if (stopThrows)
            throw std::runtime_error("stop failed");
        measuring = running = false;
    }
    void RestartAcquireWithoutAsking() override { ++restarts; }
    TDateTime AcquisitionStartTime() override { return startTime; }
};

} // namespace pellion
