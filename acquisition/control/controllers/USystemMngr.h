#pragma once
// The system manager: the life of the instrument object, the acquisition controller and, at
// the end, the current data container. It makes the instrument of a family, connects it in a
// connection thread (or first searches the bus for one), makes the controller that fits the
// connected chamber, lets the user choose the chamber, and takes everything down in order.
// The backup recovery at start-up is UBackupRecovery.
// GUI thread only; the connection threads reach it through InstrConnectionTerminated, which
// runs on the GUI thread.

#include "acquisition/control/controllers/FCustomAcqCtrlr.h"
#include "acquisition/control/controllers/UAcqCtrlrClasses.h"
#include "acquisition/control/controllers/UAcqCtrlrViewFactory.h"
#include "acquisition/core/data/UBackupRecovery.h"
#include "acquisition/core/instrument/UConnectInstrThread.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pellion {

// How long freeing the instrument waits (pumping) for a thread left inside it.
constexpr std::int64_t FreeInstrumentWaitMs = 10000;

// What the program installs at start-up (tests install recorders). Views is required before a
// controller or the connection-warning dialog is made.
struct TSystemMngrSetup {
    IAcqCtrlrViewFactory* Views = nullptr;
    TLinkDeviceOps* LinkOps = nullptr;  // the instrument's; null: the program's (LinkDeviceOps())
    TAcqCtrlrMaker MakeAcqCtrlr = MakeAcqCtrlrOfClass;
};
void InstallSystemMngr(TSystemMngrSetup Setup);

// The running connection or search thread started here; cleared by its result.
extern std::shared_ptr<TEstablishInstrConnectionThread> InstrConnectionThread;
// The controller owned here, or null.
extern std::shared_ptr<TfrmCustomAcqCtrlr> CurrentAcqCtrlr;

// The instrument owned here (also CurrentInstrument), or null.
TKSeriesInstr* SystemInstrument();

void CreateInstrument(std::int32_t Family, bool UseUserDefinedChamber, std::int32_t UserDefinedChamberModel);
// Clears CurrentInstrument, then frees the object: a thread still inside it after
// FreeInstrumentWaitMs leaves it to the keeper until the thread ends (logged).
void FreeInstrument();
// Neither starts a connection once the shutdown began.
void CreateAndConnectInstrument(std::int32_t Family, bool UseUserDefinedChamber, std::int32_t UserDefinedChamberModel);
void StartFindAttachedInstrument(bool UseUserDefinedChamber, std::int32_t UserDefinedChamberModel);
void CreateAndConnectFoundInstrument(std::int32_t Family);
// The result of both threads. Raises for results 1, 3 and unknown ones; from a thread's
// termination event what it raises is logged and shown as an error box.
void InstrConnectionTerminated(std::int32_t ResultCode, std::int32_t Family);

void CreateAcqController(std::int32_t ChamberModel);
void SelectChamber(std::int32_t ChamberModel);
// PrepareToDie with Reason, then the controller is let go: a message posted to it afterwards
// is dropped.
void FreeAcqController(const std::string& Reason);
// The information dialog titled "Connection Error", closing after 20 s, with its copy button.
void ShowConnectionError(const std::string& Text);
// Best effort: every step runs even when one before it raised (logged). The connection
// dialog is released too.
void ShutdownSystem();

// Forgets the module's state without the shutdown steps (tests, after ShutdownSystem).
void ResetSystemMngr();

} // namespace pellion
