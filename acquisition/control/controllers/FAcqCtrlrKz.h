#pragma once
// The entry model: a 5 kOhm thermistor, a narrow set-temperature range, a delay between
// measurements, and a measurement setup window only on a machine unlocked for service (the
// marker file ServiceUnlock in the service folder, UGlobals.h).
// GUI thread only, as the base.

#include "acquisition/control/controllers/FAcqCtrlrKm.h"

namespace pellion {

class TfrmAcqCtrlrKz : public TfrmAcqCtrlrKm {
public:
    std::int32_t ChamberType() const override { return 100; }
    TChamberSetTempLimits ChamberSetTempLimits() const override;
    void InitializeSensorAndTriggerControls() override;

    // ---- the setup window, only when unlocked
    void CreateSetupMeasurementForm() override;
    void InitializeSetupMeasurementForm() override;
    void InitiateSetupMeasurementsFormForNewSearch(std::int32_t ResToFind) override;
    bool SetupMeasurementFormNotBusy() override;
    void AddNewSweepValueToSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) override;
    void AddSweepPeakValueToSetupMeasurementForm(double Amplitude, double Freq) override;
    void PlotDecayFitOnSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) override;
    void DoFindAllResOnSetupMeasurementsForm() override;
    void CloseSetupMeasurementForm(bool StartBackgroundXtalCheckAfterClosingMeasForm) override;
    bool SetupMeasurementFormExists() override;
    bool SetupMeasurementFormShowing() override { return false; }
    bool CanShowSetupMeasurement() override;
    bool CanShowSettingsDuringAcq() override;

    void StartContineousAcquisition() override;
    bool CanShowSetupMeasurementForm() const { return FCanShowSetupMeasurement; }

protected:
    using TfrmAcqCtrlrKm::TfrmAcqCtrlrKm;
    template <class T, class... Args>
    friend std::shared_ptr<T> MakeAcqCtrlr(Args&&... Arguments);
    void FormCreate() override;

private:
    // Raises when the machine is not unlocked.
    void CheckSetupMeasurementForm() const;

    bool FCanShowSetupMeasurement = false;
};

} // namespace pellion
