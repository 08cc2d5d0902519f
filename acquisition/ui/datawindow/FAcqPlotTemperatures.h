#pragma once
// The chamber's temperature plot of a data window: the set temperature (stairs coloured by the
// controller's state), the actual temperatures and, in a pressure chamber, the pressure on the
// right axis, which appears only then.
// GUI thread, as its plot base.

#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "acquisition/ui/datawindow/FAcqPlotChild.h"

namespace pellion {

class TfrmAcqPlotTemperatures : public TfrmAcqPlotChild {
public:
    explicit TfrmAcqPlotTemperatures(QWidget* Parent = nullptr, EventLoop* Loop = nullptr);

    // Both join the plot (not owned) and mark it dirty.
    void SetTemperatureSeries(TActTemperatureSeries* AnActTempSeries, TSetTemperatureSeries* AnSetTempSeries);
    void SetPressureSeries(TActPressureSeries* AnActPressSeries);

    TActTemperatureSeries* ActTemperatures() const { return FActTempSeries; }
    TSetTemperatureSeries* SetTemperatures() const { return FSetTempSeries; }
    TActPressureSeries* ActPressures() const { return FActPressSeries; }

    bool GetIncluded() const override { return true; }
    void UpdateIncludedSeries() override;  // the series keep their own drawing style

protected:
    void ChartClickLegend() override;

private:
    void AfterFirstReplot();
    bool PaintSetTempSymbol(QPainter& Painter, const QRectF& Symbol, const QString& Title);
    bool AnyTemperatureLineShown();

    bool FFirstTime = true;
    TActTemperatureSeries* FActTempSeries = nullptr;
    TSetTemperatureSeries* FSetTempSeries = nullptr;
    TActPressureSeries* FActPressSeries = nullptr;
};

} // namespace pellion
