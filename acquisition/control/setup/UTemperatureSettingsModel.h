#pragma once
// The rules of the temperature settings window ("Temperature control"): manual control (a set
// point, control on or off) or a program of temperature ramps with an optional loop, edited on
// the window's own copy of the program and applied to the controller and the current container
// only by ApplyUserSettings. Every change posts WM_TEMPERATURE_SETTINGS_UPDATE with the section
// to redraw to the model's own target, and errors wait for WM_TEMPERATURE_SETTINGS_ERROR, so
// that an edit never redraws or shows a box from inside the control that is being edited. The
// model fills the program grid's texts, the chart line "Temp" and the loop arrows; the window
// (acquisition/ui/setup/FTemperatureSettings.h) shows them and hands the user's edits back here.
// GUI thread only.

#include "acquisition/control/UAcqCtrlrTemperature.h"
#include "acquisition/core/data/UTemperatureProgram.h"
#include "acquisition/core/series/UVtChart.h"
#include "platform/Messages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

// WParam: the section to redraw. Posted to the model's own target.
inline constexpr std::uint32_t WM_TEMPERATURE_SETTINGS_UPDATE = 0x86C6;
// WParam 0: shows LastTemperatureErrorStr() as an error.
inline constexpr std::uint32_t WM_TEMPERATURE_SETTINGS_ERROR = 0x86C7;

// What DoUpdate redraws.
enum TTempSettingsSection : std::int32_t { tssManual = 0, tssProgram = 1, tssBoth = 2 };

// The items of "Type of control".
enum class TTypeOfControl : std::int32_t { tcManual = 0, tcProgrammed = 1 };

// The columns of the program grid; row 0 holds the titles, step i lies in row i + 1.
enum TTempProgColumn : std::int32_t { tpcStep, tpcTemperature, tpcTime, tpcSlope, tpcCount };
using TTempProgGridRow = std::array<std::string, tpcCount>;

// The slope column is drawn in grey: it is computed, never typed.
inline constexpr TColor TempProgSlopeColor = 0x808080;

// One stretch of the loop's way back on the chart (minutes, Celsius); Head: drawn as an arrow.
struct TTempProgArrow {
    double X1 = 0;
    double Y1 = 0;
    double X2 = 0;
    double Y2 = 0;
    bool Head = false;
};

// The window, as the model reaches it.
class ITemperatureSettingsView {
public:
    virtual ~ITemperatureSettingsView() = default;
    // DoUpdate refilled Section: show it.
    virtual void TemperatureSettingsUpdated(std::int32_t Section) = 0;

protected:
    ITemperatureSettingsView() = default;
    ITemperatureSettingsView(const ITemperatureSettingsView&) = default;
    ITemperatureSettingsView& operator=(const ITemperatureSettingsView&) = default;
};

class TTemperatureSettingsModel {
public:
    // Loop: where the model's messages run. Controller and View may be null (no controller
    // yet; tests of the rules). Both must outlive the model.
    TTemperatureSettingsModel(EventLoop& Loop, IAcqCtrlrTemperature* Controller,
                              ITemperatureSettingsView* View = nullptr);
    ~TTemperatureSettingsModel();
    TTemperatureSettingsModel(const TTemperatureSettingsModel&) = delete;
    TTemperatureSettingsModel& operator=(const TTemperatureSettingsModel&) = delete;

    // ---- What the measurement setup window calls
    // The current container's program and use of it, the controller's set point and state
    // (23.0 C and on without instrument or controller); then an update of both sections.
    void SetSettingsFromInstrument();
    // To the controller, then to the current container; not changed any more; true. A program
    // whose loop is refused writes nothing and answers false (the loop error follows).
    bool ApplyUserSettings();
    void DoUpdate(std::int32_t SectionToUpdate);
    void SetNotModified() { FSettingsChanged = false; }
    bool SettingsChanged() const { return FSettingsChanged; }

    // ---- The user's edits. A refused text is reported (deferred) and false; the next update
    // shows the value kept.
    bool SetSetTempText(const std::string& Text);
    // A cell of the program grid (grid row and column).
    bool SetProgramCellText(std::int32_t Row, std::int32_t Column, const std::string& Text);
    // Overwrites step StepIndex or, one past the last, adds it; beyond that EAssertionFailed.
    void SetStepValues(std::int32_t StepIndex, double Temperature, double Time);
    bool SetDefaultRampTimeText(const std::string& Text);
    bool SetLoopStartText(const std::string& Text);
    void SetUseLoop(bool Checked);
    // A click in the step column: true (the step menu opens for it) on an existing step.
    bool StepClicked(std::int32_t Row);
    std::string DeleteStepCaption() const;  // "Delete step " + the menu's step number
    void InsertStep();                      // a copy of the menu's step before it
    void DeleteStep();
    void ClearAll();                        // after the user agrees
    void SetTempControlOn(bool Value);
    void SetTypeOfControl(TTypeOfControl Value);
    // Through the window services' save and open choices; a failed read or write is shown and
    // leaves the program as it was.
    void SaveProgram();
    void OpenProgram();
    // The loop of the program follows "Use loop" when its start step allows it.
    bool ValidateLoop();

