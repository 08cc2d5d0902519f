#pragma once
// The axis labels of the plot windows: a value ticker that writes the general format with five
// digits and a rounding residue next to zero as 0, and a time ticker whose step comes from the
// plots' step table and whose labels are [h:]mm:ss.
// GUI thread only (QCustomPlot asks them while it lays out a replot).

#include <qcustomplot.h>

namespace pellion {

class TPlotValueTicker : public QCPAxisTicker {
public:
    static constexpr int Digits = 5;  // "g:5:0"

    void generate(const QCPRange& Range, const QLocale& Locale, QChar FormatChar, int Precision,
                  QVector<double>& Ticks, QVector<double>* SubTicks, QVector<QString>* TickLabels) override;

protected:
    QString getTickLabel(double Tick, const QLocale& Locale, QChar FormatChar, int Precision) override;

private:
    QCPRange FRange;  // of the labels being generated
};

class TPlotTimeTicker : public QCPAxisTicker {
public:
    // The step in days for the next replot; 0 leaves QCustomPlot's own step.
    void SetStepDays(double Value) { FStepDays = Value; }
    double StepDays() const { return FStepDays; }

protected:
    double getTickStep(const QCPRange& Range) override;
    QString getTickLabel(double Tick, const QLocale& Locale, QChar FormatChar, int Precision) override;

private:
    double FStepDays = 0;
};

} // namespace pellion
