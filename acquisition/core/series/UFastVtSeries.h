#pragma once
// Time series of the plots that grow by a value every few seconds for days. The values stay
// raw in arrays that grow in steps; offsets, scales and slopes apply only to what the chart
// shows; minimum and maximum follow the values as they arrive; and a draw hands each line only
// as many points as the plot has pixel columns, recomputing only the columns that changed.
// Thread-safe: appends take only the attribute lock and may run while another thread draws
// under the chart lock; whatever changes the lines takes the chart lock first, then the
// attribute lock (never the other way round).

#include "acquisition/core/series/UCommonPlotTypes.h"
#include "acquisition/core/series/UVtChart.h"
#include "common/UCmnLocks.h"
#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

// How long the attribute lock is waited for before the wait is reported.
constexpr std::uint32_t AttributesLockReportMs = 10000;

// Copied as a whole. Index is the last stored value (-1 when empty).
struct TSeriesAttributes {
    std::int32_t Index = -1;
    std::int32_t Count = 0;
    double MinX = 0;
    double MaxX = 0;
    double XOffset = 0;
    bool XAutoOffset = false;
    double XScale = 1.0;
    bool Y1AutoOffset = false;
    bool Y2AutoOffset = false;
    bool Y3AutoOffset = false;
    double Y1Offset = 0;
    double Y2Offset = 0;
    double Y3Offset = 0;
    double Y1Scale = 1.0;
    double Y2Scale = 1.0;
    double Y3Scale = 1.0;
    double Y1Slope = 0;
    double Y2Slope = 0;
    double Y3Slope = 0;
};

class TFastVtSeries;

// One line of a fast series: the chart's line model plus the raw extremes of its stored values
// and the scratch of the column reduction. ExMinY/ExMaxY are written by appends under the
// series' attribute lock; read them under it.
class TLineSeriesEx : public TLineSeries {
public:
    double ExMinY() const { return FExMinY; }
    double ExMaxY() const { return FExMaxY; }
    // The widget shows a cross cursor over the line.
    bool CrossCursor() const { return FCrossCursor; }
    void SetCrossCursor(bool Value) { FCrossCursor = Value; }

private:
    friend class TFastVtSeries;

    bool FCrossCursor = false;
    double FExMinY = 0;
    double FExMaxY = 0;
    TDoubleArray tmpXs;  // reduced points; only grow
    TDoubleArray tmpYs;
    std::uint64_t drawnGeneration = 0;  // the draw whose columns the value lists hold
};

using TLineSeriesExArray = std::vector<std::unique_ptr<TLineSeriesEx>>;
using TFastVtSeriesNotify = std::function<void(TFastVtSeries& Sender)>;
using TOnGetCustomMarkerText = std::function<void(TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkerText)>;

// N1 lines on Y1 (left axis), N2 on Y2 (right axis) and N1 on Y3 (left axis, the alternative
// form of Y1), all over one X array.
// The constructor runs this class's SetSeriesCount and ClearValues; a subclass whose overrides
// of them matter at creation repeats what they add in its own constructor.
class TFastVtSeries {
public:
    TFastVtSeries(std::int32_t NumberOfY1Series, std::int32_t NumberOfY2Series, std::int32_t ATag);
    virtual ~TFastVtSeries();
    TFastVtSeries(const TFastVtSeries&) = delete;
    TFastVtSeries& operator=(const TFastVtSeries&) = delete;

    // ---- Virtual operations
    virtual bool SeriesIncluded(const TLineSeriesExArray& Lines);
    // Lengths of X and every value array. Values below the new length stay.
    virtual void SetArrayCapacity(std::int32_t Value);
    // New lines (detached) and empty arrays.
    virtual void SetSeriesCount(std::int32_t NumberOfY1Series, std::int32_t NumberOfY2Series);
    // Attaches the Y1 and Y2 lines (nil detaches all lines); AOnNewSeriesValues is called after
    // each append, in the appending thread.
    virtual void SetParentChart(TVtChart* AChart, TFastVtSeriesNotify AOnNewSeriesValues);
    virtual void UpdateSeriesProperties();
    // Never with the attribute lock held (it takes the chart lock).
    virtual void ClearValues();
    // Appends the values of a series with the same line counts; min, max and offsets stay.
    virtual void AddSeries(TFastVtSeries& SeriesToAdd, double XValueOffset);
    // Hands the values to the lines of the chart (the fast draw).
    virtual void UpdateSeries();
    virtual void UpdateLineSeriesIfIncluded();

    bool IsY1SeriesIncluded();
    bool IsY2SeriesIncluded();

