#pragma once
// The service window ("Advanced KSeries controls") as the one-sensor chamber controller calls
// it: made by a factory of the window layer, told where its close notice goes and
// whether it serves the factory calibration, asked for the calibration frequency, released.
// GUI thread only.

#include "platform/Messages.h"  // TargetRef

#include <cstdint>
#include <functional>

namespace pellion {

class IAcqCtrlrServiceMeasure;
class IAcqCtrlrTemperature;

// Posted to the manager when the user closes the window: WParam 1, LParam the window's tag.
constexpr std::uint32_t WM_ADV_FORM_EVENT = 0x86BB;
constexpr WPARAM afeServiceWindowClosed = 1;
constexpr WPARAM afeCalibrationWindowClosed = 3;

class IAdvKSeriesAnalysisView {
public:
    virtual ~IAdvKSeriesAnalysisView() = default;

    virtual void SetManagerHandle(TargetRef Value) = 0;
    virtual void SetSetupForCalibration(bool Value) = 0;
    // The "CalibFreq" edit (Hz), any decimal separator; EStrToFloatError for a bad text.
    virtual double CalibrationXtalFreq() const = 0;
    virtual std::int32_t Tag() const = 0;
    virtual void SetTag(std::int32_t Value) = 0;
    virtual void Show() = 0;
    // Destroys the window (its destruction switches background temperatures back on).
    virtual void Release() = 0;

protected:
    IAdvKSeriesAnalysisView() = default;
    IAdvKSeriesAnalysisView(const IAdvKSeriesAnalysisView&) = default;
    IAdvKSeriesAnalysisView& operator=(const IAdvKSeriesAnalysisView&) = default;
};

// How the controller creates the window; the window layer hands it to the controller, which
// outlives the window it creates. The window belongs to the main window's workspace (as every
// child window does); the pointer stays valid until Release().
using TAdvKSeriesAnalysisFactory =
    std::function<IAdvKSeriesAnalysisView*(IAcqCtrlrServiceMeasure& Measure, IAcqCtrlrTemperature& Temperature)>;

} // namespace pellion
