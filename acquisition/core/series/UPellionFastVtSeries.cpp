/*
 * Writes and reads the stream blocks of the set temperature, actual temperature and pressure
 * series, and keeps the set temperature's controller states beside its values. A read has two
 * steps: a Parse function checks every count against the bytes left and fills a record, and only
 * then does the series clear itself or append the record's values. The temperature and pressure
 * series share one template that writes the whole series or a backup chunk, and FBackupIndex marks
 * where the next chunk starts. Appends and backup bookkeeping take the attribute lock; redrawing
 * the set temperature takes the chart lock first and the attribute lock second.
 */
#include "acquisition/core/series/UPellionFastVtSeries.h"

#include "common/UFileStreamParser.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace pellion {

namespace {

// X values are TDateTime days, and a shown X is (x - XOffset) / XScale, so with this scale a value
// one second (1/86400 day) after the offset shows as 1.
constexpr double secondsScale = 1.0 / 86400;
// Two set temperatures closer than this are the same set point.
constexpr double sameSetTemp = 0.0001;
// A set temperature sooner than this after the last point (days; 0.864 s) adds nothing.
constexpr double minSetTempSpacing = 1e-5;
// The smallest stored forms: a tagged array or text is a tag and a count.
constexpr std::int64_t taggedHeaderBytes = 6;

// Marked noreturn so callers need no code after it; the message gives the rejected number as read.
[[noreturn]] void RaiseBadCount(const char* What, std::int64_t Count) {
    throw EFileParserException(std::string("Invalid ") + What + " \"" + std::to_string(Count) +
                               "\" when parsing stream");
}

// Count values in Arrays tagged arrays, BytesPerValue over all of them, must fit in what the
// stream still holds.
void CheckValueCount(std::int64_t Count, std::int64_t Arrays, std::int64_t BytesPerValue, TStream& Stream) {
    // A negative count can only come from a damaged block, and no vector is sized from it.
    if (Count < 0)
        RaiseBadCount("value count", Count);
    // A count of zero is written with no arrays at all, so the header bytes are not taken off in
    // that case.
    if (Count == 0)
        return;
    // Dividing instead of multiplying avoids overflow. For example, 1000 set temperatures with
    // 10000 bytes left give left = 10000 - 3*6 = 9982, and 9982/17 = 587 < 1000, so the count is
    // rejected.
    const std::int64_t left = Stream.BytesLeft() - Arrays * taggedHeaderBytes;
    if (left < 0 || Count > left / BytesPerValue)
        RaiseBadCount("value count", Count);
}

// Reads the tag and count of the next tagged array and goes back to the tag: the array must
// hold exactly Expected values.
void ExpectTaggedCount(std::int16_t Tag, std::int32_t Expected, TStream& Stream) {
    // The stream is rewound to this point, so ReadDoubleArray or ReadBoolArray then reads the tag
    // and count itself.
    const std::int64_t start = Stream.Position();
    ReadExpectedBID(Tag, Stream);
    const std::int32_t count = ReadInt32(Stream);
    // Without this check the next array could be longer or shorter than the count that
    // CheckValueCount accepted, and the per-line arrays would differ in length.
    if (count != Expected)
        throw EFileParserException("Expected " + std::to_string(Expected) + " values but read " +
                                   std::to_string(count) + " when parsing stream");
    Stream.SetPosition(start);
}

// The reserve relies on Count having already passed CheckValueCount against the bytes left.
TDoubleArray ReadValues(std::int32_t Count, TStream& Stream) {
    ExpectTaggedCount(tagDoubleArray, Count, Stream);
    TDoubleArray values;
    values.reserve(std::size_t(Count));
    ReadDoubleArray(values, Stream);
    return values;
}

// The attribute lock of a series for one scope.
class TAttributesGuard {
public:
    // Releasing the lock in the destructor also frees it when a stream write inside the scope
    // throws.
    explicit TAttributesGuard(TFastVtSeries& Series) : FSeries(Series) { FSeries.AcquireAttributes(); }
    ~TAttributesGuard() { FSeries.ReleaseAttributes(); }
    TAttributesGuard(const TAttributesGuard&) = delete;
    TAttributesGuard& operator=(const TAttributesGuard&) = delete;

private:
    TFastVtSeries& FSeries;
};

// Brackets a change of a line's value lists, also when the change fails.
class TLineUpdate {
public:
    explicit TLineUpdate(TLineSeries& Line) : FLine(Line) { FLine.BeginUpdate(); }
    ~TLineUpdate() { FLine.EndUpdate(); }
    TLineUpdate(const TLineUpdate&) = delete;
    TLineUpdate& operator=(const TLineUpdate&) = delete;

private:
    TLineSeries& FLine;
};

// ---- Blocks 2014 and 2015: the same layout on channel Y1 (temperatures) or Y2 (pressure)

std::int32_t LinesOn(TFastVtSeries& Series, bool OnY2) {
    std::int32_t n1 = 0, n2 = 0;
    Series.GetY1Y2SeriesCount(n1, n2);
    return OnY2 ? n2 : n1;
}

// Index must be below the line count of the chosen channel.
TLineSeriesEx* LineOn(TFastVtSeries& Series, bool OnY2, std::int32_t Index) {
    return OnY2 ? Series.GetY2Series(Index) : Series.GetY1Series(Index);
}

// Values From .. To (inclusive; none when To < From), the line count and every title.
void WriteValueChunk(TFastVtSeries& Series, bool OnY2, std::int16_t BID, std::int32_t From, std::int32_t To,
                     TStream& Stream) {
    // The line count is always written, even with no values, so a reader can compare it with its
    // own lines.
    const std::int32_t lines = LinesOn(Series, OnY2);
    // For example, From 15 and To 14 (nothing new since the last chunk) give count 0: the header,
    // line count, zero and titles are still written.
    const std::int32_t count = std::max(To - From + 1, 0);
    WriteBlockHeader(BID, 1, Stream);
    WriteInt32(lines, Stream);
    WriteInt32(count, Stream);
    if (count > 0) {
        WriteDoubleArray(Series.GetXValues().data() + From, count, Stream);
        for (std::int32_t i = 0; i < lines; ++i) {
            const TDoubleArray& values = OnY2 ? Series.GetY2Values(i) : Series.GetY1Values(i);
            WriteDoubleArray(values.data() + From, count, Stream);
        }
    }
    // Titles follow the arrays in every chunk, as ParseValueChunk expects for version 1 and above.
    for (std::int32_t i = 0; i < lines; ++i)
        WriteAnsiStr(LineOn(Series, OnY2, i)->Title(), Stream);
}

// Titles are line settings, which the widget reads under the chart lock.
void SetTitles(TFastVtSeries& Series, bool OnY2, const TStringArray& Titles) {
    // The chart lock is taken only when the series is on a chart; a detached series changes its
    // titles without it.
    std::optional<TCSGuardEx> chartGuard;
    if (TVtChart* chart = Series.Chart())
        chartGuard.emplace(chart->CSLock(), ChartLockReportMs);
    for (std::size_t i = 0; i < Titles.size(); ++i)
        LineOn(Series, OnY2, std::int32_t(i))->SetTitle(Titles[i]);
}

// Appends the chunk's values behind those held; a chunk with another line count first rebuilds
// (and so clears) the series, whose new lines get their looks from Restyle.
template <typename TRestyle>
void ApplyValueChunk(TFastVtSeries& Series, bool OnY2, const TSeriesValueChunk& Chunk, TRestyle&& Restyle) {
    std::int32_t n1 = 0, n2 = 0;
    Series.GetY1Y2SeriesCount(n1, n2);
    // A chunk fills only its own channel, so the other one is asked to have no lines.
    const std::int32_t wantedY1 = OnY2 ? 0 : Chunk.LineCount;
    const std::int32_t wantedY2 = OnY2 ? Chunk.LineCount : 0;
    // For example, a temperature series with 2 Y1 lines that gets a 3-line chunk calls
    // SetSeriesCount(3, 0), which drops the held values, and then restyles before the append.
    const bool rebuild = n1 != wantedY1 || n2 != wantedY2;
    if (rebuild) {
        Series.SetSeriesCount(wantedY1, wantedY2);
        Restyle();
    }
    if (!Chunk.Times.empty()) {
        // Capacity grows once for the whole chunk before the append.
        Series.AffirmArrayCapacity(Series.Count() + std::int32_t(Chunk.Times.size()));
        // An empty matrix passed for the channel that the chunk does not fill.
        static const TDoubleMatrix none;
        Series.AddXsY1sY2s(Chunk.Times, OnY2 ? none : Chunk.Values, OnY2 ? Chunk.Values : none);
    }
    if (Chunk.HasTitles)
        SetTitles(Series, OnY2, Chunk.Titles);
}

} // namespace