    // ---- Appending (one value per line of each channel given; ERangeError, and nothing
    // stored, when an array is shorter than its channel's line count)
    void AddXY1sY2sY3s(double NewX, const TDoubleArray& NewY1s, const TDoubleArray& NewY2s, const TDoubleArray& NewY3s);
    void AddXY1sY2s(double NewX, const TDoubleArray& NewY1s, const TDoubleArray& NewY2s);
    void AddXY1sY2s(double NewX, double NewY1, double NewY2);  // line 0 of Y1 and Y2
    // Line 0; the Y3 value is NewY1 - 5.3 x PToOvertone.
    void AddXY1sY2sP(double NewX, double NewY1, double NewY2, double PToOvertone);
    // A run of values at once (NewY1s[line][k] with NewXs[k]), stored as the appends above
    // would store them one by one: the same growth, extremes, X range and auto offsets; Y3
    // stays as it is; one notify at the end. ERangeError, and nothing stored, when a channel
    // lacks a line or a line lacks values.
    void AddXsY1sY2s(const TDoubleArray& NewXs, const TDoubleMatrix& NewY1s, const TDoubleMatrix& NewY2s);

    // After the arrays were filled directly: count, X range, extremes and auto offsets.
    // ERangeError (nothing changed) when the count exceeds the capacity.
    void RecalculateAttributes(std::int32_t ValuesInArrayCount);
    void RecalculateY3Attributes(std::int32_t ValuesInArrayCount);
    void SetY3Value(std::int32_t Index, double Value);
    void UpdateY3Attributes();

    // The stored arrays themselves (length ArrayCapacity()). Write into them only below the
    // capacity (AffirmArrayCapacity first), never resize them, and drop the reference before
    // the next append or capacity change: growing may move the values to a new array, while a
    // draw still reading the old one keeps it alive.
    TDoubleArray& GetXValues();
    TDoubleArray& GetY1Values(std::int32_t Index);  // Y3's while SubstituteCompensatedF
    TDoubleArray& GetY2Values(std::int32_t Index);
    TDoubleArray& GetY3Values(std::int32_t Index);
    TLineSeriesEx* GetY1Series(std::int32_t Index);  // Y3's while SubstituteCompensatedF
    TLineSeriesEx* GetY2Series(std::int32_t Index);
    TLineSeriesEx* GetY3Series(std::int32_t Index);
    void GetY1Y2SeriesCount(std::int32_t& N1, std::int32_t& N2);

    void AffirmArrayCapacity(std::int32_t NeededCapacity);
    void AcquireAttributes();
    void ReleaseAttributes();
    void ForceRedrawAll();
    // The X span in seconds: the zoomed bottom axis, else first to last value; 0 when empty
    // or without chart.
    double GetIncludedSeconds();

    // What the lines' events call while the widget draws.
    TSeriesPointerStyle SeriesGetPointerStyle(TLineSeries& Sender, std::int32_t ValueIndex);
    void SeriesGetMarkText(TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkText);

    // ---- Properties
    std::int32_t Tag() const { return FTag; }
    void SetTag(std::int32_t Value) { FTag = Value; }
    TSameXPixDrawingStyle SameXPixDrawingStyle() const;
    void SetSameXPixDrawingStyle(TSameXPixDrawingStyle Value);  // "Unknown SameXPixDrawingStyle"
    std::int32_t DefaultArrayIncrement() const;
    void SetDefaultArrayIncrement(std::int32_t Value);  // ERangeError below 1
    std::int32_t ArrayCapacity() const;
    bool SubstituteCompensatedF() const;
    TVtChart* Chart() const { return FChart.load(); }
    bool DrawingValues() const { return FDrawingValues.load(); }
    const TOnGetCustomMarkerText& OnGetCustomMarkerText() const { return FOnGetCustomMarkerText; }
    void SetOnGetCustomMarkerText(TOnGetCustomMarkerText Value);  // a handler must be given

    TSeriesAttributes Attributes() const;
    std::int32_t Index() const;
    std::int32_t Count() const;

    bool XAutoOffset() const;
    void SetXAutoOffset(bool Value);
    double XOffset() const;
    void SetXOffset(double Value);
    double XScale() const;
    void SetXScale(double Value);  // scales refuse 0 and non-finite values (EInvalidOp)
    // The Y1 setters write the Y3 attribute while SubstituteCompensatedF; the getters read
    // their own channel.
    bool Y1AutoOffset() const;
    void SetY1AutoOffset(bool Value);
    double Y1Offset() const;
    void SetY1Offset(double Value);
    double Y1Scale() const;
    void SetY1Scale(double Value);
    double Y1Slope() const;
    void SetY1Slope(double Value);
    bool Y2AutoOffset() const;
    void SetY2AutoOffset(bool Value);
    double Y2Offset() const;
    void SetY2Offset(double Value);
    double Y2Scale() const;
    void SetY2Scale(double Value);
    double Y2Slope() const;
    void SetY2Slope(double Value);
    bool Y3AutoOffset() const;
    double Y3Offset() const;
    double Y3Scale() const;
    double Y3Slope() const;

    // Shown extremes over the active lines (Y3's for Y1 while SubstituteCompensatedF).
    double MinX() const;
    double MaxX() const;
    double MinY1() const;
    double MaxY1() const;
    double MinY2() const;
    double MaxY2() const;

protected:
    using TSharedValues = std::shared_ptr<TDoubleArray>;
    enum class TChannel : std::uint8_t { chY1, chY2, chY3 };

