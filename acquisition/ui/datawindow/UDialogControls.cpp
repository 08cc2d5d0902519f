/*
 * Helpers that push a model's state into combo boxes, labels and buttons without echoing it back
 * to the model.
 */
#include "acquisition/ui/datawindow/UDialogControls.h"

#include "common/ui/UQtColor.h"
#include "common/ui/UQtText.h"

#include <QComboBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>

namespace pellion {

void ShowItems(QComboBox& Combo, const TStringArray& Items, std::int32_t Index) {
    // Blocking signals keeps clear, addItem and setCurrentIndex from emitting currentIndexChanged
    // back to the model. The blocker unblocks them when it goes out of scope.
    const QSignalBlocker blocker(Combo);
    // The items are compared by text. For example, the same three names in the same order keep the
    // existing items, and only the current index is set.
    bool same = Combo.count() == int(Items.size());
    for (int i = 0; same && i < Combo.count(); ++i)
        same = Combo.itemText(i) == QStr(Items[std::size_t(i)]);
    if (!same) {
        Combo.clear();
        for (const std::string& item : Items)
            Combo.addItem(QStr(item));
    }
    // Index -1 leaves the combo with no selection.
    Combo.setCurrentIndex(Index);
}

void SetTextColor(QLabel& Label, TColor Color) {
    QPalette palette = Label.palette();
    palette.setColor(QPalette::WindowText, TColorToQColor(Color));
    Label.setPalette(palette);
}

void KeepReturnForTheEdits(std::initializer_list<QPushButton*> Buttons) {
    for (QPushButton* button : Buttons) {
        // Both flags must be off: in a QDialog an autoDefault button would otherwise become the
        // default and take Return.
        button->setDefault(false);
        button->setAutoDefault(false);
    }
}

} // namespace pellion
