#pragma once
// The toolkit-free half of the auto-program window: the program and its display rows, the
// edits the window offers (insert at a display index, delete, move, add loop, clear), the
// required volumes and program time, the checks before a start, the runner's life (prime,
// start, pause, stop, and a stop that joins it at the end), the status colours and texts, the
// grid texts and edits, the default program file and the controller snapshot.
// GUI thread only. While a program runs nothing here replaces the program, the robot or the
// racks: the runner reads them unlocked.

#include "acquisition/core/instrument/UConnectInstrThread.h"
#include "common/UStreams.h"
#include "fluidics/UAutoCtrlActions.h"
#include "fluidics/UAutoProgramThread.h"
#include "fluidics/UAutoProgrammer.h"
#include "fluidics/UDispAutoProc.h"
#include "platform/Messages.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pellion {

class TCustomPump;
class TGX274LiqHndlr;

inline constexpr TColor clMoneyGreen = 0xC0DCC0;
inline constexpr TColor clMagentaRow = 0xFF00FF;
constexpr std::int16_t AutoCtrlBlockID = 4235;

// Where the window's pump commands go: Command (which holds its pump) on the thread of the pump
// window's commands, behind those on their way, then Done on the GUI thread.
using TPumpCommandQueue = std::function<void(std::function<void()> Command, std::function<void()> Done)>;

// What the status tick shows.
struct TAutoCtrlStatus {
    TColor PrimeRowColor = 0xFFFFFF;
    TColor ActiveRowColor = clMoneyGreen;
    std::string StatusText;            // panel 2
    std::string StatusHint;            // panel 2's hint
    std::int32_t RunnerDisplayIndex = -1;  // the runner's row while running, else -1
};

class TAutoCtrlModel {
public:
    TAutoCtrlModel();
    ~TAutoCtrlModel();  // Shutdown
    TAutoCtrlModel(const TAutoCtrlModel&) = delete;
    TAutoCtrlModel& operator=(const TAutoCtrlModel&) = delete;

    // ---- the program and its rows
    TLiqAutoPgrm& Program() { return *FAutoPgrm; }
    const TDispAutoProcList& Rows() const { return FDispAutoPgrm; }
    bool PgrmError() const { return FPgrmError; }
    const std::string& PgrmErrorStr() const { return FPgrmErrorStr; }
    double ProgramSeconds() const { return FProgramSeconds; }

    // Loads DefaultAutoPgrmFileName when it exists. A file that fails leaves the program empty,
    // is put aside (".unreadable") so that the save at the end cannot destroy it, and its
    // error is returned (empty when none).
    std::string LoadDefaultProgram();
    // Opens FileName; the program stays as it was when the file fails (its error raises).
    void OpenProgram(const std::string& FileName);
    void SaveProgram(const std::string& FileName) const { FAutoPgrm->SaveToFile(FileName); }

    // Rebuilds the rows, validates the program and recomputes the volumes.
    void Rebuild();
    // The new step goes just above display row Index (into that row's loop); returns the
    // display index to select (Index), -1 when Index is outside the rows.
    std::int32_t InsertAt(std::int32_t Index, std::unique_ptr<TCustomAutoProc> Proc);
    // A new sample for (Rack, Row) just below the selected display row; refused (-1) on the
    // program's end row.
    std::int32_t InsertSampleBelow(std::int32_t Selected, std::int32_t Rack, std::int32_t Row);
    // A loop with steps asks first; returns the display index to select, -1 when nothing went.
    std::int32_t DeleteRow(std::int32_t Index);
    std::int32_t MoveUp(std::int32_t Index);
    std::int32_t MoveDown(std::int32_t Index);
    std::int32_t AddLoop(std::int32_t Index);
    bool ClearProgram();  // asks
    bool ClearRacks();    // asks
    void SetUseRinse(bool Value);
    void SetPumpAirAfterLastSample(bool Value) { FAutoPgrm->SetPumpAirAfterLastSample(Value); }

    // What kind of row Index is, and whether it is the program's own last step.
    TProgRowKind RowKind(std::int32_t Index) const;
    bool IsProgramLastStep(std::int32_t Index) const;

    // ---- volumes and time
    // Racks' required volumes from the program; the total pump time. A step of another kind
    // raises "Unsupported process type".
    void AddProcsVols();
    // "Pgrm time: " + the total time.
    std::string ProgramTimeText() const;

    // ---- grid texts and edits
    // The program grid's cell; a row whose step cannot name itself shows its error text.
    std::string ProgCellText(std::int32_t Index, std::int32_t Col) const;
    bool ProgCellEditable(std::int32_t Index, std::int32_t Col) const;
    // Sets the parameter; false (nothing changes) for a text that does not convert.
    bool SetProgCell(std::int32_t Index, std::int32_t Col, const std::string& Text);
    // Drawn bold red: a step's row (not the first or last) with an error.
    bool RowHasError(std::int32_t Index) const;
    // The samples grid of Rack (rows 1..), columns "Row", "Name", "Rqrd vol.".
    std::string SampleCellText(std::int32_t Rack, std::int32_t Row, std::int32_t Col) const;
    bool SampleIsRinseVial(std::int32_t Rack, std::int32_t Row) const;
    std::string PrimeNameText() const;
    std::string PrimeSpeedText() const;
    bool SetPrimeSpeedText(const std::string& Text);  // false: refused (beep)
    void SetPrimeVial(std::int32_t Rack, std::int32_t Row);

