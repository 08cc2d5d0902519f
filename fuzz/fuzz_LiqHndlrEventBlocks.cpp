// Reads the liquid-handler event blocks from arbitrary bytes: the first byte picks the block
// (0: the series, block 4323, onto a series drawn on a chart; 1: the list, 4325; 2: one event,
// 4324) and, for the series, whether read events also become points. A series read must either
// raise one of our exceptions, leaving the series exactly as it was, or give a series that
// draws every point and writes a block that reads back to the same block.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/series/UCustomLiqHndlrEventSeries.h"
#include "acquisition/core/series/ULiqHndlrEventSeries.h"
#include "acquisition/core/series/UVtChart.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

// A view with a fixed left axis, so the marks get a height.
class FixedView final : public IVtChartView {
public:
    double AxisMinimum(TChartAxisKind) const override { return -3; }
    double AxisMaximum(TChartAxisKind) const override { return 97; }
    std::int32_t AxisValueToPixel(TChartAxisKind, double) const override { return 0; }
    double AxisPixelToValue(TChartAxisKind, std::int32_t) const override { return 0; }
    void AdjustAutomaticRange(TChartAxisKind) override {}
    std::int32_t ChartWidth() const override { return 500; }
    bool Zoomed() const override { return false; }
    TChartRect PlotRect() const override { return {0, 0, 500, 300}; }
    void Invalidate() override {}
};

std::vector<std::uint8_t> BlockOf(const TCustomLiqHndlrEventSeries& Series) {
    TMemoryStream stream;
    Series.WriteToStream(stream);
    return stream.Bytes();
}

// What the widget does with every line while it paints.
void Draw(TLiqHndlrEventSeries& Series) {
    for (const auto& line : Series.SeriesList()) {
        line->DoBeforeDrawValues();
        for (std::int32_t i = 0; i < line->Count(); ++i) {
            line->GetPointerStyle(i);
            line->GetMarkText(i);
        }
        line->DoAfterDrawValues();
    }
}

void FuzzSeries(const std::uint8_t* Data, std::size_t Size, bool AddToLines) {
    FixedView view;
    TVtChart chart;
    chart.SetView(&view);
    TLiqHndlrEventSeries series;
    series.SetDebugOutput([](const std::string&, bool) {});
    series.SetChart(&chart);
    auto kept = std::make_shared<TLiqPgrmEvent>();
    kept->Caption = "kept";
    series.AddEvent(kept);
    const std::vector<std::uint8_t> before = BlockOf(series);
    try {
        TMemoryStream stream(std::vector<std::uint8_t>(Data, Data + Size));
        series.ReadFromStream(stream, AddToLines);
    } catch (const Exception&) {
        if (BlockOf(series) != before || series.DefaultLineSeries()->ParentChart() != &chart)
            Fail("a failed read changed the series");
        return;
    }
    if (series.DefaultLineSeries()->Count() != (AddToLines ? series.Count() : 0))
        Fail("the lines do not hold one point per read event");
    series.SetChart(&chart);
    Draw(series);

    const std::vector<std::uint8_t> written = BlockOf(series);
    TLiqHndlrEventSeries again;
    TMemoryStream stream(written);
    again.ReadFromStream(stream, true);
    if (BlockOf(again) != written)
        Fail("the series read does not write and read back the same");
}

template <typename TRead, typename TWrite>
void FuzzBlock(const std::uint8_t* Data, std::size_t Size, TRead Read, TWrite Write) {
    TMemoryStream stream(std::vector<std::uint8_t>(Data, Data + Size));
    try {
        auto value = Read(stream);
        TMemoryStream out;
        Write(value, out);
        out.SetPosition(0);
        TMemoryStream again;
        Write(Read(out), again);
        if (again.Bytes() != out.Bytes())
            Fail("a block read does not write and read back the same");
    } catch (const Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const std::uint8_t selector = Data[0];
    switch (selector % 4) {
    case 0:
    case 3:
        FuzzSeries(Data + 1, Size - 1, (selector & 4) != 0);
        break;
    case 1:
        FuzzBlock(Data + 1, Size - 1, ReadLiqPgrmEventList,
                  [](const TLiqPgrmEventList& Events, TStream& Stream) { WriteLiqPgrmEventList(Events, Stream); });
        break;
    default:
        FuzzBlock(Data + 1, Size - 1, ReadLiqPgrmEvent,
                  [](const TLiqPgrmEventPtr& Event, TStream& Stream) { WriteLiqPgrmEvent(*Event, Stream); });
        break;
    }
    return 0;
}
