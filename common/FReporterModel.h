#pragma once
// What the event-log window shows, without the window: the ring of events with its filtered
// view, repeat folding, the three substring filters, the time offset, the grid's texts, the
// clipboard text, the ".rpt" event file, the date converter and the window's placement.
// Not thread-safe: the window's thread owns it (events reach it as posted messages).

#include "common/FReporter.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellion {

class TStream;

// What the filter group holds: three edit texts with their check boxes, and the case flag.
struct TReporterFilterSettings {
    std::string HighliteText;
    std::string InclText;
    std::string ExclText;
    bool UseHighlite = false;
    bool UseIncl = false;
    bool UseExcl = false;
    bool CaseSensitive = false;
};

class TReporterModel {
public:
    static constexpr std::int32_t DefaultMaxStoreCount = 50000;
    static constexpr std::int32_t InitialRowCount = 100;  // grid rows with the header row
    static constexpr std::int32_t RowCountStep = 50;
    static constexpr TColor HighliteColor = 0x0000FF;    // red, as a Windows colour
    static constexpr std::string_view FileMagic = "Collected events in Reporter";
    static constexpr std::int32_t FileID = 1111;

    TReporterModel();

    // Arrival of one event (message 0x1154): numbered, folded into the newest line when it
    // repeats, stored, filtered. Never throws: a failure is reported as "Failed OnReportEvent".
    void OnReportEvent(TReporterEvent Event);

    // The filter group. ApplyFilter also clears a box whose text is empty and rebuilds the view.
    const TReporterFilterSettings& Filters() const { return FEdits; }
    void SetFilters(const TReporterFilterSettings& Value) { FEdits = Value; }
    void ApplyFilter();
    void RemoveFilter();  // clears the three boxes and applies
    bool AtLeastOneFilterActive() const { return FAtLeastOneFilterActive; }

    bool AutomaticallyShow() const { return FAutomaticallyShow; }
    void SetAutomaticallyShow(bool Value) { FAutomaticallyShow = Value; }

    // "Clear...": both rings emptied, counters reset, capacity back to the default.
    void Clear();

    // The refresh timer: rebuilds the view when a lap made it stale. True when the grid must
    // repaint; the dirty flag is cleared either way.
    bool OnTimer();
    bool Dirty() const { return FDirty; }

    // Rings.
    std::int32_t MaxStoreCount() const { return FMaxStoreCount; }
    void SetMaxStoreCount(std::int32_t Value);  // for tests of the lap; clears first
    std::int32_t TotalCount() const { return FTotalCount; }
    std::int32_t StoredCount() const;    // events in the main ring
    std::int32_t FilteredCount() const;  // events in the view
    const TReporterEvent& StoredEvent(std::int32_t Position) const;    // arrival order, 0 oldest
    const TReporterEvent& FilteredEvent(std::int32_t Position) const;  // grid order, 0 first

    // The grid: row 0 the headers, rows 1.. the filtered events; rows beyond are blank.
    std::int32_t RowCount() const { return FRowCount; }
    std::string CellText(std::int32_t Row, std::int32_t Col) const;
    TColor RowColor(std::int32_t Row) const;
    std::string TimeText(const TReporterEvent& Event) const;  // with the offset

    // Time offset, days.
    double TimeOffset() const { return FTimeOffset; }
    void SetTimeOffset(double Days) { FTimeOffset = Days; FDirty = true; }
    std::string TimeOffsetText() const;
    // A clock text with at least one ":"; false (offset unchanged) otherwise.
    bool SetTimeOffsetText(std::string_view Text);
    void SetTimeOffsetFromRow(std::int32_t Row);  // a data row's "Time" cell double-clicked

    // One line per filtered event: its time text, a blank, its text.
    std::string CopyText() const;

    // The event file. A failed read raises and leaves the model as it was.
    void SaveToFile(const std::string& FileName) const;
    void ReadFromFile(const std::string& FileName);
    void SaveToStream(TStream& Stream) const;  // after the file header
    void ReadFromStream(TStream& Stream);      // after the file header

private:
    void Store(TReporterEvent Event);
    void FilterEvent(std::int32_t Slot);
    void Colour(TReporterEvent& Event) const;
    bool Passes(const TReporterEvent& Event) const;
    void GrowRowCount();
    std::int32_t SlotOf(std::int32_t Position, std::int32_t Index, bool Lapped, std::int32_t Size) const;

    // Repeat folding ("module variables": they outlive Clear, as the last text they compare with).
    std::string FLastText;
    double FRunStartTime = 0;
    std::int32_t FRepeatCount = 0;

    std::vector<TReporterEvent> FAllEvents;   // ring of FMaxStoreCount
    std::int32_t FAllEventsIndex = -1;
    bool FAllEventsIndexLapped = false;
    std::vector<std::int32_t> FFilteredEvents;  // slots of FAllEvents, a ring of the same capacity
    std::int32_t FFilterEventsIndex = -1;
    bool FFilterIndexLapped = false;
    std::int32_t FMaxStoreCount = DefaultMaxStoreCount;
    std::int32_t FTotalCount = 0;
    std::int32_t FRowCount = InitialRowCount;

    TReporterFilterSettings FEdits;
    TStringArray FHighliteFilter, FInclFilter, FExclFilter;
    bool FUseHighliteFilter = false, FUseInclFilter = false, FUseExclFilter = false;
    bool FCaseSensitive = false;
    bool FAtLeastOneFilterActive = false;
    bool FAutomaticallyShow = false;

    double FTimeOffset = 0;
    bool FDirty = false;
    bool FFiteredDirty = false;
};

// The date converter: a date and time in the user's format to days since 1899-12-30 as a
// float text, and back. EConvertError on a text that is neither.
std::string DateToFloatText(std::string_view Text);
std::string FloatToDateText(std::string_view Text);

// Placement at creation: one monitor, the bottom right corner of the desktop; two or more,
// the top left corner of the second.
struct TReporterRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};
void ReporterPlacement(const std::vector<TReporterRect>& Monitors, const TReporterRect& Desktop, int Width,
                       int Height, int& Left, int& Top);

} // namespace pellion