    // ---- What the window shows
    TTypeOfControl TypeOfControl() const { return FTypeOfControl; }
    bool ProgramPanelVisible() const { return FTypeOfControl == TTypeOfControl::tcProgrammed; }
    bool TempControlOn() const { return FTempControlOn; }
    const std::string& SetTempText() const { return FSetTempText; }
    const std::vector<TTempProgGridRow>& ProgramCells() const { return FProgramCells; }
    bool CellEditable(std::int32_t Row, std::int32_t Column) const;
    const std::string& DefaultRampTimeText() const { return FDefaultRampTimeText; }
    bool UseLoopChecked() const { return FUseLoopChecked; }
    // "Return to step" is offered while "Use loop" is checked, and also while a loop is possible
    // but its start step does not fit, so that the user can mend it before checking the box.
    bool LoopStartEnabled() const;
    const std::string& LoopStartText() const { return FLoopStartText; }
    // The chart's line "Temp": the window attaches it to its chart; the model fills it under
    // the chart's lock.
    TLineSeries& TempSeries() { return FTempSeries; }
    const std::vector<TTempProgArrow>& Arrows() const { return FArrows; }

    // ---- State
    const TTemperatureProgram& TempProg() const { return FTempProg; }
    double NewSetTemperature() const { return FNewSetTemperature; }
    double DefaultRampTime() const { return FDefaultRampTime; }
    const std::string& LastTemperatureErrorStr() const { return FLastTemperatureErrorStr; }
    TargetRef Handle() const;

    static constexpr std::int32_t InitialGridRows = 200;
    static constexpr std::int32_t GridRowsBeyondSteps = 10;
    static constexpr double MinStepTime = 1;         // minutes
    static constexpr double MaxStepTime = 10000000;  // minutes
    static constexpr double SetTempWithoutInstrument = 23.0;
    static constexpr std::int32_t ContainerLockPosition = 118;

private:
    class TTarget;

    LRESULT HandleMessage(const TMessage& Message);
    void PostUpdate(std::int32_t Section);
    void DeferError(const std::string& Text);
    void Changed(std::int32_t Section);
    // The instrument's set-temperature limits, or the main board's defaults without one.
    void SetTempLimits(double& Min, double& Max) const;
    std::string SetTempRangeText() const;  // "<min> and <max>"
    bool TryTemperature(const std::string& Text, double& Value) const;
    // The value of a program cell's text; false, reported, when it is none or out of range.
    bool TryProgramValue(std::int32_t Column, const std::string& Text, double& Value);

    // ---- Steps of DoUpdate
    void UpdateManual();
    void UpdateProgram();
    void FillProgramCells();
    void FillChart();
    void AddLoopArrows(double EndTime);
    bool LoopDrawn() const;

    // ---- Fields in the order of the window's data model
    TTemperatureProgram FTempProg;
    double FNewSetTemperature = SetTempWithoutInstrument;
    bool FTempControlOn = true;
    bool FSettingsChanged = false;
    double FDefaultRampTime = 20;   // minutes
    double FMinRampTime = 1;
    double FMaxRampTime = 100000;
    std::int32_t FPopupStep = -1;
    std::string FLastTemperatureErrorStr;

    // ---- The controls' state
    TTypeOfControl FTypeOfControl = TTypeOfControl::tcManual;
    std::string FSetTempText;
    std::vector<TTempProgGridRow> FProgramCells;
    // A valid time typed into the row past the last step before its temperature: kept there
    // until the temperature comes, so the row is added with it.
    std::string FPendingTimeText;
    std::string FDefaultRampTimeText;
    bool FUseLoopChecked = false;
    std::string FLoopStartText;
    TLineSeries FTempSeries;
    std::vector<TTempProgArrow> FArrows;

    IAcqCtrlrTemperature* FController;
    ITemperatureSettingsView* FView;
    std::shared_ptr<TTarget> FTarget;  // last: goes first, dropping queued messages
};

} // namespace pellion
