// The chart widget drawing a fast series of a million values per line, against QCustomPlot
// drawing the same points itself (plain QCPGraphs with adaptive sampling: the whole noise band,
// its minimum and maximum in each pixel column), in the same run, on a plot of 1000 x 400
// pixels: F on the left axis and D on the right, 10^6 noisy values each.
// Full redraw, arguments (markers, style): markers 0 lines only, 1 a marker on every 21st point
// as the fast series put them; style 1 the averaged line (one point per column, a thinner
// picture than the reference's), 3 the min/max band (the reference's own picture).
//   full redraw (ForceRedrawAll, update, copy, replot), averaged  <= 0.5 x the plain replot ("of_plain_replot")
//   full redraw, min/max band                                   <= 1 x the plain replot
//   after one append per line (append, update, replot)          <= 0.1 x the plain addData + replot ("of_plain_append")
// With markers each side reports how many it draws per line ("markers", "plain_markers"): the
// widget marks every 21st reduced point, QCustomPlot every 21st value it samples.
#include "acquisition/core/series/UFastVtSeries.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>

#include <cmath>
#include <random>

using namespace pellion;
using pellion::bench::BestSeconds;

namespace {

constexpr int valueCount = 1000000;
constexpr int plotWidth = 1000;
constexpr int plotHeight = 400;
// Room on the time axis ahead of the values, as the plot windows keep it for appends.
constexpr double xMax = valueCount * 1.05;

struct TNoisyValues {
    std::vector<double> f, d;
    TNoisyValues() : f(valueCount + 200000), d(valueCount + 200000) {
        std::mt19937 random(1);
        std::normal_distribution<double> noise(0, 1);
        for (std::size_t i = 0; i < f.size(); ++i) {
            f[i] = -20 * std::tanh(double(i) / 2e5) + noise(random);
            d[i] = 2 * std::tanh(double(i) / 2e5) + 0.05 * noise(random);
        }
    }
};

const TNoisyValues& Values() {
    static const TNoisyValues values;
    return values;
}

void SetUpPlot(QCustomPlot& Plot) {
    Plot.axisRect()->setAutoMargins(QCP::msNone);
    Plot.axisRect()->setMargins(QMargins(60, 10, 60, 40));
    Plot.resize(plotWidth + 120, plotHeight + 50);
    Plot.xAxis->setRange(0, xMax);
    Plot.yAxis->setRange(-30, 5);
    Plot.yAxis2->setRange(-0.5, 3);
    Plot.yAxis2->setVisible(true);
    Plot.show();
}

// A graph that tells how many markers it draws.
class TCountingGraph : public QCPGraph {
public:
    using QCPGraph::QCPGraph;
    int Markers() const {
        QVector<QPointF> scatters;
        getScatters(&scatters, QCPDataRange(0, dataCount()));
        return int(scatters.size());
    }
};

// How many markers Graph draws, counted on a copy in a plot of the same size and ranges.
int MarkersOf(const QCPGraph& Graph) {
    QCustomPlot scratch;
    scratch.axisRect()->setAutoMargins(QCP::msNone);
    scratch.axisRect()->setMargins(Graph.parentPlot()->axisRect()->margins());
    scratch.resize(Graph.parentPlot()->size());
    scratch.xAxis->setRange(Graph.keyAxis()->range());
    scratch.yAxis->setRange(Graph.valueAxis()->range());
    auto* copy = new TCountingGraph(scratch.xAxis, scratch.yAxis);
    copy->data()->set(*Graph.data());
    copy->setScatterStyle(Graph.scatterStyle());
    copy->setScatterSkip(Graph.scatterSkip());
    copy->setAdaptiveSampling(Graph.adaptiveSampling());
    scratch.replot();
    return copy->Markers();
}

QCPScatterStyle BenchMarker(const QColor& Color) {
    return QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Color), QBrush(Color), 8);
}

// The same points drawn by QCustomPlot alone.
struct TPlainPlot {
    QCustomPlot plot;
    QCPGraph* f;
    QCPGraph* d;
    int next = valueCount;

    explicit TPlainPlot(bool Markers) {
        SetUpPlot(plot);
        f = new TCountingGraph(plot.xAxis, plot.yAxis);
        d = new TCountingGraph(plot.xAxis, plot.yAxis2);
        QVector<double> keys(valueCount), fs(valueCount), ds(valueCount);
        for (int i = 0; i < valueCount; ++i) {
            keys[i] = i;
            fs[i] = Values().f[std::size_t(i)];
            ds[i] = Values().d[std::size_t(i)];
        }
        f->setData(keys, fs, true);
        d->setData(keys, ds, true);
        f->setPen(QPen(Qt::blue));
        d->setPen(QPen(Qt::red));
        f->setAdaptiveSampling(true);
        d->setAdaptiveSampling(true);
        if (Markers) {
            f->setScatterStyle(BenchMarker(Qt::blue));
            d->setScatterStyle(BenchMarker(Qt::red));
            f->setScatterSkip(20);
            d->setScatterSkip(20);
        }
        plot.replot();
    }

