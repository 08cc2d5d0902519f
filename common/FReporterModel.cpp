/*
 * Keeps the event-log window's data apart from the window. Arriving events are numbered, folded
 * when their text repeats, and written into a ring of FMaxStoreCount events. A second ring of the
 * same capacity holds the slots of the events that pass the filters, in arrival order, and the
 * grid, the clipboard text and the time offset read everything through it. When the main ring
 * laps, an overwritten slot may still be listed in the view, so the refresh timer rebuilds the
 * view with ApplyFilter. The event file saves the filter group and the stored events, and a load
 * fills a fresh model before taking it over.
 */
#include "common/FReporterModel.h"

#include "common/UCmnUtil.h"
#include "common/UFileStreamParser.h"
#include "common/UStreams.h"
#include "rtl/DelphiDateTime.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pellion {

namespace {

// Strict delimiting: blanks belong to the items; an empty text is an empty list.
TStringArray SplitFilter(const std::string& Text, bool CaseSensitive) {
    TStringArray items;
    if (Text.empty())
        return items;
    std::string::size_type from = 0;
    while (true) {
        const auto semicolon = Text.find(';', from);
        // Each item runs up to the next semicolon, or to the end of the text for the last one. For
        // example "a; B;" yields "a", " b" (when not case-sensitive) and a final empty item.
        std::string item = Text.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from);
        items.push_back(CaseSensitive ? item : LowerCase(item));
        if (semicolon == std::string::npos)
            break;
        from = semicolon + 1;
    }
    return items;
}

bool AnyOccurs(const TStringArray& Items, const std::string& Text) {
    // Empty items are skipped, so a trailing or doubled semicolon never makes every text match.
    for (const std::string& item : Items)
        if (!item.empty() && Text.find(item) != std::string::npos)
            return true;
    return false;
}

// The smallest stored event: version, Index, EventType, an empty text (tag and count), Time, DisplayColor.
constexpr std::int64_t MinEventBytes = 2 + 4 + 4 + 2 + 4 + 10 + 4;

void WriteEvent(const TReporterEvent& Event, TStream& Stream) {
    // The leading 1 is the block version that ReadEvent checks, and the field order here must
    // match ReadEvent's.
    WriteInt16(std::uint16_t(1), Stream);
    WriteInt32(Event.Index, Stream);
    WriteInt32(Event.EventType, Stream);
    WriteWideStr(Event.Text, Stream);
    WriteExtended(Event.Time, Stream);
    WriteInt32(Event.DisplayColor, Stream);
}

TReporterEvent ReadEvent(TStream& Stream) {
    ReadBlockVersion(1, Stream);
    TReporterEvent event;
    event.Index = ReadInt32(Stream);
    event.EventType = ReadInt32(Stream);
    event.Text = ReadWideStr(Stream);
    event.Time = ReadExtended(Stream);
    event.DisplayColor = ReadInt32(Stream);
    return event;
}

// The text truncates to milliseconds; half a microsecond keeps a time that is a whole number of
// milliseconds (a typed offset, 1500 ms after an event) from showing one less after the days
// and back.
std::string ClockText(double Days) {
    // The sign is written separately and only the magnitude is formatted, so an event 1.5 s before
    // the offset shows as "-" followed by the 1.5 s clock text.
    return (Days < 0 ? "-" : "") + FormatTimeWithDecimals(3, std::fabs(Days) + 0.5e-6 / SecsPerDay);
}

// "Error" for a time no clock text can show: not a number, or beyond any date.
std::string CheckedClockText(double Days) {
    if (!std::isfinite(Days) || std::fabs(Days) > 1e7)
        return "Error";
    try {
        return ClockText(Days);
    } catch (const Exception&) {
        return "Error";
    }
}

} // namespace

TReporterModel::TReporterModel() = default;

// ---- Arrival ----

