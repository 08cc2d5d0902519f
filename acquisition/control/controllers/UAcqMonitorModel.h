#pragma once
// What the acquisition monitor shows: the last decay with its fit and residual as chart lines,
// the capture error log, the diagnostic labels and the switches of the decay display and the
// error logging. The controller owns it; the monitor window draws it and reports the user's
// clicks back through the setters.
// GUI thread only; the lines are used under the chart lock of the chart they are drawn on.

#include "acquisition/control/controllers/UAcqChamberControls.h"
#include "acquisition/core/series/UVtChart.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pellion {

inline constexpr const char* AcqMonitorCaption = "Acquisition monitor";

class TAcqMonitorModel {
public:
    TAcqMonitorModel();

    // ---- the decay chart "(Decay)"
    const std::string& ChartTitle() const { return FChartTitle; }
    static constexpr const char* BottomAxisTitle = "Time (ms)";
    static constexpr const char* LeftAxisTitle = "Amplitude";
    TLineSeries& flsDecay() { return FDecay; }
    TLineSeries& flsFit() { return FFit; }
    TLineSeries& flsResidual() { return FResidual; }
    // Clears "Measured", titles the chart "Decay Xtal:<XtalIndex + 1> Res:<Overtone>" and plots
    // the points From..To of the decay, time in ms.
    void ShowDecay(std::int32_t XtalIndex, std::int32_t Overtone, const TDoubleArray& Seconds,
                   const TDoubleArray& Values, std::int32_t From, std::int32_t To);

    // ---- labels
    std::string lblHwDebug, lblHtcTemp, lblOverheated, lblPcbTemp;

    // ---- switches
    bool ShowAllDecays() const { return FShowAllDecays; }
    void SetShowAllDecays(bool Value);
    bool StopAfterShowDecay() const { return FStopAfterShowDecay; }
    void SetStopAfterShowDecay(bool Value);
    bool LogErrors() const { return FLogErrors; }
    void SetLogErrors(bool Value);
    bool RunEnabled() const { return FRunEnabled; }
    void SetRunEnabled(bool Value);
    // "Run": the held decay may go; the button disables itself.
    void PressRun();
    bool RunPressed() const { return FRunPressed; }
    void SetRunPressed(bool Value) { FRunPressed = Value; }

    // ---- the error memo
    const TStringArray& ErrorLines() const { return FErrorLines; }
    void AppendErrorLines(const TStringArray& Lines);
    std::string ErrorText() const;  // the lines, each ended by a line feed

    // ---- "Save decay curves" (kept hidden)
    static const TStringArray& XtalToSaveItems();  // "All", "1".."8"
    static const TStringArray& ResToSaveItems();   // "All", "1", "3", .. "13"
    bool SaveDecays = false;
    std::int32_t DecayCurveSaveIntervalSeconds = 1;
    std::int32_t XtalToSaveIndex = 0;
    std::int32_t ResToSaveIndex = 0;

    // The chamber model's own controls.
    TAcqChamberControls ChamberControls;

    // Told after every change, for the window to show it; the setters' callers are told too.
    std::function<void()> OnChanged;
    // Told when a switch changes (from the window or the controller).
    std::function<void()> OnSwitchesChanged;

private:
    void Changed();

    std::string FChartTitle = "(Decay)";
    TLineSeries FDecay, FFit, FResidual;
    bool FShowAllDecays = false;
    bool FStopAfterShowDecay = false;
    bool FLogErrors = true;
    bool FRunEnabled = false;
    bool FRunPressed = false;
    TStringArray FErrorLines;
};

} // namespace pellion
