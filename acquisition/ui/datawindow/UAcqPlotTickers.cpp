/*
 * Supplies the plot axes' tick labels and time step, falling back to QCustomPlot's own label
 * whenever writing a label throws.
 */
#include "acquisition/ui/datawindow/UAcqPlotTickers.h"

#include "acquisition/control/datawindow/UAcqPlotTimeAxis.h"
#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"

#include <exception>

namespace pellion {

void TPlotValueTicker::generate(const QCPRange& Range, const QLocale& Locale, QChar FormatChar, int Precision,
                                QVector<double>& Ticks, QVector<double>* SubTicks, QVector<QString>* TickLabels) {
    // getTickLabel receives only the tick, so the range is saved here first. AxisValueLabel needs
    // the bounds to decide when a value near zero is only a rounding residue.
    FRange = Range;
    QCPAxisTicker::generate(Range, Locale, FormatChar, Precision, Ticks, SubTicks, TickLabels);
}

// A label that cannot be written keeps QCustomPlot's own text: a label is never worth an error.
QString TPlotValueTicker::getTickLabel(double Tick, const QLocale& Locale, QChar FormatChar, int Precision) {
    try {
        return QString::fromStdString(AxisValueLabel(Tick, FRange.lower, FRange.upper, Digits, UserFormatSettings()));
    } catch (const std::exception&) {
        return QCPAxisTicker::getTickLabel(Tick, Locale, FormatChar, Precision);
    }
}

double TPlotTimeTicker::getTickStep(const QCPRange& Range) {
    // A step of 0 or less leaves QCustomPlot's own step. The step is in days, so for example 1/24
    // gives hourly ticks.
    return FStepDays > 0 ? FStepDays : QCPAxisTicker::getTickStep(Range);
}

QString TPlotTimeTicker::getTickLabel(double Tick, const QLocale& Locale, QChar FormatChar, int Precision) {
    try {
        // Tick positions on the time axis are in days, and DaysToHMSStr turns them into [h:]mm:ss
        // labels.
        return QString::fromStdString(DaysToHMSStr(Tick));
    } catch (const std::exception&) {
        return QCPAxisTicker::getTickLabel(Tick, Locale, FormatChar, Precision);
    }
}

} // namespace pellion
