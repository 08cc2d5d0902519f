#include "acquisition/control/controllers/USystemMngr.h"

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "common/UCmnThreads.h"
#include "common/UCmnUtilMessages.h"
#include "common/ULogFiler.h"
#include "common/UUserPrompts.h"
#include "platform/Clock.h"

#include <utility>

namespace pellion {

std::shared_ptr<TEstablishInstrConnectionThread> InstrConnectionThread;
std::shared_ptr<TfrmCustomAcqCtrlr> CurrentAcqCtrlr;

namespace {

const TCmnLogFiler& Log() {
    static const TCmnLogFiler log("SysMngr", 0xFFFFFF);
    return log;
}

TSystemMngrSetup Setup;
TDevicePtr<TKSeriesInstr> Instrument;
// The chamber choice kept for the instrument the search will find.
bool FoundUseUserDefinedChamber = false;
std::int32_t FoundUserDefinedChamberModel = 0;
std::unique_ptr<IInfoDialogView> InfoDialog;

constexpr const char* InstrRegistryPath = "\\Software\\Veltrix\\Pellion\\";
constexpr std::int32_t ShutdownPumpCount = 51;
constexpr std::int64_t ShutdownPumpSliceMs = 20;
constexpr std::int32_t ConnectionErrorSeconds = 20;
constexpr std::int32_t ShutdownLockPosID = 3110;

IAcqCtrlrViewFactory& Views() {
    if (!Setup.Views)
        throw ESysMngrError("The windows of the acquisition controller are not installed.");
    return *Setup.Views;
}

TLinkDeviceOps& InstrLinkOps() { return Setup.LinkOps ? *Setup.LinkOps : LinkDeviceOps(); }

template <class T>
TDevicePtr<TKSeriesInstr> MakeFamilyInstrument(const char* RegSection) {
    TLinkDeviceOps& ops = InstrLinkOps();
    TDevicePtr<TKSeriesInstr> instr(MakeInstrument<T>(ops, ops.LinkSource()).release());
    instr->AddUserInstrumentSettingsToFiler(InstrRegistryPath, RegSection);
    return instr;
}

// One step of the shutdown: what it raises is logged, and the shutdown goes on.
template <class F>
void ShutdownStep(const char* Name, F&& Step) {
    try {
        Step();
    } catch (const std::exception& E) {
        Log().Exception(E, "ShutdownSystem: {}", Name);
    } catch (...) {
        Log().Error("ShutdownSystem: {} raised an unknown exception", Name);
    }
}

std::string ConnectionWarningText(const TStringArray& Errors) {
    std::string text = "Instrument was connected but the following errors were reported during the connection "
                       "process: \r\n";
    for (const std::string& error : Errors)
        text += error + "\r\n";
    return text + "If connection repeatedly fails, please copy this message and email it to " + SupportEmailAddress;
}

// The threads' result callback: what InstrConnectionTerminated raises is the program's error
// report (logged, and an error box), since nothing may leave the event loop's dispatch.
void ConnectionThreadResult(std::int32_t ResultCode, std::int32_t Family) {
    try {
        InstrConnectionTerminated(ResultCode, Family);
    } catch (const std::exception& E) {
        Log().Exception(E, "InstrConnectionTerminated({}, {})", ResultCode, Family);
        ShowError(E.what());
    }
}

void FreeCurrentAcqDataCntnr() {
    {
        TCurrentAcqDataCntnrGuard guard(ShutdownLockPosID, true);
        if (!guard.Container())
            return;
        guard.Container()->WriteSettingsToRegistry();
    }
    std::shared_ptr<TAcqDataContainer> container;
    {
        // Replaced only under the section, so a thread that holds it sees one container.
        TCSGuard guard(AcqDataCntnrCriticalSection());
        container = std::move(CurrentAcqDataCntnr);
        CurrentAcqDataCntnr.reset();
        CurrentKtAcqDataCntnr.reset();
    }
    container.reset();  // freed outside the lock (a data window may still hold it)
}

} // namespace

void InstallSystemMngr(TSystemMngrSetup NewSetup) {
    InfoDialog.reset();  // made over the views installed before
    Setup = std::move(NewSetup);
    if (!Setup.MakeAcqCtrlr)
        Setup.MakeAcqCtrlr = MakeAcqCtrlrOfClass;
}

TKSeriesInstr* SystemInstrument() { return Instrument.get(); }

void CreateInstrument(std::int32_t Family, bool UseUserDefinedChamber, std::int32_t UserDefinedChamberModel) {
    const std::int32_t family = MapInstrumentFamily(Family);
    // The aliases are compared mapped: asking again with 8 for a simulated instrument keeps it.
    if (InstrumentDllLoaded() && family == CurrentInstrument.load()->InstrumentFamily()) {
        Log().InfoMsg("DIZUInstrObject already initialized");
        return;
    }
    FreeInstrument();
    try {
        TDevicePtr<TKSeriesInstr> instr;
        if (family == FamilyKSeries)
            instr = MakeFamilyInstrument<TKSeriesInstr>("VtKKt_Settings");
        else if (family == FamilyKSeriesSoft)
            instr = MakeFamilyInstrument<TKSeriesSoftInstr>("VtKKtSoft_Settings");
        else
            throw ESysMngrError("Unknown instrument version. Cannot initialize instrument.");
        instr->SetUseUserDefinedChamber(UseUserDefinedChamber);
        instr->SetUserDefinedChamberModel(UserDefinedChamberModel);
        Instrument = std::move(instr);
        SetCurrentInstrument(Instrument.get());
    } catch (const std::exception& E) {
        // No instrument: the connection that follows reports 3.
        Log().Exception(E, "CreateInstrument({})", Family);
        FreeInstrument();
    }
}

void FreeInstrument() {
    SetCurrentInstrument(nullptr);  // nobody reaches the object once freeing starts
    TDevicePtr<TKSeriesInstr> instr = std::move(Instrument);
    if (!instr)
        return;
    // Shut down only once no thread is inside: a hung connect holds the instrument's locks.
    const void* inside = instr.get();
    Clock& clock = CurrentClock();
    const std::int64_t end = clock.now() + FreeInstrumentWaitMs;
    while (KeptThreadCount(inside) > 0 && clock.now() < end)
        DelayMs(ShutdownPumpSliceMs);
    if (KeptThreadCount(inside) == 0) {
        instr.reset();
        return;
    }
    WaitForKeptThreads(0, inside);  // names them in the log
    Log().Error("The instrument object is kept until the threads still inside it have returned");
    KeepAliveWhileThreadsInside(inside, std::shared_ptr<TKSeriesInstr>(instr.release(), TDeviceDeleter{}));
}

void CreateAndConnectInstrument(std::int32_t Family, bool UseUserDefinedChamber, std::int32_t UserDefinedChamberModel) {
    // The shutdown has killed the connection thread: one started now would outlive the program.
    if (ApplicationShuttingDown.load())
        return;
    CreateInstrument(Family, UseUserDefinedChamber, UserDefinedChamberModel);
    TKSeriesInstr* instr = Instrument.get();
    if (!instr) {
        // Nothing to connect: the result of a connection that could not start.
        InstrConnectionThread.reset();
        InstrConnectionTerminated(crThreadFailed, NoInstrFamily);
        return;
    }
    InstrConnectionThread = EstablishInstrConnection(*instr, &ConnectionThreadResult);
}

void StartFindAttachedInstrument(bool UseUserDefinedChamber, std::int32_t UserDefinedChamberModel) {
    if (ApplicationShuttingDown.load())
        return;
    FoundUseUserDefinedChamber = UseUserDefinedChamber;
    FoundUserDefinedChamberModel = UserDefinedChamberModel;
    InstrConnectionThread = FindAttachedInstrument(&ConnectionThreadResult, InstrLinkOps());
}

void CreateAndConnectFoundInstrument(std::int32_t Family) {
    CreateAndConnectInstrument(Family, FoundUseUserDefinedChamber, FoundUserDefinedChamberModel);
}

void InstrConnectionTerminated(std::int32_t ResultCode, std::int32_t Family) {
    if (ApplicationShuttingDown.load())
        return;
    if (InstrConnectionThread && ResultCode == crConnected) {
        const TStringArray errors = InstrConnectionThread->ConnectionErrors();
        if (!errors.empty())
            ShowConnectionError(ConnectionWarningText(errors));
    }
    InstrConnectionThread.reset();
    switch (ResultCode) {
    case crFirmwareFileUnusable: {
        TKCommonInstr* instr = CurrentInstrument.load();
        throw ESysMngrError(TKCommonInstr::FirmwareFileMissingText(instr ? instr->DefaultFirmwareFile() : std::string()));
    }
    case crThreadFailed:
        throw ESysMngrError("EstablishDIZUConnectionThread unexpectedly terminated");
    case crNothingYet:
        return;
    case crInstrumentFound:
        CreateAndConnectFoundInstrument(Family);
        return;
    case crConnected: {
        TKCommonInstr* instr = CurrentInstrument.load();
        if (!instr)
            throw ESysMngrError("EstablishDIZUConnectionThread unexpectedly terminated");
        CreateAcqController(instr->ConnectedChamberModel());
        return;
    }
    default:
        throw ESysMngrError("Unknown EstablishInstrConnectionThread termination ResultCode (" +
                            std::to_string(ResultCode) + ")");
    }
}

void CreateAcqController(std::int32_t ChamberModel) {
    FreeAcqController("Initializing. Just a moment....");
    std::int32_t model = MapChamberModel(ChamberModel);
    if (TKSeriesInstr* instr = CurrentKSeriesInstrument.load())
        model = CompatibleChamberModel(model, [instr](std::int32_t Model) { return instr->IsCompatibleWithChamber(Model); });
    IAcqCtrlrViewFactory& views = Views();
    EventLoop* loop = MainEventLoop();
    if (!loop)
        throw ESysMngrError("The acquisition controller needs the main event loop.");
    CurrentAcqCtrlr = Setup.MakeAcqCtrlr(AcqCtrlrClassOfModel(model), views.AcqCtrlrView(), views.AcqCntnrForms(), *loop);
    CurrentAcqCtrlr->Initialize();
}

void SelectChamber(std::int32_t ChamberModel) {
    if (TKCommonInstr* instr = CurrentInstrument.load()) {
        instr->SetUseUserDefinedChamber(true);
        instr->SetUserDefinedChamberModel(ChamberModel);
    }
    CreateAcqController(ChamberModel);
    CurrentAcqCtrlr->InitializeCurrentAcqDataCntnr();
}

void FreeAcqController(const std::string& Reason) {
    if (!CurrentAcqCtrlr)
        return;
    CurrentAcqCtrlr->PrepareToDie(Reason);
    KeepResponsive(0);
    // Messages are held for it by weak reference: once let go, what is posted to it is dropped.
    std::shared_ptr<TfrmCustomAcqCtrlr> old = std::move(CurrentAcqCtrlr);
    CurrentAcqCtrlr.reset();
    old.reset();
    KeepResponsive(0);
}

void ShowConnectionError(const std::string& Text) {
    if (!InfoDialog)
        InfoDialog = Views().CreateConnectionInfoDialog();
    InfoDialog->SetInfoMessage("Connection Error", Text, ConnectionErrorSeconds);
}

void ShutdownSystem() {
    ApplicationShuttingDown = true;  // connection results are ignored from now on
    ShutdownStep("FreeAcqController", [] { FreeAcqController("Application is shutting down...."); });
    // A controller whose PrepareToDie failed is let go all the same (its owner pointer tries
    // once more, logged): it must not outlive the event loop it posts to.
    ShutdownStep("the controller", [] { CurrentAcqCtrlr.reset(); });
    ShutdownStep("the current data container", [] { FreeCurrentAcqDataCntnr(); });
    ShutdownStep("KillThread", [] { KillThread(InstrConnectionThread); });
    ShutdownStep("FreeInstrument", [] { FreeInstrument(); });
    // Its window goes with the others, before the application object.
    ShutdownStep("the connection dialog", [] { InfoDialog.reset(); });
    // About a second for released windows and ending threads.
    for (std::int32_t i = 0; i < ShutdownPumpCount; ++i)
        ShutdownStep("DelayMs", [] { DelayMs(ShutdownPumpSliceMs); });
}

void ResetSystemMngr() {
    InfoDialog.reset();
    Setup = TSystemMngrSetup();
    FoundUseUserDefinedChamber = false;
    FoundUserDefinedChamberModel = 0;
}

} // namespace pellion
