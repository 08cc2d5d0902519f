#pragma once
// How the coloured push button draws one state, as a plan of rectangles and colours that the
// widget then paints: the choices are checked headless, the widget only executes them.
// Pure functions; thread-safe.

#include "rtl/UCmnTypes.h"

#include <cstdint>

namespace pellion {

constexpr TColor ColorButtonBackDefault = 0xF0F0F0;
constexpr TColor ColorButtonHoverDefault = 0xFFFFFF;
// Width of the system's push-button frame, by which it shrinks the face.
constexpr std::int32_t PushButtonFrameWidth = 2;

// Right and Bottom lie just outside the rectangle.
struct TButtonRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    TButtonRect Inflated(std::int32_t D) const { return {Left - D, Top - D, Right + D, Bottom + D}; }
    bool operator==(const TButtonRect&) const = default;
};

struct TColorButtonState {
    bool MouseOver = false;
    bool IsDefault = false;   // the default button of its window
    bool Focused = false;
    bool Pressed = false;
    bool Disabled = false;
};

enum class TButtonFrame { bfSystem, bfPressed };

struct TColorButtonPaintPlan {
    TColor FillColor = ColorButtonBackDefault;
    bool DefaultFrame = false;        // one pixel in the window-frame colour around Rect
    TButtonRect DefaultFrameRect;
    TButtonFrame Frame = TButtonFrame::bfSystem;
    TButtonRect FrameRect;            // the pressed outline, or where the system frame goes
    TButtonRect FaceRect;             // filled with FillColor; the caption is centred in it
    bool GreyText = false;
    bool FocusRect = false;
    TButtonRect FocusRectRect;
};

TColorButtonPaintPlan PlanColorButtonPaint(const TButtonRect& Rect, const TColorButtonState& State,
                                           TColor BackColor, TColor HoverColor);

} // namespace pellion
