/*
 * Vial drags carry a rack and a row as text under VialMimeType, built by MakeVialMime and read
 * back by ParseVialMime. TVialGrid starts drags from the rack that FCurrentRack reports, sets
 * per-column tooltips on hover, and turns a Ctrl+click on the row number into a callback.
 * TProgramRowDelegate asks the model which program rows have errors and draws them differently.
 */
#include "fluidics/ui/UVialGrids.h"

#include "common/ui/UHandlerGuard.h"
#include "fluidics/UVialDragText.h"
#include "fluidics/ui/FAutoCtrl.h"

#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace pellion {

std::unique_ptr<QMimeData> MakeVialMime(std::int32_t Rack, std::int32_t Row) {
    auto data = std::make_unique<QMimeData>();
    // The payload is VialDragText's encoding, which ParseVialMime reverses through
    // ParseVialDragText.
    data->setData(QString::fromLatin1(VialMimeType), QByteArray::fromStdString(VialDragText(Rack, Row)));
    return data;
}

void FitAutoGridLayout(QTableWidget& Grid) {
    Grid.setWordWrap(false);
    Grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows one font line plus 6 pixels high.
    Grid.verticalHeader()->setDefaultSectionSize(Grid.fontMetrics().height() + 6);
    Grid.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Grid.horizontalHeader()->setStretchLastSection(true);
}

bool ParseVialMime(const QMimeData* Data, std::int32_t& Rack, std::int32_t& Row) {
    // Rack and Row are left untouched when the data is null or lacks the vial format.
    if (!Data || !Data->hasFormat(QString::fromLatin1(VialMimeType)))
        return false;
    return ParseVialDragText(Data->data(QString::fromLatin1(VialMimeType)).toStdString(), Rack, Row);
}

TVialGrid::TVialGrid(TAutoCtrlModel& Model, std::function<std::int32_t()> CurrentRack, QWidget* Parent)
    : QTableWidget(Parent), FModel(Model), FCurrentRack(std::move(CurrentRack)) {
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    FitAutoGridLayout(*this);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setMouseTracking(true);
    setToolTip(QStringLiteral("Rack's row number. Hold Ctrl down and click with mouse to insert sample in the program to "
                              "the left.\n\rIt is also possible to drag'n drop cell into program"));
}

QStringList TVialGrid::mimeTypes() const { return {QString::fromLatin1(VialMimeType)}; }

QMimeData* TVialGrid::mimeData(const QList<QTableWidgetItem*>& Items) const {
    // A null result starts no drag: nothing drags while a program runs.
    if (Items.isEmpty() || FModel.PgrmRunning())
        return nullptr;
    const std::int32_t rack = FCurrentRack();
    // Grid rows are 0-based and vial rows 1-based: grid row 3 drags row 4. With single row
    // selection, the first item gives the row.
    const std::int32_t row = Items.front()->row() + 1;
    // A rack below 1 drags nothing, and neither does a row the model reports as the rinse vial.
    if (rack < 1 || FModel.SampleIsRinseVial(rack, row))
        return nullptr;
    // The caller takes ownership of the released data.
    return MakeVialMime(rack, row).release();  // Qt's drag takes it
}

// Moving the mouse over the row numbers selects that row; the hints follow the column.
void TVialGrid::mouseMoveEvent(QMouseEvent* Event) {
    const QModelIndex at = indexAt(Event->position().toPoint());
    // Only while no button is held, so a drag in progress changes neither the selection nor the
    // tooltip.
    if (at.isValid() && Event->buttons() == Qt::NoButton) {
        if (at.column() == 0)
            selectRow(at.row());
        static const char* const hints[] = {
            "Rack's row number. Hold Ctrl down and click with mouse to insert sample in the program to the left.\n\r"
            "It is also possible to drag'n drop cell into program",
            "Name of row. Edit to easier identify samples in program",
            "The volume of sample consumed when running the program. Note that additional volume may be needed for "
            "priming"};
        // std::min keeps the index inside the three hints: column 2 and any later column get the
        // volume hint.
        QString hint = QString::fromUtf8(hints[std::min(at.column(), 2)]);
        TGX274LiqHndlr* liq = CurrentLiqHndlr();
        // The probe hint is added only when a liquid handler exists, is operational and no program
        // runs.
        if (at.column() == 2 && liq && liq->Operational() && !FModel.PgrmRunning())
            hint += QStringLiteral("\n\rDouble click cell to move probes to sample");
        setToolTip(hint);
    }
    // The base handler still runs, so drag detection and hover keep working.
    QTableWidget::mouseMoveEvent(Event);
}

void TVialGrid::mousePressEvent(QMouseEvent* Event) {
    const QModelIndex at = indexAt(Event->position().toPoint());
    // Ctrl+click on column 0 passes the 1-based row (grid row 0 gives 1), and the event is
    // consumed so the selection stays. Without a callback, the click is handled as a normal one.
    if (at.isValid() && at.column() == 0 && (Event->modifiers() & Qt::ControlModifier) && FOnCtrlClick) {
        RunGuarded([&] { FOnCtrlClick(at.row() + 1); });
        Event->accept();
        return;
    }
    QTableWidget::mousePressEvent(Event);
}

void TProgramRowDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    RunGuarded([&] {
        QStyleOptionViewItem option(Option);
        if (FModel.RowHasError(Index.row())) {
            option.font.setBold(true);
            // Error rows stay red when selected too, because HighlightedText is set as well.
            option.palette.setColor(QPalette::Text, Qt::red);
            option.palette.setColor(QPalette::HighlightedText, Qt::red);
        }
        QStyledItemDelegate::paint(Painter, option, Index);
        // Tests the caller's Option, not the altered copy. The line spans bottom-2 to bottom, 3
        // pixels, and save/restore keeps the painter's state for the next cell.
        if (Index.column() == 0 && (Option.state & QStyle::State_Selected)) {
            Painter->save();
            Painter->fillRect(QRect(Option.rect.left(), Option.rect.bottom() - 2, Option.rect.width(), 3), Qt::black);
            Painter->restore();
        }
    });
}

} // namespace pellion