    // ---- running
    bool Connected() const;
    // Panel 0: "Connected", "Not connected", or which device a run was lost on ("Pump lost",
    // "Liquid handler lost") until a Connect finds it again.
    std::string ConnectionText() const;
    bool Operational() const;
    // Why the last run ended before its end (a device that failed, a program check); empty
    // when it ended well. Shown in panel 2 until the next run starts.
    const std::string& RunEndError() const { return FRunEndError; }
    // The same, once: for the box that tells the user.
    std::string TakeRunEndErrorToShow();
    // Running until the runner has ended and the pump has had the stop that follows its end.
    bool PgrmRunning();
    TAutoProgramThread* Runner() const { return FAutoPgrmThread.get(); }
    // The pump commands of a pause, a resume and a run's end go through Queue (the pump
    // window's worker), so none waits for the pump on the GUI thread. Without one (the default)
    // they are sent at once.
    void SetPumpCommandQueue(TPumpCommandQueue Queue) { FPumpCommandQueue = std::move(Queue); }
    // Reasons, in order: not operational, already running, the program's error, no sample.
    bool CanStartProgram(TStringArray* ErrorList);
    // Starts the runner (it primes first); nothing when one runs.
    void InitProgramAndStartPrime();
    // The host's done handler and list, handed to every runner.
    void SetDoneEventMessageHandler(TargetRef Value) { FDoneHandler = std::move(Value); }
    const TargetRef& DoneEventMessageHandler() const { return FDoneHandler; }
    void SetPgrDoneItems(std::shared_ptr<TLiqPgrmEventDoneList> Value) { FDoneItems = std::move(Value); }
    const std::shared_ptr<TLiqPgrmEventDoneList>& PgrDoneItems() const { return FDoneItems; }
    void EndPriming();
    void TogglePause(bool WithPump);
    // With ConfirmDialog and not priming asks first; true when the runner was told to stop.
    bool StopPrgrm(bool ConfirmDialog);
    // Carries out a run action through the host's events: a set event that answers false stops
    // it; a set OnStopPrgrm or OnResetFnD is all that Stop or Reset f&D does.
    void ExecuteRunAction(TAutoAction Action, const TAutoCtrlHostEvents& Events);
    // The liquid handler's connection in the background; the thread is forgotten when it ends.
    void StartLiqHndlrConnect();
    bool LiqHndlrConnecting() const { return FLiqHndlerConnectThread != nullptr; }
    // Asks it to stop, waits up to 61 x 50 ms (running the main loop's messages), then hands a
    // thread still running to KillThread.
    void StopLiqHndlrConnect();
    // A running program is stopped and joined (its end stops the pump); a paused one is not
    // restarted on the way out.
    void Shutdown();
    // Saves the liquid handler and the default program.
    void SaveAll() const;

    TAutoCtrlStatus Status();
    // The state the action table reads, for the selected display row.
    TAutoCtrlState ActionInput(std::int32_t SelectedIndex, bool GridFocused, const TAutoCtrlHostEvents& Events);

    // The controller's snapshot: 4235 v0, the liquid handler, the pump, the program.
    void WriteAllToStream(TStream& Stream) const;

private:
    void AddRows(TLoopProcs& Loop, std::int32_t Depth);
    void AddLoopVols(const TLoopProcs& Loop, double Factor, double& Seconds) const;
    TLoopProcs& InsertOwner(const TDispAutoProc& Row);
    bool HasSampleStep(const TLoopProcs& Loop) const;
    // Ends a runner that has finished: joined, then the pump stopped, then EndRun.
    void ReapRunner();
    void EndRun();
    void SendToPump(std::function<void()> Command, std::function<void()> Done = {});

    std::unique_ptr<TLiqAutoPgrm> FAutoPgrm;
    TDispAutoProcList FDispAutoPgrm;
    // Shared with a pause's command, which may wait for the runner on the pump's thread.
    std::shared_ptr<TAutoProgramThread> FAutoPgrmThread;
    bool FRunEnding = false;  // the runner has ended; the pump's stop is on its way
    TPumpCommandQueue FPumpCommandQueue;
    bool FPgrmError = false;
    std::string FPgrmErrorStr;
    double FProgramSeconds = 0;
    std::shared_ptr<TEstablishInstrConnectionThread> FLiqHndlerConnectThread;
    TargetRef FDoneHandler;
    std::shared_ptr<TLiqPgrmEventDoneList> FDoneItems;
    std::string FRunEndError;
    bool FRunEndErrorShown = true;
    bool FLiqHndlrLost = false;
};

} // namespace pellion
