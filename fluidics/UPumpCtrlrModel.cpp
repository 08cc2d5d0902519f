#include "fluidics/UPumpCtrlrModel.h"

#include "common/UCmnFileUtils.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UFluidicsLog.h"
#include "fluidics/UPumpCtrlrSettings.h"

namespace pellion {

namespace {

// The syringe pump beeps when a status read fails: the desktop's beep, from any thread.
void HookBeep(TCustomPump& Pump) {
    if (auto* univentor = dynamic_cast<TUniventorPump*>(&Pump))
        univentor->SetOnBeep([](std::int32_t, std::int32_t) { Beep(); });
}

} // namespace

TPumpCtrlrModel::TPumpCtrlrModel(std::function<void(TPumpModel)> ShowPumpPanels)
    : FShowPumpPanels(std::move(ShowPumpPanels)) {}

TPumpCtrlrModel::~TPumpCtrlrModel() {
    // The thread is inside the current pump, which outlives this window (the fluidics globals
    // own it and wait for the keeper before freeing it).
    StopConnecting();
    UnhookCommands(CurrentPump().get());
}

void TPumpCtrlrModel::Start(const std::string& SettingsFileName) {
    FLastUsedPumpModel = pmIsmatecIPC_N;
    if (FileExists(SettingsFileName)) {
        try {
            LoadSettingsFromFile(SettingsFileName);
        } catch (const Exception& e) {
            FluidicsLog().Error("Pump controller settings not read: {}", e.Message());
            ShowError(e.Message());
        }
    }
    FCurrentPumpModel = pmNotAssigned;
    SetPumpModel(FLastUsedPumpModel);
}

void TPumpCtrlrModel::SaveAll(const std::string& SettingsFileName) {
    SaveSettingsToFile(SettingsFileName);
    if (const std::shared_ptr<TCustomPump> pump = CurrentPump())
        pump->SaveToFile(pump->SettingsFileName());
}

std::int32_t TPumpCtrlrModel::LastUsedModelIndex() const { return PumpModelIndex(FLastUsedPumpModel); }

void TPumpCtrlrModel::SetPumpModel(TPumpModel Model) {
    std::shared_ptr<TCustomPump> old = CurrentPump();
    if (Model == FCurrentPumpModel && old && old->Connected())
        return;
    WaitForPump();  // the old pump's panels go: their command ends first
    UnhookCommands(old.get());
    StopConnecting();
    // A connection thread given up above may still be inside the old pump: it must not be
    // freed under that thread, which may end long after CreatePump has dropped it.
    const TCustomInstrument* inside = old.get();  // as the connection thread names it
    if (old && KeptThreadCount(inside) > 0)
        KeepAliveWhileThreadsInside(inside, old);
    old.reset();
    CreatePump(Model);
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    HookBeep(*pump);
    HookCommands(pump);
    if (FShowPumpPanels)
        FShowPumpPanels(Model);
    FCurrentPumpModel = Model;
    FPumpConnectThread = EstablishInstrConnection(*pump, TOnTerminateConnectInstrObj(
                                                             [this](std::int32_t, std::int32_t) { OnPumpConnectFinished(); }));
}

void TPumpCtrlrModel::ModelChosen(std::int32_t Index) { SetPumpModel(PumpModelOfIndex(Index)); }

void TPumpCtrlrModel::OnPumpConnectFinished() {
    FPumpConnectThread.reset();
    if (const std::shared_ptr<TCustomPump> pump = CurrentPump()) {
        FCurrentPumpModel = pump->Model();
        FLastUsedPumpModel = FCurrentPumpModel;
    }
}

bool TPumpCtrlrModel::UpdateStatus() {
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    if (pump)
        pump->WatchPort();  // a pump unplugged between commands is lost at once, not at the next
    if (WaitingForPump())
        return FStatus.Update({StatusImageConnected, "Waiting for the pump..."});
    return FStatus.Update(PumpStatus(pump.get()));
}

bool TPumpCtrlrModel::SendFromWindow(std::function<bool(TCustomPump&)> Command, std::function<void()> After) {
    const bool sent = SendToPump(std::move(Command), [After](bool Ok) {
        if (!Ok)
            Beep();
        if (After)
            After();
    });
    if (!sent) {
        Beep();
        if (After)
            After();
    }
    return sent;
}

bool TPumpCtrlrModel::SendToPump(std::function<bool(TCustomPump&)> Command, std::function<void(bool Ok)> Done) {
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    if (!pump || WaitingForPump())
        return false;
    auto ok = std::make_shared<bool>(false);
    return FPumpWorker.Start([pump, ok, Command = std::move(Command)](std::stop_token) { *ok = Command(*pump); },
                             [ok, Done = std::move(Done)] {
                                 if (Done)
                                     Done(*ok);
                             });
}

void TPumpCtrlrModel::QueueForPump(std::function<void()> Command, std::function<void()> Done) {
    FPumpWorker.Queue([Command = std::move(Command)](std::stop_token) { Command(); }, std::move(Done));
}

void TPumpCtrlrModel::HookCommands(const std::shared_ptr<TCustomPump>& Pump) {
    auto* univentor = dynamic_cast<TUniventorPump*>(Pump.get());
    if (!univentor)
        return;
    // The command keeps its pump alive: it may wait behind others while the model changes.
    univentor->SetCommandRunner([this, weak = std::weak_ptr<TCustomPump>(Pump)](std::function<void()> Command) {
        if (std::shared_ptr<TCustomPump> pump = weak.lock())
            QueueForPump([pump, Command = std::move(Command)] { Command(); });
    });
}

void TPumpCtrlrModel::UnhookCommands(TCustomPump* Pump) {
    if (auto* univentor = dynamic_cast<TUniventorPump*>(Pump))
        univentor->SetCommandRunner({});
}

void TPumpCtrlrModel::SaveSettingsToFile(const std::string& FileName) const {
    SavePumpCtrlrSettingsToFile(FileName, FLastUsedPumpModel);
}

void TPumpCtrlrModel::LoadSettingsFromFile(const std::string& FileName) {
    FLastUsedPumpModel = LoadPumpCtrlrSettingsFromFile(FileName);
}

} // namespace pellion
