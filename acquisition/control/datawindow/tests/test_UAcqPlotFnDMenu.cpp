/*
 * Checks the pure functions behind the frequency-and-dissipation plot's context menu. One function
 * maps five flags to item visibility and Show or Hide captions. The flags are, in order: events
 * present, marks shown, captions shown, X grid shown and Y grid shown. Another picks the
 * compensated-frequency caption, and a third maps each line-switch item to the F and D lines it
 * affects and whether it turns them on.
 */
#include "acquisition/control/datawindow/UAcqPlotFnDMenu.h"

#include <gtest/gtest.h>

using namespace pellion;

// Without events the divisor and both event items stay hidden, whatever the marks' state.
TEST(AcqPlotFnDMenu, EventItemsOnlyWithEvents) {
    for (bool marks : {false, true}) {
        // The same value fills the second and third flags, so both shown and hidden marks are
        // covered by the loop.
        const TAcqPlotFnDMenuLook look = AcqPlotFnDMenuLook({false, marks, marks, false, false});
        EXPECT_FALSE(look.DivisorVisible);
        EXPECT_FALSE(look.EventsVisible);
        EXPECT_FALSE(look.CaptionsVisible);
    }
    // Captions are hidden here, yet their item is visible; its visibility depends on the marks
    // flag, not on its own state.
    const TAcqPlotFnDMenuLook withEvents = AcqPlotFnDMenuLook({true, true, false, false, false});
    EXPECT_TRUE(withEvents.DivisorVisible);
    EXPECT_TRUE(withEvents.EventsVisible);
    EXPECT_TRUE(withEvents.CaptionsVisible);
}

TEST(AcqPlotFnDMenu, CaptionsItemOnlyWhileMarksShow) {
    EXPECT_FALSE(AcqPlotFnDMenuLook({true, false, true, false, false}).CaptionsVisible);
    EXPECT_TRUE(AcqPlotFnDMenuLook({true, true, true, false, false}).CaptionsVisible);
}

TEST(AcqPlotFnDMenu, CaptionsFollowTheState) {
    const TAcqPlotFnDMenuLook shown = AcqPlotFnDMenuLook({true, true, true, true, true});
    EXPECT_EQ(shown.EventsCaption, "Hide liquid handler events");
    EXPECT_EQ(shown.CaptionsCaption, "Hide liquid handler event captions");
    EXPECT_EQ(shown.XGridCaption, "Hide X grid");
    EXPECT_EQ(shown.YGridCaption, "Hide Y grid");
    // Each caption follows its own flag. The events caption reads the second flag (false: "Show"),
    // and the X grid caption reads the fourth flag (true: "Hide").
    const TAcqPlotFnDMenuLook mixed = AcqPlotFnDMenuLook({true, false, false, true, false});
    EXPECT_EQ(mixed.EventsCaption, "Show liquid handler events");
    EXPECT_EQ(mixed.CaptionsCaption, "Show liquid handler event captions");
    EXPECT_EQ(mixed.XGridCaption, "Hide X grid");
    EXPECT_EQ(mixed.YGridCaption, "Show Y grid");
}

TEST(AcqPlotFnDMenu, CompensatedItemOffersTheOtherFrequency) {
    // The item offers the frequency not currently plotted: with the compensated flag false it
    // proposes compensated F, and with it true it proposes the acquired one.
    EXPECT_EQ(AcqPlotFnDCompensatedCaption(false), "Switch to pressure &compensated F");
    EXPECT_EQ(AcqPlotFnDCompensatedCaption(true), "Switch to &acquaired F");
}

TEST(AcqPlotFnDMenu, EachLineItemSwitchesExactlyItsLines) {
    struct Case { TFnDLineSwitch item; bool f, d, on; };
    // Hide and Show items each come in three kinds, affecting F only, D only or both; On is true
    // only for the Show items.
    for (const Case& c : {Case{TFnDLineSwitch::lsHideAllFnD, true, true, false},
                          Case{TFnDLineSwitch::lsHideAllF, true, false, false},
                          Case{TFnDLineSwitch::lsHideAllD, false, true, false},
                          Case{TFnDLineSwitch::lsShowAllFnD, true, true, true},
                          Case{TFnDLineSwitch::lsShowAllF, true, false, true},
                          Case{TFnDLineSwitch::lsShowAllD, false, true, true}}) {
        SCOPED_TRACE(int(c.item));
        const TFnDLineChange change = FnDLineChangeOf(c.item);
        EXPECT_EQ(change.SwitchesF, c.f);
        EXPECT_EQ(change.SwitchesD, c.d);
        EXPECT_EQ(change.On, c.on);
    }
}
