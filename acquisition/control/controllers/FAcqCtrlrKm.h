#pragma once
// The one-sensor controller and the base of the other chamber models: its sensor model, its
// set-temperature limits, the settings key and the idle command of the measuring thread, the
// measurement setup window, and the service window with its calibration set-up.
// GUI thread only, as the base.

#include "acquisition/control/controllers/FCustomAcqCtrlr.h"
#include "acquisition/control/service/UAcqCtrlrServiceMeasure.h"
#include "acquisition/control/service/UAdvKSeriesAnalysisView.h"
#include "acquisition/control/setup/UFindResonancesCtrlr.h"
#include "acquisition/control/setup/USetupMeasurementsForm.h"
#include "common/UCmnD2XX.h"

#include <memory>

namespace pellion {

// The set-temperature limits of a chamber model (Celsius).
struct TChamberSetTempLimits {
    double ExtraActTempAllowance = 0;
    double SetTempMax = 0;
    double SetTempMin = 0;
};

class TfrmAcqCtrlrKm : public TfrmCustomAcqCtrlr, public IFindResonancesCtrlr {
public:
    ~TfrmAcqCtrlrKm() override;

    bool QuickFindInBackground() override;
    std::string GetSettingsRegistryKey() override { return "\\Software\\Veltrix\\Pellion\\"; }
    std::int32_t ChamberType() const override { return 0; }
    void SetChamberSetTempLimits() override;
    void ShowCurrentAcqDataForm() override;
    bool StartAcquire(bool StartLiqHandlingProgramToo) override;
    bool CanStartAcquire(TStringArray* ErrorList) override { return TfrmCustomAcqCtrlr::CanStartAcquire(false, ErrorList); }
    using TfrmCustomAcqCtrlr::CanStartAcquire;
    // The user's start (keys, menu, the setup window's autostart, remote control) takes first
    // what was typed in the setup window and not finished.
    bool StartAcquireWithPossibleUserInput(bool StartPrimingWhenStartingAcq) override;
    using TfrmCustomAcqCtrlr::StartAcquireWithPossibleUserInput;
    void ShowPreAcqDataForm() override;

    // ---- the measurement setup window
    void CreateSetupMeasurementForm() override;
    void InitializeSetupMeasurementForm() override;
    void CloseSetupMeasurementForm(bool StartBackgroundXtalCheckAfterClosingMeasForm) override;
    bool SetupMeasurementFormShowing() override;
    bool SetupMeasurementFormExists() override;
    bool SetupMeasurementFormNotBusy() override;
    void InitiateSetupMeasurementsFormForNewSearch(std::int32_t ResToFind) override;
    void AddNewSweepValueToSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) override;
    void AddSweepPeakValueToSetupMeasurementForm(double Amplitude, double Freq) override;
    void PlotDecayFitOnSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) override;
    void DoFindAllResOnSetupMeasurementsForm() override;
    ISetupMeasurementsForm* SetupMeasurementsForm() const { return FfrmSetupMeasurements.get(); }

    // ---- IFindResonancesCtrlr (the setup window's side of the controller)
    void StartFindResonancesWithFeedback(std::int32_t ResToFind) override {
        TfrmCustomAcqCtrlr::StartFindResonancesWithFeedback(ResToFind);
    }
    bool StopFindResonances() override { return TfrmCustomAcqCtrlr::StopFindResonances(); }
    bool AutoLiqHndlrAvailable(TStringArray* ErrorList) override {
        return TfrmCustomAcqCtrlr::AutoLiqHndlrAvailable(ErrorList);
    }

    // ---- the service window and the calibration set-up
    void DoShowAdvInstrumentCtrlrForm() override;
    void DoCloseAdvInstrumentCtrlrForm() override;
    bool CanShowCalibrationForm();
    void ShowCalibrationForm();
    void CloseCalibrationForm();
    IAdvKSeriesAnalysisView* AdvKSeriesCtrlr() const { return FAdvKSeriesCtrlr; }
    bool CalibrateRunning() const { return FCalibrateRunning; }

    // The thermistor, Beta and trigger controls of the model; extended by Kz and HP.
    virtual void InitializeSensorAndTriggerControls();

    // ---- the RS232-over-USB trigger ("Open port", "Send") and the "TimeStmp" trace
    bool OpenTriggerPort();
    void SendTriggerPulse();
    void TimeStampsClick(bool Checked);
    void tmrStatusTimer() override;
    // The model's set-temperature limits.
    virtual TChamberSetTempLimits ChamberSetTempLimits() const;

    LRESULT handleMessage(const TMessage& Message) override;

protected:
    using TfrmCustomAcqCtrlr::TfrmCustomAcqCtrlr;
    template <class T, class... Args>
    friend std::shared_ptr<T> MakeAcqCtrlr(Args&&... Arguments);
    void FormCreate() override;
    void OnAdvFormEvent(WPARAM Kind);
    // The steps of StartAcquire a model extends: before the container acquires, and after the
    // data window is set up.
    virtual void BeforeAcqRunning(TAcqDataContainer& Cntnr) { (void)Cntnr; }
    virtual void BeforeShowXtalCharts(IAcqDataCntnrWindow& Form) { (void)Form; }
    virtual void AfterDataFormSetup() {}

private:
    // What the service window measures through: the controller's pipeline.
    class TServiceMeasure : public IAcqCtrlrServiceMeasure {
    public:
        explicit TServiceMeasure(TfrmAcqCtrlrKm& Owner) : FOwner(Owner) {}
        void MeasureOneCapItemAndWaitTillFinished(const std::shared_ptr<TCaptureItem>& CapItem) override {
            FOwner.MeasureOneCapItemAndWaitTillFinished(CapItem);
        }
        void GetFoundResonances(std::vector<TFoundResonance>& FoundRes) override { FOwner.GetFoundResonances(FoundRes); }

    private:
        TfrmAcqCtrlrKm& FOwner;
    };
    void ShowAdvKSeriesCtrlr(bool SetupForCalibration);

    void WireChamberControls();

    TServiceMeasure FServiceMeasure{*this};
    FT_HANDLE FT_KmHandle = 0;
    TFT_Descriptors FT_Descriptors;
    std::int32_t FT_DevCount = 0;
    IAdvKSeriesAnalysisView* FAdvKSeriesCtrlr = nullptr;  // released by its Release()
    std::unique_ptr<ISetupMeasurementsForm> FfrmSetupMeasurements;
};

} // namespace pellion
