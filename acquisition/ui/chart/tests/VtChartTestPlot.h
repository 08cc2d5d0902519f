/*
 * Fixtures shared by the chart widget tests. VtChartTestPlot turns auto margins off so the axis
 * rectangle stays where its margins put it. VtChartTestResonance answers the resonance interface
 * with constant values and hands out a lock it owns. LiqEvent fills a shared event from its
 * arguments.
 */
#pragma once
// The chart widget tests' plot: an axis rectangle of exactly PlotWidth x PlotHeight pixels at
// (50, 10), so pixels and values convert by simple arithmetic; a resonance to plot and
// liquid-handler events to mark.

#include "acquisition/core/series/ULiqPgrmEvent.h"
#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "acquisition/ui/chart/UVtChartWidget.h"

#include <QImage>

#include <memory>
#include <string>

namespace pellion::testing {

struct VtChartTestPlot {
    static constexpr int PlotWidth = 500;
    static constexpr int PlotHeight = 300;
    TVtChartWidget widget;

    explicit VtChartTestPlot(double XMin = 0, double XMax = 1) {
        // With auto margins on, QCustomPlot would move the rectangle to fit tick labels, and the
        // fixed pixel arithmetic of the tests would no longer hold.
        widget.axisRect()->setAutoMargins(QCP::msNone);
        // The margins are 50 left, 10 top, 50 right and 30 bottom. With the resize below, the axis
        // rectangle spans x 50..549 and y 10..309.
        widget.axisRect()->setMargins(QMargins(50, 10, 50, 30));
        widget.resize(PlotWidth + 100, PlotHeight + 40);
        widget.xAxis->setRange(XMin, XMax);
    }

    // Replots first, so the grabbed picture shows the current data and ranges rather than those of
    // the last paint.
    QImage Picture() {
        widget.replot();
        return widget.grab().toImage();
    }
};

class VtChartTestResonance final : public IResSeriesResonance {
public:
    VtChartTestResonance(std::int32_t N, TColor F, TColor D) : overtone(N), fColor(F), dColor(D) {}
    std::int32_t overtone;
    TColor fColor, dColor;
    // ResonancesThreadLock returns this member's address, so a series using this resonance must
    // not outlive it.
    TCmnCriticalSection lock;

    bool Include() const override { return true; }
    std::int32_t Overtone() const override { return overtone; }
    TColor FPlotColor() const override { return fColor; }
    TColor DPlotColor() const override { return dColor; }
    TSeriesPointerStyle FPlotSymbol() const override { return TSeriesPointerStyle::psCircle; }
    TSeriesPointerStyle DPlotSymbol() const override { return TSeriesPointerStyle::psTriangle; }
    TCmnCriticalSection* ResonancesThreadLock() override { return &lock; }
};

inline TLiqPgrmEventPtr LiqEvent(std::uint8_t Kind, double DoneTime, const std::string& Caption, bool FinalItem = false) {
    auto event = std::make_shared<TLiqPgrmEvent>();
    event->EventType = Kind;
    event->DoneTime = DoneTime;
    event->Caption = Caption;
    event->FinalItem = FinalItem;
    return event;
}

} // namespace pellion::testing
