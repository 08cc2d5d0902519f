/*
 * Tests the notes editor's helper functions: the time-stamp line taken from a stopwatch, the caret
 * position text, pixel and twip conversion and script offsets, font-size checks and ruler marker
 * positions. Each test calls a free function with fixed inputs and compares the result. Only the
 * stamp test needs state: a fake clock that is installed for the lifetime of one case.
 */
#include "acquisition/control/datawindow/UNotesEditorModel.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

using namespace pellion;

TEST(NotesEditorModel, StampLineIsTheTimeSinceTheClockStartedTwoBlanksTheTextAndATab) {
    struct Case {
        std::int64_t ms;
        const char* text;
        const char* line;
    } cases[] = {
        {65'000, "caption", "1:05  caption\t"},
        {(2 * 3600 + 3 * 60 + 4) * 1000, "", "2:03:04  \t"},
        {0, "start", "0:00  start\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The fake clock and the scope that installs it are created before the stopwatch, so the
        // stopwatch starts at the fake time. Advancing by c.ms then gives an elapsed time such as
        // 65000 ms, which prints as 1:05.
        FakeClock fake(1'000'000);
        ScopedClock use(fake);
        THighPerformanceStopWatch clock;
        fake.advance(c.ms);
        EXPECT_EQ(NotesTimeStampLine(clock, c.text), c.line);
    }
}

TEST(NotesEditorModel, CaretTextRightAlignsLineAndColumnInThreePlaces) {
    EXPECT_EQ(NotesCaretPositionText(2, 3), "Line:   2   Col:   3");
    EXPECT_EQ(NotesCaretPositionText(1234, 56), "Line: 1234   Col:  56");
}

TEST(NotesEditorModel, OffsetsConvertBetweenPixelsAndTwipsRoundingHalvesToEven) {
    EXPECT_EQ(NotesPixelsToTwips(4, 96), 60);
    EXPECT_EQ(NotesPixelsToTwips(-4, 96), -60);
    EXPECT_EQ(NotesTwipsToPixels(60, 96), 4);
    EXPECT_EQ(NotesTwipsToPixels(-60, 96), -4);
    // Twips are 1440 to the inch. 4 px at 96 dpi is 4 * 1440 / 96 = 60, and 75 twips is 75 * 96 /
    // 1440 = 5 px exactly.
    EXPECT_EQ(NotesTwipsToPixels(75, 96), 5);   // exactly 5
    EXPECT_EQ(NotesTwipsToPixels(45, 32), 1);   // 1.0
    // 1080 * 2 / 1440 = 1.5 rounds up to the even 2, 360 twips gives 0.5, which rounds down to 0,
    // and 1800 gives 2.5, which rounds down to 2.
    EXPECT_EQ(NotesTwipsToPixels(1080, 2), 2);  // 1.5 -> 2
    EXPECT_EQ(NotesTwipsToPixels(360, 2), 0);   // 0.5 -> 0
    EXPECT_EQ(NotesTwipsToPixels(1800, 2), 2);  // 2.5 -> 2
    // A zero resolution is expected to give 0 rather than a division by it.
    EXPECT_EQ(NotesPixelsToTwips(4, 0), 0);
}

TEST(NotesEditorModel, ScriptButtonsSetRaisedLoweredOrNoOffset) {
    EXPECT_EQ(NotesScriptOffsetTwips(true, false, 4, 96), 60);
    EXPECT_EQ(NotesScriptOffsetTwips(false, true, 4, 96), -60);
    EXPECT_EQ(NotesScriptOffsetTwips(false, false, 4, 96), 0);
}

TEST(NotesEditorModel, OnlyIntegersFromOneToHundredAreSizes) {
    for (const char* good : {"1", "11", "100"})
        EXPECT_TRUE(IsNotesFontSizeText(good)) << good;
    for (const char* bad : {"0", "101", "", "abc", "12.5", "-3"})
        EXPECT_FALSE(IsNotesFontSizeText(bad)) << bad;
}

TEST(NotesEditorModel, RulerMarkersFollowTheIndents) {
    EXPECT_EQ(NotesRulerMarkers(0, 0, 0, 600), (TNotesRulerMarkers{2, 2, 586}));
    // 18 pt first indent, 36 pt left: 24 and 72 pixels; right 9 pt: (9 + 6) * 4/3 = 20.
    EXPECT_EQ(NotesRulerMarkers(18, 36, 9, 600), (TNotesRulerMarkers{26, 74, 574}));
    EXPECT_EQ(NotesRulerMarkers(1, 0, 0, 100), (TNotesRulerMarkers{3, 3, 86}));  // 1.33 truncates
}
