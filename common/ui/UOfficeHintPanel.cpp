#include "common/ui/UOfficeHintPanel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHeaderView>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pellion {

QString OfficeHintToRichText(const TAdvHintInfo& Hint) {
    QStringList parts;
    if (!Hint.Title.empty())
        parts << QStringLiteral("<b>") + QString::fromStdString(Hint.Title).toHtmlEscaped() + QStringLiteral("</b>");
    for (const std::string& note : Hint.Notes)
        parts << QString::fromStdString(note).toHtmlEscaped();
    if (parts.isEmpty())
        return {};
    // Always rich text, so a one-line note still wraps and keeps its entities.
    return QStringLiteral("<qt>") + parts.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

// ---- TRadioGroupBox ----

TRadioGroupBox::TRadioGroupBox(QWidget* Parent) : QGroupBox(Parent), FButtons(new QButtonGroup(this)) {
    setLayout(new QVBoxLayout);
}

void TRadioGroupBox::AddItem(const QString& Caption) {
    auto* button = new QRadioButton(Caption, this);
    FButtons->addButton(button, ItemCount());
    layout()->addWidget(button);
}

std::int32_t TRadioGroupBox::ItemCount() const { return std::int32_t(FButtons->buttons().size()); }

std::int32_t TRadioGroupBox::ItemIndex() const { return FButtons->checkedId(); }

void TRadioGroupBox::SetItemIndex(std::int32_t Value) {
    if (QAbstractButton* button = FButtons->button(Value)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group will not uncheck its last checked button.
    FButtons->setExclusive(false);
    for (QAbstractButton* button : FButtons->buttons())
        button->setChecked(false);
    FButtons->setExclusive(true);
}

// ---- TAdvGlowButtonEx ----

TAdvGlowButtonEx::TAdvGlowButtonEx(QWidget* Parent) : TAdvGlowButtonEx(QString(), Parent) {}

TAdvGlowButtonEx::TAdvGlowButtonEx(const QString& Caption, QWidget* Parent)
    : QPushButton(Caption, Parent), FHintLabel(std::make_unique<TOfficeHintLabel>()) {
    FHintLabel->setAttribute(Qt::WA_NoSystemBackground);
    FHintLabel->setAutoFillBackground(false);
    // Stacked under the button, the label comes first among the parent's children, so a dying
    // parent frees it before the button: then it is no longer ours to free.
    QObject::connect(FHintLabel.get(), &QObject::destroyed, this, [this] { (void)FHintLabel.release(); });
    FollowParent();
    FollowEnabled();
}

TAdvGlowButtonEx::~TAdvGlowButtonEx() {
    if (FHintLabel) {
        QObject::disconnect(FHintLabel.get(), nullptr, this, nullptr);
        FHintLabel.reset();  // the label goes before the button it covers
    }
}

void TAdvGlowButtonEx::SetDisabledOfficeHint(const TAdvHintInfo& Value) {
    FDisabledOfficeHint = Value;
    FHintLabel->SetOfficeHint(FDisabledOfficeHint);
}

void TAdvGlowButtonEx::changeEvent(QEvent* Event) {
    QPushButton::changeEvent(Event);
    if (Event->type() == QEvent::ParentChange)
        FollowParent();
    else if (Event->type() == QEvent::EnabledChange)
        FollowEnabled();
}

void TAdvGlowButtonEx::moveEvent(QMoveEvent* Event) {
    QPushButton::moveEvent(Event);
    FollowBounds();
}

void TAdvGlowButtonEx::resizeEvent(QResizeEvent* Event) {
    QPushButton::resizeEvent(Event);
    FollowBounds();
}

void TAdvGlowButtonEx::FollowParent() {
    QWidget* parent = parentWidget();
    FHintLabel->setParent(parent);  // hides it until the button shows
    if (!parent)
        return;
    FollowBounds();
    FHintLabel->stackUnder(this);
    FHintLabel->setVisible(isVisible());
}

// Shown with the button: a hidden button has no hint to show. Moves and sizes of a hidden
// widget arrive only when it shows, so the bounds are taken again here.
void TAdvGlowButtonEx::showEvent(QShowEvent* Event) {
    QPushButton::showEvent(Event);
    FollowBounds();
    if (parentWidget())
        FHintLabel->show();
}

void TAdvGlowButtonEx::hideEvent(QHideEvent* Event) {
    QPushButton::hideEvent(Event);
    FHintLabel->hide();
}

void TAdvGlowButtonEx::FollowBounds() { FHintLabel->setGeometry(geometry()); }

// Only a disabled button lets the mouse through to the label underneath.
void TAdvGlowButtonEx::FollowEnabled() { setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled()); }

// ---- Grid sizing ----

TGridMetrics GridMetricsOf(const QTableWidget& Grid) {
    TGridMetrics m;
    for (int c = 0; c < Grid.columnCount(); ++c)
        m.ColWidths.push_back(Grid.isColumnHidden(c) ? 0 : Grid.columnWidth(c));
    for (int r = 0; r < Grid.rowCount(); ++r)
        m.RowHeights.push_back(Grid.isRowHidden(r) ? 0 : Grid.rowHeight(r));
    if (!Grid.verticalHeader()->isHidden())
        m.ColWidths.push_back(Grid.verticalHeader()->width());
    if (!Grid.horizontalHeader()->isHidden())
        m.RowHeights.push_back(Grid.horizontalHeader()->height());
    m.SingleBorder = Grid.frameShape() != QFrame::NoFrame;
    m.Flat = Grid.frameShadow() == QFrame::Plain;
    m.MaxWidth = Grid.maximumWidth() < QWIDGETSIZE_MAX ? Grid.maximumWidth() : 0;
    m.MaxHeight = Grid.maximumHeight() < QWIDGETSIZE_MAX ? Grid.maximumHeight() : 0;
    m.HasVertScrollBar = Grid.verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    m.HasHorzScrollBar = Grid.horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    const int extent = Grid.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &Grid);
    m.VertScrollBarWidth = extent;
    m.HorzScrollBarHeight = extent;
    return m;
}

std::int32_t GridBorderExtra(const QTableWidget& Grid) { return GridBorderExtra(GridMetricsOf(Grid)); }

void CalcGridExtent(const QTableWidget& Grid, std::int32_t& Width, std::int32_t& Height) {
    CalcGridExtent(GridMetricsOf(Grid), Width, Height);
}

// A fixed height, which a layout keeps (a plain resize is undone by the next layout pass). The
// fixed height is no cap of the grid's own: the next fit starts without it.
void FitGridHeight(QTableWidget& Grid) {
    static const char* const fittedHeight = "pellionFittedHeight";
    const QVariant fitted = Grid.property(fittedHeight);
    if (fitted.isValid() && Grid.maximumHeight() == fitted.toInt())
        Grid.setMaximumHeight(QWIDGETSIZE_MAX);
    std::int32_t width = 0, height = 0;
    CalcGridExtent(Grid, width, height);
    Grid.setFixedHeight(height);
    Grid.setProperty(fittedHeight, height);
}

} // namespace pellion