// ---- Parsing

TSeriesValueChunk ParseValueChunk(std::int16_t BID, TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(BID, 1, Stream);
    TSeriesValueChunk chunk;
    // The first actual-temperature blocks held one line and no titles.
    const bool singleLine = BID == bidActTemperatures && version == 0;
    std::int32_t count = 0;
    if (singleLine) {
        chunk.LineCount = 1;
        count = ReadInt32(Stream);
    } else {
        chunk.LineCount = ReadInt32(Stream);
        chunk.HasTitles = true;
        // Every line has at least its title in the stream.
        if (chunk.LineCount < 0 || chunk.LineCount > (Stream.BytesLeft() - 4) / taggedHeaderBytes)
            RaiseBadCount("line count", chunk.LineCount);
        count = ReadInt32(Stream);
    }
    // One time array plus one array per line, each with count doubles. For 2 lines that is 3
    // arrays and 24 bytes per value index.
    const std::int64_t arrays = std::int64_t(chunk.LineCount) + 1;
    CheckValueCount(count, arrays, 8 * arrays, Stream);
    chunk.Values.resize(std::size_t(chunk.LineCount));
    if (count > 0) {
        // Every array is read at exactly count values, so Times and each Values entry match in
        // length.
        chunk.Times = ReadValues(count, Stream);
        for (TDoubleArray& values : chunk.Values)
            values = ReadValues(count, Stream);
    }
    if (chunk.HasTitles) {
        chunk.Titles.reserve(std::size_t(chunk.LineCount));
        for (std::int32_t i = 0; i < chunk.LineCount; ++i)
            chunk.Titles.push_back(ReadAnsiStrAnyTag(Stream));
    }
    return chunk;
}

