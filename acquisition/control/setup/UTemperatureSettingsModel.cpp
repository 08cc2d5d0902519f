/*
 * Keeps the temperature settings window's state and turns it into what the window shows.
 * SetSettingsFromInstrument copies the current container's program into FTempProg and reads the
 * controller's set point. ApplyUserSettings writes the set point to the controller and the program
 * choice to the container, but only after the loop has been checked. Changes post an update
 * message to the model's own target, and HandleMessage later runs DoUpdate. DoUpdate refills the
 * set-point text, the program grid rows, the chart series and the loop arrows. Errors are stored
 * first and shown only when their message arrives.
 */
#include "acquisition/control/setup/UTemperatureSettingsModel.h"

#include "acquisition/control/dialogs/UTempControlModel.h"  // WarnIfExtremeSetTemperature
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UVtKInstruments.h"
#include "common/UCmnLocks.h"
#include "common/UCmnUtilMessages.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <optional>

namespace pellion {

namespace {

// Written into grid row 0 on every refill, in the column order of TTempProgColumn.
const TTempProgGridRow TitleRow{"Step", "Temp. (C)", "Time (min)", "Slope (C/min)"};

} // namespace

// Where the model's messages arrive; it reaches nothing of the model once the model is gone.
class TTemperatureSettingsModel::TTarget : public MessageTarget {
public:
    // Holds a plain pointer back to the model. The model owns this target through FTarget and
    // clears the pointer with Detach.
    TTarget(EventLoop& Loop, TTemperatureSettingsModel& Model) : MessageTarget(Loop), FModel(&Model) {}

    // Once Detach has run, any message that still reaches this target returns 0 and never touches
    // the model.
    LRESULT handleMessage(const TMessage& Message) override { return FModel ? FModel->HandleMessage(Message) : 0; }
    void Detach() { FModel = nullptr; }

private:
    TTemperatureSettingsModel* FModel;
};

// Both refills run directly here, without posting, so the texts and grid exist before any message
// is handled. The grid starts with InitialGridRows rows and only grows later.
TTemperatureSettingsModel::TTemperatureSettingsModel(EventLoop& Loop, IAcqCtrlrTemperature* Controller,
                                                     ITemperatureSettingsView* View)
    : FController(Controller), FView(View), FTarget(std::make_shared<TTarget>(Loop, *this)) {
    FProgramCells.resize(std::size_t(InitialGridRows));
    FDefaultRampTimeText = FloatToStr(FDefaultRampTime);
    FTempSeries.SetTitle("Temp");
    UpdateManual();
    UpdateProgram();
}

// Detach runs before the members go, so a message handled afterwards through a still-held
// TargetRef cannot call into a destroyed model.
TTemperatureSettingsModel::~TTemperatureSettingsModel() { FTarget->Detach(); }

// Each post shares ownership of the target as a MessageTarget rather than pointing at the model
// itself.
TargetRef TTemperatureSettingsModel::Handle() const { return std::static_pointer_cast<MessageTarget>(FTarget); }

// ---- Messages

LRESULT TTemperatureSettingsModel::HandleMessage(const TMessage& Message) {
    // An update carries its section in WParam. Any other message is ignored, and every message
    // answers 0.
    if (Message.Msg == WM_TEMPERATURE_SETTINGS_UPDATE)
        DoUpdate(std::int32_t(Message.WParam));
    else if (Message.Msg == WM_TEMPERATURE_SETTINGS_ERROR)
        ShowError(FLastTemperatureErrorStr);
    return 0;
}

// Only EOSError is caught. Any other exception from posting reaches the caller.
void TTemperatureSettingsModel::PostUpdate(std::int32_t Section) {
    try {
        SafePostMessage(Handle(), WM_TEMPERATURE_SETTINGS_UPDATE, WPARAM(Section), 0);
    } catch (const EOSError&) {
        // The loop is closing: there is nothing left to redraw.
    }
}

// The text is stored before posting, and the handler reads the field. If a second DeferError comes
// before the first message is handled, both messages show the second text.
void TTemperatureSettingsModel::DeferError(const std::string& Text) {
    FLastTemperatureErrorStr = Text;
    try {
        SafePostMessage(Handle(), WM_TEMPERATURE_SETTINGS_ERROR, 0, 0);
    } catch (const EOSError&) {
        // The loop is closing: nobody is left to read it.
    }
}

// Only accepted edits come here. A refused edit calls PostUpdate alone, so FSettingsChanged keeps
// its value.
void TTemperatureSettingsModel::Changed(std::int32_t Section) {
    FSettingsChanged = true;
    PostUpdate(Section);
}

// ---- Loading and applying

void TTemperatureSettingsModel::SetSettingsFromInstrument() {
    // Without a container this stays false, so the control falls back to manual and FTempProg
    // keeps what it held.
    bool usesProgram = false;
    {
        // The guard lives only in this block, so the container lock is released before the
        // controller is queried.
        TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, false);
        if (const std::shared_ptr<TAcqDataContainer>& container = guard.Container()) {
            FTempProg.CopyAllAcqSettings(container->TemperatureProgram());
            usesProgram = container->UseTemperatureProgram();
        }
    }
    // The checkbox is taken from the loaded program before ValidateLoop, which may clear it again.
    FUseLoopChecked = FTempProg.UseLoop();
    FPendingTimeText.clear();
    // The controller is asked only when a controller and a current instrument both exist.
    // Otherwise the set point is SetTempWithoutInstrument and control is on.
    if (FController && CurrentInstrument.load()) {
        FNewSetTemperature = FController->DesiredSetTemp();
        FTempControlOn = FController->TemperatureControlerActive();
    } else {
        FNewSetTemperature = SetTempWithoutInstrument;
        FTempControlOn = true;
    }
    FTypeOfControl = usesProgram ? TTypeOfControl::tcProgrammed : TTypeOfControl::tcManual;
    // Both sections even when the loop check fails: the program just loaded must be what shows.
    ValidateLoop();
    PostUpdate(tssBoth);
}

