/*
 * Maps the crystal settings model's cell grids onto QTableWidgets and lets them be edited through
 * a delegate that never writes into the table itself. MapXtalSettingsGrid changes the row and
 * column counts only when they differ and then rewrites every item through MapCell, so existing
 * items, and an editor open on one, survive a new mapping. The delegate asks FEditorOf for each
 * cell whether to open a combo box or a line edit. setModelData hands the result to FCommit
 * through RunGuarded, and the table shows a new value only once the model is mapped again.
 */
#include "acquisition/ui/setup/UXtalSettingsGrids.h"

#include "acquisition/ui/chart/UVtChartPlottables.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>

namespace pellion {

namespace {

// A hint's line breaks as a tool tip shows them.
QString HintText(const std::string& Hint) {
    // Tool tips break lines at "\n" alone, so Windows "\r\n" pairs are folded to one line feed.
    QString text = QStr(Hint);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

void MapCell(QTableWidget& Grid, int Row, int Column, const TXtalSettingsCell& Cell) {
    // An item is created only the first time a cell is mapped. The table owns it from setItem on,
    // and later mappings reuse it.
    QTableWidgetItem* item = Grid.item(Row, Column);
    if (!item) {
        item = new QTableWidgetItem;
        Grid.setItem(Row, Column, item);
    }
    // Row 0 and column 0 are the header cells: they are never editable and get the button
    // background, whatever Cell.Editable says.
    const bool fixed = Row == 0 || Column == 0;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Check box cells get no text editor. Without Qt::ItemIsUserCheckable, Qt does not toggle the
    // box itself, so a click changes a check box only through the window's callbacks and the next
    // mapping.
    if (Cell.Editable && !Cell.HasCheckBox && !fixed)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    item->setText(QStr(Cell.Text));
    if (Cell.HasCheckBox)
        item->setData(Qt::CheckStateRole, Cell.Checked ? Qt::Checked : Qt::Unchecked);
    else
        item->setData(Qt::CheckStateRole, QVariant());
    item->setForeground(TColorToQColor(Cell.FontColor));
    item->setBackground(fixed ? Grid.palette().button() : Grid.palette().base());
    item->setToolTip(HintText(Cell.Hint));
}

} // namespace

void SetUpXtalSettingsGrid(QTableWidget& Grid, int RowHeight) {
    Grid.horizontalHeader()->hide();
    Grid.verticalHeader()->hide();
    // Setting both the default and the minimum section size keeps every row at RowHeight and
    // prevents it from shrinking below that.
    Grid.verticalHeader()->setDefaultSectionSize(RowHeight);
    Grid.verticalHeader()->setMinimumSectionSize(RowHeight);
    Grid.setSelectionMode(QAbstractItemView::SingleSelection);
    // AnyKeyPressed starts an edit as soon as the user types on a selected cell, without a
    // double-click.
    Grid.setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
    Grid.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Grid.setFrameShape(QFrame::Box);
    Grid.setFrameShadow(QFrame::Plain);
}

void MapXtalSettingsGrid(QTableWidget& Grid, const TXtalSettingsGrid& Cells) {
    const int rows = int(Cells.size());
    // The column count comes from the first row, so an empty Cells gives a 0 x 0 table.
    const int columns = rows > 0 ? int(Cells[0].size()) : 0;
    // Counts are set only when they change, so the items already in place keep their cells.
    if (Grid.rowCount() != rows)
        Grid.setRowCount(rows);
    if (Grid.columnCount() != columns)
        Grid.setColumnCount(columns);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            MapCell(Grid, row, column, Cells[row][column]);
}

TXtalSettingsEditDelegate::TXtalSettingsEditDelegate(QObject* Parent, TEditorOf EditorOf, TCommit Commit)
    : QStyledItemDelegate(Parent), FEditorOf(std::move(EditorOf)), FCommit(std::move(Commit)) {}

QWidget* TXtalSettingsEditDelegate::createEditor(QWidget* Parent, const QStyleOptionViewItem&,
                                                 const QModelIndex& Index) const {
    const TEditorKind kind = FEditorOf(Index.row(), Index.column());
    if (!kind.Choices.empty()) {
        auto* list = new QComboBox(Parent);
        for (const std::string& choice : kind.Choices)
            list->addItem(QStr(choice));
        // A ChoiceIndex of -1 opens the list with no entry selected.
        list->setCurrentIndex(kind.ChoiceIndex);
        return list;
    }
    // Every typed character stays: the model refuses a text that is no number of the row's kind
    // (a beep, and the cell shows its value again). A filter here would drop characters without
    // a word and store other digits than typed ("2,5" as 25).
    return new QLineEdit(Parent);
}

void TXtalSettingsEditDelegate::setEditorData(QWidget* Editor, const QModelIndex& Index) const {
    // Only line edits take the cell's text here; a combo box already got its choices and index in
    // createEditor.
    if (auto* edit = qobject_cast<QLineEdit*>(Editor))
        edit->setText(Index.data(Qt::DisplayRole).toString());
}

// Nothing is written into the item model here: FCommit decides what to keep, and the next mapping
// shows it.
void TXtalSettingsEditDelegate::setModelData(QWidget* Editor, QAbstractItemModel*, const QModelIndex& Index) const {
    const int row = Index.row();
    const int column = Index.column();
    if (auto* list = qobject_cast<QComboBox*>(Editor)) {
        const int choice = list->currentIndex();
        const std::string text = StdStr(list->currentText());
        RunGuarded([&] { FCommit(row, column, text, choice); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(Editor)) {
        const std::string text = StdStr(edit->text());
        // A ChoiceIndex of -1 tells the callback that Text was typed and not chosen from a list.
        RunGuarded([&] { FCommit(row, column, text, -1); });
    }
}

} // namespace pellion
