// The user's edits of the temperature settings: each checks its text, changes the window's
// copy and posts the update of its section; program files through the window services.
#include "acquisition/control/setup/UTemperatureSettingsModel.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UVtKInstruments.h"
#include "common/UCmnUtil.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiRtl.h"

#include <limits>

namespace pellion {

namespace {

// The main board's set-temperature limits before an instrument sets its own: what a program
// edited without instrument is held to.
constexpr double DefaultSetTempMin = 4.0;
constexpr double DefaultSetTempMax = 65.0;

// The same text ValidateLoop uses for a misplaced start. Here it also covers a text that is no
// integer of at least 1.
const char* const LoopStartError = "Loop start step must be an integer between 1 and number of program rows minus 1";
// Save and open share this filter and default extension; only the dialog title differs.
const char* const ProgramFilter = "Pellion temperature program|*.plt";
const char* const ProgramExt = "plt";

// A number with either decimal separator, as the status bar's temperature dialog and the service
// grid take it: "25.5" typed under a comma locale is 25.5, not an error. Blanks are allowed.
bool TryNumber(const std::string& Text, double& Value) {
    // If parsing throws, the assignment is skipped, so Value keeps what the caller put there.
    try {
        Value = StrToFloatAnySeparator(Trim(Text));
        return true;
    } catch (const EStrToFloatError&) {
        return false;
    }
}

bool TryNumberIn(const std::string& Text, double Min, double Max, double& Value) {
    // Both bounds are inclusive: with the step-time limits, 1 and 10000000 are accepted.
    return TryNumber(Text, Value) && Value >= Min && Value <= Max;  // false for NaN
}

std::string RangeText(double Min, double Max) { return FloatToStr(Min) + " and " + FloatToStr(Max); }

TFileChoice ProgramFileChoice(const char* Title) {
    TFileChoice choice;
    choice.Title = Title;
    choice.Filter = ProgramFilter;
    choice.DefaultExt = ProgramExt;
    return choice;
}

} // namespace

// The defaults apply only when no instrument is current. The limits are read on every call, so
// they follow whichever instrument is current when the text is checked.
void TTemperatureSettingsModel::SetTempLimits(double& Min, double& Max) const {
    Min = DefaultSetTempMin;
    Max = DefaultSetTempMax;
    if (TKCommonInstr* instr = CurrentInstrument.load()) {
        Min = instr->SetTemperatureMin();
        Max = instr->SetTemperatureMax();
    }
}

std::string TTemperatureSettingsModel::SetTempRangeText() const {
    double min = 0;
    double max = 0;
    SetTempLimits(min, max);
    return RangeText(min, max);
}

// Program temperatures are held to the same limits as the manual set point.
bool TTemperatureSettingsModel::TryTemperature(const std::string& Text, double& Value) const {
    double min = 0;
    double max = 0;
    SetTempLimits(min, max);
    return TryNumberIn(Text, min, max, Value);
}

// ---- Manual control

bool TTemperatureSettingsModel::SetSetTempText(const std::string& Text) {
    double value = 0;
    // A refused text posts the manual section so that the field shows the kept value again, and
    // FSettingsChanged is left alone.
    if (!TryTemperature(Text, value)) {
        DeferError("Set temperature has to be within " + SetTempRangeText() + " Celsius");
        PostUpdate(tssManual);
        return false;
    }
    FNewSetTemperature = value;
    Changed(tssManual);
    return true;
}

void TTemperatureSettingsModel::SetTempControlOn(bool Value) {
    FTempControlOn = Value;
    // Turning control off forces manual control. Turning it on does not bring back a programmed
    // choice.
    if (!Value)
        FTypeOfControl = TTypeOfControl::tcManual;
    Changed(tssManual);
}

void TTemperatureSettingsModel::SetTypeOfControl(TTypeOfControl Value) {
    FTypeOfControl = Value;
    bool containerUses = false;
    {
        TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, false);
        if (const std::shared_ptr<TAcqDataContainer>& container = guard.Container())
            containerUses = container->UseTemperatureProgram();
    }
    const bool programmed = Value == TTypeOfControl::tcProgrammed;
    // The flag is set only when the choice differs from what the container uses. Switching back
    // does not clear a flag set earlier.
    if (programmed != containerUses)
        FSettingsChanged = true;
    // A programmed choice redraws both sections, because the program panel becomes visible.
    PostUpdate(programmed ? tssBoth : tssManual);
}

