/*
 * Unit tests for five controller dialog models: the info box's countdown and close notice, the
 * temperature-off warning's acknowledgement, the sweep frequency picker, the extreme
 * set-temperature warnings, and the temperature dialog's OK and text parsing. Message boxes are
 * caught by a TScriptedUserPrompts made in each case. Posted messages are caught by a
 * TRecordingTarget, whose EventLoop is drained with processPending before the checks. Beeps are
 * counted by a TFakeDesktop.
 */
#include "acquisition/control/dialogs/UInfoDialogModel.h"
#include "acquisition/control/dialogs/USweepFreqSelectModel.h"
#include "acquisition/control/dialogs/UTempControlModel.h"
#include "acquisition/control/dialogs/UTempControlTurnedOffModel.h"

#include "acquisition/core/instrument/UVtKInstruments.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedUserPrompts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace pellion;
using pellion::testing::TFakeDesktop;
using pellion::testing::TRecordingTarget;
using pellion::testing::TScriptedUserPrompts;

namespace {

// These are the two texts WarnIfExtremeSetTemperature shows; the temperature tests compare whole
// box texts against them.
const std::string HighWarning =
    "High temperature warning. The flow modules will eventually be as warm as the set temperature! "
    "Please be aware of this when opening the chamber lid.";
const std::string LowWarning =
    "Low temperature warning. The flow modules will eventually be as cold as the set temperature! "
    "Please be aware of this when opening the chamber lid.";

} // namespace

TEST(InfoDialogModel, CountsDownOnItsButtonAndClosesAfterTheLastTick) {
    TInfoDialogModel dialog;
    EXPECT_EQ(dialog.Caption(), "Error");
    dialog.SetInfoMessage("Instrument", "Lost contact", 10);
    EXPECT_EQ(dialog.Caption(), "Instrument");
    EXPECT_EQ(dialog.CloseButtonCaption(), "OK (10 s)");
    EXPECT_TRUE(dialog.TimerEnabled());
    // With 10 seconds the caption counts 9, 8 … 1 over the first nine ticks, each returning false;
    // the tenth tick returns true, the sign to close.
    for (int tick = 1; tick < 10; ++tick) {
        EXPECT_FALSE(dialog.Tick()) << tick;
        EXPECT_EQ(dialog.CloseButtonCaption(), "OK (" + std::to_string(10 - tick) + " s)");
    }
    EXPECT_TRUE(dialog.Tick());
    // A zero count gives a plain OK, no timer, and a tick that never closes.
    dialog.SetInfoMessage("Note", "Stays", 0);
    EXPECT_EQ(dialog.CloseButtonCaption(), "OK");
    EXPECT_FALSE(dialog.TimerEnabled());
    EXPECT_FALSE(dialog.Tick());
}

TEST(InfoDialogModel, TellsItsCloseHandlerOnceOrFreesItselfWithoutOne) {
    EventLoop loop;
    auto handler = std::make_shared<TRecordingTarget>(loop);
    TInfoDialogModel told;
    told.Initialize(handler, false);
    told.SetInfoMessage("Error", "x", 3);
    // With a handler, Close returns true and stops the timer. The notice is only posted, so it is
    // counted after the loop runs.
    EXPECT_TRUE(told.Close());
    EXPECT_FALSE(told.TimerEnabled());
    EXPECT_TRUE(told.Close());  // a second close is not told again
    loop.processPending();
    ASSERT_EQ(handler->Messages.size(), 1u);
    EXPECT_EQ(handler->Messages[0].Msg, 0x894Fu);
    EXPECT_EQ(handler->Messages[0].WParam, 0u);
    EXPECT_EQ(handler->Messages[0].LParam, 0);

    // Without a handler and with the free flag set, Close returns false.
    TInfoDialogModel alone;
    alone.Initialize({}, true);
    EXPECT_FALSE(alone.Close());

    // An owner that went before the dialog cannot release it: it frees itself.
    TInfoDialogModel orphan;
    orphan.Initialize(handler, true);
    handler.reset();
    EXPECT_FALSE(orphan.Close());
}

TEST(TempControlTurnedOffModel, EveryAcknowledgementPostsWarningAcknowledged) {
    EventLoop loop;
    auto controller = std::make_shared<TRecordingTarget>(loop);
    TTempControlTurnedOffModel warning;
    warning.SetMessage("Temperature control turned off");
    warning.MessageHandler = controller;
    // Acknowledge does not merge calls: two calls post two messages, each with WParam 1 and LParam
    // 0.
    warning.Acknowledge();
    warning.Acknowledge();
    loop.processPending();
    ASSERT_EQ(controller->Messages.size(), 2u);
    for (const TMessage& m : controller->Messages) {
        EXPECT_EQ(m.Msg, WM_TEMPERATURE_EVENT);
        EXPECT_EQ(m.WParam, 1u);
        EXPECT_EQ(m.LParam, 0);
    }
}

