#pragma once
// The one-sensor controller and the base of the other chamber models: its sensor model, its
// set-temperature limits, the settings key and the idle command of the measuring thread.
// The measurement setup and service windows it drives join it with their windows.
// GUI thread only, as the base.

#include "acquisition/control/FCustomAcqCtrlr.h"

namespace pellion {

class TfrmAcqCtrlrKm : public TfrmCustomAcqCtrlr {
public:
    bool QuickFindInBackground() override;
    std::string GetSettingsRegistryKey() override { return "\\Software\\Veltrix\\Pellion\\"; }
    std::int32_t ChamberType() const override { return 0; }
    void SetChamberSetTempLimits() override;
    void ShowCurrentAcqDataForm() override;
    bool StartAcquire(bool StartLiqHandlingProgramToo) override;
    bool CanStartAcquire(TStringArray* ErrorList) override { return TfrmCustomAcqCtrlr::CanStartAcquire(false, ErrorList); }
    using TfrmCustomAcqCtrlr::CanStartAcquire;
    void ShowPreAcqDataForm() override;

    // The thermistor, Beta and trigger controls of the model; extended by Kz and HP.
    virtual void InitializeSensorAndTriggerControls();

protected:
    using TfrmCustomAcqCtrlr::TfrmCustomAcqCtrlr;
    void FormCreate() override;
};

} // namespace pellion
