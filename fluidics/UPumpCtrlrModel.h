#pragma once
// The rules of the pump controller window: which pump model runs, replacing the pump on a
// change of model, connecting it in the background, the pump commands of its panels on a
// thread of their own (one at a time: the window waits for the pump, never its event loop),
// the status bar's content, and the controller's settings file. The window shows the model's
// panels when told to.
// GUI thread only; the connection's and the commands' completions come back on the main
// EventLoop.

#include "acquisition/core/instrument/UConnectInstrThread.h"
#include "fluidics/UDeviceStatus.h"
#include "fluidics/UDeviceWorker.h"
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

    // Runs Command on the current pump on the thread "PumpCommand"; Done(its result) then runs
    // on the GUI thread. False (and nothing runs) without a pump or while another command
    // waits for the pump. OnWaitingChanged hears when a command starts and after it ended.
    bool SendToPump(std::function<bool(TCustomPump&)> Command, std::function<void(bool Ok)> Done = {});
    // SendToPump for a control of the window: a beep when the command failed or could not be
    // sent; After (the control's refresh) runs once the command is over, or at once.
    bool SendFromWindow(std::function<bool(TCustomPump&)> Command, std::function<void()> After = {});
    // A pump command that must not be refused (the pump's own follow-up at the end of a
    // stroke, a program run's pause, resume and end) on the same thread, behind the commands
    // on their way; Done then runs on the GUI thread. Command holds the pump it drives.
    void QueueForPump(std::function<void()> Command, std::function<void()> Done = {});
    bool WaitingForPump() const { return FPumpWorker.Busy(); }
    // Waits for the command on its way and runs its completion now (a change of model).
    void WaitForPump() { FPumpWorker.WaitFinished(); }
    // The window's end: as WaitForPump, the command on its way asked to stop first (the wait
    // for an emptying after a stop ends at once; the pump empties on by itself).
    void EndPumpCommands() { FPumpWorker.StopAndWaitFinished(); }
    void SetOnWaitingChanged(std::function<void(bool Waiting)> Value) { FPumpWorker.SetOnBusyChanged(std::move(Value)); }

    // The status of the current pump, after a look at its port (WatchPort), or "Waiting for the
    // pump..." while a command waits for it; true when the bar must be repainted.
    bool UpdateStatus();
    const TDeviceStatus& Status() const { return FStatus.Shown(); }

    void SaveSettingsToFile(const std::string& FileName) const;
    void LoadSettingsFromFile(const std::string& FileName);

private:
    void OnPumpConnectFinished();
    // The pump's own follow-up commands go through this window's worker; Unhook gives them
    // back to the pump (it outlives the window, or is being replaced).
    void HookCommands(const std::shared_ptr<TCustomPump>& Pump);
    static void UnhookCommands(TCustomPump* Pump);

    std::function<void(TPumpModel)> FShowPumpPanels;
    TPumpModel FCurrentPumpModel = pmNotAssigned;
    TPumpModel FLastUsedPumpModel = pmIsmatecIPC_N;
    std::shared_ptr<TEstablishInstrConnectionThread> FPumpConnectThread;
    TStatusPanelState FStatus;
    TDeviceWorker FPumpWorker{"PumpCommand"};  // last: joined before the rest goes
};

} // namespace pellion
