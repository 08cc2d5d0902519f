#pragma once
// A chart widget without a screen: fixed axis ranges mapped linearly onto a plot rectangle,
// and a mirror that copies a line's value lists the way the widget does.

#include "acquisition/core/series/UVtChart.h"

#include <cmath>
#include <cstdint>
#include <functional>

namespace pellion::testing {

struct AxisRange {
    double Min = 0;
    double Max = 1;
};

class FakeChartView final : public IVtChartView {
public:
    // The bottom axis spans Pixels pixels from x = Left; the vertical axes Height pixels from y = Top down.
    FakeChartView(double BottomMin, double BottomMax, std::int32_t Pixels) : bottom{BottomMin, BottomMax}, pixels(Pixels) {}

    AxisRange bottom;
    AxisRange left{0, 100};
    AxisRange right{-10, 10};
    std::int32_t pixels;
    std::int32_t Left = 40;
    std::int32_t Top = 10;
    std::int32_t Height = 300;
    std::int32_t chartWidth = 640;
    bool zoomed = false;
    int automaticRangeCalls = 0;
    std::function<void()> onAdjustAutomaticRange;  // runs inside a draw, after it took its values
    int invalidations = 0;

    double AxisMinimum(TChartAxisKind Axis) const override { return range(Axis).Min; }
    double AxisMaximum(TChartAxisKind Axis) const override { return range(Axis).Max; }

    std::int32_t AxisValueToPixel(TChartAxisKind Axis, double Value) const override {
        const AxisRange& r = range(Axis);
        const double f = (Value - r.Min) / (r.Max - r.Min);
        if (Axis == TChartAxisKind::akBottom)
            return Left + std::int32_t(std::lround(f * pixels));
        return Top + Height - std::int32_t(std::lround(f * Height));
    }

    double AxisPixelToValue(TChartAxisKind Axis, std::int32_t Pixel) const override {
        const AxisRange& r = range(Axis);
        if (Axis == TChartAxisKind::akBottom)
            return r.Min + double(Pixel - Left) / pixels * (r.Max - r.Min);
        return r.Min + double(Top + Height - Pixel) / Height * (r.Max - r.Min);
    }

    void AdjustAutomaticRange(TChartAxisKind) override {
        ++automaticRangeCalls;
        if (onAdjustAutomaticRange)
            onAdjustAutomaticRange();
    }
    std::int32_t ChartWidth() const override { return chartWidth; }
    bool Zoomed() const override { return zoomed; }
    TChartRect PlotRect() const override { return {Left, Top, Left + pixels, Top + Height}; }
    void Invalidate() override { ++invalidations; }

private:
    const AxisRange& range(TChartAxisKind Axis) const {
        switch (Axis) {
        case TChartAxisKind::akBottom: return bottom;
        case TChartAxisKind::akLeft: return left;
        case TChartAxisKind::akRight: break;
        }
        return right;
    }
};

// What a widget holds of one line: it takes the entries from ChangedFrom() on.
struct WidgetMirror {
    TDoubleArray x;
    TDoubleArray y;
    std::int32_t copied = 0;  // entries copied by the last Copy

    void Copy(TLineSeries& Line) {
        const std::size_t from = std::size_t(Line.ChangedFrom());
        x.resize(std::min(x.size(), from));
        y.resize(std::min(y.size(), from));
        copied = Line.Count() - std::int32_t(x.size());
        x.insert(x.end(), Line.XValues().begin() + std::ptrdiff_t(x.size()), Line.XValues().end());
        y.insert(y.end(), Line.YValues().begin() + std::ptrdiff_t(y.size()), Line.YValues().end());
        Line.MarkCopied();
    }
};

} // namespace pellion::testing
