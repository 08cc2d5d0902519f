/*
 * Tests for the liquid-handler event series, which keeps a list of shared event records and
 * mirrors each one as a point on one line series per chart it is given. Each event's kind sets the
 * point's colour and marker, its done time minus the time offset sets the x value, and its caption
 * becomes the mark text. The tests drive the series through SetChart, AddEvent, the drawing hooks
 * of its lines and the stream round trip. The stream tests pin down the block layout byte by byte,
 * and they also check that older block versions, truncated input and impossible counts or kinds
 * are handled.
 */
#include "acquisition/core/series/ULiqHndlrEventSeries.h"

#include "FakeChartView.h"
#include "common/UCmnColorUtils.h"
#include "common/UFileStreamParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace pellion;
using pellion::testing::FakeChartView;
using Style = TSeriesPointerStyle;

namespace {

// Only the kind, done time, caption and final-item flag are set; every other field keeps the
// record's default, which later tests rely on (PauseTime reads back as 0).
TLiqPgrmEventPtr MakeEvent(std::uint8_t Kind, TDateTime DoneTime, std::string Caption, bool FinalItem = false) {
    auto event = std::make_shared<TLiqPgrmEvent>();
    event->EventType = Kind;
    event->DoneTime = DoneTime;
    event->Caption = std::move(Caption);
    event->FinalItem = FinalItem;
    return event;
}

// A series on one plot, whose left axis runs 0..100; "unknown event" reports are collected.
struct SeriesOnAPlot {
    FakeChartView view{0, 10, 500};
    TVtChart chart;
    TLiqHndlrEventSeries series;
    std::vector<std::string> debugMessages;
    std::vector<bool> beeps;

    // The debug sink is installed before the chart is set, so a report from any later AddEvent
    // lands in the two vectors. SetChart is what creates the line that line() returns.
    SeriesOnAPlot() {
        chart.SetView(&view);
        series.SetDebugOutput([this](const std::string& Text, bool Beep) {
            debugMessages.push_back(Text);
            beeps.push_back(Beep);
        });
        series.SetChart(&chart);
    }
    // DefaultLineSeries is null until SetChart has given the series a line (see
    // HasSeriesValuesNeedsAnEventAndALine), so this helper is only safe on this fixture.
    TLineSeries& line() { return *series.DefaultLineSeries(); }
};

// Comparing these byte vectors is how the tests check that two series are equal, or that a series
// was left unchanged.
std::vector<std::uint8_t> SeriesBytes(const TCustomLiqHndlrEventSeries& Series) {
    TMemoryStream stream;
    Series.WriteToStream(stream);
    return stream.Bytes();
}

// With AddToLines false the events are read but no points are put on the lines.
void ReadInto(TCustomLiqHndlrEventSeries& Series, const std::vector<std::uint8_t>& Bytes, bool AddToLines = true) {
    TMemoryStream stream(Bytes);
    Series.ReadFromStream(stream, AddToLines);
}

// Little-endian pieces, so the golden bytes below do not depend on the writer under test.
void Append(std::vector<std::uint8_t>& To, std::initializer_list<std::uint8_t> Bytes) {
    // Bytes are appended exactly as listed, so the expected vector is built independently of the
    // writer being tested.
    To.insert(To.end(), Bytes.begin(), Bytes.end());
}

} // namespace

// ---- Colours and markers

TEST(LiqHndlrEventSeries, GivesEachKindItsColourAndMarker) {
    // A final pump uses the final-item colour and marker, while a final move-to keeps the move-to
    // look. Kind 9 falls through to colour 0 with no marker.
    struct Case { std::uint8_t kind; bool finalItem; TColor colour; Style marker; };
    const Case cases[] = {
        {lpePump, true, clRed, Style::psRectangle},
        {lpePump, false, clGreen, Style::psDownTriangle},
        {lpeRinse, false, clYellow, Style::psCircle},
        {lpeMoveHome, false, clSilver, Style::psRightTriangle},
        {lpeMoveTo, true, clSilver, Style::psRightTriangle},
        {9, false, 0, Style::psNothing},
    };
    SeriesOnAPlot p;
    for (const Case& c : cases)
        p.series.AddEvent(MakeEvent(c.kind, 1, "x", c.finalItem));
    // Every event, including kind 9, gives one point, so the six cases give six points in order.
    ASSERT_EQ(p.line().Count(), std::int32_t(std::size(cases)));
    for (std::int32_t i = 0; i < p.line().Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.line().ValueColors()[std::size_t(i)], cases[i].colour);
        EXPECT_EQ(p.line().GetPointerStyle(i), cases[i].marker);  // as the widget asks
    }
    // Kind 9 draws the same as an unknown kind, yet it produces no debug report.
    EXPECT_TRUE(p.debugMessages.empty());  // kind 9 is accepted silently
}