// ---- The program grid

bool TTemperatureSettingsModel::CellEditable(std::int32_t Row, std::int32_t Column) const {
    // Only the temperature and time columns of existing rows can be edited, plus one row past the
    // last step. With 3 steps, rows 1 to 4 accept edits.
    return (Column == tpcTemperature || Column == tpcTime) && Row >= 1 &&
           Row < std::int32_t(FProgramCells.size()) && Row - 1 <= FTempProg.RowCount();
}

bool TTemperatureSettingsModel::SetProgramCellText(std::int32_t Row, std::int32_t Column, const std::string& Text) {
    if (!CellEditable(Row, Column))
        return false;
    const std::int32_t step = Row - 1;
    const bool newStep = step == FTempProg.RowCount();
    double value = 0;
    // A blank time in the new-step row just drops the pending time and is not reported as an
    // error.
    if (Column == tpcTime && newStep && Trim(Text).empty()) {
        FPendingTimeText.clear();
        PostUpdate(tssProgram);
        return true;
    }
    if (!TryProgramValue(Column, Text, value)) {
        PostUpdate(tssProgram);
        return false;
    }
    // A time typed before its temperature is only remembered; no step exists until a temperature
    // is entered.
    if (Column == tpcTime && newStep) {
        FPendingTimeText = Trim(Text);
    } else if (Column == tpcTime) {
        SetStepValues(step, FTempProg.Temperatures()[std::size_t(step)], value);
    } else if (newStep) {
        // A new step takes the pending time when one is kept and parses, and otherwise the default
        // ramp time.
        double time = FDefaultRampTime;
        if (!FPendingTimeText.empty())
            TryNumber(FPendingTimeText, time);
        FPendingTimeText.clear();
        SetStepValues(step, value, time);
    } else {
        SetStepValues(step, value, FTempProg.Times()[std::size_t(step)]);
    }
    Changed(tssProgram);
    return true;
}

// The temperature column uses the set-temperature limits. Every other column is checked as a step
// time.
bool TTemperatureSettingsModel::TryProgramValue(std::int32_t Column, const std::string& Text, double& Value) {
    if (Column == tpcTemperature) {
        if (TryTemperature(Text, Value))
            return true;
        DeferError("Temperature has to be within " + SetTempRangeText() + " Celsius");
        return false;
    }
    if (TryNumberIn(Text, MinStepTime, MaxStepTime, Value))
        return true;
    DeferError("Time has to be within " + RangeText(MinStepTime, MaxStepTime) + " minutes");
    return false;
}

void TTemperatureSettingsModel::SetStepValues(std::int32_t StepIndex, double Temperature, double Time) {
    // Steps can be added only at the end, one at a time, so the program never has gaps.
    Assert(StepIndex >= 0 && StepIndex <= FTempProg.RowCount(),
           "Cannot set StepIndex beyond Temperature Programs last + 1 row");
    if (StepIndex == FTempProg.RowCount())
        FTempProg.AddRow(Temperature, Time);
    else
        FTempProg.SetRow(StepIndex, Temperature, Time);
}

bool TTemperatureSettingsModel::SetDefaultRampTimeText(const std::string& Text) {
    double value = 0;
    // The default ramp time has its own limits (FMinRampTime to FMaxRampTime), narrower than the
    // step times. Its text is rewritten from the parsed value, and the program section is posted
    // either way so that a refused text shows the kept one.
    const bool valid = TryNumberIn(Text, FMinRampTime, FMaxRampTime, value);
    if (valid) {
        FDefaultRampTime = value;
        FDefaultRampTimeText = FloatToStr(value);
    } else {
        DeferError("Default ramp time has to be within " + RangeText(FMinRampTime, FMaxRampTime) + " minutes");
    }
    PostUpdate(tssProgram);
    return valid;
}

// ---- The loop

