#include "common/ui/UFinishedEdit.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace pellion {

namespace {

// Rides on its edit as a child and applies the text when the edit is finished. The edit's
// modified flag tells a change of the user (set by typing, cleared by setText) since the last
// time the text was applied or shown.
class TFinishedEdit : public QObject {
public:
    TFinishedEdit(QLineEdit& Edit, TFinishedText Apply) : QObject(&Edit), FEdit(Edit), FApply(std::move(Apply)) {
        Edit.installEventFilter(this);
    }

    bool Pending() const { return FEdit.isModified(); }

    void Finish() {
        if (!FEdit.isModified())
            return;
        FEdit.setModified(false);
        FApply(FEdit.text().toStdString());
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Watched == &FEdit) {
            // A context menu takes the focus for a moment: the user is still editing.
            if (Event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(Event)->reason() != Qt::PopupFocusReason)
                Finish();
            if (Event->type() == QEvent::KeyPress) {
                const int key = static_cast<QKeyEvent*>(Event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter)
                    Finish();  // and the key goes on, to a dialog's default button too
            }
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    QLineEdit& FEdit;
    TFinishedText FApply;
};

// The edit's own helper, when it has one.
TFinishedEdit* FinishedEditOf(const QLineEdit& Edit) {
    for (QObject* child : Edit.children())
        if (auto* finished = dynamic_cast<TFinishedEdit*>(child))
            return finished;
    return nullptr;
}

// The view's editing state, which Qt keeps to the view and its subclasses.
struct TViewState : QAbstractItemView {
    static bool Editing(const QAbstractItemView& View) { return (View.*(&TViewState::state))() == EditingState; }
};

// The editor of the cell being edited (the current one) takes its text to the model as Return
// does, and closes. An editor kept open for good (a persistent one) leaves the view's state
// alone, so it is never taken for a pending edit.
void FinishCellEdit(QAbstractItemView& View) {
    if (!TViewState::Editing(View))
        return;
    const QModelIndex index = View.currentIndex();
    QWidget* editor = View.indexWidget(index);
    QAbstractItemDelegate* delegate = View.itemDelegateForIndex(index);
    if (!editor || !delegate)
        return;
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

} // namespace

void ApplyWhenFinished(QLineEdit& Edit, TFinishedText Apply) { new TFinishedEdit(Edit, std::move(Apply)); }

void ShowUnlessEditing(QLineEdit& Edit, const QString& Text) {
    if (const TFinishedEdit* finished = FinishedEditOf(Edit); finished && finished->Pending())
        return;
    if (Edit.text() != Text)
        Edit.setText(Text);
}

void FinishEdits(QWidget& Window) {
    // A grid's open cell editor first: it may be one of the line edits below.
    for (QAbstractItemView* view : Window.findChildren<QAbstractItemView*>())
        FinishCellEdit(*view);
    for (const QLineEdit* edit : Window.findChildren<QLineEdit*>())
        if (TFinishedEdit* finished = FinishedEditOf(*edit))
            finished->Finish();
}

} // namespace pellion