TEST(LiqHndlrEventSeries, AnUnknownKindIsReportedWithABeepAndStillDrawnBlackWithoutMarker) {
    SeriesOnAPlot p;
    // lpeEndLimit is not one of the kinds AddEvent styles, so it takes the unknown path.
    auto endLimit = MakeEvent(lpeEndLimit, 1, "end");
    p.series.AddEvent(endLimit);
    ASSERT_EQ(p.debugMessages, std::vector<std::string>{"Unknown event type in TLiqHndlrEventSeries.AddEvent"});
    EXPECT_TRUE(p.beeps[0]);
    ASSERT_EQ(p.series.Count(), 1);
    // The unknown event is still stored, as the very same shared record.
    EXPECT_EQ(p.series.Events(0), endLimit);
    ASSERT_EQ(p.line().Count(), 1);
    EXPECT_EQ(p.line().ValueColors()[0], TColor(0));
    EXPECT_EQ(p.line().GetPointerStyle(0), Style::psNothing);
    EXPECT_EQ(p.line().GetMarkText(0), "end");
}

TEST(LiqHndlrEventSeries, RefusesAMissingEventAndAddsNothing) {
    SeriesOnAPlot p;
    // A null event fails the assertion before anything is stored or drawn.
    EXPECT_THROW(p.series.AddEvent(nullptr), EAssertionFailed);
    EXPECT_EQ(p.series.Count(), 0);
    EXPECT_EQ(p.line().Count(), 0);
}

TEST(LiqHndlrEventSeries, HiddenKindsLoseTheirMarkerButKeepTheirCaption) {
    SeriesOnAPlot p;
    p.series.AddEvent(MakeEvent(lpePump, 1, "A1 (50 ul/min)"));
    p.series.AddEvent(MakeEvent(lpeMoveTo, 2, "Move to A2"));
    // Captions are switched on here, so the mark text checks below show the caption itself rather
    // than the empty text used while drawing.
    p.series.SetShowMarkerText(true);
    p.series.SetShowPumpEvents(false);
    p.line().DoBeforeDrawValues();
    EXPECT_EQ(p.line().GetPointerStyle(0), Style::psNothing);
    EXPECT_EQ(p.line().GetMarkText(0), "A1 (50 ul/min)");
    EXPECT_EQ(p.line().GetPointerStyle(1), Style::psRightTriangle);
    p.series.SetShowMoveToEvents(false);
    EXPECT_EQ(p.line().GetPointerStyle(1), Style::psNothing);
    EXPECT_EQ(p.line().GetMarkText(1), "Move to A2");
}

// Captions switched off vanish from the plot, yet the widget's hints still show them.
TEST(LiqHndlrEventSeries, CaptionsOffAreEmptyWhileDrawingAndTheCaptionAsHint) {
    SeriesOnAPlot p;
    p.series.AddEvent(MakeEvent(lpeRinse, 1, "Rinse"));
    ASSERT_FALSE(p.series.ShowMarkerText());
    EXPECT_EQ(p.line().GetMarkText(0), "Rinse");
    // Between DoBeforeDrawValues and DoAfterDrawValues the series is in its drawing state. With
    // captions off, GetMarkText returns an empty string there, and the caption again once drawing
    // ends.
    p.line().DoBeforeDrawValues();
    EXPECT_TRUE(p.series.DrawingValues());
    EXPECT_EQ(p.line().GetMarkText(0), "");
    p.line().DoAfterDrawValues();
    EXPECT_EQ(p.line().GetMarkText(0), "Rinse");

    const int before = p.view.invalidations;
    p.series.SetShowMarkerText(true);
    // Turning captions on must invalidate the view, or the marks would not appear until some other
    // repaint.
    EXPECT_GT(p.view.invalidations, before);  // the plot repaints with its captions
    p.line().DoBeforeDrawValues();
    EXPECT_EQ(p.line().GetMarkText(0), "Rinse");
}