// A program whose loop is refused is not applied at all: the container would otherwise run its
// old program under the new choice. The error tells why, and nothing is written.
bool TTemperatureSettingsModel::ApplyUserSettings() {
    // The loop is checked first, so a refused loop returns before the controller or the container
    // is written. An empty program skips this check and is handled below.
    if (FTypeOfControl == TTypeOfControl::tcProgrammed && FTempProg.RowCount() > 0 && !ValidateLoop())
        return false;
    if (FTempControlOn)
        WarnIfExtremeSetTemperature(FNewSetTemperature);
    // The controller gets the on state and set point even when the programmed choice is about to
    // be dropped for an empty program.
    if (FController) {
        FController->SetTemperatureControlerActive(FTempControlOn);
        FController->SetDesiredSetTemp(FNewSetTemperature);
    }
    // The error here is shown at once rather than deferred. The choice switches to manual and that
    // manual choice is then written to the container, and the call still returns true.
    if (FTypeOfControl == TTypeOfControl::tcProgrammed && FTempProg.RowCount() == 0) {
        ShowError("There are no temperature steps defined! Cannot use programmed temperature.");
        FTypeOfControl = TTypeOfControl::tcManual;
        PostUpdate(tssBoth);
    }
    const bool programmed = FTypeOfControl == TTypeOfControl::tcProgrammed;
    {
        TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, false);
        if (const std::shared_ptr<TAcqDataContainer>& container = guard.Container()) {
            container->SetUseTemperatureProgram(programmed);
            // The program is copied only for a programmed choice. A manual choice leaves the
            // container's stored program as it was.
            if (programmed)
                container->TemperatureProgram().CopyAllAcqSettings(FTempProg);
        }
    }
    FSettingsChanged = false;
    return true;
}