    // Flips the channel shown on the left: Y3 in place of Y1.
    void SetSubstituteCompensatedF(bool Value);

    std::int32_t FTag;
    TSameXPixDrawingStyle FSameXPixDrawingStyle = TSameXPixDrawingStyle::sxpdAverage;
    std::int32_t FDefaultArrayIncrement = 1000;
    std::int32_t FArrayCapacity = 0;
    bool FSubstituteCompensatedF = false;
    bool FRedrawAllValues = true;
    std::int32_t FLastFullSeriesIndex = 0;
    std::int32_t FLastFullValuesIndex = 0;
    TSharedValues FXs;
    std::vector<TSharedValues> FY1s;
    std::vector<TSharedValues> FY2s;
    std::vector<TSharedValues> FY3s;
    TDoubleArray FtmpNewY1s;
    TDoubleArray FtmpNewY2s;
    TDoubleArray FtmpNewY3s;
    std::atomic<TVtChart*> FChart{nullptr};
    TLineSeriesExArray FY1Series;
    TLineSeriesExArray FY2Series;
    TLineSeriesExArray FY3Series;
    std::int32_t FY1SeriesCount = 0;
    std::int32_t FY2SeriesCount = 0;
    std::int32_t FY3SeriesCount = 0;
    TSeriesAttributes FAttributes;
    mutable TCmnCriticalSection FAttributesCriticalSection;
    TFastVtSeriesNotify FOnNewSeriesValues;
    std::atomic<bool> FDrawingValues{false};
    TOnGetCustomMarkerText FOnGetCustomMarkerText;

private:
    struct TValuesView;
    struct TDrawSnapshot;
    struct TColumnGrid;
    struct TResumePoint;
    struct TLineStart;

    // Channels by number instead of three copies of every rule.
    std::vector<TSharedValues>& ValuesOf(TChannel Channel);
    TLineSeriesExArray& LinesOf(TChannel Channel);
    std::int32_t CountOf(TChannel Channel) const;
    TChannel LeftChannel() const { return FSubstituteCompensatedF ? TChannel::chY3 : TChannel::chY1; }

    template <typename TChange>
    void NotifyAfter(TChange&& Change);
    void StoreValues(double NewX, const TDoubleArray* NewY1s, const TDoubleArray* NewY2s, const TDoubleArray* NewY3s);
    void GrowFor(std::int32_t NewIndex);
    void RecalculateChannel(TChannel Channel, std::int32_t LastIndex);
    void RequestRedrawAll();
    std::unique_ptr<TLineSeriesEx> CreateLine(TChannel Channel, std::int32_t LineIndex);
    void DetachLines(const TLineSeriesExArray& Lines);
    TDoubleArray& ValuesOfLine(TChannel Channel, std::int32_t Index);
    TLineSeriesEx* LineOf(TChannel Channel, std::int32_t Index);

    template <typename T>
    T ReadAttribute(T TSeriesAttributes::*Field) const;
    template <typename T>
    void WriteAttribute(T TSeriesAttributes::*Field, T Value);
    void WriteChannelAttribute(double TSeriesAttributes::*Y1Field, double TSeriesAttributes::*Y3Field, double Value);
    double ShownLimit(bool Maximum, bool LeftAxis) const;

    // The fast draw, in the steps it is explained in.
    TDrawSnapshot TakeDrawSnapshot();
    bool BuildLines(const TDrawSnapshot& Snap, const TColumnGrid& Grid, TResumePoint& Result);
    bool BuildLine(TLineSeriesEx& Line, const TDrawSnapshot& Snap, const TValuesView& Ys, TChannel Channel,
                   const TColumnGrid& Grid, const TLineStart& Start, TResumePoint& Result);
    void FinishDraw(const TDrawSnapshot& Snap, bool Built, bool RangeError, const TResumePoint& Result);

    bool resumeValid = false;         // a committed column set the resume point
    std::uint64_t redrawRequests = 0; // counts clears, ForceRedrawAll and style changes
    std::uint64_t drawGenerations = 0;
    std::uint64_t lastDrawGeneration = 0;
};

// A typed list of series that owns nothing.
class TFastVtSeriesList {
public:
    std::int32_t Count() const { return std::int32_t(FItems.size()); }
    TFastVtSeries* Items(std::int32_t Index) const;  // ERangeError outside
    void SetItems(std::int32_t Index, TFastVtSeries* Value);
    std::int32_t Add(TFastVtSeries* Item);
    void Insert(std::int32_t Index, TFastVtSeries* Item);
    void Delete(std::int32_t Index);
    std::int32_t Remove(TFastVtSeries* Item);  // index it had, or -1
    std::int32_t IndexOf(const TFastVtSeries* Item) const;
    void Clear() { FItems.clear(); }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<TFastVtSeries*> FItems;
};

} // namespace pellion