void TReporterModel::OnReportEvent(TReporterEvent Event) {
    try {
        // Every arrival advances FTotalCount, even a folded repeat, so column "#" counts all
        // events received.
        Event.Index = ++FTotalCount;
        // FLastText keeps the raw text, not the annotated one, so a third identical report still
        // compares equal. Example: "X" at time T and again 0.5 s later gives repeat count 2 and
        // the text "X (2 times last 500 ms)", with the milliseconds measured from the run's first
        // event.
        if (Event.Text != FLastText) {
            FLastText = Event.Text;
            FRunStartTime = Event.Time;
            FRepeatCount = 1;
        } else {
            ++FRepeatCount;
            Event.Text = FLastText + " (" + std::to_string(FRepeatCount) + " times last " +
                         std::to_string(Round((Event.Time - FRunStartTime) * MSecsPerDay)) + " ms)";
        }
        if (FRepeatCount > 1 && FAllEventsIndex >= 0) {
            // The run's line takes the newest numbers; the view already refers to it. Its colour
            // is checked again, or a highlighted line would turn black when it repeats.
            TReporterEvent& newest = FAllEvents[std::size_t(FAllEventsIndex)];
            newest = std::move(Event);
            Colour(newest);
        } else {
            Store(std::move(Event));
        }
        // FDirty tells the next OnTimer that the grid must repaint.
        FDirty = true;
    } catch (const std::exception&) {
        OutputDebugMsg("Failed OnReportEvent", false);
    }
}

void TReporterModel::Store(TReporterEvent Event) {
    // Before the first lap, FAllEventsIndex equals the vector size, so push_back appends at that
    // index. From the lap on, the vector is full and slots are overwritten in turn: with
    // FMaxStoreCount 3, the fourth event goes to slot 0. A capacity of 0 or less never laps.
    ++FAllEventsIndex;
    if (FMaxStoreCount > 0 && FAllEventsIndex >= FMaxStoreCount) {
        FAllEventsIndex = 0;
        FAllEventsIndexLapped = true;
    }
    if (FAllEventsIndexLapped) {
        FAllEvents[std::size_t(FAllEventsIndex)] = std::move(Event);
        FFiteredDirty = true;  // the view may still show the overwritten event
    } else {
        FAllEvents.push_back(std::move(Event));
    }
    // The new slot is filtered at once, so the view grows with each arrival.
    FilterEvent(FAllEventsIndex);
}

// ---- Filters ----

void TReporterModel::Colour(TReporterEvent& Event) const {
    // Resetting first lets a repeat that no longer matches, or a highlight filter switched off,
    // lose an earlier highlight.
    Event.DisplayColor = 0;
    if (!FAtLeastOneFilterActive || !FUseHighliteFilter)
        return;
    // SplitFilter has already lowercased the items when not case-sensitive, so only the event text
    // needs lowering here.
    const std::string text = FCaseSensitive ? Event.Text : LowerCase(Event.Text);
    if (AnyOccurs(FHighliteFilter, text))
        Event.DisplayColor = std::int32_t(HighliteColor);
}

bool TReporterModel::Passes(const TReporterEvent& Event) const {
    if (!FAtLeastOneFilterActive)
        return true;
    const std::string text = FCaseSensitive ? Event.Text : LowerCase(Event.Text);
    // An event passes when the include filter is off or one of its items occurs, and the exclude
    // filter is off or none of its items occurs. Highlighting alone never hides an event.
    return (!FUseInclFilter || AnyOccurs(FInclFilter, text)) && (!FUseExclFilter || !AnyOccurs(FExclFilter, text));
}

void TReporterModel::FilterEvent(std::int32_t Slot) {
    TReporterEvent& event = FAllEvents[std::size_t(Slot)];
    Colour(event);
    if (!Passes(event))
        return;
    // The view ring laps the same way as the main ring; its entries are slots of FAllEvents, not
    // events.
    ++FFilterEventsIndex;
    if (FMaxStoreCount > 0 && FFilterEventsIndex >= FMaxStoreCount) {
        FFilterEventsIndex = 0;
        FFilterIndexLapped = true;
    }
    if (FFilterIndexLapped)
        FFilteredEvents[std::size_t(FFilterEventsIndex)] = Slot;
    else
        FFilteredEvents.push_back(Slot);
    GrowRowCount();
}