TEST(LiqHndlrEventSeries, AnEventWithoutDisplayRowAndWithAnEmptyCaptionIsValid) {
    SeriesOnAPlot p;
    p.series.SetShowMarkerText(true);
    p.series.AddEvent(MakeEvent(lpePump, 1, ""));
    p.line().DoBeforeDrawValues();
    EXPECT_EQ(p.line().GetMarkText(0), "");
    // An empty caption still gets the pump marker, and it survives CopyFrom.
    EXPECT_EQ(p.line().GetPointerStyle(0), Style::psDownTriangle);

    TLiqHndlrEventSeries copy;
    copy.CopyFrom(p.series);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.Events(0)->Caption, "");
}

// ---- Lines and charts

TEST(LiqHndlrEventSeries, ALineIsConfiguredToShowOnlyMarksAndMarkers) {
    SeriesOnAPlot p;
    // SeriesList holds one line per chart. Item 0 is the line created by the fixture's SetChart.
    auto& line = *p.series.SeriesList().Items(0);
    EXPECT_EQ(line.ParentChart(), &p.chart);
    EXPECT_EQ(line.Title(), "Liq Hndlr");
    EXPECT_EQ(line.Tag(), -122);
    EXPECT_FALSE(line.ShowInLegend());
    EXPECT_FALSE(line.LinePenVisible());
    EXPECT_TRUE(line.PointerVisible());
    EXPECT_EQ(line.PointerStyle(), Style::psNothing);
    EXPECT_EQ(line.VertAxis(), TVertAxis::aLeftAxis);
    EXPECT_TRUE(line.MarksVisible());
    EXPECT_TRUE(line.ColorEachPoint());
    EXPECT_EQ(line.Marks.Angle, 90);
    EXPECT_EQ(line.Marks.ArrowLength, 10);
    EXPECT_FALSE(line.Marks.ArrowPenVisible);
    EXPECT_TRUE(line.Marks.Transparent);
    EXPECT_EQ(line.Marks.Alignment, TMarksAlignment::maLeft);
}

TEST(LiqHndlrEventSeries, OneLinePerChartAndALateChartGetsEveryEvent) {
    SeriesOnAPlot p;
    p.series.AddEvent(MakeEvent(lpePump, 1, "a"));
    p.series.AddEvent(MakeEvent(lpeRinse, 2, "b"));
    // Setting the same chart again must not add a second line.
    p.series.SetChart(&p.chart);
    EXPECT_EQ(p.series.SeriesList().Count(), 1);
    EXPECT_EQ(p.chart.SeriesCount(), 1);

    TVtChart second;
    // A new chart gets its own line, filled with every event added so far. With time offset 0 the
    // x values are the raw done times 1 and 2.
    p.series.SetChart(&second);
    ASSERT_EQ(p.series.SeriesList().Count(), 2);
    const TLineSeries& late = *p.series.SeriesList().Items(1);
    EXPECT_EQ(late.ParentChart(), &second);
    ASSERT_EQ(late.Count(), 2);
    EXPECT_EQ(late.XValues(), (TDoubleArray{1, 2}));
    EXPECT_EQ(late.ValueColors(), (TColorArray{clGreen, clYellow}));
    EXPECT_TRUE(p.series.HasSeriesValues());

    // Later events are added to every line in the list.
    p.series.AddEvent(MakeEvent(lpeMoveTo, 3, "c"));
    EXPECT_EQ(p.line().Count(), 3);
    EXPECT_EQ(late.Count(), 3);
}

TEST(LiqHndlrEventSeries, HasSeriesValuesNeedsAnEventAndALine) {
    TLiqHndlrEventSeries series;
    series.AddEvent(MakeEvent(lpePump, 1, "a"));
    // An event alone is not enough. Without a chart there is no line, so no series values.
    EXPECT_FALSE(series.HasSeriesValues());
    EXPECT_EQ(series.DefaultLineSeries(), nullptr);
    TVtChart chart;
    series.SetChart(&chart);
    EXPECT_TRUE(series.HasSeriesValues());
}

