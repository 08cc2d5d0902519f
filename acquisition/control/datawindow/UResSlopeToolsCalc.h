#pragma once
// The curve tools of one sensor's plot without a toolkit: two cursors on the time axis and,
// per overtone between them, the F and D shifts, the straight-line slopes with their means
// over the included overtones, and the noise; the texts of the four tables, the slope lines'
// end points, the drift correction handed to the sensor and where the window goes.
// GUI thread only, as the plot it serves.

#include "acquisition/core/data/UResonances.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

class TXtal;

// To the tools, WParam 0: recalculate. To the plot, WParam 1: the tools closed. LParam 0.
constexpr std::uint32_t WM_SLOPE_TOOLS_EVENT = 0x86F2;

// The texts of one row of the shift table.
struct TShiftRecord {
    std::string Overtone;
    std::string fsd;
    std::string Dsd;
};
using TShiftRecords = std::vector<TShiftRecord>;
using TResCalculations = std::vector<TResCalculation>;

enum class TSlopeToolsPage : std::uint8_t { stpShifts, stpSlope, stpNoise };

// A table as the window shows it: row 0 the header, column 0 the row titles.
struct TSlopeToolsTable {
    std::vector<std::vector<std::string>> Cells;
    std::vector<bool> ItalicRows;  // by row: a resonance that is not included
};

struct TSlopeLinePoint {
    double X = 0;
    double Y = 0;
};
// Both lines from x = 0 to the bottom axis maximum.
struct TSlopeLineEnds {
    std::array<TSlopeLinePoint, 2> Freq;
    std::array<TSlopeLinePoint, 2> D;
};

// Where the cursors start on an axis from Min to Max: left at 30 %, right at 60 %.
struct TSlopeToolsCursors {
    double Left = 0;
    double Right = 0;
};
TSlopeToolsCursors InitialSlopeToolsCursors(double AxisMin, double AxisMax);
// A dragged cursor stays on the axis.
double ClampSlopeToolsCursor(double Value, double AxisMin, double AxisMax);

// Screen rectangles in pixels.
struct TSlopeToolsRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};
// The tools' top-left corner: left of the plot when they fit there, else at its right edge and
// within the screen; centred on the plot's height and kept on the screen.
void PlaceSlopeTools(const TSlopeToolsRect& Plot, std::int32_t Width, std::int32_t Height,
                     const TSlopeToolsRect& Screen, std::int32_t& Left, std::int32_t& Top);

class TResSlopeToolsCalc {
public:
    bool AllowSlopeAdjust() const { return FAllowSlopeAdjust; }
    void SetAllowSlopeAdjust(bool Value) { FAllowSlopeAdjust = Value; }
    bool ShowNoise() const { return FShowNoise; }
    TXtal* Xtal() const { return FXtal; }

    // One record per resonance, the cursors at Left and Right, their indices found.
    void Initiate(TXtal& Xtal, bool ShowNoise, double LeftX, double RightX);
    // "Curve tools for Sensor n".
    std::string Caption() const;

    // The lines' values; start and stop are exchanged when the left one is right of the other.
    void SetCursors(double LeftX, double RightX);
    void FindCursorIndexes();
    double XStart() const { return FXStart; }
    double XStop() const { return FXStop; }
    const TResCalculations& ResCalcs() const { return FResCalcs; }

    void CalcShifts();
    void CalcSlopes();
    void CalcNoise();
    const TShiftRecords& CalculatedShifts() const { return FCalculatedShifts; }
    const TResCalculations& CalculatedResSlopes() const { return FCalculatedResSlopes; }
    const TResCalculations& CalculatedResStds() const { return FCalculatedResStds; }
    double AvgFreqSlope() const { return FAvgFreqSlope; }
    double AvgDSlope() const { return FAvgDSlope; }
    double FreqIntercept() const { return FFreqIntercept; }
    double DIntercept() const { return FDIntercept; }

    // ---- The tables' texts
    TSlopeToolsTable TimeTable() const;
    TSlopeToolsTable ShiftTable() const;
    TSlopeToolsTable SlopeTable() const;  // "Incl" only with slope adjustment
    TSlopeToolsTable NoiseTable() const;
    // "Cursor times [h:m:s]" from one hour of axis on, else "Cursor times [m:s]".
    static std::string TimeLabel(double AxisMax);
    // A mean as its edit shows it.
    static std::string SlopeText(double Value);

    // ---- Slope lines and correction (slopes per hour)
    bool SlopeLinesVisible(TSlopeToolsPage ActivePage) const;
    // The means with auto-update, else the edits' texts (EStrToFloatError when one is no number).
    void GetSlopesToApply(bool AutoAvgSlopes, const std::string& FText, const std::string& DText, double& FSlope,
                          double& DSlope) const;
    TSlopeLineEnds SlopeLineEnds(double FSlope, double DSlope, double AxisMax) const;
    void PreviewSlopeCorrection(double FSlope, double DSlope, bool DontAdjustD);
    static std::string CommitQuestion(bool DontAdjustD);
    void CommitSlopeCorrectionToData();
    // The means and the slope rows go; the sensor's corrections become 0.
    void Reset();
    // An uncommitted preview disappears when slope adjustment is allowed.
    void Closing();

private:
    bool CursorsValid() const;

    TXtal* FXtal = nullptr;  // not owned
    TResCalculations FResCalcs;
    TResCalculations FCalculatedResSlopes;
    TResCalculations FCalculatedResStds;
    TShiftRecords FCalculatedShifts;
    double FXStart = 0;
    double FXStop = 0;
    double FAvgFreqSlope = 0;
    double FAvgDSlope = 0;
    double FFreqIntercept = 0;
    double FDIntercept = 0;
    bool FShowNoise = false;
    bool FAllowSlopeAdjust = true;
};

} // namespace pellion