TSetTemperatureRecord ParseSetTemperatures(TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(bidSetTemperatures, 1, Stream);
    TSetTemperatureRecord record;
    // Only version 1 and above carry the stairs byte; a version 0 record leaves HasStairs false
    // and the line's stairs setting untouched.
    if (version >= 1) {
        record.HasStairs = true;
        record.Stairs = ReadBool(Stream);
    }
    const std::int32_t count = ReadInt32(Stream);
    // Two double arrays and a Boolean array of one byte per value.
    CheckValueCount(count, 3, 8 + 8 + 1, Stream);
    if (count > 0) {
        record.Times = ReadValues(count, Stream);
        record.SetTemps = ReadValues(count, Stream);
        // The Boolean array is checked the same way so ControlStates ends up with one state per
        // time.
        ExpectTaggedCount(tagBoolArray, count, Stream);
        ReadBoolArray(record.ControlStates, Stream);
    }
    return record;
}

// ---- Custom temperature and pressure series

TCustomTemperatureSeries::TCustomTemperatureSeries(std::int32_t NumberOfSeries)
    : TFastVtSeries(NumberOfSeries, 0, 1) {
    // Set again after every clear below, so an emptied series shows seconds even if a plot window
    // had set another scale.
    SetXScale(secondsScale);
}

void TCustomTemperatureSeries::ClearValues() {
    TFastVtSeries::ClearValues();
    SetXScale(secondsScale);
}

TCustomPressureSeries::TCustomPressureSeries(std::int32_t NumberOfSeries)
    : TFastVtSeries(0, NumberOfSeries, 1) {
    SetXScale(secondsScale);
}

