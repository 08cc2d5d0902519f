#pragma once
// The measurement setup window as the acquisition controller calls it: made and released by
// the controller, which copies the user's choices in and out, shows its tabs, drives its busy
// state and feeds it the live sweep and decay of the resonance being searched. The Qt window
// implements it; controller tests may use a recorder.
// GUI thread only; the measuring thread's progress reaches it through the controller.

#include "platform/Messages.h"  // TargetRef

#include <cstdint>
#include <functional>

namespace pellion {

class TCaptureItem;

// The pages of the settings, in tab order.
enum class TSetupMeasPage : std::int32_t { smpCrystals = 0, smpTemperature = 1 };

// What the controller keeps of the window between sessions.
struct TSetupMeasChoices {
    bool OnlySweepUnfoundRes = false;   // "Quick-check found resonances"
    bool AutostartMeasurement = false;
    bool AutostartPriming = false;
    std::int32_t SpecificXtalToFindItemIndex = 0;
    std::int32_t SpecificResToFindItemIndex = 0;
    bool PlotFoundResValues = false;    // only carried and stored; no control shows it
    bool operator==(const TSetupMeasChoices&) const = default;
};

// The frequency under the mouse when the user clicks the sweep chart.
using TOnClickedSweepChart = std::function<void(double Freq)>;

class ISetupMeasurementsForm {
public:
    virtual ~ISetupMeasurementsForm() = default;

    // ---- Life and choices
    virtual TSetupMeasChoices Choices() const = 0;
    // Stored, then applied to the controls through the window's own message.
    virtual void SetChoices(const TSetupMeasChoices& Value) = 0;
    // AcqCtrlrHandle receives the start request and the close; the embedded settings are made
    // the first time.
    virtual void InitializeForm(TargetRef AcqCtrlrHandle, TSetupMeasPage ActivePage) = 0;
    virtual void ShowXtalTab() = 0;
    virtual void ShowTempTab() = 0;
    virtual void SetOnClickedSweepChart(TOnClickedSweepChart Handler) = 0;
    virtual bool Showing() const = 0;
    virtual bool Busy() const = 0;
    // What the user's "Find && Run" / "Find all" does.
    virtual void FindAllClick() = 0;
    // Applies an edit the user typed but did not finish, as Return does: the window has no OK,
    // so leaving it (its close, Escape) and a start of the measurement take what was typed. A
    // text that is not valid keeps the previous value, and a warning names its field.
    virtual void FinishPendingEdits() = 0;

    // ---- The search
    virtual void InitiateFormForNewSearch(std::int32_t ResToFind) = 0;
    virtual void SetBusy(bool Value) = 0;
    virtual void AddNewSweepValue(const TCaptureItem& CapItem) = 0;
    virtual void AddSweepPeakValue(double PeakFreq, double PeakAmp) = 0;
    virtual void PlotDecayFit(const TCaptureItem& CapItem) = 0;
    virtual void DisplayResToBeFound(std::int32_t ResToFind) = 0;
    virtual void ClearSweepChart() = 0;
    virtual void ClearDecayChart() = 0;
    virtual void SetSweepChartMinMax(double MinXValue, double MaxXValue) = 0;

protected:
    ISetupMeasurementsForm() = default;
    ISetupMeasurementsForm(const ISetupMeasurementsForm&) = default;
    ISetupMeasurementsForm& operator=(const ISetupMeasurementsForm&) = default;
};

} // namespace pellion
