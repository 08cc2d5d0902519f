#include "acquisition/ui/FPellionPxMDIChildTemplet.h"

#include "acquisition/control/datawindow/UMdiArrangement.h"
#include "common/ui/UQtColor.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>

#include <algorithm>
#include <vector>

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

// What Cascade gives back to a child: the size it was first shown at.
constexpr const char* DefaultSizeProperty = "pellionMdiDefaultSize";

// The frame (title bar and borders) is the sub-window's contents margins, known before it
// shows; the cascade's step is the title bar with the frame.
std::int32_t CascadeStep(const QMdiSubWindow& Sub) { return std::max(Sub.contentsMargins().top(), 1); }

QSize FrameOf(const QMdiSubWindow& Sub) {
    const QMargins m = Sub.contentsMargins();
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

// What the form's layout lets it shrink to, with the frame.
QSize MinimumOf(const QMdiSubWindow& Sub) {
    const QWidget& form = *Sub.widget();
    return Sub.minimumSize().expandedTo(form.minimumSize().expandedTo(form.minimumSizeHint()) + FrameOf(Sub));
}

std::int32_t OthersShown(const QMdiArea& Area, const QMdiSubWindow& Sub) {
    std::int32_t placed = 0;
    for (const QMdiSubWindow* s : Area.subWindowList())
        placed += s != &Sub && s->isVisible() ? 1 : 0;
    return placed;
}

void SetRect(QMdiSubWindow& Sub, const TMdiChildRect& R) { Sub.setGeometry(R.Left, R.Top, R.Width, R.Height); }

// Placed first in both cases: a maximized child restores to its place. The size it opens at is
// the one Cascade gives back.
void PlaceAndShow(QMdiArea& Area, QMdiSubWindow& Sub, TMdiChildRect R) {
    const QSize area = Area.viewport()->size();
    const QSize minimum = MinimumOf(Sub);
    R = FitMdiChildIntoArea(R, area.width(), area.height());
    R.Width = std::max(R.Width, minimum.width());
    R.Height = std::max(R.Height, minimum.height());
    SetRect(Sub, R);
    Sub.setProperty(DefaultSizeProperty, QSize(R.Width, R.Height));
    if (AnotherChildMaximized(Area, Sub))
        Sub.showMaximized();
    else
        Sub.show();
}

// The children the Window menu arranges, in the order given: shown and not minimized; a
// maximized one is restored first, as the platform's arrangements do.
std::vector<QMdiSubWindow*> ArrangedChildren(const QMdiArea& Area, QMdiArea::WindowOrder Order) {
    std::vector<QMdiSubWindow*> children;
    for (QMdiSubWindow* s : Area.subWindowList(Order))
        if (s->isVisible() && !s->isMinimized())
            children.push_back(s);
    for (QMdiSubWindow* s : children)
        if (s->isMaximized())
            s->showNormal();
    return children;
}

} // namespace

QMdiSubWindow* ShowMDIChild(QMdiArea& Area, std::unique_ptr<TfrmPellionPxMDIChildTemplet> Child) {
    const QSize client = Child->size();
    QMdiSubWindow* window = Area.addSubWindow(Child.release());  // the area owns it now
    // The form's size is its client area; the sub-window adds its frame and title around it. It
    // opens where the cascade puts the next child, moved back into the area where it would
    // leave it, and a form designed larger than the area (a laptop's screen) as large as the area.
    const QSize outer = client + FrameOf(*window);
    const QSize area = Area.viewport()->size();
    const TMdiChildRect place = DefaultMdiChildRect(area.width(), area.height(), CascadeStep(*window),
                                                    OthersShown(Area, *window), 0, 0);
    PlaceAndShow(Area, *window, TMdiChildRect{place.Left, place.Top, outer.width(), outer.height()});
    return window;
}

void ShowMDIChildAtDefaultPlace(QMdiArea& Area, QMdiSubWindow& Sub) {
    const QSize minimum = MinimumOf(Sub);
    const QSize area = Area.viewport()->size();
    PlaceAndShow(Area, Sub, DefaultMdiChildRect(area.width(), area.height(), CascadeStep(Sub), OthersShown(Area, Sub),
                                                minimum.width(), minimum.height()));
}

void CascadeMDIChildren(QMdiArea& Area) {
    const std::vector<QMdiSubWindow*> children = ArrangedChildren(Area, QMdiArea::StackingOrder);
    if (children.empty())
        return;
    std::vector<TMdiChildSize> sizes;
    for (const QMdiSubWindow* s : children) {
        const QSize own = s->property(DefaultSizeProperty).toSize();
        const QSize size = (own.isValid() ? own : s->size()).expandedTo(MinimumOf(*s));
        sizes.push_back(TMdiChildSize{size.width(), size.height()});
    }
    const QSize area = Area.viewport()->size();
    const std::vector<TMdiChildRect> rects =
        CascadeMdiChildRects(area.width(), area.height(), CascadeStep(*children.front()), sizes);
    for (std::size_t i = 0; i < children.size(); ++i) {  // the active one, last, ends on top
        SetRect(*children[i], rects[i]);
        children[i]->raise();
    }
}

void TileMDIChildren(QMdiArea& Area, TMdiTile Mode) {
    const std::vector<QMdiSubWindow*> children = ArrangedChildren(Area, QMdiArea::CreationOrder);
    std::vector<TMdiChildSize> minimums;
    for (const QMdiSubWindow* s : children) {
        QSize m = MinimumOf(*s);
        if (const auto* form = dynamic_cast<const TfrmPellionPxMDIChildTemplet*>(s->widget()))
            if (const QSize readable = form->ReadableMinimumSize(); readable.isValid())
                m = m.expandedTo(readable + FrameOf(*s));
        minimums.push_back(TMdiChildSize{m.width(), m.height()});
    }
    const QSize area = Area.viewport()->size();
    const std::vector<TMdiChildRect> rects = TileMdiChildRects(area.width(), area.height(), Mode, minimums);
    for (std::size_t i = 0; i < children.size(); ++i)
        SetRect(*children[i], rects[i]);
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
