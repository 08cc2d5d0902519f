/*
 * Paints the status panels side by side from the TMainStatusPanels given to SetPanels. Each panel
 * gets a border, an optional icon from the table that SetIcon fills, and its text in bold or red
 * as the panel asks. PanelRect lays the panels out from MainStatusPanelWidths. Clicks and tooltips
 * both find their panel through PanelAt, so hit-testing matches the painting. A click goes to
 * OnPanelClick; hovering shows the panel's title in bold with its notes below.
 */
#include "acquisition/ui/mainpx/UMainStatusBar.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace pellion {

namespace {

constexpr int IconSize = 16;

QString HtmlLines(const std::string& Text) {
    QString html = QString::fromStdString(Text).toHtmlEscaped();
    // Escaped first, so characters in the text show literally. Only CRLF pairs become line breaks;
    // a lone newline stays as it is.
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    return html;
}

} // namespace

TMainStatusBar::TMainStatusBar(QWidget* Parent) : QWidget(Parent) {
    setMouseTracking(true);
    // Starts with the model's panels for empty inputs, so FPanels holds every panel before the
    // first paint or tooltip.
    SetPanels(MainStatusPanels({}, nullptr));
}

void TMainStatusBar::SetPanels(const TMainStatusPanels& Panels) {
    FPanels = Panels;
    update();
}

void TMainStatusBar::SetIcon(TAcqPanelIcon Kind, const QIcon& Icon) { FIcons[static_cast<int>(Kind)] = Icon; }

// The last panel takes what the others leave.
QRect TMainStatusBar::PanelRect(int Panel) const {
    int left = 0;
    for (int i = 0; i < Panel; ++i)
        left += MainStatusPanelWidths[i];
    // For example, if the panels before the last are 100 and 80 wide and the bar is 600 wide, the
    // last panel starts at 180 and is max(its own width, 420) wide.
    const int width = Panel == MainStatusPanelCount - 1 ? std::max(MainStatusPanelWidths[Panel], this->width() - left)
                                                        : MainStatusPanelWidths[Panel];
    return QRect(left, 0, width, height());
}

QSize TMainStatusBar::sizeHint() const {
    int width = 0;
    for (int w : MainStatusPanelWidths)
        width += w;
    // Adds 200 pixels beyond the fixed widths and 6 around one text line.
    return QSize(width + 200, fontMetrics().height() + 6);
}

int TMainStatusBar::PanelAt(const QPoint& Pos) const {
    for (int i = 0; i < MainStatusPanelCount; ++i)
        if (PanelRect(i).contains(Pos))
            return i;
    // -1 when Pos lies outside every panel; both callers then do nothing.
    return -1;
}

void TMainStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < MainStatusPanelCount; ++i) {
        const QRect r = PanelRect(i);
        const TMainStatusPanel& p = FPanels.Panels[i];
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        int textLeft = r.left() + 5;
        if (p.Icon != TAcqPanelIcon::apiNone) {
            // Alone the icon stands 14 pixels in; with a count beside it, 4, and the text 8 after.
            const int iconLeft = r.left() + (p.Text.empty() ? 14 : 4);
            // The icon table is indexed by the enum's value, so every kind used must be below 4.
            FIcons[static_cast<int>(p.Icon)].paint(&painter, QRect(iconLeft, r.top() + 2, IconSize, IconSize));
            textLeft = iconLeft + IconSize + 8;
        }
        QFont font = this->font();
        font.setBold(p.Bold);
        painter.setFont(font);
        painter.setPen(p.Red ? QColor(Qt::red) : palette().color(QPalette::WindowText));
        painter.drawText(QRect(textLeft, r.top() + 2, r.right() - textLeft, r.height() - 2),
                         Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(p.Text));
    }
}

void TMainStatusBar::mouseReleaseEvent(QMouseEvent* Event) {
    const int panel = PanelAt(Event->position().toPoint());
    if (panel >= 0 && OnPanelClick)
        OnPanelClick(panel);
}

bool TMainStatusBar::event(QEvent* Event) {
    if (Event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(Event);
        const int panel = PanelAt(help->pos());
        // Outside every panel the tooltip event is consumed without showing anything.
        if (panel < 0)
            return true;
        const TMainStatusPanel& p = FPanels.Panels[panel];
        QString tip = QStringLiteral("<b>") + HtmlLines(p.Title) + QStringLiteral("</b>");
        if (!p.Notes.empty())
            tip += QStringLiteral("<br>") + HtmlLines(p.Notes);
        // Passing the panel's rect hides the tip once the mouse leaves that panel.
        QToolTip::showText(help->globalPos(), tip, this, PanelRect(panel));
        return true;
    }
    return QWidget::event(Event);
}

} // namespace pellion