TEST(SweepFreqSelectModel, AClickedFrequencyEnablesOkAndMaxPeakClearsIt) {
    TSweepFreqSelectModel select;
    // Before any click, OK is off and the text says nothing is selected.
    EXPECT_FALSE(select.OkEnabled());
    EXPECT_FALSE(select.HasFreq());
    EXPECT_EQ(select.SelectedFreqText(), "(No selected frequency)");
    select.DisplayFreq(4951234.5);  // halves to even
    EXPECT_TRUE(select.OkEnabled());
    EXPECT_TRUE(select.HasFreq());
    EXPECT_EQ(select.Freq(), 4951234.5);
    EXPECT_EQ(select.SelectedFreqText(), "Selected freq : 4951234Hz");
    // Falling back to the maximum peak drops the chosen frequency.
    select.UseMaxPeak();
    EXPECT_FALSE(select.HasFreq());
}

TEST(WarnIfExtremeSetTemperature, FortyIsFineAboveAndBelowZeroWarnAndNaNWarnsTwice) {
    struct Case {
        double t;
        std::vector<std::string> warnings;
    };
    // 40 and 0 are the edges that still pass. A tenth beyond either warns, and NaN gets both
    // warnings, high first.
    const Case cases[] = {
        {40, {}}, {40.1, {HighWarning}}, {0, {}}, {-0.1, {LowWarning}}, {NAN, {HighWarning, LowWarning}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        TScriptedUserPrompts prompts;
        WarnIfExtremeSetTemperature(c.t);
        EXPECT_EQ(prompts.MessageTexts(), c.warnings);
        for (const auto& p : prompts.Prompts())
            EXPECT_EQ(p.Box.Kind, TMsgDlgType::mtWarning);
    }
}

// The dialog's "OK" over its text, the control box and the limits.
TEST(TempControlModel, OkEndsOrStaysByTheTextTheControlAndTheRange) {
    struct Case {
        double min, max;
        const char* text;
        bool controlOn;
        TModalResult result;
        std::vector<std::string> boxes;
    };
    // Out-of-range and unreadable texts both get the integer range box, whatever the control box
    // says. "NAN" gets the one-decimal box with control on but is accepted with it off. A range
    // whose min equals its max aborts with control on. A comma is read as the decimal point, so
    // 40,1 passes and only warns high.
    const Case cases[] = {
        {4, 65, "70", true, mrNone, {"Set temperature not in range (4 - 65 C)"}},
        {4, 65, "70", false, mrNone, {"Set temperature not in range (4 - 65 C)"}},
        {4, 65, "abc", true, mrNone, {"Set temperature not in range (4 - 65 C)"}},
        {4, 65, "NAN", true, mrNone, {"Set temperature outside range (4.0 - 65.0 C)"}},
        {4, 65, "NAN", false, mrOk, {}},
        {40, 40, "40", true, mrAbort, {}},  // an empty range with control on
        {4, 65, "40", true, mrOk, {}},
        {4, 65, "40,1", true, mrOk, {HighWarning}},
        {4, 65, "25", false, mrOk, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.controlOn ? " on" : " off") + " " + std::to_string(c.min));
        TScriptedUserPrompts prompts;
        TTempControlModel model;
        // SetTemperatures takes the maximum first, then the minimum, then the set point.
        model.SetTemperatures(c.max, c.min, 25);
        EXPECT_EQ(model.OkClicked(c.text, c.controlOn), c.result);
        EXPECT_EQ(prompts.MessageTexts(), c.boxes);
    }
}

TEST(TempControlModel, ShowsTheSetPointWithOneDecimalAndABadTextKeepsIt) {
    TFakeDesktop desktop;
    TTempControlModel model;
    // OK stays disabled until the limits and set point arrive.
    EXPECT_FALSE(model.OkEnabled());
    model.SetTemperatures(65, 4, 37.25);
    EXPECT_TRUE(model.OkEnabled());
    EXPECT_EQ(model.SetTempText(), "37.3");  // user's locale: "." in the tests
    EXPECT_EQ(model.GetNewSetTemp("38,5"), 38.5);
    EXPECT_EQ(desktop.Beeps, 0);
    // An unreadable text beeps once and returns the previous set point, 37.25.
    EXPECT_EQ(model.GetNewSetTemp("abc"), 37.25);
    EXPECT_EQ(desktop.Beeps, 1);
    EXPECT_TRUE(std::isnan(model.GetNewSetTemp("NAN")));  // accepted with control off
}