void TReporterModel::GrowRowCount() {
    // Keeps a blank row below the last event. With 100 rows, the 99th filtered event raises the
    // count to 150.
    if (FilteredCount() + 1 >= FRowCount)
        FRowCount += RowCountStep;
}

void TReporterModel::ApplyFilter() {
    // The edited settings reach the active filter lists only here, so SetFilters alone changes
    // nothing that is shown.
    FCaseSensitive = FEdits.CaseSensitive;
    FHighliteFilter = SplitFilter(FEdits.HighliteText, FCaseSensitive);
    FInclFilter = SplitFilter(FEdits.InclText, FCaseSensitive);
    FExclFilter = SplitFilter(FEdits.ExclText, FCaseSensitive);
    if (FHighliteFilter.empty())
        FEdits.UseHighlite = false;
    if (FInclFilter.empty())
        FEdits.UseIncl = false;
    if (FExclFilter.empty())
        FEdits.UseExcl = false;
    FUseHighliteFilter = FEdits.UseHighlite;
    FUseInclFilter = FEdits.UseIncl;
    FUseExclFilter = FEdits.UseExcl;
    FAtLeastOneFilterActive = FUseHighliteFilter || FUseInclFilter || FUseExclFilter;

    // The view is rebuilt from scratch by walking the main ring from oldest to newest, so it keeps
    // arrival order and every event's colour is recomputed.
    FFilteredEvents.clear();
    FFilterEventsIndex = -1;
    FFilterIndexLapped = false;
    const std::int32_t stored = StoredCount();
    for (std::int32_t position = 0; position < stored; ++position)
        FilterEvent(SlotOf(position, FAllEventsIndex, FAllEventsIndexLapped, stored));
    // The rebuild has also dropped any overwritten slots, so a rebuild pending from a lap is no
    // longer needed.
    FFiteredDirty = false;
    FDirty = true;
}

void TReporterModel::RemoveFilter() {
    FEdits.UseHighlite = false;
    FEdits.UseIncl = false;
    FEdits.UseExcl = false;
    ApplyFilter();
}

void TReporterModel::Clear() {
    FAllEvents.clear();
    FAllEventsIndex = -1;
    FAllEventsIndexLapped = false;
    FFilteredEvents.clear();
    FFilterEventsIndex = -1;
    FFilterIndexLapped = false;
    FTotalCount = 0;
    // FMaxStoreCount goes back to the default here; SetMaxStoreCount relies on this by setting its
    // own value only after Clear.
    FRowCount = InitialRowCount;
    FMaxStoreCount = DefaultMaxStoreCount;
    // With both rings empty, this only recomputes the active filters and marks the grid dirty.
    ApplyFilter();
}

bool TReporterModel::OnTimer() {
    bool repaint = FDirty;
    if (FFiteredDirty) {
        ApplyFilter();
        repaint = true;
    }
    FDirty = false;
    return repaint;
}

void TReporterModel::SetMaxStoreCount(std::int32_t Value) {
    Clear();
    FMaxStoreCount = Value;
}

// ---- Rings ----

// After a lap the oldest entry is the one after the newest.
std::int32_t TReporterModel::SlotOf(std::int32_t Position, std::int32_t Index, bool Lapped, std::int32_t Size) const {
    // Example: with Size 5 and the newest entry at slot 2 after a lap, position 0 maps to slot 3
    // and position 4 to slot 2.
    return Lapped ? (Index + 1 + Position) % Size : Position;
}

std::int32_t TReporterModel::StoredCount() const {
    return FAllEventsIndexLapped ? std::int32_t(FAllEvents.size()) : FAllEventsIndex + 1;
}

std::int32_t TReporterModel::FilteredCount() const {
    return FFilterIndexLapped ? std::int32_t(FFilteredEvents.size()) : FFilterEventsIndex + 1;
}

const TReporterEvent& TReporterModel::StoredEvent(std::int32_t Position) const {
    const std::int32_t count = StoredCount();
    if (Position < 0 || Position >= count)
        throw ERangeError();
    return FAllEvents[std::size_t(SlotOf(Position, FAllEventsIndex, FAllEventsIndexLapped, count))];
}