void TCustomPressureSeries::ClearValues() {
    TFastVtSeries::ClearValues();
    SetXScale(secondsScale);
}

// ---- Blocks 2014 and 2015

template <typename TBase, bool OnY2, std::int16_t BID>
void TValueBlockSeries<TBase, OnY2, BID>::ClearValues() {
    TBase::ClearValues();
    {
        TAttributesGuard guard(*this);
        // The values are gone, so the next backup chunk starts at value 0; the lock keeps
        // BackupIndex readers consistent.
        FBackupIndex = 0;
    }
    // Called after the guard's scope ends, so the redraw does not run under the attribute lock.
    this->ForceRedrawAll();
}

template <typename TBase, bool OnY2, std::int16_t BID>
void TValueBlockSeries<TBase, OnY2, BID>::WriteToStream(TStream& Stream) {
    TAttributesGuard guard(*this);
    // Every held value, 0 to Index(), in one chunk.
    WriteValueChunk(*this, OnY2, BID, 0, this->Index(), Stream);
}

template <typename TBase, bool OnY2, std::int16_t BID>
void TValueBlockSeries<TBase, OnY2, BID>::AddBackupDataToStream(TStream& Stream) {
    TAttributesGuard guard(*this);
    // For example, FBackupIndex 10 and Index 14 write values 10 to 14, and the next chunk starts
    // at 15.
    const std::int32_t last = this->Index();
    WriteValueChunk(*this, OnY2, BID, FBackupIndex, last, Stream);
    // Only a chunk written whole moves on: a failed write leaves its values for the next one.
    FBackupIndex = last + 1;
}

template <typename TBase, bool OnY2, std::int16_t BID>
void TValueBlockSeries<TBase, OnY2, BID>::ReadBackupDataFromStream(TStream& Stream) {
    // Appends behind the held values, or rebuilds first when the line count differs.
    ApplyBackupData(ParseValueChunk(BID, Stream));
}

template <typename TBase, bool OnY2, std::int16_t BID>
void TValueBlockSeries<TBase, OnY2, BID>::ReadFromStream(TStream& Stream) {
    // Parsed before ClearValues, so a damaged or cut block raises while the held values are still
    // intact.
    const TSeriesValueChunk chunk = ParseValueChunk(BID, Stream);
    ClearValues();
    ApplyBackupData(chunk);
}

template <typename TBase, bool OnY2, std::int16_t BID>
void TValueBlockSeries<TBase, OnY2, BID>::ApplyBackupData(const TSeriesValueChunk& Chunk) {
    // StyleLines is virtual, so a rebuild gives the new lines the looks of the actual series type.
    ApplyValueChunk(*this, OnY2, Chunk, [this] { StyleLines(); });
}

template <typename TBase, bool OnY2, std::int16_t BID>
void TValueBlockSeries<TBase, OnY2, BID>::ResetCurrentBackupIndex() {
    TAttributesGuard guard(*this);
    FBackupIndex = 0;
}

template <typename TBase, bool OnY2, std::int16_t BID>
std::int32_t TValueBlockSeries<TBase, OnY2, BID>::BackupIndex() const {
    // The guard is taken directly on the critical section because this method is const.
    TCSGuardEx guard(this->FAttributesCriticalSection, AttributesLockReportMs);
    return FBackupIndex;
}

// The template's members are defined only here, so both versions used by the actual series are
// instantiated here.
template class TValueBlockSeries<TCustomTemperatureSeries, false, bidActTemperatures>;
template class TValueBlockSeries<TCustomPressureSeries, true, bidActPressures>;

// ---- Actual temperatures

TActTemperatureSeries::TActTemperatureSeries(std::int32_t NumberOfSeries) : TActTemperatureBlockSeries(NumberOfSeries) {
    TActTemperatureSeries::StyleLines();
    SetXAutoOffset(true);
    SetY1AutoOffset(false);
    SetY2AutoOffset(false);
}

void TActTemperatureSeries::StyleLines() {
    // Only the first line gets a title and colour; any further sensor lines keep their default
    // looks.
    if (FY1SeriesCount < 1)
        return;
    TLineSeriesEx* line = GetY1Series(0);
    line->SetPointerStyle(TSeriesPointerStyle::psNothing);
    line->SetTitle("Tact");
    line->SetSeriesColor(clActTemperature);
}

