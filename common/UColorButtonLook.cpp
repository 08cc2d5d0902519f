/*
 * Turns a button rectangle and its state into the rectangles and colours the widget paints. The
 * default frame, when there is one, takes the outermost pixel, the system or pressed frame lies
 * inside it, and the face lies inside the frame.
 */
#include "common/UColorButtonLook.h"

namespace pellion {

TColorButtonPaintPlan PlanColorButtonPaint(const TButtonRect& Rect, const TColorButtonState& State,
                                           TColor BackColor, TColor HoverColor) {
    TColorButtonPaintPlan plan;
    plan.FillColor = State.MouseOver ? HoverColor : BackColor;
    TButtonRect r = Rect;
    // Example: Rect (0,0,80,24), default and pressed, gives FrameRect (1,1,79,23) and FaceRect
    // (3,3,79,23). Not pressed, it gives FaceRect (3,3,77,21).
    if (State.IsDefault || State.Focused) {
        plan.DefaultFrame = true;
        plan.DefaultFrameRect = r;
        r = r.Inflated(-1);
    }
    plan.FrameRect = r;
    if (State.Pressed) {
        // The pressed face sinks: one pixel in, then one pixel right and down.
        plan.Frame = TButtonFrame::bfPressed;
        r = r.Inflated(-1);
        r = {r.Left + 1, r.Top + 1, r.Right + 1, r.Bottom + 1};
    } else {
        plan.Frame = TButtonFrame::bfSystem;
        r = r.Inflated(-PushButtonFrameWidth);
    }
    plan.FaceRect = r;
    plan.GreyText = State.Disabled;
    plan.FocusRect = State.IsDefault && State.Focused;
    plan.FocusRectRect = Rect.Inflated(-4);
    return plan;
}

} // namespace pellion
