#include "common/ui/UGridColumns.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace pellion {

namespace {

// The widest text of a column as the item delegate paints it: a margin each side and the grid
// line. The view's own hint looks at the rows in view only.
int WidestText(const QTableWidget& Grid, int Column) {
    const int margins = 2 * (Grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &Grid) + 1) + 1;
    int widest = 0;
    for (int r = 0; r < Grid.rowCount(); ++r)
        if (const QTableWidgetItem* item = Grid.item(r, Column); item && !item->text().isEmpty())
            widest = std::max(widest, QFontMetrics(item->font()).horizontalAdvance(item->text()) + margins);
    return widest;
}

} // namespace

int FitGridColumns(QTableWidget& Grid, const std::vector<int>& Designed) {
    int total = 0;
    const QHeaderView& header = *Grid.horizontalHeader();
    const QAbstractItemView& view = Grid;  // the cells' width hint is public there
    for (int c = 0; c < Grid.columnCount(); ++c) {
        const int designed = std::size_t(c) < Designed.size() ? Designed[std::size_t(c)] : 0;
        // A hidden header still names the column for nobody: only its cells count then.
        const int title = header.isHidden() ? 0 : header.sectionSizeHint(c);
        const int width = std::max({designed, view.sizeHintForColumn(c), WidestText(Grid, c), title});
        if (Grid.columnWidth(c) != width)
            Grid.setColumnWidth(c, width);
        total += Grid.isColumnHidden(c) ? 0 : width;
    }
    const int rowHeaders = Grid.verticalHeader()->isHidden() ? 0 : Grid.verticalHeader()->width();
    return total + rowHeaders + 2 * Grid.frameWidth() + Grid.verticalScrollBar()->sizeHint().width();
}

} // namespace pellion