void TActTemperatureSeries::AddActTemperature(TDateTime NewTime, double NewActTemp) {
    // The single-value form fills one Y1 line and passes 0 for the unused Y2 channel.
    Assert(FY1SeriesCount == 1, "Can only add one value when series count = 1");
    AddXY1sY2s(NewTime, NewActTemp, 0.0);
}

void TActTemperatureSeries::AddActTemperatures(TDateTime NewTime, const TDoubleArray& NewActTemps) {
    // One temperature per Y1 line; a size mismatch stops here instead of at the append.
    Assert(std::int64_t(NewActTemps.size()) == FY1SeriesCount, "Can only add values when series count = value count");
    AddXY1sY2s(NewTime, NewActTemps, FtmpNewY2s);
}

// ---- Actual pressure

TActPressureSeries::TActPressureSeries(std::int32_t) : TActPressureBlockSeries(1) {
    TActPressureSeries::StyleLines();
    SetSameXPixDrawingStyle(TSameXPixDrawingStyle::sxpdAll);
    SetXAutoOffset(true);
}

void TActPressureSeries::StyleLines() {
    if (FY2SeriesCount < 1)
        return;
    TLineSeriesEx* line = GetY2Series(0);
    line->SetPointerStyle(TSeriesPointerStyle::psNothing);
    line->SetTitle("P act");
    line->SetSeriesColor(clActPressure);
    line->SetStairs(true);
}

void TActPressureSeries::AddActPressure(TDateTime NewTime, double NewActP) {
    // Pressure is on Y2, so a 0 goes to the empty Y1 channel.
    Assert(FY2SeriesCount == 1, "Can only add one value when series count = 1");
    AddXY1sY2s(NewTime, 0.0, NewActP);
}

void TActPressureSeries::AddActPressures(TDateTime NewTime, const TDoubleArray& NewActPs) {
    Assert(std::int64_t(NewActPs.size()) == FY2SeriesCount, "Can only add values when series count = value count");
    AddXY1sY2s(NewTime, FtmpNewY1s, NewActPs);
}

// ---- Set temperature

TSetTemperatureSeries::TSetTemperatureSeries() : TCustomTemperatureSeries(1) {
    TLineSeriesEx* line = FSetSeries();
    line->SetStairs(true);
    line->SetPointerStyle(TSeriesPointerStyle::psNothing);
    line->SetTitle("Tset");
    line->SetSeriesColor(FOnColor);
    // Per-point colours are enabled so the colour passed with each AddXY in UpdateSeries is the
    // one drawn.
    line->SetColorEachPoint(true);
    SetXAutoOffset(true);
    SetSameXPixDrawingStyle(TSameXPixDrawingStyle::sxpdAll);
}

void TSetTemperatureSeries::SetArrayCapacity(std::int32_t Value) {
    // The states are resized under the same lock as the arrays, so no append sees the value arrays
    // and FControlStates at different lengths.
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    TCustomTemperatureSeries::SetArrayCapacity(Value);
    // Sized from FArrayCapacity after the base call, so it follows the capacity the base settled
    // on; new slots start as off (false).
    FControlStates.resize(std::size_t(FArrayCapacity), false);
}

void TSetTemperatureSeries::AddSeries(TFastVtSeries& SeriesToAdd, double XValueOffset) {
    auto* other = dynamic_cast<TSetTemperatureSeries*>(&SeriesToAdd);
    Assert(other != nullptr, "Can only add another SetTemperature series");
    // The states are copied before the base append, and first is the index that the first appended
    // value gets.
    const TBoolArray states = other->ControlStates();
    const std::int32_t first = Index() + 1;
    TCustomTemperatureSeries::AddSeries(SeriesToAdd, XValueOffset);
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    // For example, Index 9 before and 13 after with 4 states in the other series gives added =
    // min(14 - 10, 4) = 4, filling indices 10 to 13. The min keeps this within both arrays if
    // fewer values were taken.
    const std::int32_t added = std::min<std::int32_t>(FAttributes.Index + 1 - first, std::int32_t(states.size()));
    for (std::int32_t k = 0; k < added; ++k)
        FControlStates[std::size_t(first + k)] = states[std::size_t(k)];
}

