#pragma once
// The rules of the pump controller window: which pump model runs, replacing the pump on a
// change of model, connecting it in the background, the status bar's content, and the
// controller's settings file. The window shows the model's panels when told to.
// GUI thread only; the connection's completion comes back on the main EventLoop.

#include "acquisition/core/instrument/UConnectInstrThread.h"
#include "fluidics/UDeviceStatus.h"
#include "fluidics/UPumps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pellion {

class TPumpCtrlrModel {
public:
    // ShowPumpPanels(Model) replaces the window's two panels by those of Model.
    explicit TPumpCtrlrModel(std::function<void(TPumpModel)> ShowPumpPanels);
    ~TPumpCtrlrModel();
    TPumpCtrlrModel(const TPumpCtrlrModel&) = delete;
    TPumpCtrlrModel& operator=(const TPumpCtrlrModel&) = delete;

    // The window's creation: the last model from SettingsFileName (Ismatec without the file;
    // a file that cannot be read is reported and the Ismatec model used), then SetPumpModel.
    void Start(const std::string& SettingsFileName);
    // The window's destruction: the controller settings, then the pump's own file.
    void SaveAll(const std::string& SettingsFileName);

    TPumpModel CurrentPumpModel() const { return FCurrentPumpModel; }
    TPumpModel LastUsedPumpModel() const { return FLastUsedPumpModel; }
    bool Connecting() const { return FPumpConnectThread != nullptr; }
    // The combo box's item: 0 Ismatec, 1 Univentor.
    std::int32_t LastUsedModelIndex() const;

    // Nothing when Model runs connected already. Otherwise a connection still running is
    // stopped (bounded; a thread it leaves behind keeps the old pump alive until it ends), the
    // pump is replaced, the panels follow, and the new pump connects in the background.
    void SetPumpModel(TPumpModel Model);
    // The combo box's close-up; another index raises "Unknown pump model".
    void ModelChosen(std::int32_t Index);

    // Stops a connection still running (bounded; one left behind stays with the keeper).
    void StopConnecting() { KillThread(FPumpConnectThread); }

    // The status of the current pump, after a look at its port (WatchPort); true when the bar
    // must be repainted.
    bool UpdateStatus();
    const TDeviceStatus& Status() const { return FStatus.Shown(); }

    void SaveSettingsToFile(const std::string& FileName) const;
    void LoadSettingsFromFile(const std::string& FileName);

private:
    void OnPumpConnectFinished();

    std::function<void(TPumpModel)> FShowPumpPanels;
    TPumpModel FCurrentPumpModel = pmNotAssigned;
    TPumpModel FLastUsedPumpModel = pmIsmatecIPC_N;
    std::shared_ptr<TEstablishInstrConnectionThread> FPumpConnectThread;
    TStatusPanelState FStatus;
};

} // namespace pellion
