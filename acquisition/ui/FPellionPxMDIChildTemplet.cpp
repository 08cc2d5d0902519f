#include "acquisition/ui/FPellionPxMDIChildTemplet.h"

#include "acquisition/control/datawindow/UMdiDefaultPlacement.h"
#include "common/ui/UQtColor.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>

#include <algorithm>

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

namespace {

// A child opened while another is maximized opens maximized too, as the platform does; sized
// by hand it would be drawn small inside a maximized frame.
bool AnotherChildMaximized(const QMdiArea& Area, const QMdiSubWindow& Sub) {
    const QList<QMdiSubWindow*> subs = Area.subWindowList();
    return std::any_of(subs.begin(), subs.end(), [&Sub](const QMdiSubWindow* s) {
        return s != &Sub && s->isVisible() && s->isMaximized();
    });
}

} // namespace

QMdiSubWindow* ShowMDIChild(QMdiArea& Area, std::unique_ptr<TfrmPellionPxMDIChildTemplet> Child) {
    const QSize client = Child->size();
    QMdiSubWindow* window = Area.addSubWindow(Child.release());  // the area owns it now
    if (AnotherChildMaximized(Area, *window)) {
        window->showMaximized();
        return window;
    }
    window->show();
    // The form's size is its client area; the sub-window adds its frame and title around it.
    // A form designed larger than the area (a laptop's screen) opens as large as the area.
    window->resize((client + (window->size() - window->widget()->size())).boundedTo(Area.viewport()->size()));
    return window;
}

void ShowMDIChildAtDefaultPlace(QMdiArea& Area, QMdiSubWindow& Sub) {
    // The frame (title bar and borders) is the sub-window's contents margins, known before it
    // shows; the cascade's step is the title bar with the frame.
    const QMargins m = Sub.contentsMargins();
    const QSize frame(m.left() + m.right(), m.top() + m.bottom());
    const QSize minimum = Sub.widget()->minimumSize() + frame;
    const QSize area = Area.viewport()->size();
    std::int32_t placed = 0;
    for (const QMdiSubWindow* s : Area.subWindowList())
        placed += s != &Sub && s->isVisible() ? 1 : 0;
    const TMdiChildRect r = DefaultMdiChildRect(area.width(), area.height(), std::max(m.top(), 1), placed,
                                                minimum.width(), minimum.height());
    // Placed first in both cases: a maximized child restores to its place in the cascade.
    Sub.setGeometry(r.Left, r.Top, r.Width, r.Height);
    if (AnotherChildMaximized(Area, Sub))
        Sub.showMaximized();
    else
        Sub.show();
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
