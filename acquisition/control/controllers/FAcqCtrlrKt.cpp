/*
 * Adds an auto-program window to the KM controller. At creation it builds a done list shared with
 * that window and hooks the window's host events back to this controller through a weak reference.
 * Starting an acquisition with the liquid handler shows the window, starts priming, flags the
 * container and stores the window's whole state in it. Finished program events come back through
 * the done list and WM_AUTOPGRM_DONE_ITEMS and are added to the container. The container window
 * asks to close by posting WM_CLOSE_AUTO_CONTAINER. With DisableKtAuto set, the window pointer and
 * done list stay null, and the methods that use them return early or report the handler
 * unavailable.
 */
#include "acquisition/control/controllers/FAcqCtrlrKt.h"

#include "acquisition/control/controllers/UAcqCtrlrClasses.h"
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "common/UCmnUtilMessages.h"

namespace pellion {

// True only when the options object exists and has DisableKtAuto set; with no UserOptions the
// auto-program counts as enabled.
bool TfrmAcqCtrlrKt::KtAutoDisabled() { return UserOptions && UserOptions->DisableKtAuto; }

std::shared_ptr<TAcqDataContainerKt> TfrmAcqCtrlrKt::CurrentKtCntnr() {
    return std::dynamic_pointer_cast<TAcqDataContainerKt>(CurrentAcqDataCntnr);
}

void TfrmAcqCtrlrKt::FormCreate() {
    TfrmAcqCtrlrKm::FormCreate();
    // Set before the disabled check, so this idle command applies even when the auto-program is
    // off.
    FIdleMeasurementCommand = TMeasurementCommand::mcUpdateMeasSettingsAndSpiStatus;
    if (KtAutoDisabled())
        return;
    // The list must exist before the window gets it in SetPgrDoneItems; the controller and the
    // window then share one list.
    FDoneAutoPgrmItems = std::make_shared<TLiqPgrmEventDoneList>();
    FfrmAutoCtrlr = View().CreateAutoCtrlWindow();
    // SetHostEvents dereferences FfrmAutoCtrlr, so it can run only after the window is created.
    SetHostEvents();
    FfrmAutoCtrlr->SetDoneEventMessageHandler(Window());
    FfrmAutoCtrlr->SetPgrDoneItems(FDoneAutoPgrmItems);
}

void TfrmAcqCtrlrKt::SetHostEvents() {
    // The window holds these callbacks, so they keep only a weak reference. Each callback gets
    // null once the controller is gone and takes its fallback answer.
    std::weak_ptr<TfrmCustomAcqCtrlr> self = weak_from_this();
    auto kt = [self]() { return std::dynamic_pointer_cast<TfrmAcqCtrlrKt>(self.lock()); };
    TAutoCtrlHostEvents& events = FfrmAutoCtrlr->HostEvents();
    // Priming and pausing are always allowed.
    events.OnStartPrime = [] { return true; };
    // Stores the program before it starts. The answer is whether an acquisition runs, so a program
    // cannot start outside a measurement, and it is refused when the controller is gone.
    events.OnStartPrgrm = [kt] {
        auto ctrlr = kt();
        if (!ctrlr)
            return false;
        ctrlr->StoreAutoProgramInfo();
        return ctrlr->AcquisitionRunning();
    };
    events.OnPausePrgrm = [] { return true; };
    // With no controller, stopping is allowed. While the acquisition runs with the liquid-handler
    // program, the user decides. Otherwise the window's program is stopped directly with
    // StopPrgrm(true).
    events.OnStopPrgrm = [kt] {
        auto ctrlr = kt();
        if (!ctrlr)
            return true;
        if (ctrlr->AcquisitionRunning() && ctrlr->AcqWithLiqHndlrPgrmRunning())
            return ctrlr->AskToStopCurrentAcquisition();
        if (ctrlr->FfrmAutoCtrlr)
            ctrlr->FfrmAutoCtrlr->StopPrgrm(true);
        return true;
    };
    // Restarts the acquisition without a prompt and stores the program again. It answers true even
    // when the controller is gone.
    events.OnResetFnD = [kt] {
        if (auto ctrlr = kt()) {
            ctrlr->RestartAcquireWithoutAsking();
            ctrlr->StoreAutoProgramInfo();
        }
        return true;
    };
    events.OnQueryCanStartPrgrm = [kt] {
        auto ctrlr = kt();
        return ctrlr && ctrlr->AcquisitionRunning();
    };
}

// The window is written to a memory stream before the container lock is taken. The stream is
// stored only when the current container casts to the four-sensor type; otherwise the write is
// discarded.
void TfrmAcqCtrlrKt::StoreAutoProgramInfo() {
    if (!FfrmAutoCtrlr)
        return;
    TMemoryStream stream;
    FfrmAutoCtrlr->WriteAllToStream(stream);
    TCurrentAcqDataCntnrGuard guard(1171, true);
    if (auto cntnr = std::dynamic_pointer_cast<TAcqDataContainerKt>(guard.Container()))
        cntnr->SetAutoInfo(stream);
}

LRESULT TfrmAcqCtrlrKt::handleMessage(const TMessage& Message) {
    // Only these two messages are handled here, each answering 0; all others go to the KM handler.
    switch (Message.Msg) {
    case WM_AUTOPGRM_DONE_ITEMS: OnAutoPgrmDoneItems(Message.WParam); return 0;
    case WM_CLOSE_AUTO_CONTAINER: OnCloseAutoContainer(); return 0;
    default: return TfrmAcqCtrlrKm::handleMessage(Message);
    }
}

void TfrmAcqCtrlrKt::OnAutoPgrmDoneItems(WPARAM Kind) {
    // Kind 1 stops a running acquisition and leaves the done list untouched; any other Kind drains
    // the list into the container.
    if (Kind == 1) {
        if (AcquisitionRunning())
            StopAcquire(true, true, true);
        return;
    }
    if (!FDoneAutoPgrmItems)
        return;
    // Taken under the list's lock; only the pump, move and rinse steps and the move home mark
    // the measurement.
    std::vector<TLiqPgrmEventPtr> events = FDoneAutoPgrmItems->TakeAll();
    // The list is already emptied at this point, so with no four-sensor container the taken events
    // are not added anywhere.
    TCurrentAcqDataCntnrGuard guard(1172, true);
    auto cntnr = std::dynamic_pointer_cast<TAcqDataContainerKt>(guard.Container());
    if (!cntnr)
        return;
    // Null entries are skipped.
    for (const TLiqPgrmEventPtr& event : events)
        if (event && (event->EventType < lpeNextProgramLine || event->EventType == lpeMoveHome))
            cntnr->AddLiqHndlrEvent(event);
}

bool TfrmAcqCtrlrKt::StartAcquire(bool StartLiqHandlingProgramToo) {
    // If the base refuses, nothing here runs and false is returned.
    if (!TfrmAcqCtrlrKm::StartAcquire(StartLiqHandlingProgramToo))
        return false;
    // Only when the caller asks for the program and the window exists; otherwise the acquisition
    // runs without it and true is still returned.
    if (StartLiqHandlingProgramToo && FfrmAutoCtrlr) {
        ShowAutoLiqHndlrCtrlr();
        FfrmAutoCtrlr->InitProgramAndStartPrime();
        {
            // The inner scope ends this guard before StoreAutoProgramInfo takes its own.
            TCurrentAcqDataCntnrGuard guard(1173, true);
            if (guard.Container())
                guard.Container()->SetAcqWithAutoLiqHndlr(true);
        }
        StoreAutoProgramInfo();
    }
    return true;
}

void TfrmAcqCtrlrKt::StopLiqHndlrPrgrm() {
    // Stops with StopPrgrm(false), unlike the host stop event's true, and only while an
    // acquisition with the liquid-handler program runs.
    if (FfrmAutoCtrlr && AcquisitionRunning() && AcqWithLiqHndlrPgrmRunning())
        FfrmAutoCtrlr->StopPrgrm(false);
}

// Order matters. When disabled it answers false with no message. The simulated family answers true
// even without a window. Only then are the window's problems appended to ErrorList.
bool TfrmAcqCtrlrKt::AutoLiqHndlrAvailable(TStringArray* ErrorList) {
    if (KtAutoDisabled())
        return false;
    TKCommonInstr* instr = Instrument();
    // The simulated instrument runs programs without a liquid handler.
    if (instr && instr->InstrumentFamily() == FamilyKSeriesSoft)
        return true;
    bool available = true;
    auto problem = [&](const char* Text) {
        available = false;
        if (ErrorList)
            ErrorList->push_back(Text);
    };
    if (!FfrmAutoCtrlr)
        problem("Sampliq is not initiated yet.");
    else if (!FfrmAutoCtrlr->Connected())
        problem("Liquid handler and/or pump is not connected.");
    return available;
}

bool TfrmAcqCtrlrKt::CanStartAcquire(TStringArray* ErrorList) {
    // The priming default is read under the container lock and with a wait limit; with no
    // container it stays false.
    bool priming = false;
    {
        TCSGuardEx guard(AcqDataCntnrCriticalSection(), AcqDataCntnrLockWaitMs);
        priming = CurrentAcqDataCntnr && CurrentAcqDataCntnr->AutostartPrimingDefault();
    }
    // The liquid-handler check gets nullptr, so its reasons do not enter ErrorList here; the base
    // is told to use the handler only when it is available and priming is on.
    return TfrmCustomAcqCtrlr::CanStartAcquire(AutoLiqHndlrAvailable(nullptr) && priming, ErrorList);
}

bool TfrmAcqCtrlrKt::CanStartAutoLiqHndlr(TStringArray* ErrorList) {
    // Short-circuit: CanStartProgram is asked only when the handler is available and the window
    // exists.
    return AutoLiqHndlrAvailable(ErrorList) && FfrmAutoCtrlr && FfrmAutoCtrlr->CanStartProgram(ErrorList);
}

bool TfrmAcqCtrlrKt::CanShowAutoLiqHndlr() {
    return !KtAutoDisabled() && FfrmAutoCtrlr && FfrmAutoCtrlr->CommunicationPortsAvailable();
}

void TfrmAcqCtrlrKt::ShowAutoLiqHndlrCtrlr() {
    if (!FfrmAutoCtrlr)
        return;
    // The close callback captures the window handle, not the controller, and posts rather than
    // calls, so the close runs later through handleMessage.
    TargetRef window = Window();
    View().ShowLiqHndlrContainer(*FfrmAutoCtrlr, [window] { SafePostMessage(window, WM_CLOSE_AUTO_CONTAINER, 0, 0); });
    FAutoContainerShowing = true;
}

void TfrmAcqCtrlrKt::OnCloseAutoContainer() {
    // A repeated or late close message is ignored once the container is no longer showing.
    if (!FfrmAutoCtrlr || !FAutoContainerShowing)
        return;
    View().ReleaseLiqHndlrContainer(*FfrmAutoCtrlr);
    KeepResponsive(0);
    FAutoContainerShowing = false;
}

bool TfrmAcqCtrlrKt::AutoCtrlrShowing() const { return FfrmAutoCtrlr && FAutoContainerShowing; }

void TfrmAcqCtrlrKt::SetAutoCtrlrShowing(bool Value) {
    // No-op when already in the requested state.
    if (Value == AutoCtrlrShowing())
        return;
    if (Value)
        ShowAutoLiqHndlrCtrlr();
    else
        SafePostMessage(Window(), WM_CLOSE_AUTO_CONTAINER, 0, 0);
}

void TfrmAcqCtrlrKt::PrepareToDie(const std::string& DisplayMessage) {
    // Drains the done list before the base teardown, so a WM_AUTOPGRM_DONE_ITEMS handled
    // afterwards finds nothing to add.
    if (FDoneAutoPgrmItems)
        FDoneAutoPgrmItems->TakeAll();
    TfrmAcqCtrlrKm::PrepareToDie(DisplayMessage);
}

} // namespace pellion
