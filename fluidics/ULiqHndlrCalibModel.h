#pragma once
// The rules of the arm calibration window: the setup checks, the questions before a change of
// clamp height and before the arm moves, the calibration height of each offset tool, the
// nudges and what they do to the new offsets, and saving them to the robot.
// GUI thread; moves and the robot's settings (clamp height, offsets) go to the robot on the
// mover's thread, in the order given, while the window's controls are disabled.

#include "fluidics/UGilsonLiqHndlr.h"
#include "fluidics/ULiqHndlrMover.h"
#include "fluidics/ULiqHndlrPanelRules.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellion {

class TLiqHndlrCalibModel {
public:
    enum TCalibTab { ctXY, ctZ };
    static constexpr std::int32_t HelpContext = 10016;
    static constexpr double NudgeStep = 0.1;     // mm
    static constexpr double XYTabZStep = 1.0;    // mm: Up and Down on the X-Y tab

    TLiqHndlrCalibModel(TGX274LiqHndlr& LiqHndlr, TLiqHndlrMover& Mover);

    static TStringArray ClampHeightItems();  // "125", "175", "185"
    static TStringArray OffsetToolItems();   // "125", "175/185"
    std::string ClampHeightText() const;     // the liquid handler's clamp height
    // A clamp height from 110 to 240 mm and a chosen tool.
    static bool SetAndStartEnabled(std::string_view ClampHeight, std::int32_t ToolIndex);
    // Asks before changing the clamp height and before the arm moves; true when the
    // calibration page is shown and the move to the calibration site has started.
    bool SetAndStart(std::string_view ClampHeight, std::int32_t ToolIndex);

    bool CalibrationShown() const { return FCalibrationShown; }
    void ShowSetup() { FCalibrationShown = false; }
    TCalibTab Tab() const { return FTab; }
    std::int32_t ToolIndex() const { return FToolIndex; }

    // 115 for tool "125", 165 for "175/185" (else "Invalid calibration tool"), + 5 on X-Y.
    double CalibZ() const;
    // Reads the robot's offsets into the current and new values, then moves to the site.
    void MoveToCalibSite();
    void Nudge(TNudge Nudge);
    bool NudgeEnabled(TNudge Nudge) const;
    // Asks, then stores the tab's new offsets in the robot; they then count as current.
    void Save();
    // Saves (asking) when a new offset differs from its current one, then moves to the site.
    void ChangeTab(TCalibTab Tab);
    // Homes the arm, then Closed runs.
    void Close(std::function<void()> Closed);

    const TArmPoint& NewOffsets() const { return FNew; }
    const TArmPoint& CurrentOffsets() const { return FCurrent; }
    bool Busy() const { return FMover.Busy(); }
    // After a move's completion, for the window to show the values.
    void SetOnChanged(std::function<void()> Value) { FOnChanged = std::move(Value); }

private:
    void Changed();
    void StoreOffsets(const TArmPoint& Offsets);

    TGX274LiqHndlr& FLiqHndlr;
    TLiqHndlrMover& FMover;
    std::function<void()> FOnChanged;
    std::int32_t FToolIndex = -1;
    TCalibTab FTab = ctXY;
    bool FCalibrationShown = false;
    TArmPoint FNew, FCurrent;
};

} // namespace pellion
