#pragma once
// The main window's questions answered by the system manager's current controller (none while
// the connection is still being made). GUI thread only.

#include "acquisition/control/controllers/UAcqCtrlrView.h"
#include "acquisition/control/mainpx/UMainPxCtrlrQueries.h"

namespace pellion {

class TMainPxCtrlrAdapter : public IMainPxCtrlrQueries {
public:
    // View is the controllers' view (for the monitor's visibility); it outlives the adapter.
    explicit TMainPxCtrlrAdapter(IAcqCtrlrView* View) : FView(View) {}

    bool Ready() const override;
    bool CanShowSetupMeasurement() override;
    bool CanShowSettingsDuringAcq() override;
    bool CanStartAcquire(TStringArray* ErrorList) override;
    bool CanShowAdvInstrumentCtrlrForm() override;
    // Only the one-sensor controller and its descendants have the calibration set-up.
    bool CanShowCalibrationForm() override;
    bool AcquisitionRunning() override;
    bool MeasurementProcessRunning() override;
    bool CanShowAutoLiqHndlr() override;
    bool AutoCtrlrShowing() override;
    bool CanShowPreAcqDataForm() override;
    bool CanShowHardwareParamsForm() override;
    bool CanShowSetvsActTempCalib() override;
    bool MonitorVisible() override;
    bool TemperatureControlerOverheated() override;
    bool TemperatureControlerActive() override;
    std::string GetDesiredSetTempString() override;
    std::string GetActTempString() override;
    bool HasCurrentContainer() override;
    std::int32_t FoundInclResCount() override;
    std::int32_t IncludedResCount() override;
    std::string GetStatusString() override;
    bool BackupFailing(std::string& Hint) override;
    bool UnsavedAcqData() override;
    bool UserModified() override;
    void StartMeasurement() override;
    void StopAcquire() override;
    void RestartAcquireWithoutAsking() override;
    TDateTime AcquisitionStartTime() override;

private:
    IAcqCtrlrView* FView;
};

} // namespace pellion