const TReporterEvent& TReporterModel::FilteredEvent(std::int32_t Position) const {
    const std::int32_t count = FilteredCount();
    if (Position < 0 || Position >= count)
        throw ERangeError();
    // Two steps: the view's ring gives a slot, and that slot gives the event in the main ring.
    const std::int32_t slot =
        FFilteredEvents[std::size_t(SlotOf(Position, FFilterEventsIndex, FFilterIndexLapped, count))];
    return FAllEvents[std::size_t(slot)];
}

// ---- Grid ----

std::string TReporterModel::TimeText(const TReporterEvent& Event) const {
    // Subtracting the offset makes an event at the offset show zero and earlier events show
    // negative times.
    return CheckedClockText(double(Event.Time) - FTimeOffset);
}

std::string TReporterModel::CellText(std::int32_t Row, std::int32_t Col) const {
    if (Row == 0) {
        static const char* const headers[] = {"#", "Time", "Message"};
        return Col >= 0 && Col < 3 ? headers[Col] : "";
    }
    if (Row < 1 || Row > FilteredCount())
        return "";
    const TReporterEvent& event = FilteredEvent(Row - 1);
    switch (Col) {
    case 0: return std::to_string(event.Index);
    case 1: return TimeText(event);
    case 2: {
        std::string text = event.Text;
        // Each CRLF becomes one blank so a multi-line text stays in one grid row; the search then
        // resumes after the blank.
        for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1))
            text.replace(at, 2, " ");
        return text;
    }
    default: return "";
    }
}

TColor TReporterModel::RowColor(std::int32_t Row) const {
    if (Row < 1 || Row > FilteredCount())
        return 0;
    return TColor(FilteredEvent(Row - 1).DisplayColor);
}

// ---- Time offset ----

// A bad offset (one read from a damaged file) shows as a bad time does.
std::string TReporterModel::TimeOffsetText() const { return CheckedClockText(FTimeOffset); }

bool TReporterModel::SetTimeOffsetText(std::string_view Text) {
    if (!IsTimeStr(Text, false))
        return false;
    // ClockStrToSeconds gives seconds, and dividing by SecsPerDay turns them into the days the
    // offset is kept in.
    SetTimeOffset(ClockStrToSeconds(Text) / SecsPerDay);
    return true;
}

void TReporterModel::SetTimeOffsetFromRow(std::int32_t Row) {
    if (Row >= 1 && Row <= FilteredCount())
        SetTimeOffset(FilteredEvent(Row - 1).Time);
}

std::string TReporterModel::CopyText() const {
    std::string text;
    const std::int32_t count = FilteredCount();
    for (std::int32_t position = 0; position < count; ++position) {
        const TReporterEvent& event = FilteredEvent(position);
        // The raw text is copied with its line breaks, unlike the grid cell.
        text += TimeText(event) + " " + event.Text + "\n";
    }
    return text;
}

// ---- Event file ----

void TReporterModel::SaveToFile(const std::string& FileName) const {
    auto file = CreateHeaderedFile(FileName, FileMagic, FileID);
    SaveToStream(*file);
    // Commit is reached only when SaveToStream returned without raising.
    file->Commit();
}

void TReporterModel::SaveToStream(TStream& Stream) const {
    // Two version-1 blocks: the settings, then the events in arrival order. ReadFromStream reads
    // them back in the same order.
    WriteInt16(std::uint16_t(1), Stream);
    WriteExtended(FTimeOffset, Stream);
    WriteWideStr(FEdits.HighliteText, Stream);
    WriteWideStr(FEdits.InclText, Stream);
    WriteWideStr(FEdits.ExclText, Stream);
    WriteBool(FEdits.UseHighlite, Stream);
    WriteBool(FEdits.UseIncl, Stream);
    WriteBool(FEdits.UseExcl, Stream);
    WriteBool(FEdits.CaseSensitive, Stream);
    WriteBool(FAutomaticallyShow, Stream);
    WriteInt16(std::uint16_t(1), Stream);
    const std::int32_t count = StoredCount();
    WriteInt32(count, Stream);
    for (std::int32_t position = 0; position < count; ++position)
        WriteEvent(StoredEvent(position), Stream);
}

