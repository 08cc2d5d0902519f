/*
 * A one-row grid pairs a read-only property cell with a value cell whose finished edits go to
 * Enter instead of into the table. Enter asks FCheck under the handler guard, beeps on refusal,
 * then Refresh shows whatever FShown reports, so the cell mirrors the model after every entry.
 * Until SetCheck is called every entry is refused, and until SetShown is called the cell keeps its
 * previous text.
 */
#include "fluidics/ui/UCheckedValueGrid.h"

#include "common/UDesktop.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>

namespace pellion {

namespace {

// Hands the typed text to the grid's check instead of writing it into the cell.
class TCheckedDelegate : public QStyledItemDelegate {
public:
    explicit TCheckedDelegate(TCheckedValueGrid& Grid) : QStyledItemDelegate(&Grid), FGrid(Grid) {}

    // The model argument is ignored, so the view never writes typed text into the cell; editors
    // other than QLineEdit are dropped silently.
    void setModelData(QWidget* Editor, QAbstractItemModel*, const QModelIndex&) const override {
        if (auto* edit = qobject_cast<QLineEdit*>(Editor))
            FGrid.Enter(StdStr(edit->text()));
    }

private:
    TCheckedValueGrid& FGrid;
};

} // namespace

TCheckedValueGrid::TCheckedValueGrid(QWidget* Parent, bool WithHeader) : QTableWidget(1, 2, Parent) {
    setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    horizontalHeader()->setVisible(WithHeader);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setStretchLastSection(true);
    setItem(0, 0, new QTableWidgetItem());
    // Enabled only: the property cell can be neither selected nor edited.
    item(0, 0)->setFlags(Qt::ItemIsEnabled);
    setItem(0, 1, new QTableWidgetItem());
    setItemDelegateForColumn(1, new TCheckedDelegate(*this));
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Row 0 plus the header, when shown, plus a 4-pixel margin; with both scroll bars off, the
    // grid never scrolls.
    const int rows = rowHeight(0) + (WithHeader ? horizontalHeader()->sizeHint().height() : 0) + 4;
    setFixedHeight(rows);
    SetValueEditable(true);
}

void TCheckedValueGrid::SetProperty(const std::string& Property) { item(0, 0)->setText(QStr(Property)); }

void TCheckedValueGrid::SetValueText(const std::string& Text) { item(0, 1)->setText(QStr(Text)); }

std::string TCheckedValueGrid::ValueText() const { return StdStr(item(0, 1)->text()); }

void TCheckedValueGrid::SetValueEditable(bool Value) {
    FEditable = Value;
    item(0, 1)->setFlags(Value ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::ItemIsEnabled);
}

bool TCheckedValueGrid::Enter(const std::string& Text) {
    bool accepted = false;
    // Short-circuit order: the check is not called while the value is not editable or no check is
    // set, and each of those cases counts as a refusal.
    RunGuarded([&] { accepted = FEditable && FCheck && FCheck(Text); });
    if (!accepted)
        Beep();
    // Runs on refusal too, which replaces the cell's text with the shown value.
    Refresh();
    return accepted;
}

void TCheckedValueGrid::Refresh() {
    if (FShown)
        SetValueText(FShown());
}

} // namespace pellion