TBoolArray TSetTemperatureSeries::ControlStates() const {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    // The max turns a negative count into an empty result.
    return TBoolArray(FControlStates.begin(), FControlStates.begin() + std::max(FAttributes.Count, 0));
}

void TSetTemperatureSeries::AddSetTemperature(TDateTime NewTime, double NewSetTemp, bool TempControlOn) {
    std::int32_t newIndex = 0;
    TFastVtSeriesNotify notify;
    {
        TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
        const std::int32_t last = FAttributes.Index;
        // The checks below need two stored points (indices last-1 and last), so the first two
        // values are always appended.
        if (last > 0) {
            TDoubleArray& x = *FXs;
            const TDoubleArray& y = *FY1s[0];
            const std::size_t i = std::size_t(last);
            // For example, with the last point at 0.5 days, a new time of 0.500005 days falls
            // within 1e-5 days and is dropped.
            if (NewTime <= x[i] + minSetTempSpacing)
                return;
            // Once two points exist, a third equal one only moves the end of the stretch.
            if (std::fabs(NewSetTemp - y[i]) < sameSetTemp && std::fabs(NewSetTemp - y[i - 1]) < sameSetTemp &&
                FControlStates[i] == TempControlOn && FControlStates[i - 1] == TempControlOn) {
                // For example, (t0, 25, on), (t1, 25, on) plus (t2, 25.00005, on) move the second
                // point to t2 instead of adding a third. The handler is copied under the lock and
                // called after it is released.
                x[i] = NewTime;
                FAttributes.MaxX = std::max(FAttributes.MaxX, NewTime);
                notify = FOnNewSeriesValues;
                // The value -1 marks the merge so the append below is skipped.
                newIndex = -1;
            }
        }
        if (newIndex == 0) {
            newIndex = last + 1;
            // Stored before the value where there is room, so no draw sees it without its state.
            if (std::size_t(newIndex) < FControlStates.size())
                FControlStates[std::size_t(newIndex)] = TempControlOn;
        }
    }
    // The change notice goes out only for a merge; an append notifies through AddXY1sY2s.
    if (newIndex < 0) {
        if (notify)
            notify(*this);
        return;
    }
    // The state is written again after the append, for the case where FControlStates had no room
    // before it.
    AddXY1sY2s(NewTime, NewSetTemp, 0.0);
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    FControlStates[std::size_t(newIndex)] = TempControlOn;
}

void TSetTemperatureSeries::AddTemperatureRamp(const TTemperatureRamp& Ramp, bool TempControlOn) {
    // Turning stairs off affects the whole line, so every step, including earlier ones, is drawn
    // as a slope between its points from then on.
    FSetSeries()->SetStairs(false);
    // Both ends go through AddSetTemperature, so a ramp that ends at its start temperature can
    // merge into the stretch before it.
    AddSetTemperature(Ramp.StartTime, Ramp.StartTemp, TempControlOn);
    AddSetTemperature(Ramp.StopTime, Ramp.StopTemp, TempControlOn);
}

std::string TSetTemperatureSeries::GetTitle() {
    // Without a line there is no title, and an empty string is returned.
    if (FY1SeriesCount < 1)
        return std::string();
    return FSetSeries()->Title();
}

