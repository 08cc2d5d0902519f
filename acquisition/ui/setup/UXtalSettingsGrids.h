#pragma once
// The grids of the crystal settings window as Qt tables: the model's cells mapped onto a
// QTableWidget (row 0 and column 0 drawn as the fixed header cells), and the delegate whose
// editors are the rows' own: a number field, or a list of the instrument's allowed values.
// An edit is handed to a callback instead of being written into the table; the model decides,
// and the next mapping shows what it kept.
// GUI thread only.

#include "acquisition/control/setup/UXtalSettingsModel.h"

#include <QStyledItemDelegate>

#include <functional>
#include <string>

class QTableWidget;

namespace pellion {

// Counts, texts, check boxes, editability, colours and hints of Cells onto Grid. The items are
// reused when the counts stay, so an editor that is open keeps its cell.
void MapXtalSettingsGrid(QTableWidget& Grid, const TXtalSettingsGrid& Cells);

// A table that shows cells and takes clicks and edits only through its callbacks.
void SetUpXtalSettingsGrid(QTableWidget& Grid, int RowHeight);

class TXtalSettingsEditDelegate : public QStyledItemDelegate {
public:
    struct TEditorKind {
        TStringArray Choices;  // a list editor when not empty
        int ChoiceIndex = -1;
    };
    using TEditorOf = std::function<TEditorKind(int Row, int Column)>;
    // The entered text, or the chosen list index (Text then holds the choice's text).
    using TCommit = std::function<void(int Row, int Column, const std::string& Text, int ChoiceIndex)>;

    TXtalSettingsEditDelegate(QObject* Parent, TEditorOf EditorOf, TCommit Commit);

    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override;
    void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override;

private:
    TEditorOf FEditorOf;
    TCommit FCommit;
};

} // namespace pellion