void TReporterModel::ReadFromFile(const std::string& FileName) {
    auto file = OpenHeaderedFile(FileName, FileMagic, FileID);
    ReadFromStream(*file);
}

// Read whole into a fresh model, then taken over: a bad file changes nothing.
void TReporterModel::ReadFromStream(TStream& Stream) {
    ReadBlockVersion(1, Stream);
    TReporterModel loaded;
    // The repeat state is carried over from the current model, so folding continues across a load.
    loaded.FLastText = FLastText;
    loaded.FRunStartTime = FRunStartTime;
    loaded.FRepeatCount = FRepeatCount;
    loaded.FTimeOffset = ReadExtended(Stream);
    loaded.FEdits.HighliteText = ReadWideStr(Stream);
    loaded.FEdits.InclText = ReadWideStr(Stream);
    loaded.FEdits.ExclText = ReadWideStr(Stream);
    loaded.FEdits.UseHighlite = ReadBool(Stream);
    loaded.FEdits.UseIncl = ReadBool(Stream);
    loaded.FEdits.UseExcl = ReadBool(Stream);
    loaded.FEdits.CaseSensitive = ReadBool(Stream);
    loaded.FAutomaticallyShow = ReadBool(Stream);
    ReadBlockVersion(1, Stream);
    const std::int32_t count = ReadInt32(Stream);
    // Each stored event takes at least MinEventBytes, so a count larger than the remaining bytes
    // could hold is refused before anything is reserved.
    if (count < 0 || count > Stream.BytesLeft() / MinEventBytes)
        throw EFileParserException("Bad event count \"" + std::to_string(count) + "\" when parsing stream");
    // The capacity never drops below the default, and a file with more events raises it to their
    // number so that none are lost.
    loaded.FMaxStoreCount = std::max(count, DefaultMaxStoreCount);
    loaded.FAllEvents.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i)
        loaded.FAllEvents.push_back(ReadEvent(Stream));
    // The loaded events sit unlapped in slots 0 to count-1 and keep the Index they were saved
    // with; new arrivals are numbered on from count.
    loaded.FAllEventsIndex = count - 1;
    loaded.FTotalCount = count;
    loaded.ApplyFilter();
    *this = std::move(loaded);
}

// ---- Date converter ----

std::string DateToFloatText(std::string_view Text) {
    const TFormatSettings& fs = UserFormatSettings();
    // The text up to the first blank is the date. Anything after it must be a clock text, whose
    // seconds are added as a fraction of a day.
    const std::string text = Trim(Text);
    const auto blank = text.find(' ');
    TDateTime value = StrToDate(text.substr(0, blank), fs);
    if (blank != std::string::npos) {
        const std::string time = Trim(text.substr(blank + 1));
        if (!IsTimeStr(time, false))
            throw EConvertError("'" + std::string(Text) + "' is not a valid date and time");
        value += ClockStrToSeconds(time) / SecsPerDay;
    }
    return FloatToStr(value);
}

std::string FloatToDateText(std::string_view Text) {
    const TFormatSettings& fs = UserFormatSettings();
    // Parsed with the user's format settings, then range-checked before formatting.
    const double value = StrToFloat(Trim(Text), fs);
    if (!std::isfinite(value) || value < -693593 || value > 2958466)  // years 1 to 9999
        throw EConvertError("'" + std::string(Text) + "' is not a valid date and time");
    return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, value, fs);
}

// ---- Placement ----

void ReporterPlacement(const std::vector<TReporterRect>& Monitors, const TReporterRect& Desktop, int Width,
                       int Height, int& Left, int& Top) {
    // With two or more monitors, the window goes to the second monitor's top left corner, whatever
    // its size.
    if (Monitors.size() >= 2) {
        Left = Monitors[1].Left;
        Top = Monitors[1].Top;
        return;
    }
    // Example: a desktop at 0,0 of 1920 x 1040 and a 400 x 300 window give Left 1520 and Top 740.
    Left = Desktop.Left + Desktop.Width - Width;
    Top = Desktop.Top + Desktop.Height - Height;
}

} // namespace pellion