bool TTemperatureSettingsModel::SetLoopStartText(const std::string& Text) {
    std::int32_t step = 0;
    // The text is 1-based and stored 0-based: "3" becomes LoopStart 2. It is checked here only as
    // a positive integer.
    if (!TryStrToIntInRange(Text, 1, std::numeric_limits<std::int32_t>::max(), step)) {
        DeferError(LoopStartError);
        PostUpdate(tssProgram);
        return false;
    }
    FTempProg.SetLoopStart(step - 1);
    // A start the program does not have is refused now rather than drawn or applied later.
    if (FUseLoopChecked)
        ValidateLoop();
    Changed(tssProgram);
    return true;
}

bool TTemperatureSettingsModel::LoopStartEnabled() const {
    const std::int32_t steps = FTempProg.RowCount();
    const std::int32_t start = FTempProg.LoopStart();
    // Example: with 3 steps and start 2, the box unchecked still leaves the field enabled. With a
    // single step the field is enabled only while the box is checked.
    return FUseLoopChecked || (steps >= 2 && (start < 0 || start > steps - 2));
}

void TTemperatureSettingsModel::SetUseLoop(bool Checked) {
    FUseLoopChecked = Checked;
    // ValidateLoop may uncheck the box again and defer its error. The edit still counts as a
    // change.
    ValidateLoop();
    Changed(tssProgram);
}

// ---- The step menu

bool TTemperatureSettingsModel::StepClicked(std::int32_t Row) {
    const std::int32_t step = Row - 1;
    // The title row and rows past the steps open no menu. FPopupStep then keeps its earlier step.
    if (step < 0 || step >= FTempProg.RowCount())
        return false;
    FPopupStep = step;
    return true;
}

std::string TTemperatureSettingsModel::DeleteStepCaption() const {
    // With no step chosen (FPopupStep -1) this reads "Delete step 0".
    return "Delete step " + IntToStr(std::int64_t(FPopupStep) + 1);
}

void TTemperatureSettingsModel::InsertStep() {
    // The step is checked again because the program may have changed since the click.
    if (FPopupStep < 0 || FPopupStep >= FTempProg.RowCount())
        return;
    const auto step = std::size_t(FPopupStep);
    // The copy is inserted at the chosen index, so it comes before the original.
    FTempProg.InsertRow(FPopupStep, FTempProg.Temperatures()[step], FTempProg.Times()[step]);
    Changed(tssProgram);
}

void TTemperatureSettingsModel::DeleteStep() {
    if (FPopupStep < 0 || FPopupStep >= FTempProg.RowCount())
        return;
    FTempProg.DeleteRow(FPopupStep);
    // The step is cleared so that a repeated Delete does not remove the step that moved up.
    FPopupStep = -1;
    Changed(tssProgram);
}

void TTemperatureSettingsModel::ClearAll() {
    // Anything but Yes, Cancel included, leaves the program untouched.
    if (AskQuestion(TMsgDlgType::mtWarning, "Are you sure you want to clear all steps in the temperature program?",
                    mbYes | mbCancel, mbCancel) != mrYes)
        return;
    FTempProg.Clear();
    FPendingTimeText.clear();
    FPopupStep = -1;
    Changed(tssProgram);
}

// ---- Files

// A program whose loop cannot be kept is not saved: the deferred error says why.
void TTemperatureSettingsModel::SaveProgram() {
    // ValidateLoop may uncheck the box, so the program section is posted to show it.
    if (!ValidateLoop()) {
        PostUpdate(tssProgram);
        return;
    }
    TFileChoice choice = ProgramFileChoice("Save temperature program");
    // Cancelling the dialog leaves everything as it was.
    if (!UserPrompts().SaveFile(choice))
        return;
    try {
        FTempProg.SaveToFile(choice.FileName);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TTemperatureSettingsModel::OpenProgram() {
    TFileChoice choice = ProgramFileChoice("Open temperature program");
    if (!UserPrompts().OpenFile(choice))
        return;
    try {
        FTempProg.ReadFromFile(choice.FileName);
    } catch (const std::exception& e) {
        ShowError(e.what());
        // The early return skips the resets below, so the pending time, menu step and checkbox
        // stay as they were.
        return;
    }
    FPendingTimeText.clear();
    FPopupStep = -1;
    // The loaded loop is not validated here; the box simply mirrors the file.
    FUseLoopChecked = FTempProg.UseLoop();
    Changed(tssProgram);
}

} // namespace pellion