// With the box unchecked the program's loop is simply turned off. With it checked, the 0-based
// start must lie in 0 to steps-2. For example, with 4 steps starts 0 to 2 pass and start 3, the
// last step, is refused. With fewer than 2 steps steps-2 is negative, so every start is refused
// and the two-rows message is chosen.
bool TTemperatureSettingsModel::ValidateLoop() {
    if (!FUseLoopChecked) {
        FTempProg.SetUseLoop(false);
        return true;
    }
    const std::int32_t steps = FTempProg.RowCount();
    const std::int32_t start = FTempProg.LoopStart();
    if (start < 0 || start > steps - 2) {
        FTempProg.SetUseLoop(false);
        FUseLoopChecked = false;
        DeferError(steps >= 2 ? "Loop start step must be an integer between 1 and number of program rows minus 1"
                              : "You need at least two program rows to use be able to loop");
        return false;
    }
    FTempProg.SetUseLoop(true);
    return true;
}

// ---- DoUpdate

void TTemperatureSettingsModel::DoUpdate(std::int32_t SectionToUpdate) {
    // tssBoth matches both tests. Any other value refills nothing, but the view is still told.
    if (SectionToUpdate == tssManual || SectionToUpdate == tssBoth)
        UpdateManual();
    if (SectionToUpdate == tssProgram || SectionToUpdate == tssBoth)
        UpdateProgram();
    if (FView)
        FView->TemperatureSettingsUpdated(SectionToUpdate);
}

// A program runs only with the control on.
void TTemperatureSettingsModel::UpdateManual() {
    // This runs at display time, so FTempControlOn can turn on without FSettingsChanged being set.
    if (FTypeOfControl == TTypeOfControl::tcProgrammed)
        FTempControlOn = true;
    FSetTempText = FloatToStrF(FNewSetTemperature, 1);
}

void TTemperatureSettingsModel::UpdateProgram() {
    FillProgramCells();
    FillChart();
    // The box shows the program's flag, so a loop that ValidateLoop turned off appears unchecked.
    FUseLoopChecked = FTempProg.UseLoop();
    // The stored start is 0-based and is shown 1-based; a start of -1 shows as "0".
    FLoopStartText = IntToStr(std::int64_t(FTempProg.LoopStart()) + 1);
}

// A loop whose start step is no longer in the program (steps deleted since) is not drawn.
bool TTemperatureSettingsModel::LoopDrawn() const {
    const std::int32_t steps = FTempProg.RowCount();
    // This is looser than ValidateLoop: it also accepts the last step as start. With 3 steps and
    // start 2 the loop is drawn, even though validation would refuse it.
    return FTempProg.UseLoop() && steps >= 1 && FTempProg.LoopStart() >= 0 && FTempProg.LoopStart() < steps;
}

