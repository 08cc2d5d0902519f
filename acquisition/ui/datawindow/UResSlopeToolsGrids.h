#pragma once
// The result grids of the curve tools: a table without header sections whose first row (and,
// but for the time grid, first column) is painted as the header; a selected cell is light blue
// only while the grid shows its selection, which a click turns on and leaving the grid turns
// off. Ctrl+C copies the selected cells, and the whole grid goes out as tab-separated lines.
// GUI thread only.

#include "acquisition/control/datawindow/UResSlopeToolsCalc.h"

#include <QString>
#include <QTableWidget>

namespace pellion {

class TSlopeToolsGrid : public QTableWidget {
public:
    // FixedColumn: column 0 is painted as a header too.
    TSlopeToolsGrid(bool FixedColumn, QWidget* Parent = nullptr);

    bool FixedColumn() const { return FFixedColumn; }
    bool ShowSelection() const { return FShowSelection; }
    void SetShowSelection(bool Value);

    // Rows, columns, texts and italic rows of Table; widths stay.
    void ShowTable(const TSlopeToolsTable& Table);
    // Selection hidden, column 0 30 wide, the grid as wide as its columns.
    void FitGridToContent();
    // Every row, cells separated by tabs, lines by line breaks; or only the selected cells'
    // rectangle.
    QString GridText(bool SelectedOnly) const;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;

private:
    bool FFixedColumn;
    bool FShowSelection = false;
};

} // namespace pellion
