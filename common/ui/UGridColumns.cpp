#include "common/ui/UGridColumns.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>

namespace pellion {

int FitGridColumns(QTableWidget& Grid, const std::vector<int>& Designed) {
    int total = 0;
    const QHeaderView& header = *Grid.horizontalHeader();
    const QAbstractItemView& view = Grid;  // the cells' width hint is public there
    for (int c = 0; c < Grid.columnCount(); ++c) {
        const int designed = std::size_t(c) < Designed.size() ? Designed[std::size_t(c)] : 0;
        // A hidden header still names the column for nobody: only its cells count then.
        const int title = header.isHidden() ? 0 : header.sectionSizeHint(c);
        const int width = std::max({designed, view.sizeHintForColumn(c), title});
        if (Grid.columnWidth(c) != width)
            Grid.setColumnWidth(c, width);
        total += Grid.isColumnHidden(c) ? 0 : width;
    }
    const int rowHeaders = Grid.verticalHeader()->isHidden() ? 0 : Grid.verticalHeader()->width();
    return total + rowHeaders + 2 * Grid.frameWidth() + Grid.verticalScrollBar()->sizeHint().width();
}

} // namespace pellion
