#pragma once
// The liquid-handler events of a measurement and how they are drawn: the events themselves,
// time offset and scale of their X values, the colours and markers shared by every drawing of
// them, and the stream blocks they are saved in (4323 the series, 4325 the list, 4324 one
// event). The drawing itself is left to the one implementation (ULiqHndlrEventSeries).
// Not thread-safe: used from the GUI thread; whatever changes a chart's lines takes that
// chart's lock.

#include "acquisition/core/series/UCommonPlotTypes.h"
#include "acquisition/core/series/ULiqPgrmEvent.h"
#include "acquisition/core/series/UVtChart.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellion {

constexpr std::int16_t LiqHndlrEventSeriesBID = 4323;
constexpr std::int16_t LiqPgrmEventBID = 4324;
constexpr std::int16_t LiqPgrmEventListBID = 4325;
constexpr std::uint16_t LiqHndlrEventSeriesVersion = 1;
constexpr std::uint16_t LiqPgrmEventVersion = 2;
constexpr std::uint16_t LiqPgrmEventListVersion = 0;

// The stored code of a marker that has none (psVisual, psDonut, anything newer).
constexpr std::int16_t NoPointerStyleCode = 99;

using TLiqPgrmEventList = std::vector<TLiqPgrmEventPtr>;

// Marker styles as the blocks store them: 0 to 12, 99 for any other style; reading gives
// psNothing for every code without a marker of its own (9, 99, anything unknown).
std::int16_t PointerStyleToCode(TSeriesPointerStyle Style);
TSeriesPointerStyle CodeToPointerStyle(std::int16_t Code);

// Block 4324: one event. Displayer, PauseTime and EndPauseTime are not stored. Reading gives a
// new record; a block that does not fit raises EFileParserException or EReadError.
void WriteLiqPgrmEvent(const TLiqPgrmEvent& Event, TStream& Stream);
TLiqPgrmEventPtr ReadLiqPgrmEvent(TStream& Stream);
// Block 4325: the list. The count is checked against the bytes left before anything is made.
void WriteLiqPgrmEventList(const TLiqPgrmEventList& Events, TStream& Stream);
TLiqPgrmEventList ReadLiqPgrmEventList(TStream& Stream);

class TCustomLiqHndlrEventSeries {
public:
    // Where "unknown event" reports go: OutputDebugMsg unless a test listens instead.
    using TDebugOutput = std::function<void(const std::string& Text, bool Beep)>;

    virtual ~TCustomLiqHndlrEventSeries() = default;
    TCustomLiqHndlrEventSeries(const TCustomLiqHndlrEventSeries&) = delete;
    TCustomLiqHndlrEventSeries& operator=(const TCustomLiqHndlrEventSeries&) = delete;

    // ---- Virtual operations
    virtual void SetShowMarkerText(bool Value) = 0;
    virtual void SetVisible(bool Value) = 0;
    virtual bool GetVisible() const = 0;
    virtual bool GetHasSeriesValues() const = 0;
    virtual TLineSeries* GetDefaultLineSeries() const = 0;  // nullptr without lines
    // Bound to the events of every line that shows the events.
    virtual TSeriesPointerStyle GetEventPointerStyle(TLineSeries& Sender, std::int32_t ValueIndex) = 0;
    virtual void GetEventMarkerText(TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkerText) = 0;
    virtual void BeforeDrawEventValues(TLineSeries& Sender) = 0;
    virtual void Clear() = 0;
    // The series keeps the event (and shares it with whoever else holds it).
    virtual void AddEvent(TLiqPgrmEventPtr AnEvent) = 0;
    virtual void SetChart(TVtChart* AParentChart) = 0;
    // Block 4323. A read that fails leaves the series as it was.
    virtual void ReadFromStream(TStream& Stream, bool AddEventsToSeries) = 0;
    virtual void WriteToStream(TStream& Stream) const = 0;
    virtual void UpdateXValues() = 0;
    // Shifts the events of ASeries in place by TimeToAddToEvent and adds the same records here;
    // the stitch times are not used.
    virtual void AppendSeries(TCustomLiqHndlrEventSeries& ASeries, double TimeToAddToEvent, double StitchStartTime,
                              double StitchStopTime) = 0;

    // ---- Other operations
    std::int32_t Count() const { return std::int32_t(FEvents.size()); }
    const TLiqPgrmEventPtr& Events(std::int32_t Index) const;  // ERangeError outside
    // Source writes itself to a memory stream that this series reads back, lines included.
    void CopyFrom(const TCustomLiqHndlrEventSeries& Source);
    // Bound to the after-draw-values event of every line.
    void AfterDrawEventValues(TLineSeries& Sender);
    void SetDebugOutput(TDebugOutput Output) { FDebugOutput = std::move(Output); }

    // ---- Properties
    double TimeOffset() const { return FTimeOffset; }
    void SetTimeOffset(double Value) { FTimeOffset = Value; }
    double TimeScale() const { return FTimeScale; }
    void SetTimeScale(double Value) { FTimeScale = Value; }
    bool ShowPumpEvents() const { return FShowPumpEvents; }
    void SetShowPumpEvents(bool Value) { FShowPumpEvents = Value; }
    bool ShowRinseEvents() const { return FShowRinseEvents; }
    bool ShowMarkerText() const { return FShowMarkerText; }
    bool Visible() const { return GetVisible(); }
    bool HasSeriesValues() const { return GetHasSeriesValues(); }
    TLineSeries* DefaultLineSeries() const { return GetDefaultLineSeries(); }
    TColor FinalItemColor() const { return FFinalItemColor; }
    TColor RinseColor() const { return FRinseColor; }
    TSeriesPointerStyle RinsePointer() const { return FRinsePointer; }
    TSeriesPointerStyle FinalItemPointer() const { return FFinalItemPointer; }
    bool DrawingValues() const { return FDrawingValues; }

protected:
    TCustomLiqHndlrEventSeries() = default;

    // X of an event on the plots' time axis.
    double EventX(const TLiqPgrmEvent& Event) const { return (Event.DoneTime - FTimeOffset) * FTimeScale; }
    void DebugOutput(const std::string& Text, bool Beep) const;

    double FTimeOffset = 0;      // days; the acquisition start
    double FTimeScale = 1.0;
    TColor FFinalItemColor = 0x0000FF;  // red
    TColor FRinseColor = 0;
    TSeriesPointerStyle FRinsePointer = TSeriesPointerStyle::psRectangle;
    TSeriesPointerStyle FFinalItemPointer = TSeriesPointerStyle::psRectangle;
    bool FShowPumpEvents = false;
    bool FShowRinseEvents = false;
    TLiqPgrmEventList FEvents;
    bool FShowMarkerText = false;
    bool FDrawingValues = false;

private:
    TDebugOutput FDebugOutput;
};

} // namespace pellion
