/*
 * Shows a read-only three-column grid of crystal/resonance, frequency and dissipation texts for
 * the assigned sensors. The constructor builds the grid in a margin-free layout and watches its
 * viewport, so a double click over the cells reaches FOnDoubleClickForm when that callback is set.
 * DoRefreshForm asks AbsFnDsRows for the row texts, resizes the grid to their count and writes
 * each cell through SetCell. SetCell creates and styles each cell's item only once and reuses it
 * on later refreshes.
 */
#include "acquisition/ui/datawindow/FAcqShowAbsoluteFnDs.h"

#include "acquisition/control/datawindow/UAcqAbsFnDsRows.h"

#include <QEvent>
#include <QHeaderView>
#include <QVBoxLayout>

namespace pellion {

TfrmAcqAbsFnDs::TfrmAcqAbsFnDs(QWidget* Parent, EventLoop* Loop)
    : TfrmAcqFormChild(Parent, Loop), FasgResonances(new QTableWidget(0, 3, this)) {
    setWindowTitle(QStringLiteral("Absolute f and D values"));
    FBackgroundText = "FD";
    FActionTag = 12;
    FUserVisibility = false;  // the data window shows it on request
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FasgResonances);

    QTableWidget& grid = *FasgResonances;
    grid.setHorizontalHeaderLabels({QStringLiteral("Xtal : Res"), QStringLiteral("F (Hz)"), QStringLiteral("D (1E-6)")});
    grid.verticalHeader()->setVisible(false);
    grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid.verticalHeader()->setDefaultSectionSize(RowHeight);
    grid.horizontalHeader()->setFixedHeight(RowHeight);
    grid.horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    grid.horizontalHeader()->resizeSection(0, XtalResColumnWidth);
    grid.horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    grid.horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid.viewport()->installEventFilter(this);  // a double click anywhere in the grid
}

bool TfrmAcqAbsFnDs::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FasgResonances->viewport() && Event->type() == QEvent::MouseButtonDblClick && FOnDoubleClickForm)
        FOnDoubleClickForm(*this);
    return TfrmAcqFormChild::eventFilter(Watched, Event);
}

void TfrmAcqAbsFnDs::DoRefreshForm() {
    // With no sensors assigned the row list is empty, so setRowCount(0) below clears the grid
    // rather than leaving old values.
    const std::vector<TAbsFnDsRow> rows = FXtals ? AbsFnDsRows(*FXtals, UserFormatSettings()) : std::vector<TAbsFnDsRow>{};
    FasgResonances->setRowCount(int(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SetCell(int(i), 0, rows[i].XtalRes);
        SetCell(int(i), 1, rows[i].F);
        SetCell(int(i), 2, rows[i].D);
    }
    // The form is marked clean only after every cell has been written.
    SetDirty(false);
}

void TfrmAcqAbsFnDs::SetCell(int Row, int Column, const std::string& Text) {
    QTableWidgetItem* item = FasgResonances->item(Row, Column);
    // Styling happens only when an item is created. Rows dropped by a smaller setRowCount lose
    // their items, so rows that grow back are styled again.
    if (!item) {
        item = new QTableWidgetItem;
        // Column 0 takes the button colour; the F and D columns are right aligned so their digits
        // line up.
        if (Column == 0)
            item->setBackground(palette().button());  // the fixed column
        else
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        FasgResonances->setItem(Row, Column, item);
    }
    item->setText(QString::fromStdString(Text));
}

} // namespace pellion