// Clear releases the series' hold on its events, which the expired weak_ptr shows, and detaches
// and empties each line while keeping it in SeriesList.
TEST(LiqHndlrEventSeries, ClearDetachesAndEmptiesLinesThatStayInTheList) {
    SeriesOnAPlot p;
    auto event = MakeEvent(lpePump, 1, "a");
    std::weak_ptr<TLiqPgrmEvent> held = event;
    p.series.AddEvent(std::move(event));
    p.series.Clear();
    EXPECT_EQ(p.series.Count(), 0);
    EXPECT_TRUE(held.expired());
    ASSERT_EQ(p.series.SeriesList().Count(), 1);
    EXPECT_EQ(p.line().ParentChart(), nullptr);
    EXPECT_EQ(p.line().Count(), 0);
    EXPECT_EQ(p.chart.SeriesCount(), 0);

    // The cleared line is no longer on the chart, so setting the same chart again adds a second
    // line.
    p.series.SetChart(&p.chart);
    EXPECT_EQ(p.series.SeriesList().Count(), 2);
    EXPECT_EQ(p.chart.SeriesCount(), 1);
}

TEST(LiqHndlrEventSeries, VisibilitySwitchesEveryLineAndHoldsForALateChart) {
    SeriesOnAPlot p;
    // Visibility is stored on the series as well as applied to each line, so a line made later for
    // another chart starts inactive.
    p.series.SetVisible(false);
    EXPECT_FALSE(p.series.Visible());
    EXPECT_FALSE(p.line().Active());
    TVtChart second;
    p.series.SetChart(&second);
    EXPECT_FALSE(p.series.SeriesList().Items(1)->Active());
    p.series.SetVisible(true);
    for (const auto& line : p.series.SeriesList()) {
        EXPECT_TRUE(line->Active());
        EXPECT_FALSE(line->ShowInLegend());
    }
}

// The chart is destroyed while the series still holds a line that was on it.
TEST(LiqHndlrEventSeries, AChartThatGoesFirstLeavesTheLineDetached) {
    FakeChartView view{0, 1, 100};
    TLiqHndlrEventSeries series;
    {
        TVtChart chart;
        chart.SetView(&view);
        series.SetChart(&chart);
        series.AddEvent(MakeEvent(lpePump, 1, "a"));
    }
    // The line must have been detached from the destroyed chart.
    EXPECT_EQ(series.DefaultLineSeries()->ParentChart(), nullptr);
    // A detached line accepts points and its drawing hook runs without a view.
    series.AddEvent(MakeEvent(lpePump, 2, "b"));  // a detached line takes points without a view
    series.DefaultLineSeries()->DoBeforeDrawValues();
    EXPECT_EQ(series.DefaultLineSeries()->Count(), 2);
}

// ---- Positions

TEST(LiqHndlrEventSeries, MarksStayOnePercentAboveTheBottomAfterTheLeftAxisIsRescaled) {
    // x is the done time minus the time offset: 45000.25 − 45000 = 0.25 and 45001.5 − 45000 = 1.5.
    // y is one percent of the left axis span above its minimum, so on 0..100 it is 1.
    SeriesOnAPlot p;
    p.series.SetTimeOffset(45000.0);
    p.series.AddEvent(MakeEvent(lpePump, 45000.25, "a"));
    p.series.AddEvent(MakeEvent(lpeRinse, 45001.5, "b"));
    p.line().DoBeforeDrawValues();
    EXPECT_EQ(p.line().XValues(), (TDoubleArray{0.25, 1.5}));
    EXPECT_EQ(p.line().YValues(), (TDoubleArray{1, 1}));

    // With the left axis running from −50 to 450, the span is 500 and one percent of it is 5, so
    // the next draw moves the marks to −50 + 5 = −45.
    p.view.left = {-50, 450};
    p.line().DoBeforeDrawValues();
    EXPECT_EQ(p.line().YValues(), (TDoubleArray{-45, -45}));
}

// A draw that changes nothing must not ask for another paint, or the plot would repaint forever.
TEST(LiqHndlrEventSeries, ADrawWithUnchangedAxesAsksForNoRepaint) {
    SeriesOnAPlot p;
    p.series.AddEvent(MakeEvent(lpePump, 0.5, "a"));
    p.line().DoBeforeDrawValues();
    const int before = p.view.invalidations;
    // The second draw sees the same axes, so the y values stay the same and no invalidation may
    // follow.
    p.line().DoBeforeDrawValues();
    EXPECT_EQ(p.view.invalidations, before);
}