void TSetTemperatureSeries::UpdateSeries() {
    TVtChart* chart = Chart();
    if (!chart)
        return;
    // The chart lock is taken before the attribute lock, the same order that drawing uses.
    TCSGuardEx chartGuard(chart->CSLock(), ChartLockReportMs);
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    const TSeriesAttributes& a = FAttributes;
    // At least two values are needed; a single point is not redrawn.
    if (a.Index < 1 || FY1SeriesCount < 1)
        return;
    TLineSeriesEx* line = FSetSeries();
    IVtChartView* view = chart->View();
    if (!line->ParentChart() || !line->Active() || !view)
        return;
    constexpr TChartAxisKind bottom = TChartAxisKind::akBottom;
    const double xMinRaw = view->AxisMinimum(bottom) * a.XScale + a.XOffset;
    const double xMaxRaw = view->AxisMaximum(bottom) * a.XScale + a.XOffset;
    std::int32_t pixels =
        view->AxisValueToPixel(bottom, view->AxisMaximum(bottom)) - view->AxisValueToPixel(bottom, view->AxisMinimum(bottom));
    // When the axis maps its span to no pixels, the chart width stands in for it.
    if (pixels == 0)
        pixels = view->ChartWidth();
    // A redraw needs a pixel width and a growing X range, and the negated test also rejects a NaN
    // span.
    if (pixels < 1 || !(xMaxRaw - xMinRaw > 0))
        return;
    Assert(FSameXPixDrawingStyle == TSameXPixDrawingStyle::sxpdAll,
           "The set temperature is drawn with every value (UPellionFastVtSeries)");
    const TDoubleArray& x = *FXs;
    const TDoubleArray& y = *FY1s[0];
    TLineUpdate update(*line);
    line->Clear();
    for (std::int32_t i = 0; i <= a.Index; ++i) {
        const std::size_t k = std::size_t(i);
        // The inverse of the raw bounds above. For example, x = XOffset + 30/86400 with XScale
        // 1/86400 gives shownX 30.
        const double shownX = (x[k] - a.XOffset) / a.XScale;
        const double shownY = (y[k] - a.Y1Offset) / a.Y1Scale - shownX * a.Y1Slope;
        // Each point takes the colour of its own controller state, which is why the line draws
        // per-point colours.
        line->AddXY(shownX, shownY, FControlStates[k] ? FOnColor : FOffColor);
    }
}

void TSetTemperatureSeries::SaveToStream(TStream& Stream) {
    TCSGuardEx guard(FAttributesCriticalSection, AttributesLockReportMs);
    const std::int32_t count = FAttributes.Count;
    WriteBlockHeader(bidSetTemperatures, 1, Stream);
    // Written as version 1 with the stairs byte first, matching ParseSetTemperatures.
    WriteBool(FSetSeries()->Stairs(), Stream);
    WriteInt32(count, Stream);
    if (count > 0) {
        WriteDoubleArray(*FXs, count, Stream);
        WriteDoubleArray(*FY1s[0], count, Stream);
        // States 0 to count-1, the same count as the two double arrays.
        WriteBoolArray(FControlStates, 0, count - 1, Stream);
    }
}

void TSetTemperatureSeries::ReadFromStream(TStream& Stream) {
    ApplySetTemperatures(ParseSetTemperatures(Stream));
}

// The values go through AddSetTemperature again, so its spacing and merging apply once more.
void TSetTemperatureSeries::ApplySetTemperatures(const TSetTemperatureRecord& Record) {
    const std::size_t count = Record.Times.size();
    // Checked before ClearValues, so a mismatched record raises and leaves the series as it was.
    if (Record.SetTemps.size() < count || Record.ControlStates.size() < count)
        throw ERangeError("A set temperature record needs a temperature and a state per time");
    ClearValues();
    if (Record.HasStairs)
        FSetSeries()->SetStairs(Record.Stairs);
    // Capacity is set once for the whole record; the stored count can end up smaller than the
    // record because of spacing and merging.
    SetArrayCapacity(std::int32_t(count));
    for (std::size_t i = 0; i < count; ++i)
        AddSetTemperature(Record.Times[i], Record.SetTemps[i], Record.ControlStates[i]);
}

// ---- Acquisition series

TAcqSeries::TAcqSeries(std::int32_t NumberOfY1Series, std::int32_t NumberOfY2Series, std::int32_t ATag)
    : TFastVtSeries(NumberOfY1Series, NumberOfY2Series, ATag) {
    // The same seconds rule as the temperature series, reapplied after each clear below.
    SetXScale(secondsScale);
}

void TAcqSeries::ClearValues() {
    TFastVtSeries::ClearValues();
    SetXScale(secondsScale);
}

} // namespace pellion
