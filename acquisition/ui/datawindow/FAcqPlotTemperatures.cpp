#include "acquisition/ui/datawindow/FAcqPlotTemperatures.h"

#include "acquisition/ui/chart/UVtChartPlottables.h"
#include "common/UCmnUtilMessages.h"

#include <QPainter>

namespace pellion {

TfrmAcqPlotTemperatures::TfrmAcqPlotTemperatures(QWidget* Parent, EventLoop* Loop) : TfrmAcqPlotChild(Parent, Loop) {
    setWindowTitle(QStringLiteral("Chamber temperature"));
    FBackgroundText = "T";
    FActionTag = 11;
    FXInfoLabel = "Time";
    FY1InfoLabel = "Temp";
    TVtChartWidget& c = TheChart();
    c.yAxis->setLabel(QStringLiteral("T (Celsius)"));
    c.yAxis2->setLabel(QStringLiteral("Pressure (bar)"));
    c.yAxis2->setVisible(false);  // until a pressure line is drawn
    c.SetLegendSymbolPainter([this](QPainter& Painter, const QRectF& Symbol, const QString& Title) {
        return PaintSetTempSymbol(Painter, Symbol, Title);
    });
    QObject::connect(&c, &QCustomPlot::afterReplot, &c, [this] { AfterFirstReplot(); });
}

void TfrmAcqPlotTemperatures::SetTemperatureSeries(TActTemperatureSeries* AnActTempSeries,
                                                   TSetTemperatureSeries* AnSetTempSeries) {
    FActTempSeries = AnActTempSeries;
    FSetTempSeries = AnSetTempSeries;
    AttachSeries(AnActTempSeries);
    AttachSeries(AnSetTempSeries);
    SetDirty(true);
}

void TfrmAcqPlotTemperatures::SetPressureSeries(TActPressureSeries* AnActPressSeries) {
    FActPressSeries = AnActPressSeries;
    AttachSeries(AnActPressSeries);
    SetDirty(true);
}

void TfrmAcqPlotTemperatures::UpdateIncludedSeries() {
    for (TFastVtSeries* s : FFastVtSeries)
        s->UpdateLineSeriesIfIncluded();
}

// The chart's first picture has a layout only now: one full refresh to scale into it.
void TfrmAcqPlotTemperatures::AfterFirstReplot() {
    if (!FFirstTime)
        return;
    FFirstTime = false;
    SafePostMessage(Handle(), WM_REFRESH_FORM, 1, 0);
}

bool TfrmAcqPlotTemperatures::AnyTemperatureLineShown() {
    for (TFastVtSeries* s : {static_cast<TFastVtSeries*>(FActTempSeries), static_cast<TFastVtSeries*>(FSetTempSeries)})
        if (s && s->IsY1SeriesIncluded())
            return true;
    return false;
}

// The pressure's grid takes over only when no temperature is left to read against the left one.
void TfrmAcqPlotTemperatures::ChartClickLegend() {
    TfrmAcqPlotChild::ChartClickLegend();
    if (FActPressSeries && FActPressSeries->Chart() == &TheChart().Chart())
        TheChart().yAxis2->grid()->setVisible(!AnyTemperatureLineShown());
}

// The set temperature's symbol shows both controller states: a line, blue on the left half
// (off), red on the right half (on).
bool TfrmAcqPlotTemperatures::PaintSetTempSymbol(QPainter& Painter, const QRectF& Symbol, const QString& Title) {
    if (!FSetTempSeries)
        return false;
    TLineSeriesEx* line = FSetTempSeries->GetY1Series(0);
    if (!line || Title != QString::fromStdString(line->Title()))
        return false;
    const double y = Symbol.center().y();
    const double middle = Symbol.center().x();
    Painter.save();
    Painter.setPen(QPen(TColorToQColor(FSetTempSeries->OffColor()), 2));
    Painter.drawLine(QPointF(Symbol.left(), y), QPointF(middle, y));
    Painter.setPen(QPen(TColorToQColor(FSetTempSeries->OnColor()), 2));
    Painter.drawLine(QPointF(middle, y), QPointF(Symbol.right(), y));
    Painter.restore();
    return true;
}

} // namespace pellion