TEST(LiqHndlrEventSeries, UpdateXValuesFollowsANewTimeOffset) {
    SeriesOnAPlot p;
    p.series.AddEvent(MakeEvent(lpeMoveHome, 10.5, "home"));
    EXPECT_EQ(p.line().XValues()[0], 10.5);
    // SetTimeOffset alone leaves existing points where they are. UpdateXValues recomputes them,
    // giving 10.5 − 10 = 0.5.
    p.series.SetTimeOffset(10);
    p.series.UpdateXValues();
    EXPECT_EQ(p.line().XValues()[0], 0.5);
    EXPECT_EQ(p.line().YValues()[0], 1);  // the height stays
}

// ---- Appending

TEST(LiqHndlrEventSeries, AppendSeriesShiftsTheOtherSeriesEventsInPlaceAndSharesThem) {
    SeriesOnAPlot p;
    p.series.AddEvent(MakeEvent(lpePump, 1, "own"));
    TLiqHndlrEventSeries other;
    auto moved = MakeEvent(lpeRinse, 2, "other");
    moved->PauseTime = 3;
    moved->EndPauseTime = 4;
    other.AddEvent(moved);

    // The shift of 0.5 is added to DoneTime, PauseTime and EndPauseTime of the other series'
    // record itself, not to a copy. Both series then hold the same pointer, and the other series
    // sees the shifted times too.
    p.series.AppendSeries(other, 0.5, 0, 0);
    ASSERT_EQ(p.series.Count(), 2);
    EXPECT_EQ(p.series.Events(1), moved);
    EXPECT_EQ(other.Events(0), moved);
    EXPECT_EQ(moved->DoneTime, 2.5);
    EXPECT_EQ(moved->PauseTime, 3.5);
    EXPECT_EQ(moved->EndPauseTime, 4.5);
    ASSERT_EQ(p.line().Count(), 2);
    EXPECT_EQ(p.line().XValues()[1], 2.5);

    // Ownership is shared, so clearing the other series leaves the record alive here.
    other.Clear();  // the record stays alive for this series
    EXPECT_EQ(p.series.Events(1)->Caption, "other");
}

// ---- Stream blocks

TEST(LiqHndlrEventSeries, WritesTheGoldenBytesOfBlocks4323And4325And4324) {
    // The expected bytes are a series block (4323) holding the settings, then an event list block
    // (4325) with a count, then one event block (4324). All numbers are little-endian.
    TLiqHndlrEventSeries series;
    series.SetTimeOffset(1.0);
    auto event = MakeEvent(lpeRinse, 2.0, "Ab", true);
    event->LimitValue = 1.5;
    event->LimitIsVolume = true;
    event->Speed = 0.25;
    event->Rack = 3;
    event->Row = -1;
    event->PauseTime = 7;  // not stored
    series.AddEvent(event);

    std::vector<std::uint8_t> expected;
    Append(expected, {0xE3, 0x10, 0x01, 0x00});                            // 4323 v1
    Append(expected, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});                      // time offset 1.0
    Append(expected, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});                      // time scale 1.0
    Append(expected, {0xC0, 0xC0, 0xC0, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00});  // colours
    Append(expected, {0x01, 0x01, 0x01});                                  // show pump, rinse, move-to
    Append(expected, {0x01, 0x00, 0x0B, 0x00, 0x03, 0x00});                // circle, right and down triangle
    Append(expected, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00});                // final item red, rectangle
    Append(expected, {0xE5, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});    // 4325 v0, one event
    Append(expected, {0xE4, 0x10, 0x02, 0x00, 0x02, 0x00});                // 4324 v2, rinse
    Append(expected, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x01});                // limit 1.5 ml
    Append(expected, {0, 0, 0, 0, 0, 0, 0xD0, 0x3F});                      // speed 0.25
    Append(expected, {0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});             // rack 3, row -1
    Append(expected, {0, 0, 0, 0, 0, 0, 0x00, 0x40});                      // done 2.0
    Append(expected, {0x0A, 0x00, 0x04, 0, 0, 0, 'A', 0, 'b', 0, 0x01});   // caption, final item
    EXPECT_EQ(SeriesBytes(series), expected);

    TLiqHndlrEventSeries back;
    // Reading the golden bytes back must rebuild a series equal in every stored field.
    ReadInto(back, expected);
    ASSERT_EQ(back.Count(), 1);
    const TLiqPgrmEvent& read = *back.Events(0);
    // Reading creates a fresh record rather than reusing the written one.
    EXPECT_NE(back.Events(0), event);  // a new record
    EXPECT_EQ(read.EventType, lpeRinse);
    EXPECT_EQ(read.LimitValue, 1.5);
    EXPECT_TRUE(read.LimitIsVolume);
    EXPECT_EQ(read.Speed, 0.25);
    EXPECT_EQ(read.Rack, 3);
    EXPECT_EQ(read.Row, -1);
    EXPECT_EQ(read.DoneTime, 2.0);
    EXPECT_EQ(read.Caption, "Ab");
    EXPECT_TRUE(read.FinalItem);
    EXPECT_EQ(read.PauseTime, 0);
    EXPECT_EQ(back.TimeOffset(), 1.0);
}