    void Append() {
        f->addData(next, Values().f[std::size_t(next)]);
        d->addData(next, Values().d[std::size_t(next)]);
        ++next;
        plot.replot();
    }
};

// The widget over a fast series holding the same values.
struct TWidgetPlot {
    TVtChartWidget widget;
    TFastVtSeries series{1, 1, 222};
    int next = valueCount;

    explicit TWidgetPlot(bool Markers, TSameXPixDrawingStyle Style = TSameXPixDrawingStyle::sxpdAverage) {
        SetUpPlot(widget);
        series.SetSameXPixDrawingStyle(Style);
        series.SetParentChart(&widget.Chart(), nullptr);
        TDoubleArray xs(valueCount);
        TDoubleMatrix fs(1, TDoubleArray(valueCount)), ds(1, TDoubleArray(valueCount));
        for (int i = 0; i < valueCount; ++i) {
            xs[std::size_t(i)] = i;
            fs[0][std::size_t(i)] = Values().f[std::size_t(i)];
            ds[0][std::size_t(i)] = Values().d[std::size_t(i)];
        }
        series.AddXsY1sY2s(xs, fs, ds);
        for (TLineSeriesEx* line : {series.GetY1Series(0), series.GetY2Series(0)}) {
            line->SetPointerVisible(Markers);
            line->SetPointerStyle(TSeriesPointerStyle::psCircle);
        }
        series.GetY1Series(0)->SetSeriesColor(0xFF0000);
        series.GetY2Series(0)->SetSeriesColor(0x0000FF);
        FullRedraw();
    }
    ~TWidgetPlot() { series.SetParentChart(nullptr, nullptr); }

    void FullRedraw() {
        series.ForceRedrawAll();
        series.UpdateSeries();
        widget.replot();
    }

    void Append() {
        series.AddXY1sY2s(next, Values().f[std::size_t(next)], Values().d[std::size_t(next)]);
        ++next;
        series.UpdateSeries();
        widget.replot();
    }
};

void BM_PlainReplot(benchmark::State& State) {
    TPlainPlot plain(State.range(0) != 0);
    for (auto _ : State)
        plain.plot.replot();
}
BENCHMARK(BM_PlainReplot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Times Ours in the benchmark's loop, then reports the best of both and their ratio.
template <class TOurs, class TTheirs>
void CompareWithPlain(benchmark::State& State, TOurs&& Ours, TTheirs&& Theirs, int Runs, const char* RatioName) {
    for (auto _ : State)
        Ours();
    const double ours = BestSeconds(Runs, Ours);
    const double theirs = BestSeconds(Runs, Theirs);
    State.counters["ms"] = ours * 1e3;
    State.counters["plain_ms"] = theirs * 1e3;
    State.counters[RatioName] = ours / theirs;
}

void BM_WidgetFullRedraw(benchmark::State& State) {
    const bool markers = State.range(0) != 0;
    TWidgetPlot widget(markers, TSameXPixDrawingStyle(State.range(1)));
    TPlainPlot plain(markers);
    CompareWithPlain(State, [&] { widget.FullRedraw(); }, [&] { plain.plot.replot(); }, 30, "of_plain_replot");
    State.counters["points"] = widget.series.GetY1Series(0)->Count();
    if (markers) {
        State.counters["markers"] = MarkersOf(*widget.widget.GraphOf(widget.series.GetY1Series(0)));
        State.counters["plain_markers"] = MarkersOf(*plain.f);
    }
}

void BM_WidgetAfterOneAppend(benchmark::State& State) {
    const bool markers = State.range(0) != 0;
    TWidgetPlot widget(markers);
    TPlainPlot plain(markers);
    CompareWithPlain(State, [&] { widget.Append(); }, [&] { plain.Append(); }, 20, "of_plain_append");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_WidgetFullRedraw", BM_WidgetFullRedraw)->ArgsProduct({{0, 1}, {1, 3}})->Unit(benchmark::kMillisecond);
    // Bounded so the appended values stay inside the values made and the plot's X range.
    benchmark::RegisterBenchmark("BM_WidgetAfterOneAppend", BM_WidgetAfterOneAppend)
        ->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
