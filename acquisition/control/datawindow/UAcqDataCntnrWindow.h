#pragma once
// A data window as the toolkit-free code calls it: the data-window list (open, close, save,
// export, front), and the acquisition controllers (setting a window up for a measurement, the
// search state, refreshes). The Qt window implements it; headless tests use a recorder.
// GUI thread only; the controllers' worker threads reach a window through posted messages.

#include "acquisition/core/data/UAcqDataCntnr.h"  // IAcqDataCntnrForm, TAcqDataContainer
#include "platform/Messages.h"                    // TargetRef

#include <functional>
#include <memory>
#include <string>

namespace pellion {

class THighPerformanceStopWatch;

class IAcqDataCntnrWindow : public IAcqDataCntnrForm {
public:
    // The container shown; the window keeps it alive while it shows it.
    virtual std::shared_ptr<TAcqDataContainer> AcqDataCntnr() const = 0;
    virtual std::string Caption() const = 0;
    virtual void SetCaption(const std::string& Value) = 0;
    // The container's file name; setting it sets the container's and the caption.
    virtual std::string FileName() const = 0;
    virtual void SetFileName(const std::string& Value) = 0;
    virtual bool UnsavedData() const = 0;
    virtual bool UserModified() const = 0;
    // Where WM_END_ACQUISITION and WM_ALIGN_CHARTS are posted.
    virtual TargetRef MessageTarget() const = 0;
    virtual void BringToFront() = 0;
    virtual bool AskToSave(bool SuggestBlankFileName) = 0;
    virtual bool AskToExport(bool SuggestBlankFileName) = 0;
    // A listed window ignores the user's close and calls this instead, so the list decides.
    virtual void SetOnCloseRequest(std::function<void()> Handler) = 0;
    // Destroys the view; the window lets go of its container and tells it it has no window.
    virtual void Release() = 0;

    // Called by the acquisition controllers.
    virtual void SetupFormForAcquisition(const std::string& AcquisitionCaption,
                                         const THighPerformanceStopWatch& AnAcqTimer) = 0;
    virtual void AcquisitionStopped() = 0;
    virtual bool ShowingPreAcquisition() const = 0;
    virtual void SetShowingPreAcquisition(bool Value) = 0;
    virtual bool XtalChartsVisible() const = 0;
    virtual void SetXtalChartsVisible(bool Value) = 0;
    virtual void SetFindFandDStarting() = 0;
    virtual void SetFindFandDStopping() = 0;
    virtual void RefreshAllCharts(bool ForceRefresh) = 0;
    virtual void ResetDataCharts() = 0;
    virtual void ShowCompensatedFSwitch() = 0;
    virtual void SetTemperatureSeries(const TAcqDataContainer& Container) = 0;
    virtual void SetPressureSeries(const TAcqDataContainer& Container) = 0;
    virtual void SetNotModifiedNotes() = 0;

protected:
    IAcqDataCntnrWindow() = default;
    IAcqDataCntnrWindow(const IAcqDataCntnrWindow&) = default;
    IAcqDataCntnrWindow& operator=(const IAcqDataCntnrWindow&) = default;
};

} // namespace pellion