// A version-0 series block ends after the three marker codes. It has none of the final-item colour
// and marker fields of version 1, so those keep their defaults of clRed and rectangle.
TEST(LiqHndlrEventSeries, AVersion0SeriesBlockKeepsTheFinalItemDefaults) {
    TMemoryStream stream;
    WriteBlockHeader(LiqHndlrEventSeriesBID, 0, stream);
    WriteDouble(0.5, stream);
    WriteDouble(2.0, stream);
    // The colours are written as move-to, pump, rinse, which is why 1, 2 and 3 come back in that
    // order below.
    WriteInt32(std::int32_t(1), stream);
    WriteInt32(std::int32_t(2), stream);
    WriteInt32(std::int32_t(3), stream);
    WriteBool(false, stream);
    WriteBool(true, stream);
    WriteBool(false, stream);
    // Marker codes 6, 7 and 12 are read as the rinse, move-to and pump markers, in that order.
    WriteInt16(std::int16_t(6), stream);
    WriteInt16(std::int16_t(7), stream);
    WriteInt16(std::int16_t(12), stream);
    WriteLiqPgrmEventList({MakeEvent(lpePump, 1.5, "last", true)}, stream);

    TLiqHndlrEventSeries series;
    ReadInto(series, stream.Bytes());
    EXPECT_EQ(series.TimeOffset(), 0.5);
    EXPECT_EQ(series.TimeScale(), 2.0);
    EXPECT_EQ(series.MoveToColor(), 1u);
    EXPECT_EQ(series.PumpColor(), 2u);
    EXPECT_EQ(series.RinseColor(), 3u);
    EXPECT_FALSE(series.ShowPumpEvents());
    EXPECT_TRUE(series.ShowRinseEvents());
    EXPECT_FALSE(series.ShowMoveToEvents());
    EXPECT_EQ(series.RinsePointer(), Style::psStar);
    EXPECT_EQ(series.MoveToPointer(), Style::psDiamond);
    EXPECT_EQ(series.PumpPointer(), Style::psHexagon);
    EXPECT_EQ(series.FinalItemColor(), clRed);
    EXPECT_EQ(series.FinalItemPointer(), Style::psRectangle);
    ASSERT_EQ(series.Count(), 1);
    // A final pump event takes the default final-item colour.
    EXPECT_EQ(series.EventColor(*series.Events(0)), clRed);
}

TEST(LiqHndlrEventSeries, ACaptionOutsideTheCodePageSurvivesTheCurrentEventBlock) {
    TLiqHndlrEventSeries series;
    // This caption goes through the current event block unchanged, characters outside a
    // single-byte code page included.
    series.AddEvent(MakeEvent(lpePump, 1, "Δt 中 ✓"));
    TLiqHndlrEventSeries back;
    ReadInto(back, SeriesBytes(series));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Events(0)->Caption, "Δt 中 ✓");
}

