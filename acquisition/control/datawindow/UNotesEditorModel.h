#pragma once
// The rules of the notes window that need no toolkit: the time-stamp line, the caret text of
// the status bar, the conversion of sub- and superscript offsets between the editor's pixels
// and the stored twips, the font-size check and the places of the (hidden) indent markers.
// Pure functions.

#include "common/UCmnUtil.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

// "<time since the clock started>  <Text>\t"; the time as DaysToHMSStr writes it.
std::string NotesTimeStampLine(const THighPerformanceStopWatch& Clock, const std::string& Text);

// "Line: %3d   Col: %3d", both counted from 1.
std::string NotesCaretPositionText(std::int32_t Line, std::int32_t Column);

// Twips to pixels and back at PixelsPerInch, rounded to the nearest integer, halves to even.
std::int32_t NotesTwipsToPixels(std::int32_t Twips, std::int32_t PixelsPerInch);
std::int32_t NotesPixelsToTwips(std::int32_t Pixels, std::int32_t PixelsPerInch);

// The offset in twips that a pressed script button asks for: superscript raises by the
// offset, subscript lowers by it, neither sets 0.
std::int32_t NotesScriptOffsetTwips(bool Superscript, bool Subscript, std::int32_t OffsetPixels,
                                    std::int32_t PixelsPerInch);

constexpr std::int32_t NotesMinFontSize = 1;
constexpr std::int32_t NotesMaxFontSize = 100;
// A size the user may set: an integer from 1 to 100.
bool IsNotesFontSizeText(std::string_view Text);

// Where the ruler's markers stand for a paragraph's indents (points), in ruler pixels.
struct TNotesRulerMarkers {
    std::int32_t FirstInd = 0;
    std::int32_t LeftInd = 0;
    std::int32_t RightInd = 0;
    friend bool operator==(const TNotesRulerMarkers&, const TNotesRulerMarkers&) = default;
};
TNotesRulerMarkers NotesRulerMarkers(double FirstIndent, double LeftIndent, double RightIndent,
                                     std::int32_t RulerClientWidth);

} // namespace pellion
