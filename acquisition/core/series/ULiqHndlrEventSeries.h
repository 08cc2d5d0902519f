#pragma once
// The liquid-handler events drawn on every frequency/dissipation plot: one line per chart, one
// coloured point per event, the event's caption written upright above it, all sitting 1 % above
// the bottom of the plot.
// Not thread-safe: used from the GUI thread; changes to a line take its chart's lock.

#include "acquisition/core/series/UCommonPlotTypes.h"
#include "acquisition/core/series/UCustomLiqHndlrEventSeries.h"
#include "acquisition/core/series/ULiqPgrmEvent.h"
#include "acquisition/core/series/UVtChart.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

enum class TMarksAlignment : std::uint8_t { maLeft, maCenter, maRight };

// How the marks (the captions) of a line are drawn.
struct TSeriesMarksStyle {
    std::int32_t ArrowLength = 8;  // pixels between the point and its mark
    bool ArrowPenVisible = true;
    std::int32_t Angle = 0;        // degrees, counter-clockwise
    bool Transparent = false;
    TMarksAlignment Alignment = TMarksAlignment::maCenter;
};

// A line that shows events: the line model plus the style of its marks.
class TEventLineSeries : public TLineSeries {
public:
    TSeriesMarksStyle Marks;
};

// The lines that show the events, one per chart; owns them.
class TLineSeriesList {
public:
    // A new line, attached to ParentChart, at the end of the list.
    TEventLineSeries& AddSeries(TVtChart* ParentChart);
    std::int32_t Count() const { return std::int32_t(FItems.size()); }
    TEventLineSeries* Items(std::int32_t Index) const;  // ERangeError outside

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<std::unique_ptr<TEventLineSeries>> FItems;
};

class TLiqHndlrEventSeries : public TCustomLiqHndlrEventSeries {
public:
    static constexpr std::int32_t LineTag = -122;
    static constexpr const char* LineTitle = "Liq Hndlr";

    TLiqHndlrEventSeries();
    ~TLiqHndlrEventSeries() override;

    void SetShowMarkerText(bool Value) override;
    void SetVisible(bool Value) override;
    bool GetVisible() const override { return FSeriesVisible; }
    bool GetHasSeriesValues() const override;
    TLineSeries* GetDefaultLineSeries() const override;
    TSeriesPointerStyle GetEventPointerStyle(TLineSeries& Sender, std::int32_t ValueIndex) override;
    void GetEventMarkerText(TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkerText) override;
    void BeforeDrawEventValues(TLineSeries& Sender) override;
    // Lines are detached and emptied but stay in the list.
    void Clear() override;
    void AddEvent(TLiqPgrmEventPtr AnEvent) override;
    void SetChart(TVtChart* AParentChart) override;
    void ReadFromStream(TStream& Stream, bool AddEventsToSeries) override;
    void WriteToStream(TStream& Stream) const override;
    void UpdateXValues() override;
    void AppendSeries(TCustomLiqHndlrEventSeries& ASeries, double TimeToAddToEvent, double StitchStartTime,
                      double StitchStopTime) override;

    // Colour of an event's point.
    TColor EventColor(const TLiqPgrmEvent& Event) const;

    // ---- Properties
    bool ShowMoveToEvents() const { return FShowMoveToEvents; }
    void SetShowMoveToEvents(bool Value) { FShowMoveToEvents = Value; }
    TSeriesPointerStyle MoveToPointer() const { return FMoveToPointer; }
    void SetMoveToPointer(TSeriesPointerStyle Value) { FMoveToPointer = Value; }
    TSeriesPointerStyle PumpPointer() const { return FPumpPointer; }
    void SetPumpPointer(TSeriesPointerStyle Value) { FPumpPointer = Value; }
    TColor PumpColor() const { return FPumpColor; }
    void SetPumpColor(TColor Value) { FPumpColor = Value; }
    TColor MoveToColor() const { return FMoveToColor; }
    void SetMoveToColor(TColor Value) { FMoveToColor = Value; }
    const TLineSeriesList& SeriesList() const { return FSeriesList; }

private:
    struct TSeriesSettings;

    void ConfigureLine(TEventLineSeries& Line);
    void AddAnEventToASeries(TLineSeries& Line, const TLiqPgrmEvent& Event);
    void AddToList(TLiqPgrmEventPtr Event);  // to the list and a point on every line
    // Where the marks sit: 1 % of the left axis' span above its minimum (0 without a view).
    static double MarkY(const TLineSeries& Line);
    TSeriesSettings Settings() const;
    void ApplySettings(const TSeriesSettings& Settings);

    TColor FMoveToColor = 12632256;  // silver
    TColor FPumpColor = 0x008000;    // green
    bool FShowMoveToEvents = true;
    TSeriesPointerStyle FMoveToPointer = TSeriesPointerStyle::psRightTriangle;
    TSeriesPointerStyle FPumpPointer = TSeriesPointerStyle::psDownTriangle;
    TLineSeriesList FSeriesList;
    bool FSeriesVisible = true;
};

} // namespace pellion