// Older event blocks: version 0 has a single-byte caption, versions 0 and 1 no final-item flag.
TEST(LiqHndlrEventSeries, ReadsOlderEventBlocks) {
    struct Case { std::uint16_t version; std::string written; std::string read; };
    // In version 0 the caption is single-byte, so a character outside the code page comes back as
    // '?'. Version 1 stores it wide and it comes back intact.
    for (const Case& c : {Case{0, "Café 中", "Café ?"}, Case{1, "Café 中", "Café 中"}}) {
        SCOPED_TRACE(c.version);
        TMemoryStream stream;
        WriteBlockHeader(LiqPgrmEventBID, c.version, stream);
        WriteInt16(std::int16_t(lpeMoveTo), stream);
        WriteDouble(12, stream);
        WriteBool(false, stream);
        WriteDouble(3, stream);
        WriteInt32(std::int32_t(2), stream);
        WriteInt32(std::int32_t(5), stream);
        WriteDouble(44000.5, stream);
        if (c.version == 0)
            WriteAnsiStr(c.written, stream);
        else
            WriteWideStr(c.written, stream);
        // The stream is rewound so ReadLiqPgrmEvent reads the block from its header.
        stream.SetPosition(0);
        const TLiqPgrmEventPtr event = ReadLiqPgrmEvent(stream);
        // No bytes are left over, which shows the reader used the field layout of exactly this
        // version.
        EXPECT_EQ(stream.BytesLeft(), 0);
        EXPECT_EQ(event->EventType, lpeMoveTo);
        EXPECT_EQ(event->Rack, 2);
        EXPECT_EQ(event->Row, 5);
        EXPECT_EQ(event->DoneTime, 44000.5);
        EXPECT_EQ(event->Caption, c.read);
        // Neither version has the final-item flag, so it reads as false.
        EXPECT_FALSE(event->FinalItem);
    }
}

TEST(LiqHndlrEventSeries, MarkerCodesMapBothWays) {
    struct Case { Style style; std::int16_t code; };
    // A style without a code, such as psVisual or psDonut, is written as 99.
    for (const Case& c : {Case{Style::psRectangle, 0}, Case{Style::psDownTriangle, 3}, Case{Style::psNothing, 9},
                          Case{Style::psRightTriangle, 11}, Case{Style::psHexagon, 12}, Case{Style::psVisual, 99},
                          Case{Style::psDonut, 99}}) {
        SCOPED_TRACE(int(c.style));
        EXPECT_EQ(PointerStyleToCode(c.style), c.code);
    }
    struct Back { std::int16_t code; Style style; };
    // Code 9 is psNothing. Any code outside 0..12, negative or very large, also reads as
    // psNothing, so no stored code can yield an undefined style.
    for (const Back& b : {Back{0, Style::psRectangle}, Back{8, Style::psSmallDot}, Back{10, Style::psLeftTriangle},
                          Back{12, Style::psHexagon}, Back{9, Style::psNothing}, Back{13, Style::psNothing},
                          Back{99, Style::psNothing}, Back{-1, Style::psNothing}, Back{32767, Style::psNothing}}) {
        SCOPED_TRACE(b.code);
        EXPECT_EQ(CodeToPointerStyle(b.code), b.style);
    }
}

TEST(LiqHndlrEventSeries, AMarkerWithoutCodeIsWritten99AndReadsBackAsNothing) {
    TLiqHndlrEventSeries series;
    series.SetPumpPointer(Style::psVisual);
    const std::vector<std::uint8_t> bytes = SeriesBytes(series);
    // The pump marker comes after the block header (4), time offset (8), time scale (8), three
    // colours (12), three show flags (3), and the rinse and move-to markers (2 each), giving
    // offset 39.
    constexpr std::size_t pumpMarkerAt = 4 + 8 + 8 + 12 + 3 + 2 + 2;
    EXPECT_EQ(bytes[pumpMarkerAt], 99);
    EXPECT_EQ(bytes[pumpMarkerAt + 1], 0);
    TLiqHndlrEventSeries back;
    ReadInto(back, bytes);
    // Because 99 is not a known code, the psVisual marker is not restored and reads back as
    // psNothing.
    EXPECT_EQ(back.PumpPointer(), Style::psNothing);
}

