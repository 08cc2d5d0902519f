#pragma once
// The high-pressure chamber: the extreme-temperature controller with a pressure sensor read
// every status tick. The pressure goes to every resonance series (for its compensated
// frequency) and, while the measurement shows pressure, into the container's pressure series;
// the status line tells the sensor's state. A sensor missing or failing keeps the last good
// pressure in use and is searched for again every 32nd tick.
// GUI thread only, as the base.

#include "acquisition/control/controllers/FAcqCtrlrXTR.h"

namespace pellion {

class TPressureSensorLibrary;

// A reading from this value up is not a pressure the chamber can hold (bar).
inline constexpr double HighPressureReadingLimit = 500.0;

class TfrmAcqCtrlrwithHP : public TfrmAcqCtrlrXTR {
public:
    ~TfrmAcqCtrlrwithHP() override;

    void tmrStatusTimer() override;
    void AddActTemperatureToAcqData() override;
    std::string GetStatusString() override;
    void InitializeSensorAndTriggerControls() override;

    // "Apply Diff": the gauge mode and differential of the monitor's hidden controls.
    void ApplyDiffClick();

    double ActualPressure() const { return FActualPressure; }
    // 0 no sensor, 1.. the sensor count, -1 communication error, -2 no library, -3 a function
    // missing in it.
    std::int32_t SensorState() const { return FSensorState; }

protected:
    using TfrmAcqCtrlrXTR::TfrmAcqCtrlrXTR;
    template <class T, class... Args>
    friend std::shared_ptr<T> MakeAcqCtrlr(Args&&... Arguments);
    void FormCreate() override;
    void BeforeAcqRunning(TAcqDataContainer& Cntnr) override;
    void BeforeShowXtalCharts(IAcqDataCntnrWindow& Form) override;
    void AfterDataFormSetup() override;
    // The binding of the vendor library (the program's; tests bind a fake one).
    virtual TPressureSensorLibrary& PressureLibrary();

private:
    void PollPressureSensor();
    void SetResSeriesPressure(double Pressure);

    double FActualPressure = 0;  // bar
    std::int32_t FSensorState = 0;
    std::int32_t FPollCounter = 0;
    std::string FSensorInfoText;
    TPressureSensorLibrary* FLoadedLibrary = nullptr;  // the one loaded here, unloaded at the end
};

// "###.#####": up to five decimals, no trailing zeros, no leading zero.
std::string FormatPressure(double Bar);

} // namespace pellion
