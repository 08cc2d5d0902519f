/*
 * Keeps a list of shared event records and shows them as marks on charts. SetChart creates one
 * marker-only line per chart in TLineSeriesList. Each event becomes a point on every line, with X
 * from EventX, Y from MarkY and a color chosen by event kind. Before each paint the marks are
 * moved to follow the left axis, and pointer styles and captions are chosen per point by callbacks
 * that read the show flags. Changes to a line run under its chart's lock when it has one.
 * ReadFromStream reads everything before clearing, so an exception during the read leaves the
 * series as it was.
 */
#include "acquisition/core/series/ULiqHndlrEventSeries.h"

#include "common/UCmnLocks.h"
#include "common/UFileStreamParser.h"

#include <algorithm>

namespace pellion {

namespace {

// Runs Change under the lock of Line's chart, when it has one.
template <typename F>
void UnderChartLock(TLineSeries& Line, F&& Change) {
    if (TVtChart* chart = Line.ParentChart()) {
        // The guard holds the lock for all of Change and releases it when the scope ends, also
        // when Change throws.
        TCSGuardEx guard(chart->CSLock(), ChartLockReportMs);
        Change();
    } else {
        Change();
    }
}

// Both move kinds share the move-to color and pointer.
bool IsMoveEvent(std::uint8_t Kind) { return Kind == lpeMoveTo || Kind == lpeMoveHome; }

// Kind 9 comes from older programs; it is kept without a complaint.
bool IsKnownEvent(std::uint8_t Kind) {
    return Kind == lpePump || Kind == lpeMoveTo || Kind == lpeRinse || Kind == lpeMoveHome || Kind == 9;
}

} // namespace

// ---- TLineSeriesList ----

TEventLineSeries& TLineSeriesList::AddSeries(TVtChart* ParentChart) {
    // The list owns each line through a unique_ptr, so the returned reference stays valid while
    // the line is in the list, even when the vector grows.
    auto line = std::make_unique<TEventLineSeries>();
    line->SetParentChart(ParentChart);
    FItems.push_back(std::move(line));
    return *FItems.back();
}

TEventLineSeries* TLineSeriesList::Items(std::int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw ERangeError();
    return FItems[std::size_t(Index)].get();
}

// ---- TLiqHndlrEventSeries ----

struct TLiqHndlrEventSeries::TSeriesSettings {
    // Settings() fills this struct by position, so the field order here must match the order of
    // its initializer list.
    double TimeOffset;
    double TimeScale;
    TColor MoveToColor;
    TColor PumpColor;
    TColor RinseColor;
    bool ShowPumpEvents;
    bool ShowRinseEvents;
    bool ShowMoveToEvents;
    TSeriesPointerStyle RinsePointer;
    TSeriesPointerStyle MoveToPointer;
    TSeriesPointerStyle PumpPointer;
    TColor FinalItemColor;
    TSeriesPointerStyle FinalItemPointer;
};

TLiqHndlrEventSeries::TLiqHndlrEventSeries() {
    FRinseColor = 0x00FFFF;  // yellow
    FRinsePointer = TSeriesPointerStyle::psCircle;
    FShowPumpEvents = true;
    FShowRinseEvents = true;
}

TLiqHndlrEventSeries::~TLiqHndlrEventSeries() {
    try {
        Clear();
    } catch (const std::exception&) {
        // Only a lock report can fail here; the lines still leave their charts as they go.
    }
}

void TLiqHndlrEventSeries::SetShowMarkerText(bool Value) {
    // Only a repaint is requested, because GetEventMarkerText reads FShowMarkerText for each mark
    // at draw time.
    FShowMarkerText = Value;
    for (const auto& line : FSeriesList)
        if (TVtChart* chart = line->ParentChart())
            chart->Invalidate();
}

void TLiqHndlrEventSeries::SetVisible(bool Value) {
    FSeriesVisible = Value;
    for (const auto& line : FSeriesList)
        UnderChartLock(*line, [&] {
            line->SetActive(Value);
            line->SetShowInLegend(false);
            if (TVtChart* chart = line->ParentChart())
                chart->Invalidate();
        });
}

// Lines stay in the list after Clear, so this only tells that events exist and that SetChart
// created a line at some time.
bool TLiqHndlrEventSeries::GetHasSeriesValues() const { return Count() > 0 && FSeriesList.Count() > 0; }

TLineSeries* TLiqHndlrEventSeries::GetDefaultLineSeries() const {
    return FSeriesList.Count() > 0 ? FSeriesList.Items(0) : nullptr;
}

TSeriesPointerStyle TLiqHndlrEventSeries::GetEventPointerStyle(TLineSeries&, std::int32_t ValueIndex) {
    // This covers a line holding more points than there are events. A pump event is checked first:
    // a final item gets FFinalItemPointer, and with FShowPumpEvents off it matches no later branch
    // and gets psNothing.
    if (ValueIndex < 0 || ValueIndex >= Count())
        return TSeriesPointerStyle::psNothing;
    const TLiqPgrmEvent& event = *FEvents[std::size_t(ValueIndex)];
    if (event.EventType == lpePump && FShowPumpEvents)
        return event.FinalItem ? FFinalItemPointer : FPumpPointer;
    if (IsMoveEvent(event.EventType) && FShowMoveToEvents)
        return FMoveToPointer;
    if (event.EventType == lpeRinse && FShowRinseEvents)
        return FRinsePointer;
    return TSeriesPointerStyle::psNothing;
}

// Captions switched off vanish from the plot but still serve as hints.
void TLiqHndlrEventSeries::GetEventMarkerText(TLineSeries&, std::int32_t ValueIndex, std::string& MarkerText) {
    const bool inRange = ValueIndex >= 0 && ValueIndex < Count();
    // Example: with FShowMarkerText false during a paint (FDrawingValues true) the mark gets an
    // empty text, while outside a paint the caption is still returned.
    if (inRange && (FShowMarkerText || !FDrawingValues))
        MarkerText = FEvents[std::size_t(ValueIndex)]->Caption;
    else
        MarkerText.clear();
}

// The left axis may have been rescaled since the last paint, so the marks follow it each time.
void TLiqHndlrEventSeries::BeforeDrawEventValues(TLineSeries& Sender) {
    UnderChartLock(Sender, [&] {
        // The loop only reaches points that have an event, and it leaves a point alone when both
        // its X and Y already match, so an unchanged axis writes nothing.
        const double y = MarkY(Sender);
        const std::int32_t n = std::min(Sender.Count(), Count());
        for (std::int32_t i = 0; i < n; ++i) {
            const double x = EventX(*FEvents[std::size_t(i)]);
            if (!SameBits(Sender.XValues()[std::size_t(i)], x) || !SameBits(Sender.YValues()[std::size_t(i)], y))
                Sender.SetXY(i, x, y);
        }
    });
    // This is set outside the chart lock, after the marks are placed, so caption requests during
    // the rest of this paint obey FShowMarkerText.
    FDrawingValues = true;
}

void TLiqHndlrEventSeries::Clear() {
    // Lines are detached and emptied but stay in FSeriesList, so a later SetChart for the same
    // chart finds no line with that parent and creates a new one.
    for (const auto& line : FSeriesList) {
        line->SetParentChart(nullptr);
        line->Clear();
    }
    FEvents.clear();
}

void TLiqHndlrEventSeries::AddEvent(TLiqPgrmEventPtr AnEvent) {
    Assert(AnEvent != nullptr, "No event given to TLiqHndlrEventSeries.AddEvent");
    // An unknown kind is only reported, and it is still stored; it will draw in black with no
    // pointer.
    if (!IsKnownEvent(AnEvent->EventType))
        DebugOutput("Unknown event type in TLiqHndlrEventSeries.AddEvent", true);
    AddToList(std::move(AnEvent));
}

void TLiqHndlrEventSeries::SetChart(TVtChart* AParentChart) {
    // A null chart is ignored, and a chart that already has a line gets no second one, so no event
    // appears twice on one chart.
    if (!AParentChart)
        return;
    for (const auto& line : FSeriesList)
        if (line->ParentChart() == AParentChart)
            return;
    TEventLineSeries& line = FSeriesList.AddSeries(AParentChart);
    UnderChartLock(line, [&] {
        ConfigureLine(line);
        for (const TLiqPgrmEventPtr& event : FEvents)
            AddAnEventToASeries(line, *event);
    });
}

void TLiqHndlrEventSeries::ReadFromStream(TStream& Stream, bool AddEventsToSeries) {
    // Start from the current settings so a version 0 stream, which has no final-item color and
    // pointer, keeps the current values for them.
    TSeriesSettings s = Settings();
    const std::uint16_t version = ReadBlockHeader(LiqHndlrEventSeriesBID, LiqHndlrEventSeriesVersion, Stream);
    s.TimeOffset = ReadDouble(Stream);
    s.TimeScale = ReadDouble(Stream);
    s.MoveToColor = TColor(ReadInt32(Stream));
    s.PumpColor = TColor(ReadInt32(Stream));
    s.RinseColor = TColor(ReadInt32(Stream));
    s.ShowPumpEvents = ReadBool(Stream);
    s.ShowRinseEvents = ReadBool(Stream);
    s.ShowMoveToEvents = ReadBool(Stream);
    s.RinsePointer = CodeToPointerStyle(ReadInt16(Stream));
    s.MoveToPointer = CodeToPointerStyle(ReadInt16(Stream));
    s.PumpPointer = CodeToPointerStyle(ReadInt16(Stream));
    if (version >= 1) {
        s.FinalItemColor = TColor(ReadInt32(Stream));
        s.FinalItemPointer = CodeToPointerStyle(ReadInt16(Stream));
    }
    // The whole event list is read before anything is changed.
    TLiqPgrmEventList events = ReadLiqPgrmEventList(Stream);

    // Everything is read: only now does the series give up what it held.
    Clear();
    ApplySettings(s);
    // The lines were detached by Clear. With AddEventsToSeries false the events go only into
    // FEvents and no line gets points for them.
    for (TLiqPgrmEventPtr& event : events) {
        if (AddEventsToSeries)
            AddToList(std::move(event));
        else
            FEvents.push_back(std::move(event));
    }
}

void TLiqHndlrEventSeries::WriteToStream(TStream& Stream) const {
    // The newest layout is always written, final-item fields included, in the order ReadFromStream
    // reads them.
    WriteBlockHeader(LiqHndlrEventSeriesBID, LiqHndlrEventSeriesVersion, Stream);
    WriteDouble(FTimeOffset, Stream);
    WriteDouble(FTimeScale, Stream);
    WriteInt32(FMoveToColor, Stream);
    WriteInt32(FPumpColor, Stream);
    WriteInt32(FRinseColor, Stream);
    WriteBool(FShowPumpEvents, Stream);
    WriteBool(FShowRinseEvents, Stream);
    WriteBool(FShowMoveToEvents, Stream);
    WriteInt16(PointerStyleToCode(FRinsePointer), Stream);
    WriteInt16(PointerStyleToCode(FMoveToPointer), Stream);
    WriteInt16(PointerStyleToCode(FPumpPointer), Stream);
    WriteInt32(FFinalItemColor, Stream);
    WriteInt16(PointerStyleToCode(FFinalItemPointer), Stream);
    WriteLiqPgrmEventList(FEvents, Stream);
}

void TLiqHndlrEventSeries::UpdateXValues() {
    for (const auto& line : FSeriesList)
        UnderChartLock(*line, [&] {
            // Only X is recomputed; each point keeps the Y it has, which BeforeDrawEventValues
            // moves at the next paint.
            const std::int32_t n = std::min(line->Count(), Count());
            for (std::int32_t i = 0; i < n; ++i)
                line->SetXY(i, EventX(*FEvents[std::size_t(i)]), line->YValues()[std::size_t(i)]);
        });
}

// Both series hold the same records afterwards; shared ownership keeps them alive for either.
void TLiqHndlrEventSeries::AppendSeries(TCustomLiqHndlrEventSeries& ASeries, double TimeToAddToEvent, double,
                                        double) {
    // The shift is applied to the shared records themselves, so ASeries sees the shifted times
    // too. Example: a TimeToAddToEvent of 60 turns a PauseTime of 10 into 70 in both series.
    TLiqPgrmEventList others;
    for (std::int32_t i = 0; i < ASeries.Count(); ++i)
        others.push_back(ASeries.Events(i));
    for (TLiqPgrmEventPtr& event : others) {
        event->PauseTime += TimeToAddToEvent;
        event->EndPauseTime += TimeToAddToEvent;
        event->DoneTime += TimeToAddToEvent;
        AddToList(std::move(event));
    }
}

TColor TLiqHndlrEventSeries::EventColor(const TLiqPgrmEvent& Event) const {
    if (Event.EventType == lpePump)
        return Event.FinalItem ? FFinalItemColor : FPumpColor;
    if (IsMoveEvent(Event.EventType))
        return FMoveToColor;
    if (Event.EventType == lpeRinse)
        return FRinseColor;
    // Any kind not matched above, kind 9 included, is drawn in black.
    return 0;  // black
}

// Only marks and markers show: the line between the events means nothing.
void TLiqHndlrEventSeries::ConfigureLine(TEventLineSeries& Line) {
    Line.SetTitle(LineTitle);
    Line.SetLinePenVisible(false);
    // These handlers capture this, so they call back into this series for every point the widget
    // draws.
    Line.OnGetPointerStyle = [this](TLineSeries& Sender, std::int32_t ValueIndex) {
        return GetEventPointerStyle(Sender, ValueIndex);
    };
    Line.OnGetMarkText = [this](TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkText) {
        GetEventMarkerText(Sender, ValueIndex, MarkText);
    };
    Line.OnBeforeDrawValues = [this](TLineSeries& Sender) { BeforeDrawEventValues(Sender); };
    Line.OnAfterDrawValues = [this](TLineSeries& Sender) { AfterDrawEventValues(Sender); };
    // The line-wide pointer is psNothing; the visible pointer of each point comes from
    // OnGetPointerStyle.
    Line.SetPointerVisible(true);
    Line.SetPointerStyle(TSeriesPointerStyle::psNothing);
    Line.SetVertAxis(TVertAxis::aLeftAxis);
    Line.SetShowInLegend(false);
    Line.SetMarksVisible(true);
    Line.Marks.ArrowLength = 10;
    Line.Marks.ArrowPenVisible = false;
    Line.Marks.Angle = 90;
    Line.Marks.Transparent = true;
    Line.Marks.Alignment = TMarksAlignment::maLeft;
    // This lets each point show the color that AddAnEventToASeries passes from EventColor.
    Line.SetColorEachPoint(true);
    Line.SetTag(LineTag);
    // A plot that joins while the marks are switched off must not show them.
    Line.SetActive(FSeriesVisible);
}

void TLiqHndlrEventSeries::AddAnEventToASeries(TLineSeries& Line, const TLiqPgrmEvent& Event) {
    // Y is taken from the axis at the moment the point is added; a later axis change is followed
    // at the next paint.
    UnderChartLock(Line, [&] { Line.AddXY(EventX(Event), MarkY(Line), EventColor(Event)); });
}

void TLiqHndlrEventSeries::AddToList(TLiqPgrmEventPtr Event) {
    // The event is stored before any line gets its point, so point i of each line matches
    // FEvents[i] when the line is filled from the start.
    FEvents.push_back(std::move(Event));
    for (const auto& line : FSeriesList)
        AddAnEventToASeries(*line, *FEvents.back());
}

double TLiqHndlrEventSeries::MarkY(const TLineSeries& Line) {
    const TVtChart* chart = Line.ParentChart();
    const IVtChartView* view = chart ? chart->View() : nullptr;
    // A line without a chart or view puts its marks at 0.
    if (!view)
        return 0;
    const double minimum = view->AxisMinimum(TChartAxisKind::akLeft);
    // The mark sits one hundredth of the left axis span above its minimum. Example: an axis from
    // -5 to 95 gives -5 + 100/100 = -4.
    return minimum + (view->AxisMaximum(TChartAxisKind::akLeft) - minimum) / 100;
}

TLiqHndlrEventSeries::TSeriesSettings TLiqHndlrEventSeries::Settings() const {
    return {FTimeOffset,     FTimeScale,      FMoveToColor,      FPumpColor,    FRinseColor,
            FShowPumpEvents, FShowRinseEvents, FShowMoveToEvents, FRinsePointer, FMoveToPointer,
            FPumpPointer,    FFinalItemColor, FFinalItemPointer};
}

void TLiqHndlrEventSeries::ApplySettings(const TSeriesSettings& Settings) {
    FTimeOffset = Settings.TimeOffset;
    FTimeScale = Settings.TimeScale;
    FMoveToColor = Settings.MoveToColor;
    FPumpColor = Settings.PumpColor;
    FRinseColor = Settings.RinseColor;
    FShowPumpEvents = Settings.ShowPumpEvents;
    FShowRinseEvents = Settings.ShowRinseEvents;
    FShowMoveToEvents = Settings.ShowMoveToEvents;
    FRinsePointer = Settings.RinsePointer;
    FMoveToPointer = Settings.MoveToPointer;
    FPumpPointer = Settings.PumpPointer;
    FFinalItemColor = Settings.FinalItemColor;
    FFinalItemPointer = Settings.FinalItemPointer;
}

} // namespace pellion
