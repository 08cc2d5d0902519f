/*
 * Implements the notes window's toolkit-free helpers: the time-stamp and caret texts, pixel and
 * twip conversions for script offsets, the font-size check and the ruler marker places. Each works
 * only on its arguments.
 */
#include "acquisition/control/datawindow/UNotesEditorModel.h"

#include "rtl/UCmnTypes.h"

#include <cmath>
#include <cstdio>

namespace pellion {

namespace {

constexpr double TwipsPerInch = 1440.0;

// Under the default floating-point rounding mode, nearbyint rounds halves to even: 2.5 gives 2 and
// 3.5 gives 4.
std::int32_t RoundHalfEven(double Value) { return static_cast<std::int32_t>(std::nearbyint(Value)); }

// Scales by 4/3 and truncates toward zero: 10 gives 13, and -10 gives -13.
std::int32_t TruncScaled(double Points) { return static_cast<std::int32_t>(std::trunc(Points * 4.0 / 3.0)); }

} // namespace

std::string NotesTimeStampLine(const THighPerformanceStopWatch& Clock, const std::string& Text) {
    return DaysToHMSStr(Clock.Now() - Clock.StartTime()) + "  " + Text + "\t";
}

std::string NotesCaretPositionText(std::int32_t Line, std::int32_t Column) {
    char text[64];
    std::snprintf(text, sizeof text, "Line: %3d   Col: %3d", static_cast<int>(Line), static_cast<int>(Column));
    return text;
}

std::int32_t NotesTwipsToPixels(std::int32_t Twips, std::int32_t PixelsPerInch) {
    // Example: 720 twips at 96 pixels per inch is half an inch, so 48 pixels.
    return RoundHalfEven(Twips / TwipsPerInch * PixelsPerInch);
}

std::int32_t NotesPixelsToTwips(std::int32_t Pixels, std::int32_t PixelsPerInch) {
    if (PixelsPerInch <= 0)
        return 0;  // a font without a resolution cannot say how far a pixel is
    return RoundHalfEven(static_cast<double>(Pixels) / PixelsPerInch * TwipsPerInch);
}

std::int32_t NotesScriptOffsetTwips(bool Superscript, bool Subscript, std::int32_t OffsetPixels,
                                    std::int32_t PixelsPerInch) {
    // Superscript wins when both flags are set; a negative pixel count gives a negative, lowering,
    // twip offset.
    std::int32_t pixels = 0;
    if (Superscript)
        pixels = OffsetPixels;
    else if (Subscript)
        pixels = -OffsetPixels;
    return NotesPixelsToTwips(pixels, PixelsPerInch);
}

bool IsNotesFontSizeText(std::string_view Text) { return IsIntStrInRange(Text, NotesMinFontSize, NotesMaxFontSize); }

TNotesRulerMarkers NotesRulerMarkers(double FirstIndent, double LeftIndent, double RightIndent,
                                     std::int32_t RulerClientWidth) {
    TNotesRulerMarkers markers;
    // The left marker adds the first-line indent to the left one. FirstIndent 9 and LeftIndent 6
    // give 12+2=14 and 20+2=22.
    markers.FirstInd = TruncScaled(FirstIndent) + 2;
    markers.LeftInd = TruncScaled(LeftIndent + FirstIndent) + 2;
    // The right marker counts back from the ruler's right end: width 400 with RightIndent 0 gives
    // 400-6-8=386.
    markers.RightInd = RulerClientWidth - 6 - TruncScaled(RightIndent + 6);
    return markers;
}

} // namespace pellion