// CopyFrom copies through the stream, so it yields new records but the same bytes. The event
// already in the target is dropped.
TEST(LiqHndlrEventSeries, CopyFromGivesTheSameSeriesWithPointsOnItsLines) {
    TLiqHndlrEventSeries source;
    source.SetTimeOffset(44000);
    source.SetMoveToColor(0x123456);
    source.SetShowPumpEvents(false);
    source.AddEvent(MakeEvent(lpePump, 44000.5, "p", true));
    source.AddEvent(MakeEvent(lpeMoveTo, 44001, "m"));

    TVtChart chart;
    TLiqHndlrEventSeries copy;
    copy.SetChart(&chart);
    copy.AddEvent(MakeEvent(lpeRinse, 1, "dropped"));
    copy.CopyFrom(source);
    EXPECT_EQ(SeriesBytes(copy), SeriesBytes(source));
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_NE(copy.Events(0), source.Events(0));
    // Reading clears first, which detaches the line; the points are added all the same.
    EXPECT_EQ(copy.DefaultLineSeries()->ParentChart(), nullptr);
    EXPECT_EQ(copy.DefaultLineSeries()->XValues(), (TDoubleArray{0.5, 1}));
}

TEST(LiqHndlrEventSeries, ReadingWithoutAddingToLinesKeepsOnlyTheEvents) {
    TLiqHndlrEventSeries source;
    source.AddEvent(MakeEvent(lpePump, 1, "p"));
    TVtChart chart;
    TLiqHndlrEventSeries series;
    series.SetChart(&chart);
    // Only the events are taken; the line on the chart stays empty.
    ReadInto(series, SeriesBytes(source), false);
    EXPECT_EQ(series.Count(), 1);
    EXPECT_EQ(series.DefaultLineSeries()->Count(), 0);
}

// Every prefix of a valid series, from empty up to one byte short, must raise an error. The target
// must be left exactly as before: the same bytes, its line still on the chart and still holding
// its one point.
TEST(LiqHndlrEventSeries, ATruncatedBlockRaisesAtEveryByteAndChangesNothing) {
    TLiqHndlrEventSeries source;
    source.SetTimeOffset(3);
    source.AddEvent(MakeEvent(lpePump, 4, "first", true));
    source.AddEvent(MakeEvent(lpeRinse, 5, "zweite Spülung"));
    const std::vector<std::uint8_t> whole = SeriesBytes(source);

    TVtChart chart;
    TLiqHndlrEventSeries series;
    series.SetChart(&chart);
    series.AddEvent(MakeEvent(lpeMoveTo, 9, "kept"));
    const std::vector<std::uint8_t> before = SeriesBytes(series);
    // size never reaches whole.size(), so each prefix is cut short somewhere in the header,
    // settings, count or events.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(size));
        EXPECT_THROW(ReadInto(series, part), Exception);
        EXPECT_EQ(SeriesBytes(series), before);
        EXPECT_EQ(series.DefaultLineSeries()->ParentChart(), &chart);
        EXPECT_EQ(series.DefaultLineSeries()->Count(), 1);
    }
}

// The event list reader checks the count against the bytes that remain, and checks the kind
// against the byte range. Each bad value gets a parser exception that quotes it.
TEST(LiqHndlrEventSeries, RefusesCountsAndKindsThatNoWriterProduces) {
    struct Case { const char* name; std::int32_t count; std::int16_t kind; const char* message; };
    for (const Case& c : {Case{"huge count", 0x7FFFFFFF, 0, "Invalid count \"2147483647\" when parsing stream"},
                          Case{"negative count", -1, 0, "Invalid count \"-1\" when parsing stream"},
                          Case{"count beyond the bytes", 2, 0, "Invalid count \"2\" when parsing stream"},
                          Case{"kind beyond a byte", 1, 256, "Invalid event type \"256\" when parsing stream"},
                          Case{"negative kind", 1, -1, "Invalid event type \"-1\" when parsing stream"}}) {
        SCOPED_TRACE(c.name);
        TMemoryStream stream;
        // Each case builds a list block with the case's count, followed by exactly one event
        // block.
        WriteBlockHeader(LiqPgrmEventListBID, 0, stream);
        WriteInt32(c.count, stream);
        auto event = MakeEvent(0, 1, "");
        TMemoryStream one;
        WriteLiqPgrmEvent(*event, one);
        std::vector<std::uint8_t> bytes = one.Bytes();
        // The kind is the 16-bit field right after the event block's 4-byte header, so it is
        // overwritten in place.
        std::memcpy(&bytes[4], &c.kind, 2);
        stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
        stream.SetPosition(0);
        try {
            ReadLiqPgrmEventList(stream);
            // Reaching here means the reader accepted the bad count or kind.
            ADD_FAILURE() << "no error";
        } catch (const EFileParserException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}