void TTemperatureSettingsModel::FillProgramCells() {
    const std::int32_t steps = FTempProg.RowCount();
    // The grid grows to steps plus GridRowsBeyondSteps rows, title row included, and never
    // shrinks. Rows freed by deleted steps are blanked by the loop below.
    if (std::int32_t(FProgramCells.size()) < steps + GridRowsBeyondSteps)
        FProgramCells.resize(std::size_t(steps + GridRowsBeyondSteps));
    const TDoubleArray& temps = FTempProg.Temperatures();
    const TDoubleArray& times = FTempProg.Times();
    FProgramCells[0] = TitleRow;
    for (std::int32_t row = 1; row < std::int32_t(FProgramCells.size()); ++row) {
        const std::int32_t step = row - 1;
        TTempProgGridRow& cells = FProgramCells[std::size_t(row)];
        // Every row is reset first, so texts of deleted steps or an old pending time do not
        // linger.
        cells = {IntToStr(row), "", "", ""};
        // The row just past the last step is the new-step row and shows a time typed ahead of its
        // temperature.
        if (step == steps)
            cells[tpcTime] = FPendingTimeText;
        if (step >= steps)
            continue;
        cells[tpcTemperature] = FloatToStr(temps[std::size_t(step)]);
        cells[tpcTime] = FloatToStr(times[std::size_t(step)]);
        // The slope runs to the next step's temperature. For the last step it runs to the loop
        // start when a loop is drawn, otherwise there is no slope. For example, temperatures 20
        // and 40 with times 10 and 5 and a loop to step 0 give (40-20)/10 = 2 and (20-40)/5 = -4.
        // Without the loop the second slope is left blank.
        std::int32_t next = step + 1;
        if (next == steps)
            next = LoopDrawn() ? FTempProg.LoopStart() : -1;
        // The time test keeps a zero or negative time from being divided by.
        if (next >= 0 && times[std::size_t(step)] > 0)
            cells[tpcSlope] =
                FloatToStrG((temps[std::size_t(next)] - temps[std::size_t(step)]) / times[std::size_t(step)], 3);
    }
}

void TTemperatureSettingsModel::FillChart() {
    // The chart's lock is taken only when the series is attached to a chart. The optional releases
    // it when the function returns, after EndUpdate.
    std::optional<TCSGuardEx> chartLock;
    if (TVtChart* chart = FTempSeries.ParentChart())
        chartLock.emplace(chart->CSLock(), ChartLockReportMs);
    FTempSeries.BeginUpdate();
    FTempSeries.Clear();
    FArrows.clear();
    const std::int32_t steps = FTempProg.RowCount();
    const TDoubleArray& temps = FTempProg.Temperatures();
    const TDoubleArray& times = FTempProg.Times();
    // X is cumulative minutes: each step starts at the sum of the earlier times. The closing point
    // lies at the total time, at the loop start's temperature when a loop is drawn and otherwise
    // at the last temperature. For example, 20 and 40 with times 10 and 5 give (0,20), (10,40) and
    // then (15,20) with a loop to step 0, or (15,40) without one.
    double time = 0;
    for (std::int32_t step = 0; step < steps; ++step) {
        FTempSeries.AddXY(time, temps[std::size_t(step)]);
        time += times[std::size_t(step)];
    }
    if (steps > 0) {
        if (LoopDrawn()) {
            FTempSeries.AddXY(time, temps[std::size_t(FTempProg.LoopStart())]);
            AddLoopArrows(time);
        } else {
            FTempSeries.AddXY(time, temps[std::size_t(steps - 1)]);
        }
    }
    FTempSeries.EndUpdate();
}

// The way back runs below the program: down from the end, back to the loop start's time and
// up to its temperature, so it never hides a ramp.
void TTemperatureSettingsModel::AddLoopArrows(double EndTime) {
    // Only the first RowCount temperatures count here. The way back lies below the lowest by the
    // larger of 1.5 and 15 % of the span. For 20 to 40 that is 3, so it lies at 17; for a flat 25
    // it lies at 23.5. Three segments are added: down from the end with no head, back along that
    // level, then up to the start, the last two with heads.
    const std::int32_t steps = FTempProg.RowCount();
    const auto first = FTempProg.Temperatures().begin();
    const auto [low, high] = std::minmax_element(first, first + steps);
    const double below = *low - std::max(1.5, 0.15 * (*high - *low));
    double startTime = 0;
    for (std::int32_t step = 0; step < FTempProg.LoopStart(); ++step)
        startTime += FTempProg.Times()[std::size_t(step)];
    const double startTemp = FTempProg.Temperatures()[std::size_t(FTempProg.LoopStart())];
    FArrows.push_back({EndTime, startTemp, EndTime, below, false});
    FArrows.push_back({EndTime, below, startTime, below, true});
    FArrows.push_back({startTime, below, startTime, startTemp, true});
}

} // namespace pellion
