#pragma once
// What the main window asks of the current acquisition controller: its state for the caption,
// the actions and the status bar, and the few commands that remote control sends. The program
// answers it from CurrentAcqCtrlr (UMainPxCtrlrAdapter); tests answer it from a fake.
// GUI thread only.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>

namespace pellion {

class IMainPxCtrlrQueries {
public:
    virtual ~IMainPxCtrlrQueries() = default;

    // The controller exists, is initialised and not closing; nothing else is asked before it.
    virtual bool Ready() const = 0;

    virtual bool CanShowSetupMeasurement() = 0;
    virtual bool CanShowSettingsDuringAcq() = 0;
    // Without a liquid handler; ErrorList (may be null) gets the reasons.
    virtual bool CanStartAcquire(TStringArray* ErrorList) = 0;
    virtual bool CanShowAdvInstrumentCtrlrForm() = 0;
    virtual bool CanShowCalibrationForm() = 0;
    virtual bool AcquisitionRunning() = 0;
    virtual bool MeasurementProcessRunning() = 0;
    virtual bool CanShowAutoLiqHndlr() = 0;
    virtual bool AutoCtrlrShowing() = 0;
    virtual bool CanShowPreAcqDataForm() = 0;
    virtual bool CanShowHardwareParamsForm() = 0;
    virtual bool CanShowSetvsActTempCalib() = 0;
    virtual bool MonitorVisible() = 0;

    virtual bool TemperatureControlerOverheated() = 0;
    virtual bool TemperatureControlerActive() = 0;
    virtual std::string GetDesiredSetTempString() = 0;
    virtual std::string GetActTempString() = 0;
    virtual bool HasCurrentContainer() = 0;
    virtual std::int32_t FoundInclResCount() = 0;
    virtual std::int32_t IncludedResCount() = 0;
    virtual std::string GetStatusString() = 0;
    // The current measurement's backups fail; Hint says why and what is at risk.
    virtual bool BackupFailing(std::string& Hint) = 0;

    virtual bool UnsavedAcqData() = 0;
    virtual bool UserModified() = 0;

    // Remote control's commands: StartMeasurement is the one of the Start action.
    virtual void StartMeasurement() = 0;
    virtual void StopAcquire() = 0;  // no save question, stops the liquid handler, restarts the background check
    virtual void RestartAcquireWithoutAsking() = 0;
    virtual TDateTime AcquisitionStartTime() = 0;

protected:
    IMainPxCtrlrQueries() = default;
    IMainPxCtrlrQueries(const IMainPxCtrlrQueries&) = default;
    IMainPxCtrlrQueries& operator=(const IMainPxCtrlrQueries&) = default;
};

} // namespace pellion
