#include "acquisition/ui/FPellionPxMDIChildTemplet.h"

#include "common/ui/UQtColor.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>

namespace pellion {

TfrmPellionPxMDIChildTemplet::TfrmPellionPxMDIChildTemplet(QWidget* Parent) : QWidget(Parent) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, TColorToQColor(0xF0F0F0));
    setPalette(pal);
    setAutoFillBackground(true);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);  // Tahoma 8 at 96 dpi: 11 pixels high
    setFont(tahoma);
    resize(283, 311);
}

QMdiSubWindow* ShowMDIChild(QMdiArea& Area, std::unique_ptr<TfrmPellionPxMDIChildTemplet> Child) {
    const QSize client = Child->size();
    QMdiSubWindow* window = Area.addSubWindow(Child.release());  // the area owns it now
    window->show();
    // The form's size is its client area; the sub-window adds its frame and title around it.
    window->resize(client + (window->size() - window->widget()->size()));
    return window;
}

void DrawChartBackgroundText(QPainter& Canvas, const TChartRect& PlotRect, const std::string& Text, TColor Colour) {
    const std::int32_t size = ChartBackgroundTextSize(PlotRect);
    if (size < 1 || Text.empty())
        return;
    Canvas.save();
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(size);
    Canvas.setFont(font);
    Canvas.setPen(TColorToQColor(Colour));
    Canvas.setBackgroundMode(Qt::TransparentMode);
    const QRect plot(PlotRect.Left, PlotRect.Top, PlotRect.Right - PlotRect.Left, PlotRect.Bottom - PlotRect.Top);
    Canvas.drawText(plot, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, QString::fromStdString(Text));
    Canvas.restore();
}

void DrawChartBackgroundText(QPainter& Canvas, const IVtChartView& Chart, const std::string& Text, TColor Colour) {
    DrawChartBackgroundText(Canvas, Chart.PlotRect(), Text, Colour);
}

} // namespace pellion
