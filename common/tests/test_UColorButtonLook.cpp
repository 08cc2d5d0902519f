/*
 * Tests PlanColorButtonPaint, which turns a button rectangle, a state and two colours into a paint
 * plan without drawing anything. Every test builds its plan through the Plan helper for the same
 * 75 by 25 rectangle and checks one part of the result: the fill colour, the frame kind with the
 * rectangles it insets, or grey text.
 */
#include "common/UColorButtonLook.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

const TButtonRect R{0, 0, 75, 25};

// The back colour 0x123456 and the hover colour 0xABCDEF differ, so each fill check shows which of
// the two the planner picked.
TColorButtonPaintPlan Plan(const TColorButtonState& s) { return PlanColorButtonPaint(R, s, 0x123456, 0xABCDEF); }

} // namespace

TEST(ColorButtonLook, HoverFillsWithTheHoverColourOtherwiseTheBackColour) {
    EXPECT_EQ(Plan({}).FillColor, 0x123456u);
    EXPECT_EQ(Plan({.MouseOver = true}).FillColor, 0xABCDEFu);
    // Hover wins even with pressed and disabled also set, so no other flag changes the fill.
    EXPECT_EQ(Plan({.MouseOver = true, .Pressed = true, .Disabled = true}).FillColor, 0xABCDEFu);
}

TEST(ColorButtonLook, FramesShrinkTheFaceStepByStep) {
    struct Case {
        const char* what;
        TColorButtonState state;
        bool defaultFrame;
        TButtonFrame frame;
        TButtonRect face;
        bool focusRect;
    };
    // A plain face is inset by 2 to {2,2,73,23}. A default frame, drawn for default or focused,
    // takes one pixel more: {3,3,72,22}. Pressing moves the far edges out by 2, so the pressed
    // face is shifted rather than shrunk, e.g. {2,2,75,25}.
    const Case cases[] = {
        {"plain", {}, false, TButtonFrame::bfSystem, {2, 2, 73, 23}, false},
        {"default", {.IsDefault = true}, true, TButtonFrame::bfSystem, {3, 3, 72, 22}, false},
        {"focused", {.Focused = true}, true, TButtonFrame::bfSystem, {3, 3, 72, 22}, false},
        {"default and focused", {.IsDefault = true, .Focused = true}, true, TButtonFrame::bfSystem, {3, 3, 72, 22}, true},
        {"pressed", {.Pressed = true}, false, TButtonFrame::bfPressed, {2, 2, 75, 25}, false},
        {"pressed default", {.IsDefault = true, .Pressed = true}, true, TButtonFrame::bfPressed, {3, 3, 74, 24}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TColorButtonPaintPlan p = Plan(c.state);
        EXPECT_EQ(p.DefaultFrame, c.defaultFrame);
        // DefaultFrameRect is only compared when the default frame is drawn.
        if (c.defaultFrame) {
            EXPECT_EQ(p.DefaultFrameRect, R);
        }
        EXPECT_EQ(p.Frame, c.frame);
        EXPECT_EQ(p.FaceRect, c.face);
        // A focus rectangle needs both IsDefault and Focused; either flag alone only draws the
        // default frame.
        EXPECT_EQ(p.FocusRect, c.focusRect);
        if (c.focusRect) {
            EXPECT_EQ(p.FocusRectRect, (TButtonRect{4, 4, 71, 21}));  // from the whole rectangle
        }
    }
}

TEST(ColorButtonLook, OnlyADisabledButtonHasGreyText) {
    EXPECT_FALSE(Plan({.MouseOver = true, .IsDefault = true}).GreyText);
    EXPECT_TRUE(Plan({.Disabled = true}).GreyText);
}
